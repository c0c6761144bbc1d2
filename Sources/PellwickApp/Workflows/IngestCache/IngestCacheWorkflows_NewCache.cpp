#include "IngestCacheWorkflows.h"

#include <PellwickApp/Feedback/IngestCacheFeedback.h>
#include <PellwickApp/Shell/State/IngestCacheState.h>
#include <PellwickApp/Workflows/Library/LibraryWorkflows.h>
#include <PellwickApp/Workflows/StandardizedPath.h>
#include <PellwickCore/Library/LocalLibraryCacheRecords.h>

#include <QFuture>
#include <QPointer>

namespace Pellwick {

void IngestCacheWorkflows::askForNewIngestCache(const QString &newRoot,
                                                const IngestCacheFolderAbsence &absence)
{
    m_state.setIngestCacheMigrationFailure(folderAbsenceMessage(absence));
    // Every ready record's files are in the cache, however it names them (the cache reached
    // through a link or its target): a move re-points them, and an old cache's are not ready.
    qsizetype waiting = 0;
    m_libraryWorkflows.allLocalLibraryRecords().forEach([&](const LocalLibraryItem &item) {
        waiting += item.importStatus == LibraryItemImportStatus::LocalCacheReady
                           && item.ingestCacheOriginalURL
                       ? 1
                       : 0;
    });
    m_state.setNewIngestCacheConfirmation(
        NewIngestCacheConfirmation{newRoot, m_services.ingestCache.rootURL(), waiting});
}

QCoro::Task<> IngestCacheWorkflows::startNewIngestCache(NewIngestCacheConfirmation confirmation)
{
    const QString leaving = m_services.ingestCache.rootURL();
    // Asked of the cache in use now, with no other work on it.
    if (isIngestCacheMigrationPending() || m_isRetainedCacheWorkRunning || isBusyWithIngestCache()
        || standardizedPath(confirmation.unavailableRoot) != standardizedPath(leaving))
        co_return;
    m_isRetainedCacheWorkRunning = true;
    // A refresh of the folder left must not apply its result to records of the new one.
    m_ingestCacheRefreshGeneration->advance();
    const QPointer<IngestCacheWorkflows> self(this);
    // True when started; false when the cache's folder is found again meanwhile.
    QFuture<Result<bool>> job = Workflow::run(
        WorkflowPools::userInitiated(),
        [cache = m_services.ingestCache,
         library = m_services.localLibraryCache,
         folders = ingestCacheFolders(),
         newRoot = confirmation.newRoot]() -> Result<bool> {
            return library.withExclusiveAccess([&]() -> Result<bool> {
                PELLWICK_TRY_ASSIGN(const IngestCacheFolderLookup there,
                                    folders.findActive(cache.rootURL(), library));
                if (there)
                    return false;
                // Its records keep naming the folder left, where their files are: never called
                // ready while they cannot be reached, and never dropped by a refresh of the new
                // cache.
                PELLWICK_TRY(folders.takeOnNewFolder(newRoot, cache.rootURL(), [&] {
                    return library.setNeedsAttentionBelow(cache.rootURL());
                }));
                return true;
            });
        });
    const std::optional<Result<bool>> started = co_await Workflow::resumeIn(self, {}, job);
    if (!started)
        co_return;
    m_isRetainedCacheWorkRunning = false;
    if (!*started) {
        m_state.setIngestCacheMigrationFailure(IngestCacheFeedback::message(
            started->error(), IngestCacheFeedback::locationNeedsAttentionMessage()));
        co_return;
    }
    if (!**started) { // the folder is back: it stays the cache
        ingestCacheFolderFound();
        co_return;
    }
    const IngestCacheLocationStoring &store = *m_services.ingestCacheLocationStore;
    // The folder left is the old cache from now on: Check Old Cache brings its files over once
    // it is back. No manifest: every file of it is brought over that the new cache lacks.
    if (!store.saveRetained(leaving) || !store.saveRetainedManifest(QHash<QString, QString>())
        || !store.save(confirmation.newRoot)) {
        m_state.setIngestCacheMigrationFailure(
            IngestCacheFeedback::locationNeedsAttentionMessage());
        co_return;
    }
    useIngestCache(confirmation.newRoot);
    m_state.setRetainedIngestCacheURL(leaving);
    m_retainedIngestCacheManifest.clear();
    m_state.setRetainedIngestCacheConflicts({});
    m_state.setIngestCacheMigrationMessage(IngestCacheFeedback::newCacheStartedMessage(
        confirmation.newRoot, leaving, confirmation.waitingCount));
    ingestCacheFolderFound();
    m_libraryWorkflows.refreshVisibleLocalLibraryItems(true);
}

} // namespace Pellwick

#include "IngestCacheWorkflows.h"

#include <PellwickApp/Feedback/IngestCacheFeedback.h>
#include <PellwickApp/Shell/State/IngestCacheState.h>
#include <PellwickApp/Workflows/Library/LibraryWorkflows.h>
#include <PellwickCore/Ingest/IngestCacheError.h>
#include <PellwickCore/Ingest/IngestCacheMigration.h>
#include <PellwickCore/Library/LocalLibraryCacheRecords.h>

#include <QDir>
#include <QFuture>
#include <QPointer>
#include <QString>

#include <optional>
#include <variant>

namespace Pellwick {

namespace {

/// What the old cache's work gave, or why the cache's own folder was not available for it.
template<typename T>
using IntoHeldCache = std::variant<T, IngestCacheFolderAbsence>;

/// The old cache's files brought into the cache held, then, with `naming` (the library, when a
/// record still names a file in the old cache: it was away when a new cache was started), those
/// records with them, each once the cache held has its files with its bytes. Its drive pulled out
/// meanwhile, the old cache is not found.
Result<IngestCacheMigrationReconciliation>
synchronizeWithRecords(const IngestCache &held,
                       const std::optional<LocalLibraryCache> &naming,
                       const QString &retained,
                       const QHash<QString, QString> &manifest,
                       const std::optional<RetainedCacheIdentity> &identity,
                       const MountTablePaths &tables)
{
    PELLWICK_TRY_ASSIGN(IngestCacheMigrationReconciliation reconciliation,
                        held.synchronizeRetainedCache(retained, manifest, identity, tables));
    if (naming)
        PELLWICK_TRY(held.unlessRetainedCacheLeft(retained, identity, [&] {
            return naming
                ->takeBackIngestCacheItems(retained,
                                           held.rootURL(),
                                           held.contentHasher(),
                                           identity ? identity->awaitingRecords : std::nullopt)
                .map([](qsizetype) {});
        }));
    return reconciliation;
}

/// `library` when one of `records` names a cached file below `root`.
std::optional<LocalLibraryCache> namingFilesBelow(const LocalLibraryCache &library,
                                                  const LocalLibraryCacheRecords &records,
                                                  const QString &root)
{
    const QSet<QString> folder{QDir::cleanPath(root)};
    bool named = false;
    records.forEach([&](const LocalLibraryItem &item) {
        for (const std::optional<QString> &url :
             {item.ingestCacheOriginalURL, item.ingestCacheSidecarURL})
            named = named || (url && liesBelowAnyFolder(QDir::cleanPath(*url), folder));
    });
    return named ? std::optional(library) : std::nullopt;
}

/// `work` given the cache reached through its own folder, found by its id and held: what the old
/// cache brings over goes through that folder's descriptor, never into what stands at the cache's
/// path while its drive is away. Nothing is done when the folder is not available; work that
/// failed as it left is told as its absence.
/// On the user-initiated pool.
template<typename T, typename Work>
QFuture<Result<IntoHeldCache<T>>> runIntoHeldCache(IngestCache cache,
                                                   LocalLibraryCache library,
                                                   IngestCacheFolders folders,
                                                   Work work)
{
    return Workflow::run(WorkflowPools::userInitiated(),
                         [cache = std::move(cache),
                          library = std::move(library),
                          folders = std::move(folders),
                          work = std::move(work)]() -> Result<IntoHeldCache<T>> {
                             PELLWICK_TRY_ASSIGN(const IngestCacheFolderLookup there,
                                                 folders.findActive(cache.rootURL(), library));
                             if (!there)
                                 return IntoHeldCache<T>(*there.absence());
                             Result<T> done
                                 = work(cache.replacingFileManager(there->fileManager()));
                             // Its drive pulled out meanwhile fails the work: the folder is
                             // away, as when its drive is unmounted.
                             if (!done && !there->isStillThere())
                                 return IntoHeldCache<T>(IngestCacheFolderAbsence{
                                     IngestCacheFolderAbsence::Reason::Missing, there->path(), {}});
                             PELLWICK_TRY(done);
                             return IntoHeldCache<T>(std::move(*done));
                         });
}

} // namespace

QCoro::Task<> IngestCacheWorkflows::synchronizeRetainedIngestCache()
{
    const std::optional<QString> retained = m_state.retainedIngestCacheURL();
    if (isIngestCacheMigrationPending() || !retained || m_isRetainedCacheWorkRunning)
        co_return;
    // Made apart from the co_await: a temporary in its expression may be destroyed twice.
    QCoro::Task<> synchronizing = synchronizeRetainedIngestCacheAfter(
        [](const IngestCache &, const QString &, const std::optional<RetainedCacheIdentity> &) {
            return Result<void>();
        });
    co_await std::move(synchronizing);
}

QCoro::Task<> IngestCacheWorkflows::resolveRetainedIngestCacheConflict(
    IngestCacheMigrationConflict conflict, IngestCacheMigrationConflictResolution keeping)
{
    const std::optional<QString> retained = m_state.retainedIngestCacheURL();
    // Only a conflict this model published is settled: its two paths are written to.
    if (isIngestCacheMigrationPending() || !retained || m_isRetainedCacheWorkRunning
        || !m_state.retainedIngestCacheConflicts().contains(conflict))
        co_return;
    QCoro::Task<> synchronizing = synchronizeRetainedIngestCacheAfter(
        [conflict, keeping](const IngestCache &held,
                            const QString &old,
                            const std::optional<RetainedCacheIdentity> &identity) {
            return held.resolveRetainedCacheConflict(conflict, keeping, old, identity);
        });
    co_await std::move(synchronizing);
}

QCoro::Task<> IngestCacheWorkflows::synchronizeRetainedIngestCacheAfter(RetainedCacheStep first)
{
    const QString retained = m_state.retainedIngestCacheURL().value_or(QString());
    m_isRetainedCacheWorkRunning = true;
    const QPointer<IngestCacheWorkflows> self(this);
    QFuture<Result<IntoHeldCache<IngestCacheMigrationReconciliation>>> job
        = runIntoHeldCache<IngestCacheMigrationReconciliation>(
            m_services.ingestCache,
            m_services.localLibraryCache,
            ingestCacheFolders(),
            [first = std::move(first),
             retained,
             identity = ingestCacheFolders().retainedIdentity(retained),
             manifest = m_retainedIngestCacheManifest,
             tables = m_services.mountTables,
             naming = namingFilesBelow(m_services.localLibraryCache,
                                       m_libraryWorkflows.allLocalLibraryRecords(),
                                       retained)](
                const IngestCache &held) -> Result<IngestCacheMigrationReconciliation> {
                PELLWICK_TRY(first(held, retained, identity));
                return synchronizeWithRecords(held, naming, retained, manifest, identity, tables);
            });
    const std::optional<Result<IntoHeldCache<IngestCacheMigrationReconciliation>>> synchronized
        = co_await Workflow::resumeIn(self, {}, job);
    if (!synchronized)
        co_return;
    m_isRetainedCacheWorkRunning = false;
    publishRetainedCacheSynchronization(*synchronized);
}

void IngestCacheWorkflows::publishRetainedCacheSynchronization(
    const Result<std::variant<IngestCacheMigrationReconciliation, IngestCacheFolderAbsence>>
        &synchronized)
{
    if (!synchronized) {
        m_state.setIngestCacheMigrationFailure(IngestCacheFeedback::message(
            synchronized.error(), IngestCacheFeedback::synchronizationNeedsAttentionMessage()));
        return;
    }
    if (const auto *absence = std::get_if<IngestCacheFolderAbsence>(&*synchronized)) {
        m_state.setIngestCacheMigrationFailure(folderAbsenceMessage(*absence));
        return;
    }
    ingestCacheFolderFound();
    m_libraryWorkflows.refreshVisibleLocalLibraryItems(true);
    const auto &reconciliation = std::get<IngestCacheMigrationReconciliation>(*synchronized);
    const qsizetype conflicts = reconciliation.conflicts.size();
    m_state.setRetainedIngestCacheConflicts(reconciliation.conflicts);
    m_state.setIngestCacheMigrationMessage(
        conflicts > 0 ? IngestCacheFeedback::retainedConflictsMessage(conflicts)
                      : IngestCacheFeedback::synchronizedMessage());
}

QCoro::Task<> IngestCacheWorkflows::deleteRetainedIngestCache()
{
    const std::optional<QString> retained = m_state.retainedIngestCacheURL();
    if (isIngestCacheMigrationPending() || !retained || m_isRetainedCacheWorkRunning
        || !m_state.retainedIngestCacheConflicts().isEmpty())
        co_return;
    m_isRetainedCacheWorkRunning = true;
    const QPointer<IngestCacheWorkflows> self(this);
    QFuture<Result<IntoHeldCache<RetainedCacheRemoval>>> job
        = runIntoHeldCache<RetainedCacheRemoval>(
            m_services.ingestCache,
            m_services.localLibraryCache,
            ingestCacheFolders(),
            [retained = *retained,
             identity = ingestCacheFolders().retainedIdentity(*retained),
             manifest = m_retainedIngestCacheManifest,
             tables = m_services.mountTables,
             naming = namingFilesBelow(m_services.localLibraryCache,
                                       m_libraryWorkflows.allLocalLibraryRecords(),
                                       *retained)](
                const IngestCache &held) -> Result<RetainedCacheRemoval> {
                // Records naming the old cache follow their files first, changed there or not:
                // none is left naming a file the deletion removes.
                if (naming) {
                    PELLWICK_TRY(
                        synchronizeWithRecords(held, naming, retained, manifest, identity, tables));
                    qsizetype left = 0;
                    PELLWICK_TRY(held.unlessRetainedCacheLeft(retained, identity, [&] {
                        return naming
                            ->followIngestCacheCopiesBroughtOver(
                                retained, held.rootURL(), held.contentHasher())
                            .map([&](qsizetype kept) { left = kept; });
                    }));
                    if (left > 0)
                        return failure(
                            IngestCacheError{IngestCacheError::RetainedCacheConflicts{}});
                }
                return held.removeRetainedCache(retained, manifest, identity, tables);
            });
    const std::optional<Result<IntoHeldCache<RetainedCacheRemoval>>> removed
        = co_await Workflow::resumeIn(self, {}, job);
    if (!removed)
        co_return;
    m_isRetainedCacheWorkRunning = false;
    if (!*removed) {
        m_state.setIngestCacheMigrationFailure(
            IngestCacheFeedback::deletionFailedMessage(removed->error()));
        // Missing: only the user can tell a folder gone for good from a drive that is away.
        const auto *cacheError = removed->error().as<IngestCacheError>();
        const auto *notFound
            = cacheError ? std::get_if<IngestCacheError::RetainedCacheNotFound>(&cacheError->value)
                         : nullptr;
        if (notFound && notFound->missing)
            m_state.setRetainedIngestCacheForgetConfirmation(*retained);
        co_return;
    }
    if (const auto *absence = std::get_if<IngestCacheFolderAbsence>(&**removed)) {
        m_state.setIngestCacheMigrationFailure(folderAbsenceMessage(*absence));
        co_return;
    }
    if (!forgetRetainedIngestCache())
        co_return;
    ingestCacheFolderFound();
    m_state.setIngestCacheMigrationMessage(std::get<RetainedCacheRemoval>(**removed)
                                                   == RetainedCacheRemoval::Deleted
                                               ? IngestCacheFeedback::deletedMessage()
                                               : IngestCacheFeedback::foundGoneMessage(*retained));
}

void IngestCacheWorkflows::forgetMissingRetainedIngestCache()
{
    const std::optional<QString> asked = m_state.retainedIngestCacheForgetConfirmation();
    m_state.setRetainedIngestCacheForgetConfirmation(std::nullopt);
    // Only the old cache the question named, and not while its work could still find it.
    if (!asked || asked != m_state.retainedIngestCacheURL() || isIngestCacheMigrationPending()
        || m_isRetainedCacheWorkRunning)
        return;
    if (forgetRetainedIngestCache())
        m_state.setIngestCacheMigrationMessage(IngestCacheFeedback::forgottenMessage(*asked));
}

bool IngestCacheWorkflows::forgetRetainedIngestCache()
{
    const IngestCacheLocationStoring &store = *m_services.ingestCacheLocationStore;
    // Still known until forgotten for good: a second deletion finds the folder gone and
    // forgets it then.
    if (!store.saveRetained(std::nullopt) || !store.saveRetainedManifest(std::nullopt)
        || !ingestCacheFolders().forgetRetained()) {
        m_state.setIngestCacheMigrationFailure(
            IngestCacheFeedback::deletionNeedsAttentionMessage());
        return false;
    }
    m_state.setRetainedIngestCacheURL(std::nullopt);
    m_state.setRetainedIngestCacheForgetConfirmation(std::nullopt);
    m_retainedIngestCacheManifest.clear();
    return true;
}

} // namespace Pellwick

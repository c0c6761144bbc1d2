/*
 * Sets up the Ingest Cache workflows and holds their small helpers. The constructor publishes the
 * stored retained cache, the pending move and the active root into the state, and keeps the
 * retained manifest. Other helpers switch the active cache and decide whether an item's cached
 * original lies inside it. A counter tracks the work that holds `isImporting`. A refresh that was
 * deferred while busy starts once the blocking work is gone.
 */
#include "IngestCacheWorkflows.h"

#include <PellwickApp/Feedback/IngestCacheFeedback.h>
#include <PellwickApp/Shell/RunningWork.h>
#include <PellwickApp/Shell/State/ImportState.h>
#include <PellwickApp/Shell/State/IngestCacheState.h>
#include <PellwickApp/Workflows/StandardizedPath.h>

namespace Pellwick {

namespace {

/// True when `path` lies strictly below `root`, comparing standardized paths.
bool liesBelow(const QString &path, const QString &root)
{
    // Adding the trailing slash keeps siblings out: with root "/a/cache", the path "/a/cachefoo/x"
    // does not match. "/a/cache/x.raw" does match.
    const QString standardizedRoot = standardizedPath(root);
    const QString prefix = standardizedRoot.endsWith(QLatin1Char('/'))
                               ? standardizedRoot
                               : standardizedRoot + QLatin1Char('/');
    const QString standardized = standardizedPath(path);
    // The size test rejects the root itself. "/a/cache/" equals the prefix, so it is not below it.
    return standardized.startsWith(prefix) && standardized.size() > prefix.size();
}

} // namespace

IngestCacheWorkflows::IngestCacheWorkflows(Services services,
                                           Collaborators collaborators,
                                           QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_state(collaborators.ingestCache)
    , m_importState(collaborators.imports)
    , m_libraryState(collaborators.library)
    , m_sessionState(collaborators.session)
    , m_libraryWorkflows(collaborators.libraryWorkflows)
    , m_board(collaborators.board)
{
    // Q_ASSERT_X only checks in debug builds. In release builds a missing service is dereferenced
    // just below.
    Q_ASSERT_X(m_services.ingestCacheLocationStore && m_services.fileManager
                   && m_services.contentHasher,
               "IngestCacheWorkflows",
               "every collaborator is required");
    const IngestCacheLocationStoring &locationStore = *m_services.ingestCacheLocationStore;
    m_state.setRetainedIngestCacheURL(locationStore.retained());
    m_retainedIngestCacheManifest = locationStore.retainedManifest();
    m_state.setPendingIngestCacheMigration(locationStore.pendingMigration());
    m_state.setIngestCacheRoot(m_services.ingestCache.rootURL());
}

IngestCacheWorkflows::~IngestCacheWorkflows()
{
    // Stops the cleanup passes' hashing ahead before the workflows go.
    m_cacheCleanupPasses.cancel();
    // The pending record stays: the next launch resumes the move.
    if (m_ingestCacheMoveTask)
        m_ingestCacheMoveTask->cancel();
}

void IngestCacheWorkflows::useIngestCache(const QString &root)
{
    // The new cache reuses the workflows' own file manager and hasher.
    m_services.ingestCache = IngestCache(root, m_services.fileManager, m_services.contentHasher);
    m_state.setIngestCacheRoot(root);
}

bool IngestCacheWorkflows::isInActiveIngestCache(const LocalLibraryItem &item) const
{
    return item.ingestCacheOriginalURL
           && liesBelow(*item.ingestCacheOriginalURL, m_services.ingestCache.rootURL());
}

bool IngestCacheWorkflows::isIngestCacheMigrationPending() const
{
    return m_state.isIngestCacheMigrationPending();
}

void IngestCacheWorkflows::beginImportingWork()
{
    // Nested Adds, imports and removals each raise the count, so `isImporting` stays set until the
    // last one ends.
    ++m_importingWorkCount;
    m_importState.setIsImporting(true);
}

void IngestCacheWorkflows::endImportingWork()
{
    Q_ASSERT(m_importingWorkCount > 0);
    // Decrementing from 1 to 0 clears the flag. The assert catches an end without a begin.
    if (--m_importingWorkCount == 0)
        m_importState.setIsImporting(false);
}

bool IngestCacheWorkflows::isBusyWithIngestCache() const
{
    // True when the work now running rules out an Ingest Cache refresh.
    return RunningWork::of(m_importState, m_state).excludes(Work::IngestCacheRefresh);
}

void IngestCacheWorkflows::restoreRunEnded()
{
    // Clears the text only when it is the refusal for a restore saving into the target, leaving
    // any other migration text.
    if (m_state.isIngestCacheMigrationFailure()
        && m_state.ingestCacheMigrationMessage()
               == IngestCacheFeedback::restoreDestinationMessage())
        m_state.setIngestCacheMigrationMessage(std::nullopt);
}

void IngestCacheWorkflows::drainPendingIngestCacheRefresh()
{
    if (!m_isIngestCacheRefreshPending || isBusyWithIngestCache())
        return;
    // The flag is cleared before scheduling, because scheduling may set it again if the refresh
    // cannot start now.
    m_isIngestCacheRefreshPending = false;
    scheduleUserManagedIngestCacheRefresh();
}

} // namespace Pellwick

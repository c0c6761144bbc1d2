/*
 * Keeps the Ingest Cache in step with the library's records in the background: a refresh or a
 * reconciliation scans the cache, cleans up packages already archived, and publishes what it found
 * as messages and unfinished batches. Each job runs on a worker pool with copies of the services,
 * and its result comes back through Workflow::resumeIn under a QPointer, so a destroyed workflows
 * object ends the coroutine. Cleanup passes and reconciliations take the same
 * m_cacheCleanupPassLock, so they run one after another. m_ingestCacheRefreshTask and
 * m_cacheCleanupRetryTask allow one refresh and one retry loop at a time; a refresh asked for
 * meanwhile is marked pending and drained later.
 */
#include "ArchivedCacheCleanupPass.h"
#include "IngestCacheWorkflows.h"

#include <PellwickApp/Feedback/IngestCacheFeedback.h>
#include <PellwickApp/Shell/State/ImportState.h>
#include <PellwickApp/Shell/State/IngestCacheState.h>
#include <PellwickApp/Workflows/Library/LibraryWorkflows.h>
#include <PellwickApp/Workflows/UserManagedIngestCacheRefreshWorker.h>

#include <QPromise>

#include <utility>

#include <malloc.h>

namespace Pellwick {

namespace {

using ArchivedCacheCleanup = IngestCacheWorkflows::ArchivedCacheCleanup;

// The wait between cleanup passes while packages are still pending.
constexpr std::chrono::seconds cacheCleanupRetryInterval{30};

/// Waits `interval` on a timer of `timers`.
QCoro::Task<> sleepOn(SingleShotTimerFactory timers, std::chrono::milliseconds interval)
{
    // The coroutine awaits this promise's future, and the timer's callback finishes it, so
    // execution resumes once `interval` has passed; the timer lives in the coroutine frame until
    // then.
    QPromise<void> expiry;
    QFuture<void> expired = expiry.future();
    expiry.start();
    const std::unique_ptr<SingleShotTimer> timer = timers([&expiry] { expiry.finish(); });
    timer->start(interval);
    co_await expired;
}

/// What a reconciliation before an import found and cleaned up; none without a cache folder.
struct ReconciledCache
{
    // Filled by the worker's reconcile call.
    IngestCacheReconciliation reconciliation;
    // The cleanup pass run inside the reconciliation, against the folder the worker found.
    ArchivedCacheCleanup cleanup;
    // Batches whose copy-in is unfinished, handed to the worker to fill and later published to the
    // state.
    QSet<QString> unfinishedBatches;
    /// Why the cache's folder was not available, when it was not.
    std::optional<IngestCacheFolderAbsence> absence;
};

/// Whether `item` needs attention for a change in the Ingest Cache: it never reached the archive
/// and its cached files changed, or their copy-in was cut short.
bool needsAttentionForCacheChange(const LocalLibraryItem &item)
{
    // For example, a NeedsAttention record with an original URL and no backend id counts; the same
    // record once it has a backend id does not.
    return item.importStatus == LibraryItemImportStatus::NeedsAttention
           && !item.backendLibraryItemID && item.ingestCacheOriginalURL;
}

/// What a refresh found: the reconciliation and the batches whose copy-in has not finished.
struct RefreshedCache
{
    IngestCacheReconciliation reconciliation;
    QSet<QString> unfinishedBatches;
    std::optional<IngestCacheFolderAbsence> absence;
};

} // namespace

// Returns an empty cleanup while a migration is pending. The retry loop and the refresh pass
// nullopt for `items`; the pass is cancelled through the stop token of m_cacheCleanupPasses.
QCoro::Task<Result<IngestCacheWorkflows::ArchivedCacheCleanup>>
IngestCacheWorkflows::cleanupArchivedCachePackages(std::optional<QList<LocalLibraryItem>> items)
{
    if (isIngestCacheMigrationPending())
        co_return ArchivedCacheCleanup{};
    QFuture<Result<ArchivedCacheCleanup>> job = Workflow::run(
        WorkflowPools::userInitiated(),
        [items = std::move(items),
         cache = m_services.ingestCache,
         library = m_services.localLibraryCache,
         staging = m_services.stagingArea,
         passLock = m_cacheCleanupPassLock,
         folders = ingestCacheFolders(),
         stop = m_cacheCleanupPasses.token()]() -> Result<ArchivedCacheCleanup> {
            // A folder that is away holds its packages still: none vanished.
            PELLWICK_TRY_ASSIGN(const IngestCacheFolderLookup there,
                                folders.findActive(cache.rootURL(), library));
            // An away folder gives zero pending packages, so no retry loop is scheduled for it.
            if (!there)
                return ArchivedCacheCleanup{};
            // Taken only after the folder lookup, and held for the whole pass, so a
            // reconciliation's cleanup cannot run beside it.
            const std::lock_guard pass(*passLock);
            const IdentifiedFolder &folder = *there;
            // The pass works through the found folder's file manager; the isStillThere check lets
            // it tell a drive pulled out mid-pass from other failures.
            return cleanUpArchivedPackages(items,
                                           cache.replacingFileManager(folder.fileManager()),
                                           library,
                                           staging,
                                           stop,
                                           [&folder] { return folder.isStillThere(); });
        });
    // Nothing of the workflows is touched once the job is started.
    co_return co_await job;
}

void IngestCacheWorkflows::scheduleCacheCleanupRetryIfNeeded(qint64 pendingCount)
{
    // Zero or negative counts schedule nothing, and an existing loop is not duplicated.
    if (pendingCount <= 0 || m_cacheCleanupRetryTask)
        return;
    m_cacheCleanupRetryTask.emplace();
    const QPointer<IngestCacheWorkflows> self(this);
    const std::stop_token stop = m_cacheCleanupRetryTask->token();
    // Not awaited: the loop runs on its own and resets m_cacheCleanupRetryTask when it ends, which
    // lets a later call schedule a new one.
    runCacheCleanupRetryLoop(self, stop);
}

QCoro::Task<>
IngestCacheWorkflows::runCacheCleanupRetryLoop(QPointer<IngestCacheWorkflows> workflows,
                                               std::stop_token stop)
{
    // Read before the first suspension, while `workflows` is known to be alive.
    const SingleShotTimerFactory timers = workflows->m_services.timers;
    const std::chrono::milliseconds interval = cacheCleanupRetryInterval;
    while (!stop.stop_requested()) {
        co_await sleepOn(timers, interval);
        // Checked after every wake: a stop request or a destroyed workflows object ends the loop
        // without another pass.
        if (stop.stop_requested() || !workflows)
            break;
        const std::optional<QList<LocalLibraryItem>> everyRecord;
        const Result<ArchivedCacheCleanup> cleanup
            = co_await workflows->cleanupArchivedCachePackages(everyRecord);
        if (!workflows)
            co_return;
        // A failed pass is tried again after the next interval.
        if (!cleanup)
            continue;
        workflows->m_libraryWorkflows.refreshVisibleLocalLibraryItems(true);
        // Nothing pending is left: the loop ends and releases its task.
        if (cleanup->pendingCount <= 0)
            break;
    }
    if (workflows)
        workflows->m_cacheCleanupRetryTask.reset();
}

// Reconciles the cache and cleans up archived packages in one job, then publishes unfinished
// batches, clears cured messages and schedules a cleanup retry if packages remain.
QCoro::Task<> IngestCacheWorkflows::reconcileUserManagedIngestCache()
{
    // The move holds the library for its whole copy, and its cache is not this one's.
    if (isIngestCacheMigrationPending())
        co_return;
    const QPointer<IngestCacheWorkflows> self(this);
    QFuture<Result<std::optional<ReconciledCache>>> job = Workflow::run(
        WorkflowPools::userInitiated(),
        [worker = refreshWorker(),
         cache = m_services.ingestCache,
         library = m_services.localLibraryCache,
         staging = m_services.stagingArea,
         passLock = m_cacheCleanupPassLock,
         stop = m_cacheCleanupPasses.token()]() -> Result<std::optional<ReconciledCache>> {
            // No folder at the cache's path: nullopt, and the caller shows nothing.
            if (!cache.fileManager().fileExists(cache.rootURL()))
                return std::optional<ReconciledCache>();
            ReconciledCache reconciled;
            std::optional<IngestCacheFolderAbsence> absence;
            // The lock covers the reconciliation and the cleanup it runs, both.
            const std::lock_guard pass(*passLock);
            PELLWICK_TRY_ASSIGN(
                reconciled.reconciliation,
                worker->reconcile(
                    &reconciled.unfinishedBatches,
                    &absence,
                    [&](const IngestCache &there,
                        const std::function<bool()> &stillThere) -> Result<void> {
                        // The cleanup runs on the cache the worker found, with its stillThere
                        // check.
                        PELLWICK_TRY_ASSIGN(
                            reconciled.cleanup,
                            cleanUpArchivedPackages(
                                std::nullopt, there, library, staging, stop, stillThere));
                        return Result<void>();
                    }));
            reconciled.absence = absence;
            // A result made stale by an Add or a move: nothing reconciled.
            if (!reconciled.reconciliation.didApply)
                return std::optional<ReconciledCache>();
            return std::optional(std::move(reconciled));
        });
    const std::optional<Result<std::optional<ReconciledCache>>> outcome
        = co_await Workflow::resumeIn(self, {}, job);
    if (!outcome)
        co_return;
    // A failure is told as the folder being held by another copy when it is, otherwise as a failed
    // reconciliation.
    if (!*outcome) {
        m_importState.setImportRecoveryMessage(ingestCacheFolderFailureMessage(
            outcome->error(), IngestCacheFeedback::reconciliationFailedMessage()));
        co_return;
    }
    if (!**outcome) // no cache folder: nothing was reconciled
        co_return;
    // The folder was away: its absence is told and nothing else is published.
    if ((**outcome)->reconciliation.cacheUnavailable) {
        m_importState.setImportRecoveryMessage(folderAbsenceMessage((**outcome)->absence));
        co_return;
    }
    const ReconciledCache &reconciled = ***outcome;
    // First: the messages below name the photos of those batches.
    m_state.setUnfinishedIngestCacheBatches(reconciled.unfinishedBatches);
    clearMessagesCuredByReconciliation();
    // For example a pendingCount of 4 starts the 30-second retry loop unless one is already
    // running.
    scheduleCacheCleanupRetryIfNeeded(reconciled.cleanup.pendingCount);
    if (reconciled.reconciliation.needsAttentionCount > 0)
        m_importState.setImportRecoveryMessage(IngestCacheFeedback::changedFilesMessage());
}

// Each call builds a new IngestCacheFolders, all sharing m_folderHold and the same services.
IngestCacheFolders IngestCacheWorkflows::ingestCacheFolders() const
{
    return IngestCacheFolders(m_services.ingestCache.sharedFileManager(),
                              m_services.ingestCacheLocationStore,
                              m_folderHold,
                              m_services.mountTables,
                              m_services.contentHasher);
}

std::shared_ptr<const UserManagedIngestCacheRefreshWorker>
IngestCacheWorkflows::refreshWorker() const
{
    // The generation counter and its value now are both handed over, so an advance of the counter
    // after this point differs from the snapshot the worker holds.
    return std::make_shared<const UserManagedIngestCacheRefreshWorker>(
        m_services.ingestCache,
        m_services.localLibraryCache,
        m_services.importReviewBuilder,
        m_services.metadataExtractor,
        m_ingestCacheRefreshGeneration,
        m_ingestCacheRefreshGeneration->value(),
        ingestCacheFolders(),
        m_services.stagingArea,
        m_services.contentHasher);
}

QFuture<Result<IngestCacheFolderLookup>> IngestCacheWorkflows::holdIngestCacheFolder() const
{
    // Finds the active cache folder off the caller's thread; callers await it through resumeIn.
    return Workflow::run(
        WorkflowPools::userInitiated(),
        [cache = m_services.ingestCache,
         library = m_services.localLibraryCache,
         folders = ingestCacheFolders()] { return folders.findActive(cache.rootURL(), library); });
}

QString IngestCacheWorkflows::ingestCacheFolderFailureMessage(const Error &error,
                                                              const QString &otherwise) const
{
    // Only the held-by-another-copy error gets its own text; any other error shows `otherwise`.
    return IngestCacheFeedback::isHeldByAnotherCopy(error)
               ? IngestCacheFeedback::folderInUseMessage(m_services.ingestCache.rootURL())
               : otherwise;
}

QString IngestCacheWorkflows::folderAbsenceMessage(
    const std::optional<IngestCacheFolderAbsence> &absence) const
{
    // Without an absence reason the generic away text for the current root is used.
    QString text = absence
                       ? IngestCacheFeedback::folderAbsenceMessage(*absence)
                       : IngestCacheFeedback::folderAwayMessage(m_services.ingestCache.rootURL());
    // Remembered so that ingestCacheFolderFound can tell this text apart from messages it did not
    // set.
    m_folderAbsenceMessages.insert(text);
    return text;
}

QString
IngestCacheWorkflows::ingestCacheFolderMissingMessage(const Result<IngestCacheFolderLookup> &found,
                                                      const QString &otherwise) const
{
    // A lookup that ran gives its absence's text; a lookup that failed goes through the in-use
    // check.
    return found ? folderAbsenceMessage(found->absence())
                 : ingestCacheFolderFailureMessage(found.error(), otherwise);
}

void IngestCacheWorkflows::clearReconciliationFailure()
{
    // The field holds other upkeep and recovery texts too: only this failure's own goes.
    if (m_importState.importRecoveryMessage() == IngestCacheFeedback::reconciliationFailedMessage())
        m_importState.setImportRecoveryMessage(std::nullopt);
    // The reconciliation ran, so the folder is there: its absence messages go too.
    ingestCacheFolderFound();
}

void IngestCacheWorkflows::ingestCacheFolderFound()
{
    // Compared against the texts built for the current root; the set also catches reasoned absence
    // texts.
    const QString root = m_services.ingestCache.rootURL();
    const auto isOwn = [&](const std::optional<QString> &text) {
        return text
               && (text == IngestCacheFeedback::folderAwayMessage(root)
                   || text == IngestCacheFeedback::folderInUseMessage(root)
                   || text == IngestCacheFeedback::unavailableMessage()
                   || m_folderAbsenceMessages.contains(*text));
    };
    // The folder is there again: what an Add, an import, a removal, a move or an old-cache step
    // said of its absence goes.
    if (isOwn(m_importState.importRecoveryMessage()))
        m_importState.setImportRecoveryMessage(std::nullopt);
    if (isOwn(m_importState.importErrorMessage()))
        m_importState.setImportErrorMessage(std::nullopt);
    // The migration message is cleared only while it shows a failure, never a success message.
    if (m_state.isIngestCacheMigrationFailure() && isOwn(m_state.ingestCacheMigrationMessage()))
        m_state.setIngestCacheMigrationMessage(std::nullopt);
    // Emptied each time, so only texts set after this call can be cleared by a later one.
    m_folderAbsenceMessages.clear();
}

void IngestCacheWorkflows::clearSettledChangedFilesMessage()
{
    // Only this method's own texts are replaced; another recovery message is left in place.
    const std::optional<QString> &shown = m_importState.importRecoveryMessage();
    const bool isOwn = shown == IngestCacheFeedback::changedFilesMessage()
                       || (shown && shown == m_photosNeedingAttentionMessage);
    if (shown && !isOwn)
        return;
    bool changedNeedAttention = false;
    qsizetype interrupted = 0;
    const QSet<QString> &unfinished = m_state.unfinishedIngestCacheBatches();
    m_libraryWorkflows.allLocalLibraryRecords().forEach([&](const LocalLibraryItem &item) {
        if (!needsAttentionForCacheChange(item))
            return;
        changedNeedAttention = true;
        // Counts records whose original lies below an unfinished batch, the photos of an
        // interrupted copy-in.
        interrupted += liesBelowAnyFolder(*item.ingestCacheOriginalURL, unfinished) ? 1 : 0;
    });
    // The changed-files line stays while it holds; photos of a copy-in cut short are named
    // otherwise, as nothing else on the Overview tells of them.
    if (changedNeedAttention && shown == IngestCacheFeedback::changedFilesMessage())
        return;
    // For example, with the changed-files line shown, no record still needing attention and 2
    // interrupted records, the line becomes interruptedCopyMessage(2); with none interrupted it is
    // cleared.
    m_photosNeedingAttentionMessage
        = interrupted > 0 ? std::optional(IngestCacheFeedback::interruptedCopyMessage(interrupted))
                          : std::nullopt;
    if (shown != m_photosNeedingAttentionMessage)
        m_importState.setImportRecoveryMessage(m_photosNeedingAttentionMessage);
}

void IngestCacheWorkflows::noteUnrecordedCopiesMessage(const QString &message)
{
    // Remembered so that a later successful reconciliation clears this error, and only if it is
    // still shown.
    m_unrecordedCopiesMessage = message;
}

void IngestCacheWorkflows::clearMessagesCuredByReconciliation()
{
    // The reconciliation failure and folder absence texts go before the changed-files check reads
    // the recovery message.
    clearReconciliationFailure();
    clearSettledChangedFilesMessage();
    // Taken out with exchange: the message is cleared at most once, by the first reconciliation
    // after it was noted.
    const std::optional<QString> unrecorded
        = std::exchange(m_unrecordedCopiesMessage, std::nullopt);
    if (unrecorded && m_importState.importErrorMessage() == unrecorded)
        m_importState.setImportErrorMessage(std::nullopt);
}

void IngestCacheWorkflows::scheduleUserManagedIngestCacheRefresh()
{
    // A refresh asked for while busy or during another refresh is not lost: it is marked pending
    // and drained later.
    if (isBusyWithIngestCache() || m_ingestCacheRefreshTask) {
        m_isIngestCacheRefreshPending = true;
        return;
    }
    // Built before the task starts, so its generation snapshot is taken at scheduling time.
    const std::shared_ptr<const UserManagedIngestCacheRefreshWorker> worker = refreshWorker();
    m_ingestCacheRefreshTask.emplace();
    const QPointer<IngestCacheWorkflows> self(this);
    runIngestCacheRefresh(self, worker);
}

QCoro::Task<> IngestCacheWorkflows::runIngestCacheRefresh(
    QPointer<IngestCacheWorkflows> workflows,
    std::shared_ptr<const UserManagedIngestCacheRefreshWorker> worker)
{
    QFuture<Result<RefreshedCache>> job = Workflow::run(
        WorkflowPools::utility(), [worker = std::move(worker)]() -> Result<RefreshedCache> {
            QSet<QString> unfinishedBatches;
            std::optional<IngestCacheFolderAbsence> absence;
            Result<IngestCacheReconciliation> reconciled
                = worker->reconcile(&unfinishedBatches, &absence);
            // A scan and reconciliation of a large cache free hundreds of megabytes in the heaps
            // of the pool's threads: they go back now, not under the window's next allocations.
            malloc_trim(0);
            PELLWICK_TRY(reconciled);
            return RefreshedCache{*reconciled, std::move(unfinishedBatches), absence};
        });
    const std::optional<Result<RefreshedCache>> outcome
        = co_await Workflow::resumeIn(workflows, {}, job);
    if (!outcome)
        co_return;
    if (!*outcome) {
        workflows->m_importState.setImportRecoveryMessage(
            workflows->ingestCacheFolderFailureMessage(
                outcome->error(), IngestCacheFeedback::reconciliationFailedMessage()));
    } else if (!(*outcome)->reconciliation.didApply) {
        // A stale result is dropped and another refresh is marked pending, drained at the end.
        workflows->m_isIngestCacheRefreshPending = true;
    } else if ((*outcome)->reconciliation.cacheUnavailable) {
        // Without a folder at all there may be no cache yet: nothing is told.
        if ((*outcome)->absence)
            workflows->m_importState.setImportRecoveryMessage(
                workflows->folderAbsenceMessage((*outcome)->absence));
    } else {
        workflows->m_state.setUnfinishedIngestCacheBatches((*outcome)->unfinishedBatches);
        workflows->clearMessagesCuredByReconciliation();
        if ((*outcome)->reconciliation.needsAttentionCount > 0)
            workflows->m_importState.setImportRecoveryMessage(
                IngestCacheFeedback::changedFilesMessage());
        // The cleanup is awaited inside the refresh, so the refresh task stays held until it ends;
        // skipped while other cache work is running.
        if (!workflows->isBusyWithIngestCache()) {
            const std::optional<QList<LocalLibraryItem>> everyRecord;
            const Result<ArchivedCacheCleanup> cleanup
                = co_await workflows->cleanupArchivedCachePackages(everyRecord);
            if (!workflows)
                co_return;
            // A failed cleanup counts 0 pending and schedules no retry.
            workflows->scheduleCacheCleanupRetryIfNeeded(cleanup ? cleanup->pendingCount : 0);
        }
        workflows->m_libraryWorkflows.refreshVisibleLocalLibraryItems(true);
    }
    // Held to the end, cleanup included: one refresh at a time.
    workflows->m_ingestCacheRefreshTask.reset();
    // A refresh asked for while this one ran starts now that the task is released.
    if (workflows->m_isIngestCacheRefreshPending)
        workflows->drainPendingIngestCacheRefresh();
}

} // namespace Pellwick

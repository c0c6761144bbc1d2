/*
 * Throttles and runs the check of the removable source volumes against the library's records, then
 * publishes what it found. A scheduled refresh starts a check only if 60 s of the steady clock
 * have passed since the last one began and none is in flight. An immediate refresh waits for an
 * in-flight check, or else starts its own. Both kinds run the same job on the utility pool and
 * publish its result on the main thread. The two paths share `m_sourceMediaSafetyTask`, a future
 * that the throttled coroutine finishes, and the time of the last start.
 */
#include "ImportWorkflows.h"

#include <PellwickApp/Feedback/ImportFeedback.h>
#include <PellwickApp/Shell/State/ImportState.h>
#include <PellwickApp/Workflows/Library/LibraryWorkflows.h>
#include <PellwickCore/Ingest/ContentHashing.h>
#include <PellwickCore/Support/FileManager.h>

#include <QScopeGuard>

namespace Pellwick {

namespace {

// The shortest gap between two scheduled checks. An immediate refresh ignores it, but it still
// moves the start time the gap is measured from.
constexpr std::chrono::seconds sourceMediaSafetySpacing{60};

} // namespace

void ImportWorkflows::scheduleSourceMediaSafetyRefresh()
{
    const std::chrono::steady_clock::time_point now = m_services.steadyClock();
    // For example, with the last start at 100 s and now at 130 s, 30 < 60 and nothing runs; at 160
    // s a check may start.
    if (m_lastSourceMediaSafetyCheckAt
        && now - *m_lastSourceMediaSafetyCheckAt < sourceMediaSafetySpacing)
        return;
    if (m_sourceMediaSafetyTask)
        return;
    // The start time is taken before the check runs, so the gap counts from start to start.
    m_lastSourceMediaSafetyCheckAt = now;
    // The started promise keeps the stored future unfinished until the coroutine's scope guard
    // finishes it. `refreshSourceMediaSafetyNow` awaits that future.
    QPromise<void> finished;
    finished.start();
    m_sourceMediaSafetyTask = finished.future();
    // The returned task is not awaited: the coroutine runs up to its first suspension, and this
    // method returns.
    runThrottledSourceMediaSafetyCheck(std::move(finished));
}

QCoro::Task<> ImportWorkflows::runThrottledSourceMediaSafetyCheck(QPromise<void> finished)
{
    // Whatever happens, an immediate check waiting for this one goes on.
    const auto finish = qScopeGuard([&finished] { finished.finish(); });
    const QPointer<ImportWorkflows> self(this);
    const std::stop_token stop = m_sourceMediaChecks.token();
    QFuture<Result<SourceMediaRevalidation>> check = startSourceMediaSafetyCheck();
    const std::optional<Result<SourceMediaRevalidation>> found
        = co_await Workflow::resumeIn(self, stop, check);
    if (!found)
        co_return;
    // Cleared before publishing, so that a scheduled refresh after the spacing can start the next
    // check.
    m_sourceMediaSafetyTask.reset();
    publishSourceMediaSafetyResult(*found);
}

QCoro::Task<> ImportWorkflows::refreshSourceMediaSafetyNow()
{
    if (m_sourceMediaSafetyTask) {
        // A copy of the future is awaited, because the member may be reset while this coroutine is
        // suspended.
        QFuture<void> running = *m_sourceMediaSafetyTask;
        co_await running;
        co_return;
    }
    const QPointer<ImportWorkflows> self(this);
    // An immediate check also moves the throttle window, so a scheduled request within the next 60
    // s is skipped.
    m_lastSourceMediaSafetyCheckAt = m_services.steadyClock();
    const std::stop_token stop = m_sourceMediaChecks.token();
    QFuture<Result<SourceMediaRevalidation>> check = startSourceMediaSafetyCheck();
    const std::optional<Result<SourceMediaRevalidation>> found
        = co_await Workflow::resumeIn(self, stop, check);
    if (found)
        publishSourceMediaSafetyResult(*found);
}

QFuture<Result<SourceMediaRevalidation>> ImportWorkflows::startSourceMediaSafetyCheck() const
{
    return Workflow::run(WorkflowPools::utility(),
                         [detector = m_services.volumeDetector,
                          library = m_services.localLibraryCache,
                          files = m_services.fileManager,
                          hasher = m_services.contentHasher,
                          stop = m_sourceMediaChecks.token()]() -> Result<SourceMediaRevalidation> {
                             // A failure to list the removable volumes becomes the job's result,
                             // and no record is revalidated.
                             PELLWICK_TRY_ASSIGN(QList<ImportScanVolume> volumes,
                                                 detector.removableVolumes());
                             return library.revalidateSourceMedia(volumes, *files, *hasher, stop);
                         });
}

void ImportWorkflows::publishSourceMediaSafetyResult(const Result<SourceMediaRevalidation> &found)
{
    // A failure is dropped: the next request after the spacing tries again.
    if (!found || (found->markedChanged == 0 && found->markedCurrent == 0))
        return;
    // Any newly changed source replaces the message and the list with this check's changed
    // sources.
    if (found->markedChanged > 0) {
        m_state.setSourceMediaChangedMessage(ImportFeedback::sourceMediaChangedMessage(),
                                             found->changedSources);
    } else if (!m_state.changedSourceMedia().isEmpty()) {
        // Records found unchanged again and none newly changed: the text stays only with the
        // sources still changed.
        if (found->changedSources.isEmpty())
            m_state.setImportRecoveryMessage(std::nullopt);
        else
            m_state.setSourceMediaChangedMessage(*m_state.importRecoveryMessage(),
                                                 found->changedSources);
    }
    // Runs whenever at least one record was marked changed or current.
    m_libraryWorkflows.refreshVisibleLocalLibraryItems(true);
}

} // namespace Pellwick

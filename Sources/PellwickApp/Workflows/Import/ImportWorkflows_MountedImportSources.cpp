/*
 * Turns mount and unmount notices for removable media into a proposal to scan them, and runs scans
 * of chosen or all removable volumes. A mount notice bumps a per-path generation and lists
 * removable volumes off the main thread, dropping any that hold the app's own folders. The answer
 * is kept only if no newer notice for that path came meanwhile. Found volumes wait in a pending
 * map and are shown as one proposal when nothing else is busy; accept, dismiss or unmount then
 * clears it. Paths mounted at launch or dismissed are ignored until the media is ejected.
 */
#include "ImportWorkflows.h"

#include <PellwickApp/Shell/State/ImportState.h>
#include <PellwickApp/Shell/State/IngestCacheState.h>
#include <PellwickApp/Shell/State/RestoreState.h>
#include <PellwickApp/Shell/State/ShellState.h>
#include <PellwickApp/Workflows/IngestCache/IngestCacheWorkflows.h>
#include <PellwickApp/Workflows/StandardizedPath.h>
#include <PellwickCore/Ingest/ImportReviewBuilder.h>
#include <PellwickCore/Support/FileBrowserSortKey.h>
#include <PellwickCore/Support/FileManager.h>

#include <QPointer>

#include <algorithm>

namespace Pellwick {

bool ImportWorkflows::isBusyForMountProposal() const
{
    // A proposal already on screen counts as busy, so presenting never replaces one; a shown
    // proposal only grows through the rebuild in completeMountedImportSource.
    return m_shellState.mountProposal().has_value() || m_state.isImporting()
           || m_restoreState.isRestoreTransferActive()
           || m_restoreState.activeRestoreRequest().has_value() || isIngestCacheMigrationPending();
}

QStringList ImportWorkflows::ownFoldersOnMedia() const
{
    // Folders the app itself writes to: the cache, the restore transfer state, a retained cache
    // and a pending migration's new root. A volume holding any of them is never proposed.
    QStringList folders{m_ingestCache.ingestCache().rootURL(), m_services.restoreTransferStateRoot};
    if (const std::optional<QString> &retained = m_ingestCacheState.retainedIngestCacheURL())
        folders.append(*retained);
    if (const auto &pending = m_ingestCacheState.pendingIngestCacheMigration())
        folders.append(pending->newRootURL);
    return folders;
}

QList<ImportScanVolume> ImportWorkflows::sortedPendingMountedImportSources() const
{
    // Ordered by each volume's name as a file browser lists them, so the proposal's order does not
    // follow the pending map's.
    return sortedInFileBrowserOrder(m_pendingMountedImportSources.values(),
                                    [](const ImportScanVolume &volume) { return volume.name; });
}

void ImportWorkflows::receiveMountedImportSource(const std::optional<QString> &url)
{
    if (!url)
        return;
    const QString mounted = standardizedPath(*url);
    if (m_initialMountedImportSourceURLs.contains(mounted)
        || m_dismissedMountedImportSourceURLs.contains(mounted))
        return;
    // Each notice for a path takes the next generation. A mount at 1 followed by an unmount at 2
    // leaves the first listing, carrying 1, to return to a stored 2 and be dropped.
    const quint64 notice = ++m_mountNoticeGenerations[mounted];
    completeMountedImportSource(mounted, notice); // runs on when the listing returns
}

QCoro::Task<> ImportWorkflows::completeMountedImportSource(QString mounted, quint64 notice)
{
    const QPointer<ImportWorkflows> self(this);
    QFuture<Result<QList<ImportScanVolume>>> listing = Workflow::run(
        WorkflowPools::utility(),
        [detector = m_services.volumeDetector,
         files = m_services.fileManager,
         ownFolders = ownFoldersOnMedia()]() -> Result<QList<ImportScanVolume>> {
            // Every removable volume is listed, not only the new one; the one at `mounted` is
            // picked out after the resume.
            PELLWICK_TRY_ASSIGN(QList<ImportScanVolume> volumes, detector.removableVolumes());
            volumes.removeIf([&](const ImportScanVolume &volume) {
                return volumeHoldsAnyOf(volume, ownFolders, *files);
            });
            return volumes;
        });
    const std::optional<Result<QList<ImportScanVolume>>> volumes
        = co_await Workflow::resumeIn(self, std::stop_token(), listing);
    // A newer notice for the path (an unmount, or a mount listed again) decides instead, and a
    // proposal of the path dismissed meanwhile stays dismissed.
    if (!volumes || !*volumes || m_mountNoticeGenerations.value(mounted) != notice
        || m_dismissedMountedImportSourceURLs.contains(mounted))
        co_return;
    const auto volume = std::find_if(
        (*volumes)->cbegin(), (*volumes)->cend(), [&mounted](const ImportScanVolume &each) {
            return standardizedPath(each.url) == mounted;
        });
    // The path is not a removable volume, or it holds one of the app's own folders: nothing is
    // proposed.
    if (volume == (*volumes)->cend())
        co_return;
    m_pendingMountedImportSources.insert(mounted, *volume);
    // A proposal on screen is rebuilt from the whole pending map, so the new volume joins it. The
    // presenting call below then does nothing, since a shown proposal counts as busy.
    if (m_shellState.mountProposal())
        m_shellState.setMountProposal(MountProposal{sortedPendingMountedImportSources()});
    presentPendingMountProposalIfPossible();
}

void ImportWorkflows::receiveUnmountedImportSource(const std::optional<QString> &url)
{
    if (!url)
        return;
    const QString unmounted = standardizedPath(*url);
    ++m_mountNoticeGenerations[unmounted];
    // Ejected media is forgotten everywhere: inserted again, it is new, also when it was
    // mounted at launch or dismissed.
    m_initialMountedImportSourceURLs.remove(unmounted);
    m_dismissedMountedImportSourceURLs.remove(unmounted);
    m_pendingMountedImportSources.remove(unmounted);
    const std::optional<MountProposal> &shown = m_shellState.mountProposal();
    if (!shown
        || std::none_of(shown->sources.cbegin(),
                        shown->sources.cend(),
                        [&unmounted](const ImportScanVolume &volume) {
                            return standardizedPath(volume.url) == unmounted;
                        }))
        return;
    // The whole proposal is withdrawn. Its other volumes are still in the pending map and are
    // shown again, now without the ejected one.
    m_shellState.setMountProposal(std::nullopt);
    presentPendingMountProposalIfPossible();
}

void ImportWorkflows::presentPendingMountProposalIfPossible()
{
    if (isBusyForMountProposal() || m_pendingMountedImportSources.isEmpty())
        return;
    m_shellState.setMountProposal(MountProposal{sortedPendingMountedImportSources()});
}

void ImportWorkflows::acceptMountProposal()
{
    if (!m_shellState.mountProposal())
        return;
    // Copied, since the proposal is cleared before the scan starts.
    const QList<ImportScanVolume> sources = m_shellState.mountProposal()->sources;
    for (const ImportScanVolume &volume : sources)
        m_pendingMountedImportSources.remove(standardizedPath(volume.url));
    m_shellState.setMountProposal(std::nullopt);
    scanSkippingIngestCaches(sources);
}

void ImportWorkflows::dismissMountProposal()
{
    if (!m_shellState.mountProposal())
        return;
    for (const ImportScanVolume &volume : m_shellState.mountProposal()->sources) {
        const QString url = standardizedPath(volume.url);
        m_pendingMountedImportSources.remove(url);
        // Kept until the media is unmounted, so any later mount notice for it is ignored.
        m_dismissedMountedImportSourceURLs.insert(url);
    }
    m_shellState.setMountProposal(std::nullopt);
}

void ImportWorkflows::scanNewlyMountedImportSources()
{
    // Every pending volume is scanned, whether or not it was shown, and the pending map is
    // emptied.
    const QList<ImportScanVolume> sources = sortedPendingMountedImportSources();
    m_pendingMountedImportSources.clear();
    m_shellState.setMountProposal(std::nullopt);
    scanSkippingIngestCaches(sources);
}

void ImportWorkflows::scanAllRemovableVolumes()
{
    // With no list given, the volumes are read from the detector when the scan job runs, not now.
    scanSkippingIngestCaches(std::nullopt);
}

void ImportWorkflows::scanSkippingIngestCaches(std::optional<QList<ImportScanVolume>> sources)
{
    // A scan that listed cached packages would copy the cache into itself, and the copies'
    // records would take the cache file as their source-media evidence.
    QStringList ingestCaches{m_ingestCache.ingestCache().rootURL()};
    if (const std::optional<QString> &retained = m_ingestCacheState.retainedIngestCacheURL())
        ingestCaches.append(*retained);
    scanImportSources([builder = ImportReviewBuilder(m_services.fileManager),
                       detector = m_services.volumeDetector,
                       sources = std::move(sources),
                       ingestCaches](std::stop_token stop) -> Result<ImportReview> {
        // The stop token lets a cancelled scan end early. Volumes given are scanned as they are;
        // only the cache roots are skipped, not the other folders ownFoldersOnMedia names.
        if (sources)
            return builder.buildReview(*sources, stop, ingestCaches);
        PELLWICK_TRY_ASSIGN(QList<ImportScanVolume> volumes, detector.removableVolumes());
        return builder.buildReview(volumes, stop, ingestCaches);
    });
}

} // namespace Pellwick

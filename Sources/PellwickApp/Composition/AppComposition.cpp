/*
 * Builds the application's whole service graph once, in a fixed order, and hands the result to its
 * caller. makeViewModel creates one LocalFileManager and one reachability monitor, passes them to
 * the clients, caches and engines it constructs, moves all of them into a LibraryShellViewModel,
 * and then installs the folder hold and the folder tree builder on that view model's workflows.
 * makeWindow calls makeViewModel, gives the model to a new LibraryShellWindow, and parents a mount
 * monitor and an activation monitor to that window so their signals reach it.
 */
#include "AppComposition.h"

#include <PellwickApp/Shell/ApplicationActivationMonitor.h>
#include <PellwickApp/Shell/LibraryShellViewModel.h>
#include <PellwickApp/Shell/MountMonitor.h>
#include <PellwickApp/Shell/SingleShotTimer.h>
#include <PellwickApp/Shell/State/LocalLibraryTree.h>
#include <PellwickApp/Stores/RestoreDestinationStore.h>
#include <PellwickApp/Views/Kit/FolderChooser.h>
#include <PellwickApp/Views/Shell/LibraryShellWindow.h>
#include <PellwickApp/Workflows/IngestCache/IngestCacheWorkflows.h>
#include <PellwickApp/Workflows/Library/LibraryWorkflows.h>
#include <PellwickCore/Backend/BackendHealthClient.h>
#include <PellwickCore/Backend/BackendReachabilityMonitor.h>
#include <PellwickCore/Backend/CurlFetch.h>
#include <PellwickCore/Backend/CurlPresignedURLUploader.h>
#include <PellwickCore/Backend/LibrarySessionClient.h>
#include <PellwickCore/Import/StagingArea.h>
#include <PellwickCore/Import/VerifiedBackupImporter.h>
#include <PellwickCore/Ingest/ContentHashing.h>
#include <PellwickCore/Ingest/Exiv2PhotoMetadataExtractor.h>
#include <PellwickCore/Ingest/ImportReviewBuilder.h>
#include <PellwickCore/Ingest/IngestCache.h>
#include <PellwickCore/Ingest/LibRawPreviewGenerator.h>
#include <PellwickCore/Ingest/MountInfoVolumeProvider.h>
#include <PellwickCore/Ingest/RemovableVolumeDetector.h>
#include <PellwickCore/Library/ImportClock.h>
#include <PellwickCore/Library/LocalLibraryCache.h>
#include <PellwickCore/Restore/CurlRestoreRangeFetcher.h>
#include <PellwickCore/Restore/RestoreRequestCoordinator.h>
#include <PellwickCore/Restore/RestoreTransferEngine.h>
#include <PellwickCore/Support/FileManager.h>

#include <QGuiApplication>

namespace Pellwick {

namespace {

// Preview limits, passed in this order to LibRawPreviewGenerator: a 1600-pixel maximum size, a 200
// KiB target (204,800 = 200 × 1024), a 300 KiB absolute ceiling (307,200 = 300 × 1024) and an
// 800-pixel fallback size.
constexpr qint64 previewMaxPixelSize = 1600;
constexpr qint64 previewTargetByteCount = 204'800;
constexpr qint64 previewAbsoluteMaxByteCount = 307'200;
constexpr qint64 previewFallbackMaxPixelSize = 800;
// 64 KiB (65,536 = 64 × 1024), used only for the health client's CurlFetch body cap.
constexpr qint64 healthReplyMaxByteCount = 65'536;

} // namespace

std::unique_ptr<LibraryShellViewModel>
AppComposition::makeViewModel(const AppConfiguration &configuration,
                              const AppSystemServices &services)
{
    // One file manager shared by the volume provider, caches, staging area, preview generator,
    // uploader, transfer engine and view model. The tree builder lambda also captures this
    // shared_ptr, so the manager lives as long as that builder is held.
    const auto files = std::make_shared<LocalFileManager>();
    // 1. The session client, whose exchanges also tell the backend status what they saw.
    const auto reachabilityMonitor = std::make_shared<BackendReachabilityMonitor>();
    // This monitor instance is both wrapped around the session client's fetch and passed as the
    // view model's last argument. Both sides therefore share one status, so it must not be
    // replaced by a second monitor.
    const auto sessionClient = std::make_shared<LibrarySessionClient>(
        configuration.backendURL(),
        BackendReachabilityMonitor::observing(reachabilityMonitor, CurlFetch()));
    // 2. The Local Library Cache: one storage shared by every copy.
    const LocalLibraryCache localLibraryCache(configuration.localLibraryCacheURL(), files);
    // 3. The health client. Its answer is a few bytes: a longer one is not the backend's, and a
    // hostile server must not make each check hold a large body in memory.
    CurlFetch::Options healthFetchOptions;
    // Applies only to this options object; the session client's CurlFetch is built with default
    // options.
    healthFetchOptions.maximumBodySize = healthReplyMaxByteCount;
    // The health client gets its own CurlFetch carrying the body cap, separate from the session
    // client's.
    BackendHealthClient healthClient(configuration.backendURL(), CurlFetch(healthFetchOptions));
    // 4. The volume detector.
    RemovableVolumeDetector volumeDetector(
        std::make_shared<MountInfoVolumeProvider>(files, services.mountInfoPaths));
    // 5. The Import Review builder.
    ImportReviewBuilder importReviewBuilder(files);
    // 6. The Ingest Cache.
    IngestCache ingestCache(
        configuration.ingestCacheURL(), files, std::make_shared<SHA256ContentHasher>());
    // 7. The Staging Area.
    StagingArea stagingArea(
        configuration.stagingAreaURL(), files, std::make_shared<SHA256ContentHasher>());
    // 8. The importer.
    VerifiedBackupImporter importer(
        localLibraryCache,
        std::move(stagingArea),
        std::make_shared<Exiv2PhotoMetadataExtractor>(),
        std::make_shared<LibRawPreviewGenerator>(previewMaxPixelSize,
                                                 previewTargetByteCount,
                                                 previewAbsoluteMaxByteCount,
                                                 previewFallbackMaxPixelSize,
                                                 files),
        std::make_shared<SHA256ContentHasher>(),
        sessionClient,
        std::make_shared<CurlPresignedURLUploader>(files),
        std::make_shared<SystemImportClock>());
    // 9. The restore request coordinator, with the file manager's existence test.
    RestoreRequestCoordinator restoreCoordinator(
        localLibraryCache, sessionClient, RestoreDestinationResolver(files));
    // 10. The restore transfer engine: 16 MiB ranges, at most 4 in flight.
    auto restoreTransferEngine = std::make_shared<RestoreTransferEngine>(
        configuration.restoreTransferStateURL(),
        RestoreTransferConfiguration::defaultConfiguration(),
        std::make_shared<CurlRestoreRangeFetcher>(),
        std::make_shared<SHA256ContentHasher>(),
        std::make_shared<SystemRestoreTransferClock>(),
        files);
    // 11. The restore destination, then the two stores.
    QString restoreDestination = configuration.restoreDestinationDirectoryURL();
    // Each configuration call builds a new store, held in memory only when its
    // PELL_WICK_USE_NON_PERSISTENT_… switch is exactly "1". These stores are moved into the view
    // model below.
    std::shared_ptr<const SessionTokenStoring> tokenStore = configuration.sessionTokenStore();
    // Typed as a store of const, so from here on the view model can only call the const members of
    // the location store.
    std::shared_ptr<const IngestCacheLocationStoring> locationStore
        = configuration.ingestCacheLocationStore();
    // 12. The view model, whose folder tree walks the Ingest Cache through the same file manager.
    auto viewModel
        = std::make_unique<LibraryShellViewModel>(std::move(healthClient),
                                                  sessionClient,
                                                  std::move(volumeDetector),
                                                  std::move(importReviewBuilder),
                                                  localLibraryCache,
                                                  std::move(ingestCache),
                                                  std::move(importer),
                                                  std::move(restoreCoordinator),
                                                  std::move(restoreTransferEngine),
                                                  std::move(restoreDestination),
                                                  std::move(tokenStore),
                                                  std::move(locationStore),
                                                  services.steadyClock,
                                                  services.timers,
                                                  files,
                                                  std::make_shared<SHA256ContentHasher>(),
                                                  reachabilityMonitor);
    // Installed after construction because the workflows belong to the view model. The services'
    // functions are passed as they are, including empty ones from a default AppSystemServices.
    viewModel->ingestCacheWorkflows().setIngestCacheFolderHold(services.holdFolder,
                                                               services.releaseFolder);
    // The lambda captures files by value and dereferences it on each call. Each rebuild of the
    // tree therefore reads the disk through the same manager as the rest of the graph.
    viewModel->libraryWorkflows().setLocalLibraryTreeBuilder(
        [files](const QList<LocalLibraryItem> &items,
                const QString &cacheRoot,
                bool includePhysicalEntries,
                const QHash<QString, qint64> &visibleFolderCounts) {
            return LocalLibraryTree::build(
                items, cacheRoot, includePhysicalEntries, visibleFolderCounts, *files);
        });
    // Ownership of the model and everything moved into it passes to the caller.
    return viewModel;
}

std::unique_ptr<LibraryShellWindow>
AppComposition::makeWindow(const AppConfiguration &configuration, const AppSystemServices &services)
{
    // Built here and then released into the window. After release() the unique_ptr no longer
    // deletes the model; the window receives the raw pointer.
    std::unique_ptr<LibraryShellViewModel> viewModel = makeViewModel(configuration, services);
    // 13. The root window, which takes the view model, the store of the last restore destination
    // and the one of the folder last chosen to scan.
    auto window = std::make_unique<LibraryShellWindow>(viewModel.release(),
                                                       configuration.restoreDestinationStore(),
                                                       configuration.scanFolderStore(),
                                                       ShellSection::Overview);
    // 14. The window's event sources, owned by it: removable volumes coming and going, and the
    // application becoming active or inactive.
    if (services.folderChooser)
        window->setFolderChooser(services.folderChooser);
    // Captured by the lambdas below. The connections also use shell as their context object, so Qt
    // drops them when the window is destroyed and no lambda runs on a dangling pointer.
    LibraryShellWindow *shell = window.get();
    // The monitor gets its own LocalFileManager rather than the shared one. It reads the same
    // mount paths as the view model's detector, and being parented to shell it is deleted with the
    // window.
    auto *mounts
        = new MountMonitor(std::make_shared<MountInfoVolumeProvider>(
                               std::make_shared<LocalFileManager>(), services.mountInfoPaths),
                           services.mountInfoPaths.mountInfo,
                           shell);
    // Each lambda forwards the mounted or unmounted path to the window's handler of the same name.
    QObject::connect(mounts, &MountMonitor::volumeMounted, shell, [shell](const QString &path) {
        shell->volumeMounted(path);
    });
    QObject::connect(mounts, &MountMonitor::volumeUnmounted, shell, [shell](const QString &path) {
        shell->volumeUnmounted(path);
    });
    // Built over qGuiApp, so a QGuiApplication must already exist when makeWindow is called.
    auto *activation = new ApplicationActivationMonitor(qGuiApp, shell);
    // Unlike the mount monitor's signals, these are connected directly to the window's member
    // functions.
    QObject::connect(activation,
                     &ApplicationActivationMonitor::becameActive,
                     shell,
                     &LibraryShellWindow::applicationBecameActive);
    QObject::connect(activation,
                     &ApplicationActivationMonitor::resignedActive,
                     shell,
                     &LibraryShellWindow::applicationResignedActive);
    // Returns the window; the two monitors parented to it go with it.
    return window;
}

} // namespace Pellwick

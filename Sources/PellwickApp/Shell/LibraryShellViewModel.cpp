/*
 * Builds the library shell's view model. It creates one state object per area (session, shell,
 * import, ingest cache, library, restore) and a shared progress board. It then creates the
 * workflows, passing them references to those states and to each other. The private `m_d` holds
 * the shared services. Each workflow reads those services from it, so a file manager, hasher or
 * timer factory passed in is the same one that every workflow uses. Several workflows get lambdas
 * that capture `this` and reach other workflows only when called, so a lambda given to one
 * workflow may name a workflow listed after it. Construction ends by connecting state observers,
 * hooking the reachability monitor, settling a saved cache move and loading the visible library
 * items.
 */
#include "LibraryShellViewModel_p.h"

#include <PellwickApp/Feedback/IngestCacheFeedback.h>
#include <PellwickApp/Workflows/Import/ImportWorkflows.h>
#include <PellwickApp/Workflows/IngestCache/IngestCacheWorkflows.h>
#include <PellwickApp/Workflows/Library/LibraryWorkflows.h>
#include <PellwickApp/Workflows/Restore/RestoreWorkflows.h>
#include <PellwickApp/Workflows/Session/SessionWorkflows.h>
#include <PellwickApp/Workflows/TransferProgressBoard.h>
#include <PellwickCore/Backend/BackendHealthClient.h>
#include <PellwickCore/Ingest/ContentHashing.h>
#include <PellwickCore/Ingest/ImportReviewBuilder.h>
#include <PellwickCore/Ingest/IngestCache.h>
#include <PellwickCore/Ingest/RemovableVolumeDetector.h>
#include <PellwickCore/Restore/RestoreRequestCoordinator.h>
#include <PellwickCore/Restore/RestoreTransferEngine.h>
#include <PellwickCore/Support/FileManager.h>

#include <QCoreApplication>
#include <QMetaObject>

namespace Pellwick {

namespace {

// Makes the fallback Ingest Cache in a folder named IngestCache under the library cache's root.
// For example, the root "/data/Library" gives "/data/Library/IngestCache". This cache gets its own
// LocalFileManager and SHA256ContentHasher, not the file manager and hasher passed to the view
// model.
IngestCache defaultIngestCache(const LocalLibraryCache &localLibraryCache)
{
    return IngestCache(localLibraryCache.rootURL() + QStringLiteral("/IngestCache"),
                       std::make_shared<LocalFileManager>(),
                       std::make_shared<SHA256ContentHasher>());
}

} // namespace

// Optional inputs fall back here. An empty timer factory becomes Qt single-shot timers, a null
// file manager becomes a LocalFileManager, a null hasher becomes SHA-256, and an empty
// `ingestCache` becomes `defaultIngestCache`. `m_storageFiguresChanged` refreshes the library
// through the session workflows. Import and restore workflows receive it so that they can ask for
// that refresh after they change stored data.
LibraryShellViewModel::LibraryShellViewModel(
    BackendHealthClient healthClient,
    std::shared_ptr<const LibrarySessionClient> sessionClient,
    RemovableVolumeDetector volumeDetector,
    ImportReviewBuilder importReviewBuilder,
    LocalLibraryCache localLibraryCache,
    std::optional<IngestCache> ingestCache,
    VerifiedBackupImporter verifiedBackupImporter,
    RestoreRequestCoordinator restoreCoordinator,
    std::shared_ptr<RestoreTransferEngine> restoreTransferEngine,
    QString restoreDestinationDirectory,
    std::shared_ptr<const SessionTokenStoring> tokenStore,
    std::shared_ptr<const IngestCacheLocationStoring> ingestCacheLocationStore,
    SteadyClock steadyClock,
    SingleShotTimerFactory timers,
    std::shared_ptr<const FileManager> fileManager,
    std::shared_ptr<const ContentHashing> contentHasher,
    std::shared_ptr<BackendReachabilityMonitor> reachabilityMonitor,
    QObject *parent)
    : QObject(parent)
    , m_sessionState(std::make_unique<SessionState>())
    , m_shellState(std::make_unique<ShellState>())
    , m_importState(std::make_unique<ImportState>())
    , m_ingestCacheState(std::make_unique<IngestCacheState>())
    , m_libraryState(std::make_unique<LibraryState>())
    , m_restoreState(std::make_unique<RestoreState>())
    , m_d(std::make_unique<LibraryShellViewModelPrivate>(LibraryShellViewModelPrivate::Services{
          .sessionClient = std::move(sessionClient),
          .localLibraryCache = std::move(localLibraryCache),
          .verifiedBackupImporter = std::move(verifiedBackupImporter),
          .ingestCacheLocationStore = std::move(ingestCacheLocationStore),
          .steadyClock = std::move(steadyClock),
          .timers = timers ? std::move(timers) : SingleShotTimerFactory(&makeQtSingleShotTimer),
          .fileManager
          = fileManager ? std::move(fileManager) : std::make_shared<const LocalFileManager>(),
          .contentHasher = contentHasher ? std::move(contentHasher)
                                         : std::make_shared<const SHA256ContentHasher>(),
          .reachabilityMonitor = std::move(reachabilityMonitor),
      }))
    , m_storageFiguresChanged([this] { return m_sessionWorkflows->refreshLibrary(); })
    , m_board(std::make_unique<TransferProgressBoard>(*m_shellState, m_d->services.steadyClock))
    , m_library(std::make_unique<LibraryWorkflows>(
          *m_libraryState,
          m_d->services.localLibraryCache,
          [this] { return m_ingestCacheWorkflows->ingestCache().rootURL(); },
          [this] { m_importWorkflows->scheduleSourceMediaSafetyRefresh(); },
          LibraryWorkflows::DataFolders{
              .fileManager = m_d->services.fileManager,
              .folders
              = {{ManagedFolder::LocalLibraryCache, m_d->services.localLibraryCache.rootURL()},
                 {ManagedFolder::StagingArea,
                  m_d->services.verifiedBackupImporter.stagingArea().rootURL()},
                 {ManagedFolder::RestoreTransferState,
                  restoreTransferEngine ? restoreTransferEngine->rootPath() : QString()}},
              // Until a location is chosen the cache is made where the user says, on first use.
              .ingestCache =
                  [this] {
                      // Until a location has been saved, this returns an empty string, so the
                      // cache's root is not reported as a managed data folder even though an
                      // `IngestCache` object already exists.
                      return m_d->services.ingestCacheLocationStore->hasSavedLocation()
                                 ? m_ingestCacheWorkflows->ingestCache().rootURL()
                                 : QString();
                  },
          }))
    , m_ingestCacheWorkflows(std::make_unique<IngestCacheWorkflows>(
          IngestCacheWorkflows::Services{
              // The default cache lies in the library cache's folder.
              .ingestCache = ingestCache ? std::move(*ingestCache)
                                         : defaultIngestCache(m_d->services.localLibraryCache),
              .localLibraryCache = m_d->services.localLibraryCache,
              .importReviewBuilder = std::move(importReviewBuilder),
              .stagingArea = m_d->services.verifiedBackupImporter.stagingArea(),
              .metadataExtractor = m_d->services.verifiedBackupImporter.metadataExtractor(),
              .sessionClient = m_d->services.sessionClient,
              .ingestCacheLocationStore = m_d->services.ingestCacheLocationStore,
              .timers = m_d->services.timers,
              .fileManager = m_d->services.fileManager,
              .contentHasher = m_d->services.contentHasher,
              .restoreDestination = [this] { return m_restore->runningRestoreDestination(); },
          },
          IngestCacheWorkflows::Collaborators{
              .ingestCache = *m_ingestCacheState,
              .imports = *m_importState,
              .library = *m_libraryState,
              .session = *m_sessionState,
              .libraryWorkflows = *m_library,
              .board = *m_board,
          }))
    , m_importWorkflows(std::make_unique<ImportWorkflows>(
          ImportWorkflows::Services{
              .sessionClient = m_d->services.sessionClient,
              .volumeDetector = std::move(volumeDetector),
              .localLibraryCache = m_d->services.localLibraryCache,
              .verifiedBackupImporter = m_d->services.verifiedBackupImporter,
              .ingestCacheLocationStore = m_d->services.ingestCacheLocationStore,
              .steadyClock = m_d->services.steadyClock,
              .fileManager = m_d->services.fileManager,
              .contentHasher = m_d->services.contentHasher,
              .restoreTransferStateRoot
              = restoreTransferEngine ? restoreTransferEngine->rootPath() : QString(),
          },
          ImportWorkflows::Collaborators{
              .imports = *m_importState,
              .shell = *m_shellState,
              .session = *m_sessionState,
              .library = *m_libraryState,
              .restore = *m_restoreState,
              .ingestCacheState = *m_ingestCacheState,
              .ingestCache = *m_ingestCacheWorkflows,
              .libraryWorkflows = *m_library,
              .board = *m_board,
              .storageFiguresChanged = m_storageFiguresChanged,
          }))
    , m_sessionWorkflows(std::make_unique<SessionWorkflows>(
          SessionWorkflows::Services{
              .healthClient = std::move(healthClient),
              .sessionClient = m_d->services.sessionClient,
              .tokenStore = std::move(tokenStore),
          },
          *m_sessionState,
          *m_shellState,
          *m_importWorkflows))
    , m_restore(std::make_unique<RestoreWorkflows>(
          *m_restoreState,
          *m_sessionState,
          *m_libraryState,
          *m_ingestCacheState,
          *m_library,
          *m_board,
          RestoreWorkflows::Services{
              .sessionClient = m_d->services.sessionClient,
              .localLibraryCache = m_d->services.localLibraryCache,
              .restoreCoordinator = std::move(restoreCoordinator),
              .restoreTransferEngine = std::move(restoreTransferEngine),
              .restoreDestinationDirectory = std::move(restoreDestinationDirectory),
              .stagingAreaRoot = m_d->services.verifiedBackupImporter.stagingArea().rootURL(),
              .ingestCacheRoot = [this] { return m_ingestCacheWorkflows->ingestCache().rootURL(); },
              .refreshLibrary = m_storageFiguresChanged,
              .fileManager = m_d->services.fileManager,
              .timers = m_d->services.timers,
              .steadyClock = m_d->services.steadyClock,
          }))
{
    // Q_ASSERT_X only checks in debug builds. The restore transfer engine is reached through
    // `m_restore` because the constructor parameter was moved into its services. `fileManager`,
    // `timers` and `contentHasher` are not checked here because they got fallbacks above.
    Q_ASSERT_X(m_d->services.sessionClient && m_restore->restoreTransferEngine()
                   && m_d->services.ingestCacheLocationStore && m_d->services.steadyClock,
               "LibraryShellViewModel",
               "every collaborator is required");
    // Observers are connected before the launch steps below, so state changes made while settling
    // a saved move already reach them.
    connectStateObservers();
    if (m_d->services.reachabilityMonitor) {
        // Called on the exchange's thread: the weak pointer is made here and read on the main
        // thread only.
        m_d->services.reachabilityMonitor->setObserver(
            [sessions = QPointer<SessionWorkflows>(m_sessionWorkflows.get()),
             imports
             = QPointer<ImportWorkflows>(m_importWorkflows.get())](BackendReachability said) {
                // The observer may run on another thread. The queued call on the application
                // object moves the work to the main thread. The QPointers turn null once either
                // workflow is destroyed, so a call queued late does nothing.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [sessions, imports, said] {
                        // The session workflows hear every outcome of an exchange, reachable or
                        // not.
                        if (sessions)
                            sessions->backendExchangeEnded(said);
                        // Imports are told only when the backend answered as reachable.
                        if (imports && said == BackendReachability::Reachable)
                            imports->backendReached();
                    },
                    Qt::QueuedConnection);
            });
    }

    // A move saved as pending from an earlier run is first shown as needing attention. The
    // workflows then try to finish that saved move, so the message is already set before finishing
    // starts.
    if (m_ingestCacheState->pendingIngestCacheMigration()) {
        m_ingestCacheState->setIngestCacheMigrationFailure(
            IngestCacheFeedback::pendingMigrationAtLaunchMessage());
        m_ingestCacheWorkflows->finalizePersistedMigrationIfNecessary();
    }

    // Loads the visible local library items once every workflow exists, because the library
    // workflows may call into the cache and import workflows.
    m_library->refreshVisibleLocalLibraryItems(true);
}

void LibraryShellViewModel::connectStateObservers()
{
    // A proposal held back while work ran is presented once the work ends; the scan has no
    // such observer.
    ImportWorkflows *imports = m_importWorkflows.get();
    // One lambda serves five signals. Any change of importing, cache moving, pending move, active
    // restore request or restore transfer retries the held proposal.
    // `presentPendingMountProposalIfPossible` itself decides whether the work has ended.
    const auto present = [imports] { imports->presentPendingMountProposalIfPossible(); };
    connect(m_importState.get(), &ImportState::isImportingChanged, this, present);
    connect(
        m_ingestCacheState.get(), &IngestCacheState::isMigratingIngestCacheChanged, this, present);
    connect(m_ingestCacheState.get(),
            &IngestCacheState::pendingIngestCacheMigrationChanged,
            this,
            present);
    connect(m_restoreState.get(), &RestoreState::activeRestoreRequestChanged, this, present);
    connect(m_restoreState.get(), &RestoreState::isRestoreTransferActiveChanged, this, present);
    // A refusal tied to a running restore goes when the restore ends.
    connect(m_restoreState.get(), &RestoreState::isRestoreTransferActiveChanged, this, [this] {
        // Only the change to an inactive transfer tells the cache workflows. A restore transfer
        // starting triggers nothing here.
        if (!m_restoreState->isRestoreTransferActive())
            m_ingestCacheWorkflows->restoreRunEnded();
    });
}

LibraryShellViewModel::~LibraryShellViewModel()
{
    // Clearing the observer stops the monitor from calling the lambda, so it queues no new calls
    // to this view model's workflows after destruction begins.
    if (m_d->services.reachabilityMonitor)
        m_d->services.reachabilityMonitor->setObserver({});
    // A check of a stalled backend would otherwise hold the process's exit.
    m_sessionWorkflows.reset();
}

const SingleShotTimerFactory &LibraryShellViewModel::singleShotTimers() const
{
    // Returns the factory held in the shared services: the one passed in, or the Qt single-shot
    // factory when none was given. The reference stays valid for the view model's lifetime.
    return m_d->services.timers;
}

} // namespace Pellwick

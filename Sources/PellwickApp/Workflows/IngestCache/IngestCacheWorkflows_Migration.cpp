#include "IngestCacheWorkflows.h"

#include <PellwickApp/Feedback/IngestCacheFeedback.h>
#include <PellwickApp/Shell/State/IngestCacheState.h>
#include <PellwickApp/Workflows/Library/LibraryWorkflows.h>
#include <PellwickApp/Workflows/StandardizedPath.h>
#include <PellwickApp/Workflows/TransferProgressBoard.h>
#include <PellwickCore/Ingest/IngestCacheError.h>
#include <PellwickCore/Ingest/IngestCacheMigration.h>
#include <PellwickCore/Ingest/TransferProgress.h>
#include <PellwickCore/Library/LocalLibraryCacheRecords.h>
#include <PellwickCore/Support/FileIdentity.h>
#include <PellwickCore/Support/IdentifiedFolder.h>

#include <QDir>
#include <QFuture>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <optional>
#include <stop_token>
#include <variant>

namespace Pellwick {

namespace {

using PendingMigration = IngestCacheLocationStoring::PendingMigration;

/// Roots written differently ("/a/", "/a/./b/..") name the same place.
bool isSamePlace(const QString &first, const QString &second)
{
    return standardizedPath(first) == standardizedPath(second);
}

/// A move not started because a running restore saves into its target (or a folder inside it):
/// the move's retry would remove the restored files, or the cleanup would take them for archived
/// copies.
struct BesideRestore
{};

/// A move not started because the cache's own folder is not available: nothing is created or
/// written, and no record is re-pointed.
struct SourceAway
{
    IngestCacheFolderAbsence absence;
};

/// A move's copy, with the folders it was read from and written into (not held: the old one's
/// drive can be unmounted once the move ends).
struct MovedCache
{
    IngestCacheMigration migration;
    RememberedIngestCacheFolder source;
    RememberedIngestCacheFolder target;
};

/// The move's copy, or why it did not start.
using MoveOutcome = std::variant<MovedCache, BesideRestore, SourceAway>;

/// The move's copy and relocation, on the move pool. The library stays locked for the whole
/// copy, so no import or refresh writes records that the copy would miss. `restoring` was read
/// in the turn of the main thread that made the move pending, which a restore starting later
/// refuses as a destination. The cache is read from its folder found by its id and the copy
/// written into the target made, given its id and held before the first byte: through their
/// descriptors, so that a drive leaving during the move takes nothing elsewhere; the cache's
/// folder no longer at its path once the copy is done is away, the target's fails the move as
/// not available. A move that fails lets its target go at once (`release`), the marker left in
/// it for a later move there.
Result<MoveOutcome> moveIngestCache(const IngestCache &cache,
                                    const LocalLibraryCache &library,
                                    const QString &newRoot,
                                    const std::optional<QString> &restoring,
                                    const TransferProgressSink &progress,
                                    const QUuid &transferID,
                                    const IngestCacheFolders &folders,
                                    const FolderRelease &release,
                                    std::stop_token stop)
{
    if (restoring && isSameOrInsideByIdentity(cache.fileManager(), *restoring, newRoot))
        return BesideRestore{};
    PELLWICK_TRY_ASSIGN(const IngestCacheFolderLookup source,
                        folders.findActive(cache.rootURL(), library));
    if (!source)
        return SourceAway{*source.absence()};
    // Where the old cache lies, by which its deletion tells a folder removed by the user from one
    // whose drive is away.
    PELLWICK_TRY_ASSIGN(const FileAttributes sourceSeen,
                        source->fileManager()->attributesOfItem(source->path()));
    PELLWICK_TRY_ASSIGN(const IdentifiedFolder target, folders.prepareMoveTarget(newRoot, *source));
    const IngestCache throughFolders = cache.replacingFileManager(target.fileManager());
    Result<MoveOutcome> moved = [&]() -> Result<MoveOutcome> {
        Result<IngestCacheMigration> migration = library.withExclusiveAccess(
            [&] { return throughFolders.migrate(newRoot, progress, transferID, stop); });
        // The copy's checks read by path: a folder gone from its path, or no longer read as itself
        // (its drive pulled out), fails them, as what it is.
        if (!source->isStillThere())
            return SourceAway{IngestCacheFolderAbsence{
                IngestCacheFolderAbsence::Reason::Missing, source->path(), {}}};
        if (!target.isStillThere())
            return failure(IngestCacheError{IngestCacheError::FolderUnavailable{}});
        PELLWICK_TRY(migration);
        PELLWICK_TRY(
            library.relocateIngestCacheItems(migration->oldRootURL, migration->newRootURL));
        return MovedCache{std::move(*migration),
                          {source->path(), source->identity(), false, sourceSeen.device},
                          {target.path(), target.identity()}};
    }();
    if (!moved || !std::holds_alternative<MovedCache>(*moved)) {
        static_cast<void>(folders.abandonMoveTarget(target));
        if (release)
            release(target.path());
    }
    return moved;
}

} // namespace

bool IngestCacheWorkflows::hasActiveArchivePackage() const
{
    bool active = false;
    const Result<LocalLibraryCacheRecords> records = m_services.localLibraryCache.cachedRecords();
    if (!records)
        return false;
    records->forEach([&active](const LocalLibraryItem &item) {
        active = active || item.importStatus == LibraryItemImportStatus::Uploading
                 || item.importStatus == LibraryItemImportStatus::Verifying
                 || item.importStatus == LibraryItemImportStatus::CleanupPending;
    });
    return active;
}

QCoro::Task<> IngestCacheWorkflows::beginIngestCacheMigration(QString newRoot)
{
    // A second copy into the same target would race the first.
    if (m_state.isMigratingIngestCache() || m_isRetainedCacheWorkRunning)
        co_return;
    // The old cache kept is forgotten by a move or a new cache: not while the only copies of
    // waiting photos are there (a new cache started while it was away).
    if (const std::optional<QString> retained = m_state.retainedIngestCacheURL()) {
        const QSet<QString> folder{QDir::cleanPath(*retained)};
        qsizetype waiting = 0;
        m_libraryWorkflows.allLocalLibraryRecords().forEach([&](const LocalLibraryItem &item) {
            waiting += item.ingestCacheOriginalURL
                               && liesBelowAnyFolder(QDir::cleanPath(*item.ingestCacheOriginalURL),
                                                     folder)
                           ? 1
                           : 0;
        });
        if (waiting > 0) {
            m_state.setIngestCacheMigrationFailure(
                IngestCacheFeedback::oldCacheHoldsWaitingPhotosMessage(*retained, waiting));
            co_return;
        }
    }
    const QString activeRoot = m_services.ingestCache.rootURL();
    if (isSamePlace(newRoot, activeRoot)) {
        // The cache's own place, chosen while its folder is not available there: a new cache
        // may start at it.
        const QPointer<IngestCacheWorkflows> self(this);
        const std::optional<Result<IngestCacheFolderLookup>> found
            = co_await Workflow::resumeIn(self, {}, holdIngestCacheFolder());
        if (!found)
            co_return;
        if (*found && !**found)
            askForNewIngestCache(newRoot, *(*found)->absence());
        else
            m_state.setIngestCacheMigrationFailure(
                IngestCacheFeedback::outsideCurrentCacheMessage());
        co_return;
    }
    if (hasActiveArchivePackage()) {
        m_state.setIngestCacheMigrationFailure(IngestCacheFeedback::activeArchivePackagesMessage());
        co_return;
    }
    const PendingMigration pending{activeRoot, newRoot};
    // Without its record a move interrupted now could not be finished or resumed.
    if (!m_services.ingestCacheLocationStore->savePendingMigration(pending)) {
        m_state.setIngestCacheMigrationFailure(
            IngestCacheFeedback::migrationNeedsAttentionMessage());
        co_return;
    }
    m_state.setPendingIngestCacheMigration(pending);
    m_state.setIngestCacheMigrationMessage(IngestCacheFeedback::readyToResumeMessage());
    co_await performIngestCacheMigration(newRoot);
}

QCoro::Task<> IngestCacheWorkflows::resumeIngestCacheMigration()
{
    const std::optional<PendingMigration> pending = m_state.pendingIngestCacheMigration();
    if (!pending || m_state.isMigratingIngestCache())
        co_return;
    const QString activeRoot = m_services.ingestCache.rootURL();
    if (isSamePlace(pending->oldRootURL, pending->newRootURL))
        discardInvalidPendingMigration();
    else if (isSamePlace(pending->newRootURL, activeRoot))
        finalizePersistedMigration(*pending);
    else if (isSamePlace(pending->oldRootURL, activeRoot))
        co_await performIngestCacheMigration(pending->newRootURL);
    else
        m_state.setIngestCacheMigrationFailure(IngestCacheFeedback::locationChangedMessage());
}

void IngestCacheWorkflows::finalizePersistedMigrationIfNecessary()
{
    const std::optional<PendingMigration> pending = m_state.pendingIngestCacheMigration();
    if (!pending)
        return;
    if (isSamePlace(pending->oldRootURL, pending->newRootURL))
        discardInvalidPendingMigration();
    else if (isSamePlace(pending->newRootURL, m_services.ingestCache.rootURL()))
        finalizePersistedMigration(*pending);
}

QCoro::Task<> IngestCacheWorkflows::performIngestCacheMigration(QString newRoot)
{
    const IngestCacheLocationStoring &store = *m_services.ingestCacheLocationStore;
    if (hasActiveArchivePackage()) {
        // Reached only from a resume: the start checks first.
        if (store.savePendingMigration(std::nullopt))
            m_state.setPendingIngestCacheMigration(std::nullopt);
        m_state.setIngestCacheMigrationFailure(IngestCacheFeedback::activeArchivePackagesMessage());
        co_return;
    }
    // A refresh scanning the old root now would apply its result to records about to move.
    m_ingestCacheRefreshGeneration->advance();
    const QUuid transferID = QUuid::createUuid();
    m_board.open(transferID);
    m_board.update(TransferProgress{transferID,
                                    QStringLiteral("Move Ingest Cache"),
                                    TransferProgressPhase::Preparing,
                                    std::nullopt,
                                    std::nullopt,
                                    std::nullopt,
                                    std::nullopt,
                                    0,
                                    0,
                                    0,
                                    0});
    m_state.setIsMigratingIngestCache(true);

    m_ingestCacheMoveTask.emplace();
    const std::stop_token stop = m_ingestCacheMoveTask->token();
    const QPointer<IngestCacheWorkflows> self(this);
    QFuture<Result<MoveOutcome>> job = Workflow::run(
        WorkflowPools::ingestCacheMove(),
        [cache = m_services.ingestCache,
         library = m_services.localLibraryCache,
         newRoot,
         restoring = m_services.restoreDestination ? m_services.restoreDestination() : std::nullopt,
         progress = m_board.sink(),
         transferID,
         folders = ingestCacheFolders(),
         release = m_folderRelease,
         stop] {
            return moveIngestCache(
                cache, library, newRoot, restoring, progress, transferID, folders, release, stop);
        });
    const std::optional<Result<MoveOutcome>> moved = co_await Workflow::resumeIn(self, stop, job);
    if (!moved)
        co_return; // the view model is gone: the pending record stays for the next launch
    if (*moved && std::holds_alternative<BesideRestore>(**moved)) {
        // Nothing was copied: as after a failed copy, there is nothing to resume.
        if (m_services.ingestCacheLocationStore->savePendingMigration(std::nullopt))
            m_state.setPendingIngestCacheMigration(std::nullopt);
        m_state.setIngestCacheMigrationFailure(IngestCacheFeedback::restoreDestinationMessage());
        endIngestCacheMove(transferID);
        co_return;
    }
    if (*moved && std::holds_alternative<SourceAway>(**moved)) {
        // Nothing was created or copied, or the cache's drive left during the copy: there is
        // nothing to resume.
        if (m_services.ingestCacheLocationStore->savePendingMigration(std::nullopt))
            m_state.setPendingIngestCacheMigration(std::nullopt);
        endIngestCacheMove(transferID);
        askForNewIngestCache(newRoot, std::get<SourceAway>(**moved).absence);
        co_return;
    }
    if (!*moved) {
        finishIngestCacheMigration(tl::unexpected<Error>(moved->error()), newRoot, transferID);
        co_return;
    }
    const MovedCache &movedCache = std::get<MovedCache>(**moved);
    finishIngestCacheMigration(movedCache.migration, newRoot, transferID, [&] {
        return ingestCacheFolders().completeMove(movedCache.source, movedCache.target);
    });
}

void IngestCacheWorkflows::finishIngestCacheMigration(
    const Result<IngestCacheMigration> &result,
    const QString &newRoot,
    const QUuid &transferID,
    const std::function<Result<void>()> &rememberFolders)
{
    const IngestCacheLocationStoring &store = *m_services.ingestCacheLocationStore;
    if (!result) {
        m_state.setIngestCacheMigrationFailure(IngestCacheFeedback::moveFailedMessage(
            result.error(), newRoot, IngestCacheFeedback::migrationNeedsAttentionMessage()));
        // Nothing of the new root was saved, so the old root stays active and there is nothing
        // to resume: a record kept now would only block every cache workflow. A later move into
        // the same folder picks up the copy through the target's marker.
        if (store.savePendingMigration(std::nullopt))
            m_state.setPendingIngestCacheMigration(std::nullopt);
    } else if (!store.saveRetained(result->oldRootURL)
               || !store.saveRetainedManifest(result->fileHashes) || !store.save(result->newRootURL)
               || (rememberFolders && !rememberFolders())) {
        // The record stays: Resume copies again (nothing left to copy) and saves again.
        m_state.setIngestCacheMigrationFailure(
            IngestCacheFeedback::migrationNeedsAttentionMessage());
    } else {
        const IngestCacheMigration &migration = *result;
        const IngestCache &oldCache = m_services.ingestCache;
        m_services.ingestCache = IngestCache(migration.newRootURL,
                                             m_services.fileManager,
                                             oldCache.sharedContentHasher(),
                                             oldCache.availableCapacity());
        m_state.setIngestCacheRoot(migration.newRootURL);
        if (const Result<void> completed
            = m_services.ingestCache.completeMigration(migration.newRootURL);
            !completed) {
            m_state.setIngestCacheMigrationFailure(IngestCacheFeedback::message(
                completed.error(), IngestCacheFeedback::migrationNeedsAttentionMessage()));
        } else {
            // A record that could not be removed finalizes itself at the next launch: the new
            // root is saved as active.
            static_cast<void>(store.savePendingMigration(std::nullopt));
            m_state.setPendingIngestCacheMigration(std::nullopt);
            m_state.setRetainedIngestCacheURL(migration.oldRootURL);
            m_retainedIngestCacheManifest = migration.fileHashes;
            // Conflicts of an earlier retained cache name files of a cache no longer kept.
            m_state.setRetainedIngestCacheConflicts({});
            m_libraryWorkflows.refreshVisibleLocalLibraryItems(true);
            ingestCacheFolderFound();
            m_state.setIngestCacheMigrationMessage(IngestCacheFeedback::movedMessage());
            // The hold goes with the cache: the old folder's drive can be unmounted.
            if (m_folderRelease)
                m_folderRelease(migration.oldRootURL);
        }
    }
    endIngestCacheMove(transferID);
}

void IngestCacheWorkflows::endIngestCacheMove(const QUuid &transferID)
{
    m_ingestCacheMoveTask.reset();
    m_state.setIsMigratingIngestCache(false);
    m_board.remove(transferID);
    drainPendingIngestCacheRefresh();
}

void IngestCacheWorkflows::finalizePersistedMigration(const PendingMigration &pending)
{
    const IngestCacheLocationStoring &store = *m_services.ingestCacheLocationStore;
    if (!m_services.ingestCache.completeMigration(pending.newRootURL)
        || !store.savePendingMigration(std::nullopt)) {
        m_state.setIngestCacheMigrationFailure(
            IngestCacheFeedback::migrationNeedsAttentionMessage());
        return;
    }
    m_state.setPendingIngestCacheMigration(std::nullopt);
    // The finish step that saved them may have run earlier in this same run.
    m_state.setRetainedIngestCacheURL(store.retained());
    m_retainedIngestCacheManifest = store.retainedManifest();
    m_state.setIngestCacheMigrationMessage(IngestCacheFeedback::movedMessage());
}

void IngestCacheWorkflows::discardInvalidPendingMigration()
{
    if (m_services.ingestCacheLocationStore->savePendingMigration(std::nullopt))
        m_state.setPendingIngestCacheMigration(std::nullopt);
    m_state.setIngestCacheMigrationFailure(IngestCacheFeedback::outsideCurrentCacheMessage());
}

} // namespace Pellwick

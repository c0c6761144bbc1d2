#include "UserManagedIngestCacheRefreshWorker.h"

#include <PellwickCore/Ingest/ContentHashing.h>
#include <PellwickCore/Support/Date.h>
#include <PellwickCore/Support/MountTable.h>

#include <QDir>

namespace Pellwick {

namespace {

/// `identity` remembered as the id of the cache folder at `root`, when there is a `store`.
Result<void>
remember(const IngestCacheLocationStoring *store, const QString &root, const QString &identity)
{
    if (!store)
        return {};
    return store->saveFolderIdentity(
        IngestCacheLocationStoring::FolderIdentity{QDir::cleanPath(root), identity});
}

/// The id of `root`, a folder with none remembered: none when it is away as its records or its
/// place tell; else the one in it or a new one, remembered from now on.
Result<std::optional<QString>> takeOnIdentity(const IngestCache &cache,
                                              const LocalLibraryCache &library,
                                              const IngestCacheLocationStoring *store)
{
    const QString &root = cache.rootURL();
    const FileManager &files = cache.fileManager();
    PELLWICK_TRY_ASSIGN(const bool away, library.isIngestCacheFolderAway(root));
    if (away)
        return std::nullopt;
    if (!files.fileExists(root)) {
        if (mayLieOnAbsentDrive(files, root))
            return std::nullopt;
        PELLWICK_TRY(files.createDirectory(root));
    }
    PELLWICK_TRY_ASSIGN(std::optional<QString> identity, IdentifiedFolder::identityIn(files, root));
    if (!identity) {
        PELLWICK_TRY_ASSIGN(identity, IdentifiedFolder::writeNewIdentity(files, root));
    }
    PELLWICK_TRY(remember(store, root, *identity));
    return identity;
}

} // namespace

Result<std::optional<IdentifiedFolder>>
findIngestCacheFolder(const IngestCache &cache,
                      const LocalLibraryCache &library,
                      const IngestCacheLocationStoring *store,
                      const FolderHold &hold)
{
    const QString root = QDir::cleanPath(cache.rootURL());
    std::optional<IngestCacheLocationStoring::FolderIdentity> known
        = store ? store->folderIdentity() : std::nullopt;
    std::optional<QString> identity;
    if (known && QDir::cleanPath(known->path) == root) {
        identity = known->identity;
    } else if (known) {
        // Named by another path than the one remembered. A folder holding an id (the same
        // cache's, or another cache's) is that cache; one holding none is taken on only while
        // the remembered cache is found at its own path, so that it is another folder: else it
        // may be the bare mount point of that cache's drive, named by another path.
        PELLWICK_TRY_ASSIGN(const std::optional<QString> found,
                            IdentifiedFolder::identityIn(cache.fileManager(), root));
        if (found) {
            identity = found;
            PELLWICK_TRY(remember(store, root, *identity));
        } else {
            PELLWICK_TRY_ASSIGN(
                const std::optional<IdentifiedFolder> remembered,
                IdentifiedFolder::find(cache.sharedFileManager(), known->path, known->identity));
            if (remembered) {
                PELLWICK_TRY_ASSIGN(identity, takeOnIdentity(cache, library, store));
            }
        }
    } else {
        PELLWICK_TRY_ASSIGN(identity, takeOnIdentity(cache, library, store));
    }
    if (!identity)
        return std::nullopt;
    PELLWICK_TRY_ASSIGN(
        std::optional<IdentifiedFolder> folder,
        IdentifiedFolder::find(cache.sharedFileManager(), cache.rootURL(), *identity));
    // An away folder is not held: its hold would be the bare mount point's, not the drive's.
    if (folder && hold)
        PELLWICK_TRY(hold(folder->path()));
    return folder;
}

Result<std::optional<IngestCache>> ingestCacheInKnownFolder(const IngestCache &cache,
                                                            const IngestCacheLocationStoring *store)
{
    const std::optional<IngestCacheLocationStoring::FolderIdentity> known
        = store ? store->folderIdentity() : std::nullopt;
    if (!known || QDir::cleanPath(known->path) != QDir::cleanPath(cache.rootURL()))
        return std::optional(cache);
    PELLWICK_TRY_ASSIGN(
        const std::optional<IdentifiedFolder> folder,
        IdentifiedFolder::find(cache.sharedFileManager(), cache.rootURL(), known->identity));
    if (!folder)
        return std::optional<IngestCache>();
    return std::optional(cache.replacingFileManager(folder->fileManager()));
}

UserManagedIngestCacheRefreshWorker::UserManagedIngestCacheRefreshWorker(
    IngestCache ingestCache,
    LocalLibraryCache localLibraryCache,
    ImportReviewBuilder importReviewBuilder,
    std::shared_ptr<const PhotoMetadataExtracting> metadataExtractor,
    std::shared_ptr<IngestCacheRefreshGeneration> refreshGeneration,
    qint64 generation,
    FolderHold hold,
    std::shared_ptr<const IngestCacheLocationStoring> locationStore,
    std::optional<StagingArea> stagingArea)
    : m_ingestCache(std::move(ingestCache))
    , m_localLibraryCache(std::move(localLibraryCache))
    , m_importReviewBuilder(std::move(importReviewBuilder))
    , m_metadataExtractor(std::move(metadataExtractor))
    , m_refreshGeneration(std::move(refreshGeneration))
    , m_generation(generation)
    , m_hold(std::move(hold))
    , m_locationStore(std::move(locationStore))
    , m_stagingArea(std::move(stagingArea))
{}

Result<IngestCacheReconciliation>
UserManagedIngestCacheRefreshWorker::reconcile(QSet<QString> *unfinishedBatches) const
{
    if (!m_ingestCache.fileManager().fileExists(m_ingestCache.rootURL()))
        return IngestCacheReconciliation{0, 0, true};
    PELLWICK_TRY_ASSIGN(
        const std::optional<IdentifiedFolder> folder,
        findIngestCacheFolder(m_ingestCache, m_localLibraryCache, m_locationStore.get(), m_hold));
    if (!folder) // away: its records stay as they are
        return IngestCacheReconciliation{0, 0, true, true};

    const ImportScanVolume source{
        QStringLiteral("Ingest Cache"), m_ingestCache.rootURL(), std::nullopt};
    PELLWICK_TRY_ASSIGN(ImportReview review, m_importReviewBuilder.buildReview({source}));

    QSet<QString> blocked;
    PELLWICK_TRY_ASSIGN(
        IngestCacheReconciliation reconciliation,
        m_localLibraryCache.withExclusiveAccess([&]() -> Result<IngestCacheReconciliation> {
            // Read inside the exclusive access: a move of the cache that began before it always
            // wins over this older scan.
            if (m_refreshGeneration->value() != m_generation)
                return IngestCacheReconciliation{0, 0, false};
            PELLWICK_TRY_ASSIGN(blocked, m_ingestCache.incompleteSourceFolderURLs());
            if (unfinishedBatches)
                *unfinishedBatches = blocked;
            const SHA256ContentHasher hasher;
            // Read while no import can close a record: its package is written first.
            const std::optional<QSet<QUuid>> imported
                = m_stagingArea ? m_stagingArea->namedLibraryItemIDs() : std::nullopt;
            return m_localLibraryCache.reconcileIngestCache(review,
                                                            blocked,
                                                            hasher,
                                                            *m_metadataExtractor,
                                                            Date::now(),
                                                            folder->isStillAtItsPath(),
                                                            imported);
        }));
    // A finished copy that no record names while a ready record holds its photo (left by an add
    // that failed before its library write) goes; not once an Add or a move has begun since.
    if (reconciliation.didApply && !reconciliation.cacheUnavailable
        && m_refreshGeneration->value() == m_generation)
        m_localLibraryCache.removeRedundantIngestCacheCopies(review.items, m_ingestCache, blocked);
    return reconciliation;
}

} // namespace Pellwick

#pragma once

#include <PellwickApp/Stores/IngestCacheLocationStoring.h>
#include <PellwickApp/Workflows/IngestCacheRefreshGeneration.h>
#include <PellwickCore/Import/StagingArea.h>
#include <PellwickCore/Ingest/ImportReviewBuilder.h>
#include <PellwickCore/Ingest/IngestCache.h>
#include <PellwickCore/Library/IngestCacheReconciliation.h>
#include <PellwickCore/Library/LocalLibraryCache.h>
#include <PellwickCore/Support/IdentifiedFolder.h>
#include <PellwickCore/Support/Result.h>

#include <functional>
#include <memory>
#include <optional>

namespace Pellwick {

/// Takes this process's hold of a folder for as long as it runs, so that no other running copy
/// works on it: succeeds when held now (or when the folder's file system cannot lock, which
/// tells nothing), fails with the "lock" `FileSystemError` EWOULDBLOCK when another copy holds
/// it. Called on worker threads. None: folders are not held.
using FolderHold = std::function<Result<void>(const QString &folder)>;
/// Ends this process's hold of a folder taken through a `FolderHold`. Called on the main thread.
using FolderRelease = std::function<void(const QString &folder)>;

/// `cache`'s folder found by the id `store` remembers for it, and held through `hold`; none when
/// it is away: missing, or holding no id or another (a bare mount point, another drive). A
/// folder with no id remembered (none yet, or no `store`) is away as its records tell
/// (`isIngestCacheFolderAway`) or, when missing, as a drive that is away may leave it
/// (`mayLieOnAbsentDrive`); otherwise it is made when missing, takes the id found in it or a new
/// one, and `store` remembers that. Fails with the file system's, the library's or the store's
/// error, or the hold's refusal.
[[nodiscard]] Result<std::optional<IdentifiedFolder>>
findIngestCacheFolder(const IngestCache &cache,
                      const LocalLibraryCache &library,
                      const IngestCacheLocationStoring *store,
                      const FolderHold &hold);

/// `cache` reaching its folder through a descriptor of it, when `store` remembers an id for it
/// and the folder at its path holds that id, so that every removal goes from the folder that was
/// checked; none when that folder is away (known to be). Without an id remembered, nothing is
/// known: `cache` as it is. Fails with the file system's error.
[[nodiscard]] Result<std::optional<IngestCache>>
ingestCacheInKnownFolder(const IngestCache &cache, const IngestCacheLocationStoring *store);

/// One refresh of the library from an Ingest Cache the user may have edited with other tools:
/// scans the cache and reconciles the Local Library Cache with what it holds. Built for one run,
/// with the refresh generation read when the refresh started; runs on a worker thread.
class UserManagedIngestCacheRefreshWorker
{
public:
    UserManagedIngestCacheRefreshWorker(
        IngestCache ingestCache,
        LocalLibraryCache localLibraryCache,
        ImportReviewBuilder importReviewBuilder,
        std::shared_ptr<const PhotoMetadataExtracting> metadataExtractor,
        std::shared_ptr<IngestCacheRefreshGeneration> refreshGeneration,
        qint64 generation,
        FolderHold hold = {},
        std::shared_ptr<const IngestCacheLocationStoring> locationStore = {},
        std::optional<StagingArea> stagingArea = std::nullopt);

    /// A missing cache root gives zero counts, applied, without scanning. Otherwise the cache is
    /// scanned as one source named "Ingest Cache" and then, holding the library's exclusive
    /// access (and the generation's lock inside it, never the reverse), the generation is
    /// compared: when the cache moved since the refresh started, zero counts, not applied, and
    /// nothing is written; else the library is reconciled with the scan, files below a folder
    /// whose copy-in was interrupted needing attention and new records taking the metadata
    /// `metadataExtractor` reads. Fails with the scan's, the marker
    /// search's or the reconciliation's error unchanged. The folders whose copy-in was
    /// interrupted go to `unfinishedBatches` when given (none without a cache root). The cache's
    /// folder is found and held first (`findIngestCacheFolder`; another copy's hold fails the
    /// refresh): one that is away is reported `cacheUnavailable` without a scan, as is one that
    /// holds none of its ready records' files, and their records are kept. With `stagingArea`,
    /// a record that needed attention for its cached copy alone, and no import named, is ready
    /// again once its files hold the bytes its copy-in verified.
    [[nodiscard]] Result<IngestCacheReconciliation> reconcile(QSet<QString> *unfinishedBatches
                                                              = nullptr) const;

private:
    IngestCache m_ingestCache;
    LocalLibraryCache m_localLibraryCache;
    ImportReviewBuilder m_importReviewBuilder;
    std::shared_ptr<const PhotoMetadataExtracting> m_metadataExtractor;
    std::shared_ptr<IngestCacheRefreshGeneration> m_refreshGeneration;
    qint64 m_generation = 0;
    FolderHold m_hold;
    std::shared_ptr<const IngestCacheLocationStoring> m_locationStore;
    std::optional<StagingArea> m_stagingArea;
};

} // namespace Pellwick

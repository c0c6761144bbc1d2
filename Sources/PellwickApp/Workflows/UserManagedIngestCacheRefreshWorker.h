#pragma once

#include <PellwickApp/Workflows/IngestCacheRefreshGeneration.h>
#include <PellwickCore/Import/StagingArea.h>
#include <PellwickCore/Ingest/ImportReviewBuilder.h>
#include <PellwickCore/Ingest/IngestCache.h>
#include <PellwickCore/Library/IngestCacheFolders.h>
#include <PellwickCore/Library/IngestCacheReconciliation.h>
#include <PellwickCore/Library/LocalLibraryCache.h>
#include <PellwickCore/Support/IdentifiedFolder.h>
#include <PellwickCore/Support/Result.h>

#include <functional>
#include <memory>
#include <optional>

namespace Pellwick {

/// Ends this process's hold of a folder taken through a `FolderHold`. Called on the main thread.
using FolderRelease = std::function<void(const QString &folder)>;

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
        std::optional<IngestCacheFolders> folders = std::nullopt,
        std::optional<StagingArea> stagingArea = std::nullopt,
        std::shared_ptr<const ContentHashing> contentHasher = {});

    /// Work done holding the library's exclusive access right after a reconciliation that was
    /// applied with the cache's folder there: `cache` reaches that folder through its descriptor,
    /// and `stillThere` tells whether the folder is still there (its drive not pulled out).
    using WhileReconciled = std::function<Result<void>(const IngestCache &cache,
                                                       const std::function<bool()> &stillThere)>;

    /// The one refresh of the library from the cache. A missing cache root gives zero counts,
    /// applied, without scanning. Otherwise the cache's folder is found and held first (with
    /// `folders`, `IngestCacheFolders::findActive`; another copy's hold fails the refresh): one
    /// that is not available is reported `cacheUnavailable` without a scan, its records kept, and
    /// its absence goes to `absence` when given. The folder is scanned through its descriptor as
    /// one source named "Ingest Cache" and then, holding the library's exclusive access (and the
    /// generation's lock inside it, never the reverse), the generation is compared: when the
    /// cache moved or an Add began since the refresh started, zero counts, not applied, and
    /// nothing is written; else the library is reconciled with the scan, files below a folder
    /// whose copy-in was interrupted needing attention and new records taking the metadata
    /// `metadataExtractor` reads, and `whileReconciled` runs. Fails with the scan's, the marker
    /// search's, the reconciliation's or `whileReconciled`'s error unchanged. The folders whose
    /// copy-in was interrupted go to `unfinishedBatches` when given. With `stagingArea`, a
    /// record that needed attention for its cached copy alone, and no import named, is ready
    /// again once its files hold the bytes its copy-in verified. After an applied reconciliation,
    /// a finished copy that no record names while a ready record holds its photo goes.
    [[nodiscard]] Result<IngestCacheReconciliation>
    reconcile(QSet<QString> *unfinishedBatches = nullptr,
              std::optional<IngestCacheFolderAbsence> *absence = nullptr,
              const WhileReconciled &whileReconciled = {}) const;

private:
    IngestCache m_ingestCache;
    LocalLibraryCache m_localLibraryCache;
    ImportReviewBuilder m_importReviewBuilder;
    std::shared_ptr<const PhotoMetadataExtracting> m_metadataExtractor;
    std::shared_ptr<IngestCacheRefreshGeneration> m_refreshGeneration;
    qint64 m_generation = 0;
    std::optional<IngestCacheFolders> m_folders;
    std::optional<StagingArea> m_stagingArea;
    /// Checks the cached files; SHA-256 when none is given.
    std::shared_ptr<const ContentHashing> m_contentHasher;
};

} // namespace Pellwick

#include "UserManagedIngestCacheRefreshWorker.h"

#include <PellwickCore/Ingest/ContentHashing.h>
#include <PellwickCore/Support/Date.h>

#include <QDir>

namespace Pellwick {

UserManagedIngestCacheRefreshWorker::UserManagedIngestCacheRefreshWorker(
    IngestCache ingestCache,
    LocalLibraryCache localLibraryCache,
    ImportReviewBuilder importReviewBuilder,
    std::shared_ptr<const PhotoMetadataExtracting> metadataExtractor,
    std::shared_ptr<IngestCacheRefreshGeneration> refreshGeneration,
    qint64 generation,
    std::optional<IngestCacheFolders> folders,
    std::optional<StagingArea> stagingArea,
    std::shared_ptr<const ContentHashing> contentHasher)
    : m_ingestCache(std::move(ingestCache))
    , m_localLibraryCache(std::move(localLibraryCache))
    , m_importReviewBuilder(std::move(importReviewBuilder))
    , m_metadataExtractor(std::move(metadataExtractor))
    , m_refreshGeneration(std::move(refreshGeneration))
    , m_generation(generation)
    , m_folders(std::move(folders))
    , m_stagingArea(std::move(stagingArea))
    , m_contentHasher(contentHasher ? std::move(contentHasher)
                                    : std::make_shared<const SHA256ContentHasher>())
{}

Result<IngestCacheReconciliation>
UserManagedIngestCacheRefreshWorker::reconcile(QSet<QString> *unfinishedBatches,
                                               std::optional<IngestCacheFolderAbsence> *absence,
                                               const WhileReconciled &whileReconciled) const
{
    // No folder at all: none was made yet, or its drive is away. Nothing is told, nothing is
    // written, and nothing counts as found again.
    if (!m_ingestCache.fileManager().fileExists(m_ingestCache.rootURL()))
        return IngestCacheReconciliation{0, 0, true, true};
    const ContentHashing &hasher = *m_contentHasher;
    std::optional<IdentifiedFolder> folder;
    if (m_folders) {
        PELLWICK_TRY_ASSIGN(const IngestCacheFolderLookup found,
                            m_folders->findActive(m_ingestCache.rootURL(), m_localLibraryCache));
        if (!found) { // not available: its records stay as they are
            if (absence)
                *absence = found.absence();
            return IngestCacheReconciliation{0, 0, true, true};
        }
        folder = *found;
    }
    // Scanned and cleaned through the folder found: never another one come to its path.
    const IngestCache cache
        = folder ? m_ingestCache.replacingFileManager(folder->fileManager()) : m_ingestCache;
    const ImportReviewBuilder builder
        = folder ? ImportReviewBuilder(folder->fileManager()) : m_importReviewBuilder;
    const ImportScanVolume source{QStringLiteral("Ingest Cache"), cache.rootURL(), std::nullopt};
    // Asked after the scan and again as the records are written: a drive pulled out meanwhile
    // leaves files unread, not gone.
    const auto stillThere = [&folder] { return !folder || folder->isStillThere(); };
    const auto leftMeanwhile = [&]() {
        if (absence)
            *absence = IngestCacheFolderAbsence{
                IngestCacheFolderAbsence::Reason::Missing, m_ingestCache.rootURL(), {}};
        return IngestCacheReconciliation{0, 0, true, true};
    };
    // What a removal cut short left under its hidden names, first: the scan then finds what was
    // put back, and a record is never let go for a file only hidden.
    if (Result<void> settled = m_localLibraryCache.settleIngestCacheRemovalLeftovers(cache);
        !settled) {
        if (!stillThere())
            return leftMeanwhile();
        return tl::unexpected<Error>(std::move(settled).error());
    }
    Result<ImportReview> scanned = builder.buildReview({source});
    if (!scanned && !stillThere())
        return leftMeanwhile();
    PELLWICK_TRY_ASSIGN(ImportReview review, std::move(scanned));

    QSet<QString> blocked;
    Result<IngestCacheReconciliation> outcome
        = m_localLibraryCache.withExclusiveAccess([&]() -> Result<IngestCacheReconciliation> {
              // Read inside the exclusive access: a move of the cache or an Add that began before
              // it always wins over this older scan.
              if (m_refreshGeneration->value() != m_generation)
                  return IngestCacheReconciliation{0, 0, false};
              PELLWICK_TRY_ASSIGN(blocked, cache.incompleteSourceFolderURLs());
              if (unfinishedBatches)
                  *unfinishedBatches = blocked;
              // Read while no import can close a record: its package is written first.
              const std::optional<QSet<QUuid>> imported
                  = m_stagingArea ? m_stagingArea->namedLibraryItemIDs() : std::nullopt;
              PELLWICK_TRY_ASSIGN(IngestCacheReconciliation reconciled,
                                  m_localLibraryCache.reconcileIngestCache(review,
                                                                           blocked,
                                                                           hasher,
                                                                           *m_metadataExtractor,
                                                                           Date::now(),
                                                                           stillThere,
                                                                           imported));
              // Archived copies are deleted only from a folder that is there and held.
              if (whileReconciled && !reconciled.cacheUnavailable)
                  PELLWICK_TRY(whileReconciled(cache, stillThere));
              // The folder left its path during the scan.
              if (reconciled.cacheUnavailable)
                  return leftMeanwhile();
              return reconciled;
          });
    if (!outcome && !stillThere())
        return leftMeanwhile();
    PELLWICK_TRY_ASSIGN(const IngestCacheReconciliation reconciliation, std::move(outcome));
    // A finished copy that no record names while a ready record holds its photo (left by an add
    // that failed before its library write) goes; not once an Add or a move has begun since.
    if (reconciliation.didApply && !reconciliation.cacheUnavailable
        && m_refreshGeneration->value() == m_generation)
        m_localLibraryCache.removeRedundantIngestCacheCopies(review.items, cache, blocked);
    return reconciliation;
}

} // namespace Pellwick

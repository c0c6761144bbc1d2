/*
 * Turns a confirmed import review into local library items, one per supported review item. Each
 * item gets a content hash, its metadata, a canonical filename that avoids the names the cache
 * already holds, a preview rendered into the cache and the import time. The new items are appended
 * to the cache together, in one call, after all of them were built.
 */
#include "ConfirmedImportLocalLibraryWriter.h"

#include <PellwickCore/Ingest/CanonicalFilenameGenerator.h>
#include <PellwickCore/Support/Overloaded.h>
#include <PellwickCore/Support/RandomUuid.h>

#include <cerrno>

namespace Pellwick {

ConfirmedImportLocalLibraryWriter::ConfirmedImportLocalLibraryWriter(
    LocalLibraryCache cache,
    std::shared_ptr<const PhotoMetadataExtracting> metadataExtractor,
    std::shared_ptr<const PreviewGenerating> previewGenerator,
    std::shared_ptr<const ContentHashing> contentHasher,
    std::shared_ptr<const ImportClock> clock)
    : m_cache(std::move(cache))
    , m_metadataExtractor(std::move(metadataExtractor))
    , m_previewGenerator(std::move(previewGenerator))
    , m_contentHasher(std::move(contentHasher))
    , m_clock(std::move(clock))
{}

Result<QList<LocalLibraryItem>>
ConfirmedImportLocalLibraryWriter::createItems(const ImportReview &confirmedReview) const
{
    Result<LocalLibraryCacheRecords> records = m_cache.cachedRecords();
    PELLWICK_TRY(records);
    // Seeded with every canonical filename the cache already holds, so the generator can steer
    // clear of names in use.
    QSet<QString> usedFilenames = records->canonicalFilenames();

    QList<LocalLibraryItem> created;
    for (const ImportReviewItem &reviewItem : confirmedReview.items) {
        // Unsupported review items are skipped silently and produce no library item.
        if (!reviewItem.status.isSupported())
            continue;
        // A file that cannot be hashed fails the whole call, whereas a metadata failure below only
        // falls back to unknown metadata.
        Result<QString> contentHash = m_contentHasher->contentHash(reviewItem.url);
        PELLWICK_TRY(contentHash);
        Result<PhotoMetadata> metadata = m_metadataExtractor->metadata(reviewItem.url);
        LocalLibraryItem item;
        item.id = RandomUuid::next();
        item.originalFilename = reviewItem.filename;
        item.contentHash = *contentHash;
        item.metadata = metadata ? *metadata : PhotoMetadata::unknown();
        // Only the first 12 characters of the content hash are handed to the filename generator.
        item.canonicalFilename = CanonicalFilenameGenerator::canonicalFilename(
            reviewItem.filename, item.metadata, contentHash->left(12), usedFilenames);
        Result<LocalPreviewState> preview = previewState(reviewItem.url, item.canonicalFilename);
        PELLWICK_TRY(preview);
        item.preview = *preview;
        item.importDate = m_clock->now();
        item.importStatus = LibraryItemImportStatus::LocalCacheReady;
        created.append(std::move(item));
    }
    // Reached only after every item was built, so a failure part-way appends nothing to the cache.
    PELLWICK_TRY(m_cache.appendItems(created));
    return created;
}

Result<LocalPreviewState>
ConfirmedImportLocalLibraryWriter::previewState(const QString &sourceURL,
                                                const QString &canonicalFilename) const
{
    const std::optional<QString> previewURL = m_cache.previewURL(canonicalFilename);
    // A canonical filename for which the cache gives no preview location fails with EINVAL under
    // the operation "create".
    if (!previewURL)
        return fileSystemFailure(QStringLiteral("create"), canonicalFilename, EINVAL);
    // The preview's parent folder is created before generation, so the generator writes into an
    // existing directory.
    PELLWICK_TRY(m_cache.fileManager()->createDirectory(parentPath(*previewURL)));
    Result<PreviewGenerationResult> generated
        = m_previewGenerator->generatePreview(sourceURL, *previewURL);
    PELLWICK_TRY(generated);
    // A generator that reports Failure still yields an item, with a failed preview state carrying
    // its reason; only an error Result fails the call. On success the stored path is relative,
    // e.g. canonical name "IMG_1.CR3" gives "previews/IMG_1.CR3.jpg".
    return std::visit(Overloaded{[&](const PreviewGenerationResult::Success &) {
                                     return LocalPreviewState::available(QStringLiteral("previews/")
                                                                         + canonicalFilename
                                                                         + QStringLiteral(".jpg"));
                                 },
                                 [](const PreviewGenerationResult::Failure &failure) {
                                     return LocalPreviewState::failed(failure.reason);
                                 }},
                      generated->value);
}

} // namespace Pellwick

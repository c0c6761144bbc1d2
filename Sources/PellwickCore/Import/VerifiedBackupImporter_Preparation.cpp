// Turning a package into staged copies, a preview, a library item and a first import record.

#include "VerifiedBackupImporter.h"

#include <PellwickCore/Import/VerifiedBackupImporterError.h>
#include <PellwickCore/Ingest/CanonicalFilenameGenerator.h>
#include <PellwickCore/Support/RandomUuid.h>

#include <cerrno>

namespace Pellwick {

namespace {

// Each refusal in this file returns this one error, whatever check failed.
tl::unexpected<Error> unrecoverable()
{
    return failure(VerifiedBackupImporterError::unrecoverableStagedImport());
}

/// The size of a cached regular file; anything else has no size to report.
Result<qint64> cachedFileSize(const FileManager &fileManager, const QString &path)
{
    // A missing or unreadable file passes up its attribute error; an entry that exists but is not
    // a regular file (a folder or a link, for example) gets the unrecoverable error instead.
    Result<FileAttributes> attributes = fileManager.attributesOfItem(path);
    PELLWICK_TRY(attributes);
    if (attributes->type != FileAttributes::Type::Regular)
        return unrecoverable();
    return attributes->size;
}

constexpr qsizetype shortHashLength = CanonicalFilenameGenerator::shortContentHashLength;

} // namespace

// Sizes are read from the cache's files at call time, not taken from the library item. When a
// sidecar URL is recorded but that file is gone or not regular, the whole item fails rather than
// losing its sidecar.
Result<ImportReviewItem> VerifiedBackupImporter::cacheReviewItem(const LocalLibraryItem &item) const
{
    if (!item.ingestCacheOriginalURL)
        return unrecoverable();
    const FileManager &fileManager = *m_stagingArea.fileManager();
    const QString &raw = *item.ingestCacheOriginalURL;
    Result<qint64> rawSize = cachedFileSize(fileManager, raw);
    PELLWICK_TRY(rawSize);
    std::optional<ImportReviewSidecar> sidecar;
    if (item.ingestCacheSidecarURL) {
        Result<qint64> sidecarSize = cachedFileSize(fileManager, *item.ingestCacheSidecarURL);
        PELLWICK_TRY(sidecarSize);
        sidecar = ImportReviewSidecar{*item.ingestCacheSidecarURL,
                                      lastPathComponent(*item.ingestCacheSidecarURL),
                                      *sidecarSize};
    }
    // A library item with no recorded source name is shown under "Ingest Cache". A cached copy is
    // always treated as supported.
    return ImportReviewItem(item.ingestSourceName.value_or(QStringLiteral("Ingest Cache")),
                            raw,
                            item.originalFilename,
                            *rawSize,
                            ImportReviewItemStatus::supported(),
                            sidecar,
                            item.sourceRelativePath);
}

Result<PreparedBackup>
VerifiedBackupImporter::prepareBackup(const ImportReviewItem &item,
                                      const std::optional<QString> &reservationID,
                                      QSet<QString> &usedCanonicalFilenames,
                                      const std::optional<LocalLibraryItem> &existingItem) const
{
    Result<StagedRawOriginal> staged = m_stagingArea.stage(item);
    PELLWICK_TRY(staged);
    // No record names the new folder yet: a failure from here on takes it away again, so that
    // nothing is left that recovery would have to ignore.
    QSet<QString> names = usedCanonicalFilenames;
    // Preparation works on a copy of the used names, so a canonical filename picked for a package
    // that then fails is not held back from later packages. Only on success does the copy replace
    // the caller's set.
    Result<PreparedBackup> prepared
        = prepareStaged(item, *staged, reservationID, names, existingItem);
    if (!prepared) {
        (void) m_stagingArea.discardStaged(*staged);
        return prepared;
    }
    usedCanonicalFilenames = std::move(names);
    return prepared;
}

Result<QString> VerifiedBackupImporter::stagedHash(const QString &path,
                                                   const std::optional<QString> &verified) const
{
    // The production hasher would only compute again what the verified copy has just found.
    if (verified && m_contentHasher->hashIsSha256OfContent())
        return *verified;
    // With any other hasher, the verified SHA-256 would not match the kind of hash the library
    // stores, so the staged file is hashed again.
    return m_contentHasher->contentHash(path);
}

Result<PreparedBackup>
VerifiedBackupImporter::prepareStaged(const ImportReviewItem &item,
                                      const StagedRawOriginal &staged,
                                      const std::optional<QString> &reservationID,
                                      QSet<QString> &usedCanonicalFilenames,
                                      const std::optional<LocalLibraryItem> &existingItem) const
{
    // The hashes come first: an existing item is checked against its hash below, and a new item's
    // canonical filename uses a short prefix of it.
    Result<QString> contentHash = stagedHash(staged.url, staged.verifiedContentHash);
    PELLWICK_TRY(contentHash);
    std::optional<QString> sidecarContentHash;
    if (staged.sidecarURL) {
        Result<QString> hash = stagedHash(*staged.sidecarURL, staged.verifiedSidecarContentHash);
        PELLWICK_TRY(hash);
        sidecarContentHash = *hash;
    }

    PreparedBackup out;
    out.stagedOriginal = staged;
    QString canonicalFilename;
    // An existing item keeps its id and canonical filename, so the new record points at the same
    // library entry.
    if (existingItem) {
        // The backend is told the item's hash: the staged bytes must be the ones it names.
        if (*contentHash != existingItem->contentHash)
            return unrecoverable();
        canonicalFilename = existingItem->canonicalFilename;
        Result<GeneratedPreview> preview = previewState(
            staged.url,
            previewName(canonicalFilename, existingItem->contentHash, existingItem->id));
        PELLWICK_TRY(preview);
        out.preview = *preview;
        out.item = *existingItem;
        // A record made before its metadata was read learns it now; a known fact is kept.
        if (existingItem->metadata == PhotoMetadata::unknown())
            out.item.metadata = stagedMetadata(staged.url);
    } else {
        // Metadata is read before naming because the canonical filename is built from it together
        // with the names already used in this run.
        const PhotoMetadata known = stagedMetadata(staged.url);
        canonicalFilename = CanonicalFilenameGenerator::canonicalFilename(
            item.filename, known, contentHash->left(shortHashLength), usedCanonicalFilenames);
        Result<GeneratedPreview> preview
            = previewState(staged.url, previewName(canonicalFilename, *contentHash, std::nullopt));
        PELLWICK_TRY(preview);
        out.preview = *preview;

        LocalLibraryItem &created = out.item;
        created.id = RandomUuid::next();
        created.originalFilename = item.filename;
        created.canonicalFilename = canonicalFilename;
        created.contentHash = *contentHash;
        // The archive count covers both the original and its sidecar, while the record's
        // `byteCount` below holds the original alone.
        created.archiveByteCount = staged.byteCount + staged.sidecarByteCount;
        created.importDate = m_clock->now();
        created.importStatus = LibraryItemImportStatus::LocalCacheReady;
        created.ingestSourceName = item.volumeName;
        // A review item without a relative path is recorded under its bare filename.
        created.sourceRelativePath = item.sourceRelativePath.value_or(item.filename);
        created.metadata = known;
        created.preview = out.preview.state;
    }

    // The record is filled from `out.item` rather than from the branch-local values, so both
    // branches produce it the same way.
    StagedImportRecord &record = out.record;
    record.localLibraryItemID = out.item.id;
    record.originalFilename = out.item.originalFilename;
    record.canonicalFilename = canonicalFilename;
    record.contentHash = out.item.contentHash;
    record.byteCount = staged.byteCount;
    record.previewByteCount = out.preview.byteCount;
    record.importSourceName = out.item.ingestSourceName;
    record.sourceRelativePath = out.item.sourceRelativePath;
    record.cacheRelativePath = out.item.cacheRelativePath;
    record.stagedOriginalRelativePath = staged.relativePath;
    // A failed preview has no URL, so its record leaves the preview path unset and its
    // `previewByteCount` is 0.
    if (out.preview.url)
        record.previewRelativePath = lastPathComponent(*out.preview.url);
    if (item.sidecar)
        record.sidecarFilename = item.sidecar->filename;
    record.sidecarContentHash = sidecarContentHash;
    record.sidecarByteCount = staged.sidecarByteCount;
    record.importCapacityReservationID = reservationID;
    record.stagedSidecarRelativePath = staged.sidecarRelativePath;
    return out;
}

// A failed extraction is not an error here. It yields `unknown()`, which is exactly the value that
// a later preparation of the same item checks for before reading the metadata again.
PhotoMetadata VerifiedBackupImporter::stagedMetadata(const QString &path) const
{
    Result<PhotoMetadata> metadata = m_metadataExtractor->metadata(path);
    return metadata ? *metadata : PhotoMetadata::unknown();
}

QString VerifiedBackupImporter::previewName(const QString &canonicalFilename,
                                            const QString &contentHash,
                                            const std::optional<QUuid> &itemID) const
{
    // Two cards may both hold "IMG_0001.CR2": sharing one preview file would show one photo's
    // thumbnail for the other. The name is local only; the backend never sees it.
    Result<LocalLibraryCacheRecords> records = m_cache.cachedRecords();
    bool taken = false;
    if (records) {
        // Another item counts as a clash only when it has the same name, a different hash and a
        // different id. For example, a cached "IMG_0001.CR2" holding other bytes makes this one
        // "IMG_0001.CR2-" followed by the first `shortHashLength` characters of its hash.
        records->forEach([&](const LocalLibraryItem &other) {
            taken = taken
                    || (other.canonicalFilename == canonicalFilename
                        && other.contentHash != contentHash && other.id != itemID);
        });
    }
    if (!taken)
        return canonicalFilename;
    return canonicalFilename + QLatin1Char('-') + contentHash.left(shortHashLength);
}

Result<GeneratedPreview> VerifiedBackupImporter::previewState(const QString &sourceURL,
                                                              const QString &previewName) const
{
    const std::optional<QString> previewURL = m_cache.previewURL(previewName);
    // A name the cache cannot place is reported as an invalid-argument file system error.
    if (!previewURL)
        return failure(FileSystemError{QStringLiteral("preview"), previewName, EINVAL});
    const FileManager &fileManager = *m_cache.fileManager();
    // The parent folder is created first, since the generator writes directly to `previewURL`.
    PELLWICK_TRY(fileManager.createDirectory(parentPath(*previewURL)));
    Result<PreviewGenerationResult> generated
        = m_previewGenerator->generatePreview(sourceURL, *previewURL);
    PELLWICK_TRY(generated);
    // A generator that runs but reports a failure reason does not fail the import. The preview is
    // marked failed, with no file and 0 bytes.
    if (const std::optional<QString> reason = generated->failureReason())
        return GeneratedPreview{LocalPreviewState::failed(*reason), std::nullopt, 0};
    // The size is read after generation, from the file actually written.
    Result<FileAttributes> attributes = fileManager.attributesOfItem(*previewURL);
    PELLWICK_TRY(attributes);
    return GeneratedPreview{
        LocalPreviewState::available(QStringLiteral("previews/") + lastPathComponent(*previewURL)),
        *previewURL,
        attributes->size};
}

} // namespace Pellwick

/*
 * Builds altered copies of library records: each public method copies `*this`, changes a few
 * fields and returns the copy, leaving the original untouched. The package-setting methods share
 * `applyPackage`, whose flag decides whether `cacheRelativePath` follows the package. `relocated`
 * re-roots cache URLs when the cache folder moves. `holdsArchivedPackage` checks a candidate's
 * cached package against an archived record's sidecar facts, and `takesIngestCacheCopy` uses it,
 * or compares sidecars, to decide whether a record may take another record's copy.
 */
#include "LocalLibraryItem.h"

#include <PellwickCore/Support/FileIdentity.h>

#include <QDir>

namespace Pellwick {

namespace {

/// The size of the regular file at `path`, or nothing.
std::optional<qint64> regularFileSize(const std::optional<QString> &path,
                                      const FileManager &fileManager)
{
    if (!path)
        return std::nullopt;
    const Result<FileAttributes> attributes = fileManager.attributesOfItem(*path);
    // A failed lookup and anything that is not a regular file (a folder or a link) both give no
    // size, so the size never matches an archived byte count.
    if (!attributes || attributes->type != FileAttributes::Type::Regular)
        return std::nullopt;
    return attributes->size;
}

void applyPackage(LocalLibraryItem &item,
                  const std::optional<IngestCachePackage> &package,
                  bool updatingCacheRelativePath)
{
    // With no package, all three cache fields are cleared, but `cacheRelativePath` is never
    // cleared here; it is only overwritten, and only when the flag is set and the package carries
    // a path.
    item.ingestCacheOriginalURL
        = package ? std::optional<QString>(package->originalURL) : std::nullopt;
    item.ingestCacheSidecarURL = package ? package->sidecarURL : std::nullopt;
    item.ingestCacheSidecarContentHash = package ? package->sidecarContentHash : std::nullopt;
    if (updatingCacheRelativePath && package && package->relativePath)
        item.cacheRelativePath = package->relativePath;
}

/// `url` re-rooted from `oldRoot` (already resolved) to `newRoot`, or unchanged outside it. A
/// `url` that reaches the old root by another path (a bind mount of it) is found by the folder's
/// identity.
std::optional<QString> relocated(const std::optional<QString> &url,
                                 const QString &resolvedOldRoot,
                                 const QString &newRoot,
                                 const FileManager &fileManager)
{
    if (!url)
        return url;
    const QString resolved = resolvingSymlinksInPath(fileManager, *url);
    QString rest;
    // The prefix must end on a path boundary: old root "/a/b" takes "/a/b/c" but not "/a/bc". A
    // root that already ends in '/', such as "/", is a boundary by itself.
    if (resolved == resolvedOldRoot
        || (resolved.startsWith(resolvedOldRoot)
            && (resolvedOldRoot.endsWith(QLatin1Char('/'))
                || resolved.at(resolvedOldRoot.size()) == QLatin1Char('/')))) {
        rest = resolved.mid(resolvedOldRoot.size());
    } else {
        // Only when the plain prefix test fails: the last `*depth` components of the cleaned path
        // become the rest, so with depth 2, "/mnt/x/c/d.raw" gives "c/d.raw".
        const std::optional<int> depth = sameOrInsideDepth(fileManager, resolved, resolvedOldRoot);
        // The original, unresolved `url` is returned, so a path outside the old root keeps its
        // stored form.
        if (!depth)
            return url;
        const QStringList parts = QDir::cleanPath(resolved).split(QLatin1Char('/'));
        rest = parts.mid(parts.size() - *depth).join(QLatin1Char('/'));
    }
    // Stripping slashes at both ends lets exactly one separator be added below. For example, old
    // "/a", new "/b/" and url "/a/c/" give rest "c" and result "/b/c"; the root itself gives
    // `newRoot`.
    while (rest.startsWith(QLatin1Char('/')))
        rest.remove(0, 1);
    while (rest.endsWith(QLatin1Char('/')))
        rest.chop(1);
    if (rest.isEmpty())
        return newRoot;
    if (newRoot.endsWith(QLatin1Char('/')))
        return newRoot + rest;
    return newRoot + QLatin1Char('/') + rest;
}

/// Whether `candidate`'s cached package holds what `archived` archived: the RAW original and the
/// sidecar's size and content hash (or the lack of a sidecar), and, with `comparingName`, the
/// sidecar's file name.
bool holdsArchivedPackage(const LocalLibraryItem &archived,
                          const LocalLibraryItem &candidate,
                          bool comparingName,
                          const FileManager &fileManager)
{
    if (!candidate.ingestCacheOriginalURL)
        return false;
    const bool hasName = archived.archiveSidecarFilename.has_value();
    const bool hasSize = archived.archiveSidecarByteCount.has_value();
    const bool hasHash = archived.archiveSidecarContentHash.has_value();
    // An archived record with no sidecar facts matches only a candidate with no sidecar.
    if (!hasName && !hasSize && !hasHash)
        return !candidate.ingestCacheSidecarURL;
    // Partial sidecar facts (say a name but no hash) never match anything.
    if (!(hasName && hasSize && hasHash) || !candidate.ingestCacheSidecarURL)
        return false;
    const std::optional<qint64> size
        = regularFileSize(candidate.ingestCacheSidecarURL, fileManager);
    // A missing or non-regular sidecar gives no size, and no size never equals a recorded count,
    // so it fails the match.
    return (!comparingName
            || lastPathComponent(*candidate.ingestCacheSidecarURL)
                   == *archived.archiveSidecarFilename)
           && size == archived.archiveSidecarByteCount
           && candidate.ingestCacheSidecarContentHash == archived.archiveSidecarContentHash;
}

} // namespace

LocalLibraryItem LocalLibraryItem::replacingImportStatus(LibraryItemImportStatus status) const
{
    LocalLibraryItem item = *this;
    item.importStatus = status;
    return item;
}

LocalLibraryItem
LocalLibraryItem::replacingArchiveSidecar(std::optional<QString> filename,
                                          std::optional<qint64> byteCount,
                                          std::optional<QString> sidecarContentHash) const
{
    LocalLibraryItem item = *this;
    item.archiveSidecarFilename = std::move(filename);
    item.archiveSidecarByteCount = byteCount;
    item.archiveSidecarContentHash = std::move(sidecarContentHash);
    return item;
}

LocalLibraryItem
LocalLibraryItem::replacingBackendLibraryItemID(std::optional<qint64> backendID) const
{
    LocalLibraryItem item = *this;
    item.backendLibraryItemID = backendID;
    return item;
}

LocalLibraryItem
LocalLibraryItem::replacingRestoreStatus(std::optional<RestoreRequestStatus> status,
                                         std::optional<QString> attentionReason) const
{
    LocalLibraryItem item = *this;
    item.restoreStatus = status;
    item.restoreAttentionReason = std::move(attentionReason);
    return item;
}

LocalLibraryItem LocalLibraryItem::replacingIngestCachePackage(
    const std::optional<IngestCachePackage> &package) const
{
    LocalLibraryItem item = *this;
    applyPackage(item, package, true);
    return item;
}

LocalLibraryItem
LocalLibraryItem::attachingIngestCachePackageForCleanup(const IngestCachePackage &package) const
{
    LocalLibraryItem item = *this;
    applyPackage(item, package, false);
    return item;
}

LocalLibraryItem LocalLibraryItem::replacingIngestCacheItem(const LocalLibraryItem &other,
                                                            const FileManager &fileManager) const
{
    LocalLibraryItem item = *this;
    // The package comes from `other`, with its sidecar size measured on disk now; the record's own
    // evidence is kept when `other` has none.
    applyPackage(item, other.ingestCachePackage(fileManager), true);
    if (other.sourceMediaEvidence)
        item.sourceMediaEvidence = other.sourceMediaEvidence;
    return item;
}

// A record without evidence is returned unchanged.
LocalLibraryItem LocalLibraryItem::markingSourceMediaChanged() const
{
    LocalLibraryItem item = *this;
    if (item.sourceMediaEvidence)
        item.sourceMediaEvidence->safety = SourceMediaSafety::Changed;
    return item;
}

LocalLibraryItem LocalLibraryItem::relocatingIngestCacheURLs(const QString &oldRoot,
                                                             const QString &newRoot,
                                                             const FileManager &fileManager) const
{
    // Records with no cached URL skip symlink resolution; otherwise the old root is resolved once
    // and used for both URLs.
    if (!ingestCacheOriginalURL && !ingestCacheSidecarURL)
        return *this;
    const QString resolvedOldRoot = resolvingSymlinksInPath(fileManager, oldRoot);
    LocalLibraryItem item = *this;
    item.ingestCacheOriginalURL
        = relocated(ingestCacheOriginalURL, resolvedOldRoot, newRoot, fileManager);
    item.ingestCacheSidecarURL
        = relocated(ingestCacheSidecarURL, resolvedOldRoot, newRoot, fileManager);
    return item;
}

std::optional<IngestCachePackage>
LocalLibraryItem::ingestCachePackage(const FileManager &fileManager) const
{
    if (!ingestCacheOriginalURL)
        return std::nullopt;
    // The sidecar size is read from disk at each call and is empty when there is no sidecar or it
    // is not a regular file.
    return IngestCachePackage{*ingestCacheOriginalURL,
                              ingestCacheSidecarURL,
                              ingestCacheSidecarContentHash,
                              regularFileSize(ingestCacheSidecarURL, fileManager),
                              cacheRelativePath};
}

bool LocalLibraryItem::matchesArchivedPackage(const LocalLibraryItem &candidate,
                                              const FileManager &fileManager) const
{
    // Compares the sidecar's file name too, unlike the archived path of `takesIngestCacheCopy`,
    // which ignores names.
    return holdsArchivedPackage(*this, candidate, true, fileManager);
}

std::optional<PackageSidecar> LocalLibraryItem::ownSidecar() const
{
    const auto named = [](const std::optional<QString> &path) {
        return path ? std::optional(lastPathComponent(*path)) : std::nullopt;
    };
    // Precedence is evidence, then cached package, then archive fields (only for archived
    // records). Paths are cut to their last component, so sidecars in different folders compare by
    // name and hash.
    if (sourceMediaEvidence)
        return PackageSidecar{named(sourceMediaEvidence->sidecarRelativePath),
                              sourceMediaEvidence->sidecarContentHash};
    if (ingestCacheOriginalURL)
        return PackageSidecar{named(ingestCacheSidecarURL), ingestCacheSidecarContentHash};
    if (isInTheArchive(importStatus))
        return PackageSidecar{archiveSidecarFilename, archiveSidecarContentHash};
    return std::nullopt;
}

const QString *LocalLibraryItem::ownSidecarContentHash() const
{
    // Returns a pointer into this record's own optional; it is valid only while the record lives
    // unchanged. The same precedence as `ownSidecar` applies.
    const auto pointer = [](const std::optional<QString> &hash) { return hash ? &*hash : nullptr; };
    if (sourceMediaEvidence)
        return pointer(sourceMediaEvidence->sidecarContentHash);
    if (ingestCacheOriginalURL)
        return pointer(ingestCacheSidecarContentHash);
    return isInTheArchive(importStatus) ? pointer(archiveSidecarContentHash) : nullptr;
}

bool LocalLibraryItem::takesIngestCacheCopy(const LocalLibraryItem &copy,
                                            const FileManager &fileManager) const
{
    if (isInTheArchive(importStatus))
        // The archive holds the pair whatever its file names: a duplicate's archived package may
        // carry its twin's sidecar under the twin's name, and a twin whose duplicate record is
        // gone (a rebuild keeps one record per backend item) is the archived record's bytes; so
        // too while the record's cleanup is pending.
        return holdsArchivedPackage(*this, copy, false, fileManager);
    // A record found in a batch whose copy-in was cut short awaits a copy of its own card file,
    // which may bring the sidecar it lacks yet; a twin's copy under another name, even of the
    // same bytes, is another photo.
    if (awaitsVerifiedIngestCacheCopy()) {
        // A different original name rejects the copy before any sidecar is looked at.
        if (copy.originalFilename != originalFilename)
            return false;
        // With no cached sidecar yet, a same-named copy is taken whatever sidecar it brings.
        if (!ingestCacheSidecarURL)
            return true;
    }
    const std::optional<PackageSidecar> own = ownSidecar();
    // A record with no sidecar source of its own takes any copy; otherwise name and hash must
    // equal the copy's, and a copy with no source never matches.
    return !own || own == copy.ownSidecar();
}

} // namespace Pellwick

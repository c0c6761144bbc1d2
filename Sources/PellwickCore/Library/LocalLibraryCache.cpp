#include "LocalLibraryCache.h"

#include "LocalLibraryCache_p.h"

#include <QDir>

#include <algorithm>
#include <vector>

namespace Pellwick {

namespace {

/// Whether `copy` is `record`'s own photo, not a twin's with the same bytes: the same file name
/// and the same own sidecar (name and content hash, or none).
bool isOwnPhoto(const LocalLibraryItem &record, const LocalLibraryItem &copy)
{
    return record.originalFilename == copy.originalFilename
           && record.ownSidecar() == copy.ownSidecar();
}

/// Whether both records were copied from one card file: the same path on the same volume, or in
/// the same folder (whose identity changes with any file of it).
bool isFromSameCardFile(const LocalLibraryItem &a, const LocalLibraryItem &b)
{
    if (!a.sourceMediaEvidence || !b.sourceMediaEvidence
        || a.sourceMediaEvidence->rawRelativePath != b.sourceMediaEvidence->rawRelativePath)
        return false;
    const ImportSourceIdentity &first = a.sourceMediaEvidence->sourceIdentity;
    const ImportSourceIdentity &second = b.sourceMediaEvidence->sourceIdentity;
    const auto *firstFolder = std::get_if<ImportSourceIdentity::Folder>(&first.value);
    const auto *secondFolder = std::get_if<ImportSourceIdentity::Folder>(&second.value);
    if (firstFolder && secondFolder)
        return firstFolder->canonicalPath == secondFolder->canonicalPath;
    return first == second;
}

/// Whether both paths are given and lead to one file, whatever their spelling.
bool namesSameFile(const std::optional<QString> &a,
                   const std::optional<QString> &b,
                   const FileManager &fileManager)
{
    return a && b
           && resolvingSymlinksInPath(fileManager, *a) == resolvingSymlinksInPath(fileManager, *b);
}

} // namespace

LocalLibraryItem Detail::takingIngestCacheCopy(const LocalLibraryItem &record,
                                               const LocalLibraryItem &copy,
                                               const FileManager &fileManager)
{
    LocalLibraryItem taken = record.replacingIngestCacheItem(copy, fileManager);
    // A twin's copy (the same bytes from another card file) is only the record's package: the
    // record's source and its own sidecar stay its own, so that its own photo is known at the
    // next add. A record waiting for a copy of its name, which knows no source yet, learns it
    // from the copy; an archived one's copy is there only for its cleanup.
    const bool archived = isInTheArchive(record.importStatus);
    const bool learnsSource = !record.sourceMediaEvidence && !archived
                              && record.originalFilename == copy.originalFilename;
    if (!isOwnPhoto(record, copy) && !learnsSource)
        taken.sourceMediaEvidence = record.sourceMediaEvidence;
    if (archived)
        taken.cacheRelativePath = record.cacheRelativePath;
    return taken;
}

LocalLibraryCacheStorage::LocalLibraryCacheStorage()
    : disk(std::make_unique<Detail::LibraryDiskState>())
{}

LocalLibraryCacheStorage::~LocalLibraryCacheStorage() = default;

LocalLibraryCache::LocalLibraryCache(const QString &rootURL,
                                     std::shared_ptr<const FileManager> fileManager,
                                     Options options)
    : m_rootURL(QDir::cleanPath(rootURL))
    , m_fileManager(std::move(fileManager))
    , m_storage(std::make_shared<LocalLibraryCacheStorage>())
    , m_options(options)
{}

QString LocalLibraryCache::path(const QString &name) const
{
    return m_rootURL + QLatin1Char('/') + name;
}

Result<LocalLibraryCacheRecords> LocalLibraryCache::cachedRecords() const
{
    const std::lock_guard guard(m_storage->lock);
    if (m_storage->records)
        return *m_storage->records;
    Result<LocalLibraryCacheRecords> loaded = load();
    if (loaded)
        m_storage->records = *loaded;
    return loaded;
}

Result<QList<LocalLibraryItem>> LocalLibraryCache::readItems() const
{
    PELLWICK_TRY_ASSIGN(LocalLibraryCacheRecords records, cachedRecords());
    return records.items();
}

Result<LocalLibrarySearchResult>
LocalLibraryCache::search(const LocalLibrarySearchQuery &query) const
{
    PELLWICK_TRY_ASSIGN(LocalLibraryCacheRecords records, cachedRecords());
    return records.search(query);
}

void LocalLibraryCache::publish(const LocalLibraryCacheRecords &records) const
{
    const std::lock_guard guard(m_storage->lock);
    m_storage->records = records;
}

template<typename T, typename F>
Result<T> LocalLibraryCache::mutate(F &&compute) const
{
    const std::lock_guard guard(m_storage->mutationLock);
    PELLWICK_TRY_ASSIGN(LocalLibraryCacheRecords current, cachedRecords());
    Change change;
    T result = compute(current, change);
    PELLWICK_TRY(commit(current, change));
    return result;
}

Result<void> LocalLibraryCache::writeItems(const QList<LocalLibraryItem> &items) const
{
    const std::lock_guard guard(m_storage->mutationLock);
    return replaceAll(LocalLibraryCacheRecords(items));
}

Result<void> LocalLibraryCache::writeItemsLocked(const QList<LocalLibraryItem> &items) const
{
    const std::lock_guard guard(m_storage->mutationLock);
    Result<LocalLibraryCacheRecords> current = cachedRecords();
    if (!current || items.size() < current->size())
        return replaceAll(LocalLibraryCacheRecords(items));
    Change change;
    for (qsizetype p = 0; p < items.size(); ++p) {
        if (p >= current->size() || !(current->at(p) == items[p]))
            change.assignments.append({p, items[p]});
    }
    return commit(*current, change);
}

Result<bool>
LocalLibraryCache::writeItemsIfUnchangedLocked(const QList<LocalLibraryItem> &items,
                                               const QList<LocalLibraryItem> &expectedItems) const
{
    const std::lock_guard guard(m_storage->mutationLock);
    PELLWICK_TRY_ASSIGN(LocalLibraryCacheRecords current, cachedRecords());
    if (current.size() != expectedItems.size())
        return false;
    for (qsizetype p = 0; p < expectedItems.size(); ++p) {
        if (!(current.at(p) == expectedItems[p]))
            return false;
    }
    PELLWICK_TRY(writeItemsLocked(items));
    return true;
}

Result<void> LocalLibraryCache::appendItems(const QList<LocalLibraryItem> &items) const
{
    return mutate<bool>([&](const LocalLibraryCacheRecords &current, Change &change) {
               for (qsizetype i = 0; i < items.size(); ++i)
                   change.assignments.append({current.size() + i, items[i]});
               return true;
           })
        .map([](bool) {});
}

Result<void> LocalLibraryCache::removeItems(const QSet<QUuid> &ids) const
{
    return mutate<bool>([&](const LocalLibraryCacheRecords &current, Change &change) {
               for (const QUuid &id : ids) {
                   if (!current.positions(id).isEmpty())
                       change.removedIDs.insert(id);
               }
               return true;
           })
        .map([](bool) {});
}

Result<QList<LocalLibraryItem>>
LocalLibraryCache::upsertIngestCacheItems(const QList<LocalLibraryItem> &items,
                                          const std::optional<QSet<QUuid>> &importedItemIDs) const
{
    return mutate<QList<LocalLibraryItem>>([&](const LocalLibraryCacheRecords &current,
                                               Change &change) {
        // The records of each hash as a chain, front to back, appended ones included.
        QHash<QString, qsizetype> firstWithHash;
        firstWithHash.reserve(current.size());
        std::vector<qsizetype> nextWithHash(size_t(current.size()), -1);
        for (qsizetype p = current.size() - 1; p >= 0; --p) {
            const QString &hash = current.at(p).contentHash;
            nextWithHash[size_t(p)] = firstWithHash.value(hash, -1);
            firstWithHash.insert(hash, p);
        }
        // The working array is `current` with `replaced` over it, followed by `appended`.
        QHash<qsizetype, LocalLibraryItem> replaced;
        QList<LocalLibraryItem> appended;
        const auto working = [&](qsizetype p) -> LocalLibraryItem & {
            if (p >= current.size())
                return appended[p - current.size()];
            auto it = replaced.find(p);
            if (it == replaced.end())
                it = replaced.insert(p, current.at(p));
            return *it;
        };
        const auto constWorking = [&](qsizetype p) -> const LocalLibraryItem & {
            if (p >= current.size())
                return appended.at(p - current.size());
            const auto it = replaced.constFind(p);
            return it != replaced.cend() ? *it : current.at(p);
        };
        QList<LocalLibraryItem> results;
        // Records waiting for a photo the archive holds, folded into its archived record.
        std::vector<qsizetype> dropped;
        for (const LocalLibraryItem &input : items) {
            // The record whose own photo the input is goes first: of twins archived as one
            // package, each takes its own copy. A pair the archive holds is never taken by a
            // record that has not reached it (a twin whose cached copy changed): it goes to the
            // archived record, so it is told as already archived and its copy not kept. A copy
            // a ready record already names stays its own; one that a record found in a batch
            // cut short names (its RAW original there, the sidecar perhaps not yet) goes to the
            // archived record, which the found record was only ever a stand-in for.
            qsizetype taker = -1;
            qsizetype own = -1;
            qsizetype archived = -1;
            qsizetype last = -1;
            for (qsizetype p = firstWithHash.value(input.contentHash, -1); p >= 0;
                 p = nextWithHash[size_t(p)]) {
                const LocalLibraryItem &record = constWorking(p);
                if (std::find(dropped.cbegin(), dropped.cend(), p) == dropped.cend()
                    && record.takesIngestCacheCopy(input, *m_fileManager)) {
                    const bool inArchive = isInTheArchive(record.importStatus);
                    if (own < 0 && isOwnPhoto(record, input))
                        own = p;
                    if (archived < 0 && inArchive)
                        archived = p;
                    if (taker < 0)
                        taker = p;
                }
                last = p;
            }
            if (own >= 0)
                taker = own;
            if (taker >= 0 && archived >= 0 && !isInTheArchive(constWorking(taker).importStatus)) {
                const LocalLibraryItem &waiting = constWorking(taker);
                if (!namesSameFile(waiting.ingestCacheOriginalURL,
                                   input.ingestCacheOriginalURL,
                                   *m_fileManager)) {
                    taker = archived;
                } else if (waiting.awaitsVerifiedIngestCacheCopy() && taker < current.size()) {
                    dropped.push_back(taker);
                    taker = archived;
                }
            }
            // A record that needs attention and never reached the archive, whose own photo the
            // input is (copied before from the very card file, or found in a batch cut short),
            // and whose photo the archive now holds, is that photo's stand-in no longer: the
            // archived record is it.
            if (taker >= 0 && isInTheArchive(constWorking(taker).importStatus) && own >= 0
                && own != taker && own < current.size()) {
                const LocalLibraryItem &waiting = constWorking(own);
                if (waiting.importStatus == LibraryItemImportStatus::NeedsAttention
                    && !waiting.backendLibraryItemID
                    && (waiting.awaitsVerifiedIngestCacheCopy()
                        || isFromSameCardFile(waiting, input)))
                    dropped.push_back(own);
            }
            // A record found in a batch cut short, naming the RAW original this input copied
            // there, stood in only for the copy that the input now brings to another record.
            // So did one of the photo's name in a batch left unfinished (the card changed since,
            // and its copy went into a fresh batch) when it holds nothing the copy does not: no
            // sidecar, or one of the same bytes. Its files stay where they are.
            for (qsizetype p = firstWithHash.value(input.contentHash, -1); taker >= 0 && p >= 0;
                 p = nextWithHash[size_t(p)]) {
                const LocalLibraryItem &standIn = constWorking(p);
                if (p == taker || p >= current.size() || !standIn.awaitsVerifiedIngestCacheCopy())
                    continue;
                const bool covered = standIn.originalFilename == input.originalFilename
                                     && (!standIn.ingestCacheSidecarURL
                                         || standIn.ingestCacheSidecarContentHash
                                                == input.ingestCacheSidecarContentHash);
                if (covered
                    || namesSameFile(standIn.ingestCacheOriginalURL,
                                     input.ingestCacheOriginalURL,
                                     *m_fileManager))
                    dropped.push_back(p);
            }
            if (taker < 0) {
                const qsizetype position = current.size() + appended.size();
                if (last < 0)
                    firstWithHash.insert(input.contentHash, position);
                else
                    nextWithHash[size_t(last)] = position;
                nextWithHash.push_back(-1);
                appended.append(input);
                results.append(input);
                continue;
            }
            LocalLibraryItem &record = working(taker);
            // A record that never reached the archive and needed attention (its cached
            // files changed, or their copy-in was cut short) is ready again once a copy-in
            // verified its photo anew against the source; not while a staged import names it
            // (its upload failed): that import settles it, on its recovery or retry.
            const bool awaitedCopy = record.importStatus == LibraryItemImportStatus::NeedsAttention
                                     && !record.backendLibraryItemID && importedItemIDs
                                     && !importedItemIDs->contains(record.id);
            record = Detail::takingIngestCacheCopy(record, input, *m_fileManager);
            if (awaitedCopy && record.holdsVerifiedIngestCacheCopy())
                record = record.replacingImportStatus(LibraryItemImportStatus::LocalCacheReady);
            results.append(record);
        }
        // Removals go first: the positions assigned are those after them.
        std::sort(dropped.begin(), dropped.end());
        dropped.erase(std::unique(dropped.begin(), dropped.end()), dropped.end());
        for (const qsizetype p : dropped)
            change.removedIDs.insert(current.at(p).id);
        const auto afterRemovals = [&dropped](qsizetype p) {
            return p - (std::lower_bound(dropped.begin(), dropped.end(), p) - dropped.begin());
        };
        for (auto it = replaced.cbegin(); it != replaced.cend(); ++it) {
            if (!std::binary_search(dropped.begin(), dropped.end(), it.key())
                && !(current.at(it.key()) == it.value()))
                change.assignments.append({afterRemovals(it.key()), it.value()});
        }
        std::sort(change.assignments.begin(),
                  change.assignments.end(),
                  [](const auto &a, const auto &b) { return a.first < b.first; });
        const qsizetype kept = current.size() - qsizetype(dropped.size());
        for (qsizetype i = 0; i < appended.size(); ++i)
            change.assignments.append({kept + i, appended[i]});
        return results;
    });
}

Result<void> LocalLibraryCache::relocateIngestCacheItems(const QString &oldRoot,
                                                         const QString &newRoot) const
{
    return mutate<bool>([&](const LocalLibraryCacheRecords &current, Change &change) {
               for (qsizetype p = 0; p < current.size(); ++p) {
                   const LocalLibraryItem &item = current.at(p);
                   LocalLibraryItem moved
                       = item.relocatingIngestCacheURLs(oldRoot, newRoot, *m_fileManager);
                   if (!(moved == item))
                       change.assignments.append({p, std::move(moved)});
               }
               return true;
           })
        .map([](bool) {});
}

namespace {

/// Whether `record` names a cached file below `root`.
bool namesFileBelow(const LocalLibraryItem &record, const QSet<QString> &root)
{
    return (record.ingestCacheOriginalURL
            && liesBelowAnyFolder(QDir::cleanPath(*record.ingestCacheOriginalURL), root))
           || (record.ingestCacheSidecarURL
               && liesBelowAnyFolder(QDir::cleanPath(*record.ingestCacheSidecarURL), root));
}

/// Whether `path` holds the bytes of `hash` (none: whatever it holds).
bool holdsBytes(const QString &path,
                const std::optional<QString> &hash,
                const ContentHashing &contentHasher,
                std::stop_token stop)
{
    const Result<QString> found = contentHasher.contentHash(path, std::move(stop));
    return found && (!hash || *found == *hash);
}

/// For `mutate`: each record naming a cached file below `oldRoot` becomes what `follow(record,
/// moved)` gives, `moved` naming its files below `newRoot` instead, unless it gives none (or one
/// of them still lies below `oldRoot`); those left count when `counts(record)`.
template<typename Follow, typename Counts>
auto followingBelow(const QString &oldRoot,
                    const QString &newRoot,
                    const FileManager &fileManager,
                    Follow follow,
                    Counts counts)
{
    return [=, &fileManager](const LocalLibraryCacheRecords &current, auto &change) {
        const QSet<QString> folder{QDir::cleanPath(oldRoot)};
        qsizetype left = 0;
        for (qsizetype p = 0; p < current.size(); ++p) {
            const LocalLibraryItem &item = current.at(p);
            if (!namesFileBelow(item, folder))
                continue;
            const LocalLibraryItem moved
                = item.relocatingIngestCacheURLs(oldRoot, newRoot, fileManager);
            std::optional<LocalLibraryItem> followed
                = namesFileBelow(moved, folder) ? std::nullopt : follow(item, moved);
            if (followed)
                change.assignments.append({p, std::move(*followed)});
            else
                left += counts(item) ? 1 : 0;
        }
        return left;
    };
}

} // namespace

Result<QSet<QUuid>> LocalLibraryCache::setNeedsAttentionBelow(const QString &root) const
{
    const QSet<QString> folder{QDir::cleanPath(root)};
    return mutate<QSet<QUuid>>([&](const LocalLibraryCacheRecords &current, Change &change) {
        QSet<QUuid> waiting;
        for (qsizetype p = 0; p < current.size(); ++p) {
            const LocalLibraryItem &item = current.at(p);
            // Named by another spelling (the cache reached through a link while it was
            // there), spelt as the folder is, whatever its status: the old cache's check
            // finds it by it.
            const LocalLibraryItem spelled
                = item.relocatingIngestCacheURLs(root, root, *m_fileManager);
            const LocalLibraryItem &named = namesFileBelow(spelled, folder) ? spelled : item;
            if (item.importStatus == LibraryItemImportStatus::LocalCacheReady
                && item.ingestCacheOriginalURL) {
                waiting.insert(item.id);
                change.assignments.append(
                    {p, named.replacingImportStatus(LibraryItemImportStatus::NeedsAttention)});
            } else if (!(named == item)) {
                change.assignments.append({p, named});
            }
        }
        return waiting;
    });
}

Result<qsizetype>
LocalLibraryCache::takeBackIngestCacheItems(const QString &oldRoot,
                                            const QString &newRoot,
                                            const ContentHashing &contentHasher,
                                            const std::optional<QSet<QUuid>> &awaiting,
                                            std::stop_token stop) const
{
    const auto takenBack = [&](const LocalLibraryItem &item,
                               const LocalLibraryItem &moved) -> std::optional<LocalLibraryItem> {
        const bool held
            = (!moved.ingestCacheOriginalURL
               || holdsBytes(*moved.ingestCacheOriginalURL, item.contentHash, contentHasher, stop))
              && (!moved.ingestCacheSidecarURL
                  || holdsBytes(*moved.ingestCacheSidecarURL,
                                item.ingestCacheSidecarContentHash,
                                contentHasher,
                                stop));
        if (!held)
            return std::nullopt;
        if (moved.importStatus == LibraryItemImportStatus::NeedsAttention
            && (!awaiting || awaiting->contains(moved.id)) && !moved.backendLibraryItemID
            && !moved.archiveSidecarFilename && !moved.archiveSidecarByteCount
            && !moved.archiveSidecarContentHash)
            return moved.replacingImportStatus(LibraryItemImportStatus::LocalCacheReady);
        return moved;
    };
    return mutate<qsizetype>(
        followingBelow(oldRoot, newRoot, *m_fileManager, takenBack, [](const LocalLibraryItem &) {
            return true;
        }));
}

Result<qsizetype> LocalLibraryCache::followIngestCacheCopiesBroughtOver(
    const QString &oldRoot, const QString &newRoot, const ContentHashing &contentHasher) const
{
    // The same bytes at both places, or nothing at either.
    const auto broughtOver
        = [&](const std::optional<QString> &left, const std::optional<QString> &there) {
              if (!left)
                  return true;
              const Result<QString> was = contentHasher.contentHash(*left);
              const Result<QString> is = contentHasher.contentHash(*there);
              if (was && is)
                  return *was == *is;
              return !was && !is && !m_fileManager->fileExists(*left)
                     && !m_fileManager->fileExists(*there);
          };
    const auto follows = [&](const LocalLibraryItem &item,
                             const LocalLibraryItem &moved) -> std::optional<LocalLibraryItem> {
        if (broughtOver(item.ingestCacheOriginalURL, moved.ingestCacheOriginalURL)
            && broughtOver(item.ingestCacheSidecarURL, moved.ingestCacheSidecarURL))
            return moved;
        return std::nullopt;
    };
    // Counted only while the deletion would remove a file it names.
    const auto there
        = [&](const std::optional<QString> &url) { return url && m_fileManager->fileExists(*url); };
    return mutate<qsizetype>(followingBelow(
        oldRoot, newRoot, *m_fileManager, follows, [&](const LocalLibraryItem &item) {
            return there(item.ingestCacheOriginalURL) || there(item.ingestCacheSidecarURL);
        }));
}

Result<void> LocalLibraryCache::removeIngestCachePackages(const QSet<QUuid> &ids) const
{
    return mutate<bool>([&](const LocalLibraryCacheRecords &current, Change &change) {
               QList<qsizetype> positions;
               for (const QUuid &id : ids)
                   positions.append(current.positions(id));
               std::sort(positions.begin(), positions.end());
               for (const qsizetype p : positions) {
                   LocalLibraryItem cleared
                       = current.at(p).replacingIngestCachePackage(std::nullopt);
                   if (!(cleared == current.at(p)))
                       change.assignments.append({p, std::move(cleared)});
               }
               return true;
           })
        .map([](bool) {});
}

namespace {

/// Replaces every record with `id` by `transform(record)`; the last replacement, or none.
template<typename F>
std::optional<LocalLibraryItem> updateRecords(const LocalLibraryCacheRecords &current,
                                              const QUuid &id,
                                              QList<std::pair<qsizetype, LocalLibraryItem>> &out,
                                              F &&transform)
{
    std::optional<LocalLibraryItem> last;
    for (const qsizetype p : current.positions(id)) {
        LocalLibraryItem updated = transform(current.at(p));
        if (!(updated == current.at(p)))
            out.append({p, updated});
        last = std::move(updated);
    }
    return last;
}

} // namespace

Result<std::optional<LocalLibraryItem>>
LocalLibraryCache::updateImportStatus(const QUuid &id, LibraryItemImportStatus status) const
{
    return mutate<std::optional<LocalLibraryItem>>([&](const LocalLibraryCacheRecords &current,
                                                       Change &change) {
        return updateRecords(current, id, change.assignments, [&](const LocalLibraryItem &item) {
            return item.replacingImportStatus(status);
        });
    });
}

Result<void> LocalLibraryCache::updateImportStatuses(const QSet<QUuid> &ids,
                                                     LibraryItemImportStatus status) const
{
    return mutate<bool>([&](const LocalLibraryCacheRecords &current, Change &change) {
               for (const QUuid &id : ids)
                   updateRecords(
                       current, id, change.assignments, [&](const LocalLibraryItem &item) {
                           return item.replacingImportStatus(status);
                       });
               std::sort(change.assignments.begin(),
                         change.assignments.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
               return true;
           })
        .map([](bool) {});
}

Result<std::optional<LocalLibraryItem>>
LocalLibraryCache::updateArchiveSidecar(const QUuid &id,
                                        const std::optional<QString> &filename,
                                        std::optional<qint64> byteCount,
                                        const std::optional<QString> &contentHash) const
{
    return mutate<std::optional<LocalLibraryItem>>([&](const LocalLibraryCacheRecords &current,
                                                       Change &change) {
        return updateRecords(current, id, change.assignments, [&](const LocalLibraryItem &item) {
            return item.replacingArchiveSidecar(filename, byteCount, contentHash);
        });
    });
}

Result<std::optional<LocalLibraryItem>>
LocalLibraryCache::updatePreview(const QUuid &id, const LocalPreviewState &preview) const
{
    return mutate<std::optional<LocalLibraryItem>>([&](const LocalLibraryCacheRecords &current,
                                                       Change &change) {
        return updateRecords(current, id, change.assignments, [&](const LocalLibraryItem &item) {
            LocalLibraryItem next = item;
            next.preview = preview;
            return next;
        });
    });
}

Result<std::optional<LocalLibraryItem>>
LocalLibraryCache::updateMetadata(const QUuid &id, const PhotoMetadata &metadata) const
{
    return mutate<std::optional<LocalLibraryItem>>([&](const LocalLibraryCacheRecords &current,
                                                       Change &change) {
        return updateRecords(current, id, change.assignments, [&](const LocalLibraryItem &item) {
            LocalLibraryItem next = item;
            next.metadata = metadata;
            return next;
        });
    });
}

Result<std::optional<LocalLibraryItem>>
LocalLibraryCache::updateBackendLibraryItemID(const QUuid &id,
                                              std::optional<qint64> backendID) const
{
    return mutate<std::optional<LocalLibraryItem>>([&](const LocalLibraryCacheRecords &current,
                                                       Change &change) {
        return updateRecords(current, id, change.assignments, [&](const LocalLibraryItem &item) {
            return item.replacingBackendLibraryItemID(backendID);
        });
    });
}

Result<void>
LocalLibraryCache::updateRestoreStatus(const QSet<qint64> &backendIDs,
                                       std::optional<RestoreRequestStatus> status,
                                       const QHash<qint64, QString> &attentionReasons) const
{
    return mutate<bool>([&](const LocalLibraryCacheRecords &current, Change &change) {
               for (qsizetype p = 0; p < current.size(); ++p) {
                   const LocalLibraryItem &item = current.at(p);
                   const std::optional<qint64> backendID = item.restoreLibraryItemID();
                   if (!backendID || !backendIDs.contains(*backendID))
                       continue;
                   const auto reason = attentionReasons.constFind(*backendID);
                   LocalLibraryItem updated = item.replacingRestoreStatus(
                       status,
                       reason == attentionReasons.constEnd() ? std::nullopt
                                                             : std::optional(*reason));
                   if (!(updated == item))
                       change.assignments.append({p, std::move(updated)});
               }
               return true;
           })
        .map([](bool) {});
}

std::optional<QString> LocalLibraryCache::previewURL(const QString &canonicalFilename) const
{
    if (!isSafePathComponent(canonicalFilename))
        return std::nullopt;
    return m_rootURL + QStringLiteral("/previews/") + canonicalFilename + QStringLiteral(".jpg");
}

std::optional<QString> LocalLibraryCache::absolutePreviewURL(const LocalLibraryItem &item) const
{
    const QString *relativePath = item.preview.availablePath();
    const QString folder = QStringLiteral("previews/");
    if (!relativePath || !relativePath->startsWith(folder)
        || !isSafePathComponent(relativePath->mid(folder.size()))) {
        return std::nullopt;
    }
    return m_rootURL + QLatin1Char('/') + *relativePath;
}

} // namespace Pellwick

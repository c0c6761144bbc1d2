#pragma once

#include <PellwickCore/Support/FileManager.h>
#include <PellwickCore/Support/Result.h>

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace Pellwick {

/// The result of a successful move of the Ingest Cache.
struct IngestCacheMigration
{
    QString oldRootURL; ///< the cache root that was copied
    QString newRootURL; ///< the target the cache was moved to
    /// Bytes of the source files that were missing in the target or differed from their copy
    /// when the move started (not the size of the whole cache).
    qint64 copiedByteCount = 0;
    /// Relative path of every file of the final snapshot to its content hash: the baseline of the
    /// retained old cache.
    QHash<QString, QString> fileHashes;

    bool operator==(const IngestCacheMigration &) const = default;
};

/// A file changed both in the retained old cache and in the active cache since the move.
struct IngestCacheMigrationConflict
{
    QString relativePath; ///< relative to both roots; also the conflict's identity
    QString oldURL;       ///< the file in the retained cache
    QString activeURL;    ///< the file with the same relative path in the active cache

    const QString &id() const { return relativePath; }

    bool operator==(const IngestCacheMigrationConflict &) const = default;
};

/// The outcome of synchronising the retained cache into the active one.
struct IngestCacheMigrationReconciliation
{
    qint64 synchronizedFileCount = 0; ///< files copied or replaced in the active cache
    /// Files changed on both sides, ascending by the retained file's path.
    QList<IngestCacheMigrationConflict> conflicts;

    bool operator==(const IngestCacheMigrationReconciliation &) const = default;
};

/// The user's choice for a conflict.
enum class IngestCacheMigrationConflictResolution {
    KeepOld,  ///< the active file becomes the retained version
    KeepNew,  ///< the retained file becomes the active version
    KeepBoth, ///< the retained version is saved beside the active file as a conflict copy
};

/// The old cache as it is known: by the id written into its folder while it was the cache.
struct RetainedCacheIdentity
{
    QString identity;
    /// An earlier deletion removed the id: an empty folder at the old path is what it left.
    bool identityRemoved = false;
    /// Called just before the deletion removes the id, with the folder's attributes, to remember
    /// durably that it did and which folder it left.
    std::function<Result<void>(const FileAttributes &folder)> beforeRemovingIdentity = {};
    /// The device its folder was on when last seen; none when unknown.
    std::optional<quint64> device = std::nullopt;
    /// The inode of the folder (on `device`) its deletion removed the id from; none when unknown.
    std::optional<quint64> inode = std::nullopt;
    /// The records a new cache, started while the folder was away, made wait for it; none when
    /// unknown.
    std::optional<QSet<QUuid>> awaitingRecords = std::nullopt;
};

/// What a deletion of the retained old cache found.
enum class RetainedCacheRemoval {
    /// Deleted, by this deletion or by an earlier one cut short.
    Deleted,
    /// Already gone: missing while its parent folder is on the device it was on.
    FoundGone,
};

} // namespace Pellwick

#pragma once

#include <PellwickCore/Ingest/ContentHashing.h>
#include <PellwickCore/Support/FileManager.h>

#include <functional>
#include <optional>
#include <stop_token>

namespace Pellwick {

/// Settles `leftover`, a hidden name that an interrupted removal (`removeFileIfStill`) left, so
/// that no hidden name outlives its removal and no version it holds is lost. It is removed when
/// its bytes are those of the file now at its original name beside it, or `keptHash` (bytes
/// known to be kept elsewhere, as in the archive). Otherwise it may be the only copy of a version
/// saved as the file was taken away: it gets its original name back while nothing is there, or
/// else the first free conflict name beside it ("IMG_0001.old-cache-conflict.CR3"; a leftover
/// that no longer tells its original name loses only its leading "."). Its folder is flushed when
/// anything changed. Gives the path its version now has, none when it was removed. Anything but
/// a regular file is left as it is. Fails with the file system's or the hasher's error.
[[nodiscard]] Result<std::optional<QString>>
settleRemovalLeftover(const FileManager &fileManager,
                      const ContentHashing &contentHasher,
                      const QString &leftover,
                      const std::optional<QString> &keptHash = std::nullopt,
                      std::stop_token stop = {});

/// Settles, as `settleRemovalLeftover` does, the leftovers beside `path` of interrupted removals
/// of the file at `path`; true when one of them took the name `path` again. A folder that is
/// missing holds none.
[[nodiscard]] Result<bool> settleRemovalLeftoversOf(const FileManager &fileManager,
                                                    const ContentHashing &contentHasher,
                                                    const QString &path,
                                                    const std::optional<QString> &keptHash,
                                                    std::stop_token stop = {});

/// The leftovers of interrupted removals below `root`, hidden folders not entered. A root that
/// cannot be listed holds none. Fails with the walk's error.
[[nodiscard]] Result<QStringList> removalLeftoversBelow(const FileManager &fileManager,
                                                        const QString &root);

/// Whether the removal of a file was decided, so that the leftover holding it goes: given the
/// path the file had and the hash of its bytes.
using RemovalDecided = std::function<bool(const QString &path, const QString &hash)>;

/// Settles each of `leftovers` as `settleRemovalLeftover` does, removed when `decided` says so of
/// the file it held: what a removal cut short left is finished, whoever named the file since.
/// One gone meanwhile is passed over; one that cannot be settled stays, and the others are
/// settled still. Fails with the first leftover's error.
[[nodiscard]] Result<void> settleRemovalLeftovers(const FileManager &fileManager,
                                                  const ContentHashing &contentHasher,
                                                  const QStringList &leftovers,
                                                  const RemovalDecided &decided,
                                                  std::stop_token stop = {});

} // namespace Pellwick

#pragma once

#include <PellwickCore/Support/FileManager.h>

#include <optional>

namespace Pellwick {

/// Removes the file at `path` only while it is the file `expected` describes (type, size,
/// modification date, device and inode). The file is first renamed to a hidden name in its folder
/// and examined there, where no save can reach it any more: a version saved over `path` by a
/// rename at any moment is never the one unlinked, and a version found under the hidden name is
/// given its name back (or, when yet another version took the name meanwhile, kept under the
/// hidden one). True when the file was removed or nothing is at `path`; false when something else
/// is there. Fails with the file system's error.
[[nodiscard]] Result<bool> removeFileIfStill(const FileManager &fileManager,
                                             const QString &path,
                                             const FileAttributes &expected);

/// Whether `name` is a hidden name that `removeFileIfStill` gives a file it removes: what an
/// interrupted removal (a kill, or a power cut that kept the rename and lost the unlink) leaves.
bool isRemovalLeftoverName(const QString &name);
/// The name of the file that the removal leftover `name` held; none when `name` is no such
/// leftover, or one of a name too long to be kept in it.
std::optional<QString> removalLeftoverOriginalName(const QString &name);

} // namespace Pellwick

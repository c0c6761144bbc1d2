#pragma once

#include <PellwickCore/Support/FileManager.h>
#include <PellwickCore/Support/Result.h>

#include <QString>

#include <optional>

namespace Pellwick {

/// A library's own random id, kept in its folder, so that what is remembered of the library
/// outside it (the ids of its cache folders in the application's settings) follows the folder
/// however its path is spelt: reached through a symbolic link, moved or renamed.
class LibraryIdentity
{
public:
    /// ".pellwick-library-id", directly in the library's folder: hidden, and not a cache folder's
    /// id, so that the library's folder is never taken for a cache folder by it.
    static const QString fileName;

    /// The id in `libraryRoot`; none when none is there or the folder is missing. Fails with the
    /// file system's error when that cannot be told.
    [[nodiscard]] static Result<std::optional<QString>> read(const FileManager &fileManager,
                                                             const QString &libraryRoot);
    /// The id in `libraryRoot`, a new one written there durably first when there is none. Fails
    /// with the file system's error, also when the folder is missing.
    [[nodiscard]] static Result<QString> readOrWrite(const FileManager &fileManager,
                                                     const QString &libraryRoot);
};

} // namespace Pellwick

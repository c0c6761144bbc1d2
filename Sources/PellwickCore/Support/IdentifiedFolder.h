#pragma once

#include <PellwickCore/Support/FileManager.h>

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace Pellwick {

class HeldFolderFileManager;

/// A folder known by itself rather than by its path: by a random id written into it when it was
/// taken on, and, once found there, by a descriptor of it held open. Every operation of
/// `fileManager()` on a path at or below `path()` reaches the held folder, so a write goes into
/// the folder that was checked even when its path has come to lead elsewhere (a drive unmounted
/// lazily leaves its bare mount point there): it lands on the drive while the system keeps it
/// reachable, and fails once the folder is gone, never reaching another disk. A value; copies
/// share the descriptor, which closes with the last of them.
class IdentifiedFolder
{
public:
    /// ".pellwick-folder-id", directly in the folder: hidden, so scans pass over it.
    static const QString identityFileName;

    /// The id written in `folder`; none when none is there (or `folder` is missing). Fails with
    /// the file system's error when that cannot be told.
    [[nodiscard]] static Result<std::optional<QString>> identityIn(const FileManager &fileManager,
                                                                   const QString &folder);
    /// Writes a new random id into `folder`, which must exist, durably; returns it.
    [[nodiscard]] static Result<QString> writeNewIdentity(const FileManager &fileManager,
                                                          const QString &folder);
    /// Writes `identity` into `folder`, which must exist, durably, first removing the temporary
    /// files of earlier writes cut short.
    [[nodiscard]] static Result<void>
    writeIdentity(const FileManager &fileManager, const QString &folder, const QString &identity);
    /// Whether `name` is the temporary file of an id write, which a write cut short leaves.
    static bool isTemporaryIdentityName(const QString &name);
    /// Removes the temporary files of id writes cut short from `folder`.
    [[nodiscard]] static Result<void> removeTemporaryIdentityFiles(const FileManager &fileManager,
                                                                   const QString &folder);
    /// `folder` held when it is there holding `identity`; none when it is away: missing, not a
    /// folder, or holding no id or another one. Fails with the file system's error otherwise.
    [[nodiscard]] static Result<std::optional<IdentifiedFolder>>
    find(std::shared_ptr<const FileManager> fileManager,
         const QString &folder,
         const QString &identity);

    /// The folder's path as it was found there (the user's spelling).
    const QString &path() const;
    const QString &identity() const;
    /// Whether `path()` still leads to the held folder.
    bool isStillAtItsPath() const;
    /// Whether the held folder is still at its path and still reads as itself through its
    /// descriptor (its id file there holds its id): a drive pulled out, whose every read fails,
    /// is not there even while its path still leads to it.
    bool isStillThere() const;
    /// Whether nothing is in the held folder but its id file.
    [[nodiscard]] Result<bool> holdsOnlyItsIdentity() const;
    /// The file manager found with, every path at or below `path()` taken to the held folder;
    /// failures name the paths as given.
    std::shared_ptr<const FileManager> fileManager() const;
    /// What `read` gives for `path` taken to the held folder as `fileManager()` takes it, for a
    /// reader that opens a path itself (a content hasher); its failures name the path as given.
    [[nodiscard]] Result<QString>
    readThrough(const QString &path,
                const std::function<Result<QString>(const QString &held)> &read) const;

private:
    friend class HeldFolderFileManager;
    struct Held;
    explicit IdentifiedFolder(std::shared_ptr<const Held> held);
    std::shared_ptr<const Held> m_held;
};

} // namespace Pellwick

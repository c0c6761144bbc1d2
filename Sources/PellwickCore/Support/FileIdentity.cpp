/*
 * Tells whether two paths reach the same file system item by device and inode rather than by text,
 * and sorts file system errors into "nothing there" and "device gone". `presentAttributes` and
 * `presentFileIdentity` turn a missing item into an empty value instead of a failure.
 * `sameOrInsideDepth` combines a text comparison of the link-resolved paths with an identity walk
 * up the path's ancestors. `isSameOrInsideByIdentity` and `overlapByIdentity` build on it.
 */
#include "FileIdentity.h"

#include <QDir>

#include <cerrno>

namespace Pellwick {

std::optional<FileIdentity> FileIdentity::of(const FileAttributes &attributes)
{
    // A zero inode carries nothing that can be compared, so the device alone is never used as an
    // identity.
    if (attributes.inode == 0)
        return std::nullopt;
    return FileIdentity{attributes.device, attributes.inode};
}

Result<FileIdentity> fileIdentity(const FileManager &fileManager, const QString &path)
{
    PELLWICK_TRY_ASSIGN(const FileAttributes attributes,
                        fileManager.attributesOfItem(resolvingSymlinksInPath(fileManager, path)));
    if (const std::optional<FileIdentity> identity = FileIdentity::of(attributes))
        return *identity;
    // The path was reached but gave no inode; EINVAL names the path as given, not as resolved.
    return failure(FileSystemError{QStringLiteral("stat"), path, EINVAL});
}

bool leadsNowhere(const Error &error)
{
    const FileSystemError *failure = error.as<FileSystemError>();
    return failure && (failure->code == ENOENT || failure->code == ENOTDIR);
}

bool isDeviceGone(const Error &error)
{
    const FileSystemError *failure = error.as<FileSystemError>();
    return failure && (failure->code == EIO || failure->code == ENODEV || failure->code == ENXIO);
}

Result<std::optional<FileAttributes>> presentAttributes(const FileManager &fileManager,
                                                        const QString &path)
{
    Result<FileAttributes> attributes = fileManager.attributesOfItem(path);
    if (attributes)
        return std::optional(*attributes);
    // Only ENOENT and ENOTDIR mean nothing is there; EACCES or EIO still fail, because they say
    // nothing about the file.
    if (leadsNowhere(attributes.error()))
        return std::optional<FileAttributes>();
    return tl::unexpected<Error>(std::move(attributes).error());
}

Result<std::optional<FileIdentity>> presentFileIdentity(const FileManager &fileManager,
                                                        const QString &path)
{
    PELLWICK_TRY_ASSIGN(const std::optional<FileAttributes> attributes,
                        presentAttributes(fileManager, path));
    if (!attributes)
        return std::optional<FileIdentity>();
    // The attributes of anything but a symbolic link already hold its identity, so only a link
    // costs a second status call.
    if (attributes->type != FileAttributes::Type::SymbolicLink)
        return FileIdentity::of(*attributes);
    Result<FileIdentity> identity = fileIdentity(fileManager, path);
    if (identity)
        return std::optional(*identity);
    // A link whose target is missing counts as nothing there.
    if (leadsNowhere(identity.error()))
        return std::optional<FileIdentity>();
    return tl::unexpected<Error>(std::move(identity).error());
}

std::optional<int>
sameOrInsideDepth(const FileManager &fileManager, const QString &path, const QString &folder)
{
    if (folder.isEmpty() || path.isEmpty())
        return std::nullopt;
    const QString resolvedPath = resolvingSymlinksInPath(fileManager, path);
    const QString resolvedFolder = resolvingSymlinksInPath(fileManager, folder);
    std::optional<int> byText;
    if (isSameOrInside(resolvedPath, resolvedFolder)) {
        const auto components = [](const QString &text) {
            return text.split(QLatin1Char('/'), Qt::SkipEmptyParts).size();
        };
        // For example, /a/b/c inside /a gives 3 − 1 = 2 folders up.
        byText = static_cast<int>(components(resolvedPath) - components(resolvedFolder));
    }
    const Result<FileAttributes> folderAttributes = fileManager.attributesOfItem(resolvedFolder);
    const std::optional<FileIdentity> folderIdentity
        = folderAttributes ? FileIdentity::of(*folderAttributes) : std::nullopt;
    // A folder that is missing or has no inode leaves only the text answer.
    if (!folderIdentity)
        return byText;

    // Only the ancestors below the one the text already found can say something nearer.
    QString current = resolvedPath;
    // Without a text answer the walk goes up to the top; with one at depth d, only depths below d
    // are tried. If /x shows /a through a bind mount, then /x/b against /a matches at depth 1.
    for (int depth = 0; !byText || depth < *byText; ++depth) {
        // Ancestors that do not exist yet fail to be read and are passed over.
        if (const Result<FileAttributes> attributes = fileManager.attributesOfItem(current);
            attributes && FileIdentity::of(*attributes) == folderIdentity)
            return depth;
        const QString parent = parentPath(current);
        // `parentPath` returns "/" for "/" and "." at the top of a relative path, so either ends
        // the walk.
        if (parent == current || parent == QLatin1String("."))
            break;
        current = parent;
    }
    return byText;
}

bool isSameOrInsideByIdentity(const FileManager &fileManager,
                              const QString &path,
                              const QString &folder)
{
    return sameOrInsideDepth(fileManager, path, folder).has_value();
}

bool overlapByIdentity(const FileManager &fileManager, const QString &a, const QString &b)
{
    // Either path may be the outer one, so both directions are tried.
    return isSameOrInsideByIdentity(fileManager, a, b)
           || isSameOrInsideByIdentity(fileManager, b, a);
}

} // namespace Pellwick

#include "FileRemoval.h"

#include <PellwickCore/Support/DirectoryWalk.h>
#include <PellwickCore/Support/FileIdentity.h>

#include <QUuid>

#include <cerrno>

namespace Pellwick {

namespace {

const QLatin1StringView removalSuffix(".pellwick-removing");
/// The unique part of a removal name: eight lowercase hexadecimal digits.
constexpr qsizetype removalIDLength = 8;

bool failedWith(const Result<void> &result, int code)
{
    const auto *error = result ? nullptr : result.error().as<FileSystemError>();
    return error && error->code == code;
}

/// A hidden name beside `path`, unique to this removal, that still shows which file it held.
QString removalName(const QString &path)
{
    const QString name = lastPathComponent(path);
    const QString suffix = QLatin1Char('.')
                           + QUuid::createUuid().toString(QUuid::Id128).left(removalIDLength)
                           + removalSuffix;
    const QString hidden = name.toUtf8().size() + 1 + suffix.size() <= maximumNameBytes
                               ? QLatin1Char('.') + name + suffix
                               : suffix;
    return appendingPathComponent(parentPath(path), hidden);
}

/// The part of a removal name before ".<id>.pellwick-removing": "." followed by the original
/// name, or nothing when the name was too long to be kept; none when `name` is no removal name.
std::optional<QString> removalNamePrefix(const QString &name)
{
    if (!name.endsWith(removalSuffix))
        return std::nullopt;
    const qsizetype idEnd = name.size() - removalSuffix.size();
    const qsizetype idStart = idEnd - removalIDLength;
    if (idStart < 1 || name.at(idStart - 1) != QLatin1Char('.'))
        return std::nullopt;
    for (qsizetype i = idStart; i < idEnd; ++i) {
        const QChar c = name.at(i);
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9'))
              || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return std::nullopt;
    }
    const QString prefix = name.left(idStart - 1);
    if (!prefix.isEmpty() && (prefix.size() < 2 || !prefix.startsWith(QLatin1Char('.'))))
        return std::nullopt;
    return prefix;
}

} // namespace

bool isRemovalLeftoverName(const QString &name)
{
    return removalNamePrefix(name).has_value();
}

std::optional<QString> removalLeftoverOriginalName(const QString &name)
{
    const std::optional<QString> prefix = removalNamePrefix(name);
    if (!prefix || prefix->isEmpty())
        return std::nullopt;
    return prefix->mid(1);
}

Result<bool> removeFileIfStill(const FileManager &fileManager,
                               const QString &path,
                               const FileAttributes &expected)
{
    const Result<FileAttributes> current = fileManager.attributesOfItem(path);
    if (!current) {
        if (leadsNowhere(current.error()))
            return true;
        return tl::unexpected<Error>(current.error());
    }
    if (*current != expected)
        return false;

    // A plain rename, atomic everywhere: the fallbacks of a rename that never replaces (a link
    // and an unlink of the old name) would leave a moment in which a version saved over `path`
    // is unlinked. Nothing is at the new, unique name to be replaced.
    const QString hidden = removalName(path);
    if (Result<void> moved = fileManager.replaceItem(path, hidden); !moved) {
        if (failedWith(moved, ENOENT))
            return true;
        return tl::unexpected<Error>(std::move(moved).error());
    }
    const Result<FileAttributes> taken = fileManager.attributesOfItem(hidden);
    if (taken && *taken == expected) {
        Result<void> removed = fileManager.removeItem(hidden);
        if (!removed && !failedWith(removed, ENOENT)) {
            (void) fileManager.moveItem(hidden, path); // kept under its own name
            return tl::unexpected<Error>(std::move(removed).error());
        }
        return true;
    }
    // Saved anew between the check and the rename: the new version goes back under its name,
    // unless a newer one took it meanwhile.
    if (Result<void> back = fileManager.moveItem(hidden, path); !back && !failedWith(back, EEXIST))
        return tl::unexpected<Error>(std::move(back).error());
    return false;
}

} // namespace Pellwick

/*
 * Tells whether a path may lie on an absent drive by reading the kernel's mountinfo and the file
 * systems table through the file manager; a table that cannot be read counts as empty. Both tables
 * become sets of cleaned, unescaped mount points. `mayLieOnAbsentDrive` first looks for a
 * configured but unmounted point on the path's way, then for a removable base whose device reaches
 * the path's nearest existing ancestor. `isBareMountPoint` applies these tests to an empty folder.
 */
#include "MountTable.h"

#include <QDir>
#include <QSet>

namespace Pellwick {

namespace {

/// More than any mount table a system holds.
constexpr qint64 maximumTableBytes = qint64{16} * 1024 * 1024;

// Any read failure gives an empty table, which adds no points.
QByteArray tableContents(const FileManager &fileManager, const QString &path)
{
    const Result<QByteArray> contents
        = readRegularFileContents(fileManager, path, maximumTableBytes);
    return contents ? *contents : QByteArray();
}

/// The mount points the kernel holds now (fifth field of each mountinfo line).
QSet<QString> mountedPoints(const FileManager &fileManager, const QString &mountInfo)
{
    QSet<QString> points;
    for (const QByteArray &line : tableContents(fileManager, mountInfo).split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // Lines with fewer than five fields, such as the empty one after the last newline, are
        // skipped.
        if (fields.size() > 4)
            points.insert(QDir::cleanPath(unescapeMountTableField(fields.at(4)).first));
    }
    return points;
}

/// The mount points the file systems table names for file systems (second field), "/" and swap
/// left out.
QSet<QString> configuredPoints(const FileManager &fileManager, const QString &table)
{
    QSet<QString> points;
    for (const QByteArray &line : tableContents(fileManager, table).split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith('#'))
            continue;
        // `simplified` turns runs of spaces and tabs into single spaces, so "/dev/sdb1", a tab,
        // then "/mnt/data ext4 defaults 0 2" yields "/mnt/data". A second field such as "swap"
        // does not start with "/" and is skipped.
        const QList<QByteArray> fields = trimmed.simplified().split(' ');
        if (fields.size() < 2 || !fields.at(1).startsWith('/'))
            continue;
        const QString point = QDir::cleanPath(unescapeMountTableField(fields.at(1)).first);
        if (point != QLatin1String("/"))
            points.insert(point);
    }
    return points;
}

std::optional<quint64> deviceOf(const FileManager &fileManager, const QString &path)
{
    const Result<FileAttributes> attributes = fileManager.attributesOfItem(path);
    return attributes ? std::optional<quint64>(attributes->device) : std::nullopt;
}

} // namespace

std::pair<QString, bool> unescapeMountTableField(QByteArrayView field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field[i];
        // Takes a backslash and three octal digits, the first from 0 to 3 so that the value fits a
        // byte: \040 gives 0*64 + 4*8 + 0 = 32, a space. The `i + 3` test makes sure all three
        // digits exist; any other backslash is copied as it is.
        if (c == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3'
            && field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0'
            && field[i + 3] <= '7') {
            out.append(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8
                                         + (field[i + 3] - '0')));
            i += 3;
        } else {
            out.append(c);
        }
    }
    return decodeFileName(out);
}

namespace {

/// Whether `path` lies below one of the removable bases with `existing` (it or an ancestor) on
/// that base's own file system: no drive is mounted on the way.
bool isOnARemovableBasesOwnDisk(const FileManager &fileManager,
                                const QString &path,
                                const QString &existing,
                                const MountTablePaths &paths)
{
    for (const QString &base : paths.removableMountBases) {
        const QString cleanBase = QDir::cleanPath(base);
        // Skips bases equal to `path`, and bases that are not above both `path` and `existing`.
        if (path == cleanBase || !isSameOrInside(path, cleanBase)
            || !isSameOrInside(existing, cleanBase))
            continue;
        const std::optional<quint64> baseDevice = deviceOf(fileManager, cleanBase);
        // Equal devices mean nothing is mounted between the base and `existing`. For base
        // "/media", path "/media/usb/photos" and existing "/media", the drive at "/media/usb" is
        // absent.
        if (baseDevice && deviceOf(fileManager, existing) == baseDevice)
            return true;
    }
    return false;
}

} // namespace

bool mayLieOnAbsentDrive(const FileManager &fileManager,
                         const QString &path,
                         const MountTablePaths &paths)
{
    const QString resolved = resolvingSymlinksInPath(fileManager, path);
    const QSet<QString> configured = configuredPoints(fileManager, paths.fileSystemTable);
    if (!configured.isEmpty()) {
        const QSet<QString> mounted = mountedPoints(fileManager, paths.mountInfo);
        // Checks the resolved path and each ancestor, "/" excluded: with "/mnt/data" configured
        // but absent from mountinfo, "/mnt/data/photos" gives true. The break stops a path whose
        // parent is itself, which would never reach "/".
        for (QString folder = resolved; folder != QLatin1String("/"); folder = parentPath(folder)) {
            if (configured.contains(folder) && !mounted.contains(folder))
                return true;
            if (parentPath(folder) == folder)
                break;
        }
    }
    // Only a path that is missing goes on to the removable bases, which are checked against its
    // nearest existing ancestor.
    if (fileManager.fileExists(resolved))
        return false;
    QString nearest = parentPath(resolved);
    while (nearest != QLatin1String("/") && !fileManager.fileExists(nearest))
        nearest = parentPath(nearest);
    return isOnARemovableBasesOwnDisk(fileManager, resolved, nearest, paths);
}

bool isBareMountPoint(const FileManager &fileManager,
                      const QString &path,
                      const MountTablePaths &paths)
{
    const Result<QStringList> names = fileManager.contentsOfDirectory(path);
    // Only a listable, empty folder can be bare, and one that is mounted now is not.
    if (!names || !names->isEmpty())
        return false;
    const QString resolved = resolvingSymlinksInPath(fileManager, path);
    if (mountedPoints(fileManager, paths.mountInfo).contains(resolved))
        return false;
    if (mayLieOnAbsentDrive(fileManager, resolved, paths))
        return true;
    // The folder exists, so it serves as its own nearest ancestor: an empty "/media/usb" on the
    // device of "/media" is bare.
    return isOnARemovableBasesOwnDisk(fileManager, resolved, resolved, paths);
}

bool isFileSystemsOwnEntry(const FileManager &fileManager,
                           const QString &folder,
                           const QString &name)
{
    if (name != QLatin1String("lost+found"))
        return false;
    const QString root = QDir::cleanPath(folder);
    const std::optional<quint64> device = deviceOf(fileManager, root);
    // True when the folder's device differs from its parent's, as at a file system's root, or when
    // the parent's device cannot be read. For "/", any readable device is enough.
    return device && root != QLatin1String("/") ? deviceOf(fileManager, parentPath(root)) != device
                                                : device.has_value();
}

} // namespace Pellwick

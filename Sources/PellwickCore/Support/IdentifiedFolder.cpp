/*
 * Keeps a folder reachable through a descriptor held open. `find` opens the folder and wraps the
 * descriptor in a shared `Held` whose address is its /proc/self/fd link; it accepts the folder
 * only when the id file read through that address matches. `HeldFolderFileManager` rewrites every
 * path at or below the folder's path to that address before calling the inner file manager, and
 * `toGiven` rewrites the paths of failures back; `HeldFileHandle` does the same for open files.
 * Copies of `IdentifiedFolder`, its file managers and their handles all share the `Held`, so the
 * descriptor closes with the last of them. `writeIdentity` uses a short-lived `Held` of its own.
 */
#include "IdentifiedFolder.h"

#include <PellwickCore/Support/AtomicFile.h>
#include <PellwickCore/Support/DirectoryWalk.h>
#include <PellwickCore/Support/FileIdentity.h>
#include <PellwickCore/Support/RandomUuid.h>

#include <QDir>
#include <QFile>
#include <QUuid>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Pellwick {

const QString IdentifiedFolder::identityFileName = QStringLiteral(".pellwick-folder-id");

namespace {

/// More than any id this type writes.
constexpr qint64 maximumIdentityBytes = 256;

} // namespace

// Owns `descriptor` and closes it in the destructor, so it cannot be copied and is shared through
// a pointer. Only `find` sets `inner`; the `Held` of `writeIdentity` leaves it empty.
struct IdentifiedFolder::Held
{
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;

    // The address names the descriptor: descriptor 7 gives "/proc/self/fd/7".
    Held(int openDescriptor, QString foundPath, QString foundIdentity)
        : descriptor(openDescriptor)
        , path(std::move(foundPath))
        , identity(std::move(foundIdentity))
        , address(QStringLiteral("/proc/self/fd/%1").arg(openDescriptor))
    {}

    ~Held() { ::close(descriptor); }

    /// `given` below `path` as the held folder's address; anything else unchanged.
    QString toHeld(const QString &given) const
    {
        // Example with path "/media/disk" and descriptor 7: "/media/disk/a/../b" cleans to
        // "/media/disk/b". Its rest "/b", taken after the path's 11 characters, gives
        // "/proc/self/fd/7/b". For the path "/" the whole clean path is kept, so "/b" gives the
        // same. A path outside the folder is returned as given, not cleaned.
        const QString clean = QDir::cleanPath(given);
        if (clean == path)
            return address;
        if (isSameOrInside(clean, path))
            return address + clean.mid(path == QLatin1String("/") ? 0 : path.size());
        return given;
    }

    /// `error` naming the held folder's address as `path` names it.
    Error toGiven(Error error) const
    {
        // Reverses `toHeld`: "/proc/self/fd/7/b" becomes "/media/disk/b". Errors of other kinds,
        // or naming other paths, come back unchanged.
        if (auto *fileError = std::get_if<FileSystemError>(&error.value);
            fileError && isSameOrInside(fileError->path, address))
            fileError->path = path + fileError->path.mid(address.size());
        return error;
    }

    template<typename T>
    Result<T> toGiven(Result<T> result) const
    {
        if (result)
            return result;
        return tl::unexpected<Error>(toGiven(std::move(result).error()));
    }

    bool isAtItsPath() const
    {
        // stat follows links on the path and fstat reads the held folder. If either fails, as when
        // the path is gone, the result is false.
        struct stat held = {};
        struct stat atPath = {};
        return ::fstat(descriptor, &held) == 0
               && ::stat(QFile::encodeName(path).constData(), &atPath) == 0
               && held.st_dev == atPath.st_dev && held.st_ino == atPath.st_ino;
    }

    int descriptor;
    QString path;
    QString identity;
    QString address;
    // The file manager every operation goes through, kept alive together with the folder.
    std::shared_ptr<const FileManager> inner;
};

namespace {

/// An open file of the held folder: its failures name the path it was opened by.
class HeldFileHandle final : public FileHandle
{
public:
    template<typename Translate>
    HeldFileHandle(std::unique_ptr<FileHandle> inner, Translate translate)
        : m_inner(std::move(inner))
        , m_translate(std::move(translate))
    {}

    Result<qint64> read(char *buffer, qint64 maxSize) override
    {
        return given(m_inner->read(buffer, maxSize));
    }

    Result<qint64> readAt(char *buffer, qint64 maxSize, qint64 offset) override
    {
        return given(m_inner->readAt(buffer, maxSize, offset));
    }

    Result<void> write(const char *data, qint64 size) override
    {
        return given(m_inner->write(data, size));
    }

    Result<void> seek(qint64 offset) override { return given(m_inner->seek(offset)); }

    Result<void> synchronize() override { return given(m_inner->synchronize()); }

    Result<void> synchronizeData() override { return given(m_inner->synchronizeData()); }

    Result<void> truncate(qint64 size) override { return given(m_inner->truncate(size)); }

    Result<FileAttributes> attributes() const override { return given(m_inner->attributes()); }

    // Calls that return no result have no failure to rename, so they pass straight through.
    void startWriteBack(qint64 offset, qint64 length) override
    {
        m_inner->startWriteBack(offset, length);
    }

    void dropCachedPages() override { m_inner->dropCachedPages(); }

    void close() override { m_inner->close(); }

    int nativeDescriptor() const override { return m_inner->nativeDescriptor(); }

private:
    template<typename T>
    Result<T> given(Result<T> result) const
    {
        if (result)
            return result;
        return tl::unexpected<Error>(m_translate(std::move(result).error()));
    }

    std::unique_ptr<FileHandle> m_inner;
    // Holds the lambda of `HeldFolderFileManager::handle`, which captures the shared `Held`. An
    // open handle therefore keeps the descriptor and its address valid.
    std::function<Error(Error)> m_translate;
};

} // namespace

/// The inner file manager with every path at or below the folder's taken to the held folder.
class HeldFolderFileManager final : public FileManager
{
public:
    explicit HeldFolderFileManager(std::shared_ptr<const IdentifiedFolder::Held> held)
        : m_held(std::move(held))
    {}

    // Each method here takes its paths through `at` and its failures back through `toGiven`. In
    // the example of `Held::toHeld`, creating "/media/disk/b" creates "/proc/self/fd/7/b", and a
    // failure names "/media/disk/b".
    Result<void> createDirectory(const QString &p) const override
    {
        return m_held->toGiven(inner().createDirectory(at(p)));
    }

    Result<void> createPrivateDirectory(const QString &p) const override
    {
        return m_held->toGiven(inner().createPrivateDirectory(at(p)));
    }

    Result<void> createFile(const QString &p) const override
    {
        return m_held->toGiven(inner().createFile(at(p)));
    }

    Result<void> createPrivateFile(const QString &p) const override
    {
        return m_held->toGiven(inner().createPrivateFile(at(p)));
    }

    // A removal or rename first refuses the folder itself when its path leads elsewhere, then
    // names it through `changing`.
    Result<void> removeItem(const QString &p) const override
    {
        PELLWICK_TRY(refuseRootElsewhere(QStringLiteral("remove"), p));
        return m_held->toGiven(inner().removeItem(changing(p)));
    }

    Result<void> removeDirectory(const QString &p) const override
    {
        PELLWICK_TRY(refuseRootElsewhere(QStringLiteral("rmdir"), p));
        return m_held->toGiven(inner().removeDirectory(changing(p)));
    }

    Result<void> moveItem(const QString &from, const QString &to) const override
    {
        PELLWICK_TRY(refuseRootElsewhere(QStringLiteral("rename"), from));
        // The destination goes through `at`, unlike the source.
        return m_held->toGiven(inner().moveItem(changing(from), at(to)));
    }

    Result<void> replaceItem(const QString &from, const QString &to) const override
    {
        PELLWICK_TRY(refuseRootElsewhere(QStringLiteral("rename"), from));
        return m_held->toGiven(inner().replaceItem(changing(from), at(to)));
    }

    // Boolean answers carry no error, so there is nothing to translate back.
    bool fileExists(const QString &p) const override { return inner().fileExists(at(p)); }

    bool isReadableFile(const QString &p) const override { return inner().isReadableFile(at(p)); }

    Result<FileAttributes> attributesOfItem(const QString &p) const override
    {
        // The held folder itself, not the link to it that names its descriptor.
        const QString address = at(p);
        // The folder's own path "/media/disk" becomes "/proc/self/fd/7" and then
        // "/proc/self/fd/7/.".
        return m_held->toGiven(inner().attributesOfItem(
            address == m_held->address ? address + QStringLiteral("/.") : address));
    }

    Result<QStringList> contentsOfDirectory(const QString &p) const override
    {
        return m_held->toGiven(inner().contentsOfDirectory(at(p)));
    }

    Result<QList<DirectoryEntry>> entriesOfDirectory(const QString &p) const override
    {
        return m_held->toGiven(inner().entriesOfDirectory(at(p)));
    }

    Result<QList<DirectoryEntry>> typedEntriesOfDirectory(const QString &p) const override
    {
        return m_held->toGiven(inner().typedEntriesOfDirectory(at(p)));
    }

    // Names the folder as the user knows it: what a path resolves to is a name, not a write.
    Result<QString> resolvingSymlinks(const QString &p) const override
    {
        // `p` is passed untranslated, so failures already name it and are not passed through
        // `toGiven`.
        return inner().resolvingSymlinks(p);
    }

    Result<std::unique_ptr<FileHandle>> openForReading(const QString &p) const override
    {
        return handle(inner().openForReading(at(p)));
    }

    Result<std::unique_ptr<FileHandle>> openForWriting(const QString &p) const override
    {
        return handle(inner().openForWriting(at(p)));
    }

    Result<std::unique_ptr<FileHandle>> openForAppending(const QString &p) const override
    {
        return handle(inner().openForAppending(at(p)));
    }

    // Both ends go through `at`, without a `refuseRootElsewhere` check.
    Result<void> linkItem(const QString &from, const QString &to) const override
    {
        return m_held->toGiven(inner().linkItem(at(from), at(to)));
    }

    Result<void> synchronizeDirectory(const QString &p) const override
    {
        return m_held->toGiven(inner().synchronizeDirectory(at(p)));
    }

    Result<std::optional<FileSystemSpace>> availableSpace(const QString &p) const override
    {
        return m_held->toGiven(inner().availableSpace(at(p)));
    }

private:
    // Never empty here: the `Held` comes from an `IdentifiedFolder`, which only `find` builds, and
    // `find` sets `inner`.
    const FileManager &inner() const { return *m_held->inner; }

    QString at(const QString &p) const { return m_held->toHeld(p); }

    /// `p` as the held folder's address for a removal or a rename; the folder itself by its path,
    /// as only that names it to such a call (see `refuseRootElsewhere`).
    QString changing(const QString &p) const
    {
        // "/media/disk/" cleans to the path and is returned as "/media/disk/"; "/media/disk/b"
        // becomes "/proc/self/fd/7/b".
        return QDir::cleanPath(p) == m_held->path ? p : m_held->toHeld(p);
    }

    /// The folder itself is removed or renamed by its path, only while that leads to it: never
    /// the bare mount point a drive that left has uncovered (ESTALE).
    Result<void> refuseRootElsewhere(const QString &operation, const QString &p) const
    {
        // Applies only to the folder itself. The error names the operation and the path as given.
        if (QDir::cleanPath(p) == m_held->path && !m_held->isAtItsPath())
            return fileSystemFailure(operation, p, ESTALE);
        return {};
    }

    // A failed open is translated at once; a successful one is wrapped so that its later failures
    // are translated too.
    Result<std::unique_ptr<FileHandle>> handle(Result<std::unique_ptr<FileHandle>> opened) const
    {
        if (!opened)
            return tl::unexpected<Error>(m_held->toGiven(std::move(opened).error()));
        return std::unique_ptr<FileHandle>(
            std::make_unique<HeldFileHandle>(std::move(*opened), [held = m_held](Error error) {
                return held->toGiven(std::move(error));
            }));
    }

    std::shared_ptr<const IdentifiedFolder::Held> m_held;
};

IdentifiedFolder::IdentifiedFolder(std::shared_ptr<const Held> held)
    : m_held(std::move(held))
{}

Result<std::optional<QString>> IdentifiedFolder::identityIn(const FileManager &fileManager,
                                                            const QString &folder)
{
    // Reads a regular file with `maximumIdentityBytes` as the limit. A missing file or folder
    // gives none, and any other failure is returned. `trimmed` drops the newline that
    // `writeIdentity` appends; an empty file gives an empty id, not none.
    const Result<QByteArray> contents = readRegularFileContents(
        fileManager, appendingPathComponent(folder, identityFileName), maximumIdentityBytes);
    if (!contents) {
        if (leadsNowhere(contents.error()))
            return std::nullopt;
        return tl::unexpected<Error>(contents.error());
    }
    return QString::fromUtf8(contents->trimmed());
}

Result<QString> IdentifiedFolder::writeNewIdentity(const FileManager &fileManager,
                                                   const QString &folder)
{
    // WithoutBraces gives the 36-character hyphenated form.
    const QString identity = RandomUuid::next().toString(QUuid::WithoutBraces);
    PELLWICK_TRY(writeIdentity(fileManager, folder, identity));
    return identity;
}

bool IdentifiedFolder::isTemporaryIdentityName(const QString &name)
{
    // Matches "..pellwick-folder-id.<uuid>.tmp": after the prefix, with ".tmp" chopped off, the
    // rest must parse as a UUID.
    const QString temporaryPrefix = QLatin1Char('.') + identityFileName + QLatin1Char('.');
    return name.startsWith(temporaryPrefix) && name.endsWith(QLatin1String(".tmp"))
           && !QUuid::fromString(QStringView(name).sliced(temporaryPrefix.size()).chopped(4))
                   .isNull();
}

Result<void> IdentifiedFolder::removeTemporaryIdentityFiles(const FileManager &fileManager,
                                                            const QString &folder)
{
    // An earlier write cut short (a crash, a kill) left its temporary file, which nothing else
    // would ever remove, and a move would carry along.
    PELLWICK_TRY_ASSIGN(const QStringList names, fileManager.contentsOfDirectory(folder));
    // The first failed removal ends the loop and is returned; later names are left in place.
    for (const QString &name : names) {
        if (isTemporaryIdentityName(name))
            PELLWICK_TRY(fileManager.removeItem(appendingPathComponent(folder, name)));
    }
    return {};
}

Result<void> IdentifiedFolder::writeIdentity(const FileManager &fileManager,
                                             const QString &folder,
                                             const QString &identity)
{
    // Held first: should its path come to lead elsewhere meanwhile (its drive unmounted), the id
    // goes into the folder opened or nowhere, never into the bare mount point left there.
    const QString path = QDir::cleanPath(folder);
    // The stack `Held` closes the descriptor on every return. Its `inner` stays empty because the
    // given file manager is used with `held.address`.
    const int descriptor
        = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return fileSystemFailure(QStringLiteral("open"), path, errno);
    const Held held(descriptor, path, identity);
    PELLWICK_TRY(held.toGiven(removeTemporaryIdentityFiles(fileManager, held.address)));
    // The trailing newline is what `identityIn` trims off.
    return held.toGiven(writeFileAtomically(fileManager,
                                            appendingPathComponent(held.address, identityFileName),
                                            identity.toUtf8() + '\n'));
}

Result<std::optional<IdentifiedFolder>> IdentifiedFolder::find(
    std::shared_ptr<const FileManager> fileManager, const QString &folder, const QString &identity)
{
    const QString path = QDir::cleanPath(folder);
    const int descriptor
        = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A missing path, or one through something that is not a folder, means the folder is away
    // rather than a failure. Other errors, such as a denied open, are returned.
    if (descriptor < 0) {
        const int code = errno;
        if (code == ENOENT || code == ENOTDIR)
            return std::nullopt;
        return fileSystemFailure(QStringLiteral("open"), path, code);
    }
    auto held = std::make_shared<Held>(descriptor, path, identity);
    held->inner = std::move(fileManager);
    // Read through the descriptor: the folder opened is the folder checked.
    PELLWICK_TRY_ASSIGN(const std::optional<QString> found,
                        held->toGiven(identityIn(*held->inner, held->address)));
    // No id file reads as none, which also differs from `identity`. Returning here releases
    // `held`, which closes the descriptor.
    if (found != identity)
        return std::nullopt;
    return IdentifiedFolder(std::move(held));
}

const QString &IdentifiedFolder::path() const
{
    return m_held->path;
}

const QString &IdentifiedFolder::identity() const
{
    return m_held->identity;
}

// Only the device and inode are compared; the id is not read.
bool IdentifiedFolder::isStillAtItsPath() const
{
    return m_held->isAtItsPath();
}

bool IdentifiedFolder::isStillThere() const
{
    if (!m_held->isAtItsPath())
        return false;
    // Any read failure, not only a missing file, counts as not there.
    const Result<std::optional<QString>> found = identityIn(*m_held->inner, m_held->address);
    return found && *found == m_held->identity;
}

Result<bool> IdentifiedFolder::holdsOnlyItsIdentity() const
{
    PELLWICK_TRY_ASSIGN(const QStringList names,
                        m_held->toGiven(m_held->inner->contentsOfDirectory(m_held->address)));
    // Names are compared exactly; an empty listing also gives true.
    for (const QString &name : names) {
        if (name != identityFileName)
            return false;
    }
    return true;
}

std::shared_ptr<const FileManager> IdentifiedFolder::fileManager() const
{
    // Each call makes a new manager sharing the one `Held`.
    return std::make_shared<HeldFolderFileManager>(m_held);
}

Result<QString>
IdentifiedFolder::readThrough(const QString &path,
                              const std::function<Result<QString>(const QString &held)> &read) const
{
    // `read` gets the held address, for example "/proc/self/fd/7/b" for "/media/disk/b", and
    // `toGiven` names its failure back.
    return m_held->toGiven(read(m_held->toHeld(path)));
}

} // namespace Pellwick

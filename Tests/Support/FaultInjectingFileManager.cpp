/*
 * Wraps another file manager so that tests can make chosen file-system calls fail with an errno
 * code, run hooks before them, act as if a disk were full or a device gone, report set free space,
 * or kill the process at a chosen call. Every manager operation, and most operations on a handle
 * it opens, first calls begin, which counts and logs the call, may send SIGKILL, picks a failure
 * rule, runs matching hooks with the mutex released, then checks lost devices and filled disks. A
 * code from begin becomes the returned error and the inner manager is not called for that
 * operation. Rules, hooks, lost devices, space settings, kill settings, the count and the log are
 * shared state guarded by one mutex.
 */
#include "FaultInjectingFileManager.h"

#include <PellwickCore/Support/FileManager_p.h>

#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include <unistd.h>

namespace Pellwick::Test {

namespace {

/// `path` as the folder it names is found now: a path through a descriptor the process holds
/// ("/proc/self/fd/<n>/…", as a held folder is written through) starts with that folder's path,
/// so that failures, hooks and figures keyed on the folder's name reach it.
QString shownPath(const QString &path)
{
    // Only paths under this prefix are resolved; any other path is returned as given.
    static const QString descriptors = QStringLiteral("/proc/self/fd/");
    if (!path.startsWith(descriptors))
        return path;
    // For "/proc/self/fd/7/a/b", end is the slash after "7", so the link is "/proc/self/fd/7" and
    // "/a/b" is appended to its target.
    const qsizetype end = path.indexOf(u'/', descriptors.size());
    const QString link = end < 0 ? path : path.left(end);
    // An empty or relative target, such as for a descriptor that is not a folder link, leaves the
    // path as given.
    const QString target = QFile::symLinkTarget(link);
    if (!target.startsWith(u'/'))
        return path;
    return target + (end < 0 ? QString() : path.mid(end));
}

// Handle that forwards each call to the inner handle after checking through the manager for
// injected failures. It tracks the write position so that, on a filled disk, a write or truncate
// inside the file's current size passes and anything that grows the file fails with ENOSPC.
class FaultInjectingFileHandle final : public FileHandle
{
public:
    /// `position` is where the next write goes; none for the file's end.
    FaultInjectingFileHandle(std::unique_ptr<FileHandle> inner,
                             const FaultInjectingFileManager *manager,
                             QString path,
                             std::optional<qint64> position)
        : m_inner(std::move(inner))
        , m_manager(manager)
        , m_path(std::move(path))
        , m_descriptorPath(m_inner->nativeDescriptor() >= 0
                               ? QStringLiteral("/proc/self/fd/%1").arg(m_inner->nativeDescriptor())
                               : QString())
        , m_position(position)
    {}

    // After a successful read a known position advances by the bytes read; an unknown position
    // stays unknown.
    Result<qint64> read(char *buffer, qint64 maxSize) override
    {
        if (auto code = begin(FileOperation::Read))
            return fileSystemFailure(QStringLiteral("read"), m_path, *code);
        Result<qint64> read = m_inner->read(buffer, maxSize);
        if (read && m_position)
            *m_position += *read;
        return read;
    }

    // After a positional read the sequential position is no longer known, so later writes on a
    // filled disk are judged as growing the file and get ENOSPC.
    Result<qint64> readAt(char *buffer, qint64 maxSize, qint64 offset) override
    {
        if (auto code = begin(FileOperation::Read))
            return fileSystemFailure(QStringLiteral("read"), m_path, *code);
        m_position.reset(); // unspecified: taken as the end
        return m_inner->readAt(buffer, maxSize, offset);
    }

    // The injected-failure check runs first, so the call is counted and logged even when the
    // filled-disk check then refuses it. Example: a 100-byte file at position 90 may write 10
    // bytes (90 + 10 ≤ 100) but not 11. The position moves only after the inner write succeeds.
    Result<void> write(const char *data, qint64 size) override
    {
        if (auto code = begin(FileOperation::Write))
            return fileSystemFailure(QStringLiteral("write"), m_path, *code);
        if (m_manager->isOnFilledDisk(m_path) && !fitsInFile(m_position, size))
            return fileSystemFailure(QStringLiteral("write"), m_path, ENOSPC);
        PELLWICK_TRY(m_inner->write(data, size));
        if (m_position)
            *m_position += size;
        return {};
    }

    // The position is taken as the offset only once the inner seek succeeds; a failed seek keeps
    // the old one.
    Result<void> seek(qint64 offset) override
    {
        if (auto code = begin(FileOperation::Seek))
            return fileSystemFailure(QStringLiteral("seek"), m_path, *code);
        PELLWICK_TRY(m_inner->seek(offset));
        m_position = offset;
        return {};
    }

    // Reported as "fsync" so the error reads like the system call it stands for.
    Result<void> synchronize() override
    {
        if (auto code = begin(FileOperation::Synchronize))
            return fileSystemFailure(QStringLiteral("fsync"), m_path, *code);
        return m_inner->synchronize();
    }

    // Reported as "fdatasync", matching the system call name.
    Result<void> synchronizeData() override
    {
        if (auto code = begin(FileOperation::SynchronizeData))
            return fileSystemFailure(QStringLiteral("fdatasync"), m_path, *code);
        return m_inner->synchronizeData();
    }

    // On a filled disk only shrinking or keeping the size passes: a 100-byte file may be truncated
    // to 50 but not to 150.
    Result<void> truncate(qint64 size) override
    {
        if (auto code = begin(FileOperation::Truncate))
            return fileSystemFailure(QStringLiteral("ftruncate"), m_path, *code);
        if (m_manager->isOnFilledDisk(m_path) && !fitsInFile(0, size))
            return fileSystemFailure(QStringLiteral("ftruncate"), m_path, ENOSPC);
        return m_inner->truncate(size);
    }

    // Not counted, logged or failed; fitsInFile relies on it too.
    Result<FileAttributes> attributes() const override { return m_inner->attributes(); }

    // Forwarded without counting, logging or failure.
    void startWriteBack(qint64 offset, qint64 length) override
    {
        m_inner->startWriteBack(offset, length);
    }

    void dropCachedPages() override
    {
        // Cannot fail; counted and logged so tests see where it happens (and can end there).
        (void) m_manager->begin(FileOperation::DropCachedPages, m_path);
        // Any code from begin is discarded above, so rules and lost devices never stop this call,
        // while a kill set on it still fires.
        m_inner->dropCachedPages();
    }

    // Closing is never counted or failed.
    void close() override { m_inner->close(); }

private:
    /// The manager's `begin` for this file; it fails too once the device of the file opened is
    /// gone, wherever its path leads now.
    std::optional<int> begin(FileOperation operation) const
    {
        // Rules, hooks, kills and filled disks see only the path the file was opened under.
        if (auto code = m_manager->begin(operation, m_path))
            return code;
        // A handle with no native descriptor is checked by its opened path alone.
        if (m_descriptorPath.isEmpty())
            return std::nullopt;
        // The descriptor link is resolved in lostDeviceOf to where the opened file itself is now,
        // so a lost device matches it even after m_path has been renamed or replaced.
        return m_manager->lostDeviceCode(operation, m_descriptorPath);
    }

    /// Whether `size` bytes at `position` (none: the end) lie within what the file holds.
    bool fitsInFile(std::optional<qint64> position, qint64 size) const
    {
        // A failed size lookup or an unknown position both count as not fitting.
        const Result<FileAttributes> now = m_inner->attributes();
        return now && position && *position + size <= now->size;
    }

    // Owned; every call ends up here unless a failure is injected.
    std::unique_ptr<FileHandle> m_inner;
    // Not owned; the manager is used on every checked call, so it must outlive the handle.
    const FaultInjectingFileManager *m_manager;
    // The path as opened, used for matching and in error messages.
    QString m_path;
    // Empty when the inner handle reports no native descriptor, and then lost devices are checked
    // by m_path only.
    QString m_descriptorPath;
    // None means the end or unknown, which makes any filled-disk write fail.
    std::optional<qint64> m_position;
};

/// The operations that change what is on disk, flushes aside.
constexpr FileOperation writingOperations[] = {FileOperation::CreateDirectory,
                                               FileOperation::CreateFile,
                                               FileOperation::RemoveItem,
                                               FileOperation::RemoveDirectory,
                                               FileOperation::MoveItem,
                                               FileOperation::ReplaceItem,
                                               FileOperation::OpenForWriting,
                                               FileOperation::OpenForAppending,
                                               FileOperation::LinkItem,
                                               FileOperation::Write,
                                               FileOperation::Truncate};

} // namespace

// These names begin each log line and are what changes() filters on.
QString operationName(FileOperation operation)
{
    switch (operation) {
    case FileOperation::CreateDirectory:
        return QStringLiteral("createDirectory");
    case FileOperation::CreateFile:
        return QStringLiteral("createFile");
    case FileOperation::RemoveItem:
        return QStringLiteral("removeItem");
    case FileOperation::RemoveDirectory:
        return QStringLiteral("removeDirectory");
    case FileOperation::MoveItem:
        return QStringLiteral("moveItem");
    case FileOperation::ReplaceItem:
        return QStringLiteral("replaceItem");
    case FileOperation::FileExists:
        return QStringLiteral("fileExists");
    case FileOperation::IsReadableFile:
        return QStringLiteral("isReadableFile");
    case FileOperation::AttributesOfItem:
        return QStringLiteral("attributesOfItem");
    case FileOperation::ContentsOfDirectory:
        return QStringLiteral("contentsOfDirectory");
    case FileOperation::EntriesOfDirectory:
        return QStringLiteral("entriesOfDirectory");
    case FileOperation::ResolvingSymlinks:
        return QStringLiteral("resolvingSymlinks");
    case FileOperation::OpenForReading:
        return QStringLiteral("openForReading");
    case FileOperation::OpenForWriting:
        return QStringLiteral("openForWriting");
    case FileOperation::SynchronizeDirectory:
        return QStringLiteral("synchronizeDirectory");
    case FileOperation::Read:
        return QStringLiteral("read");
    case FileOperation::Write:
        return QStringLiteral("write");
    case FileOperation::Seek:
        return QStringLiteral("seek");
    case FileOperation::Synchronize:
        return QStringLiteral("synchronize");
    case FileOperation::DropCachedPages:
        return QStringLiteral("dropCachedPages");
    case FileOperation::OpenForAppending:
        return QStringLiteral("openForAppending");
    case FileOperation::LinkItem:
        return QStringLiteral("linkItem");
    case FileOperation::SynchronizeData:
        return QStringLiteral("synchronizeData");
    case FileOperation::Truncate:
        return QStringLiteral("truncate");
    case FileOperation::AvailableSpace:
        return QStringLiteral("availableSpace");
    }
    // Reached only for a value outside the listed enumerators.
    return {};
}

// The inner manager is shared, so it may outlive this wrapper or be used beside it.
FaultInjectingFileManager::FaultInjectingFileManager(std::shared_ptr<const FileManager> inner)
    : m_inner(std::move(inner))
{}

FaultInjectingFileManager::~FaultInjectingFileManager() = default;

// A rule matches an operation whose resolved path contains the fragment. Occurrence 0 fails every
// match; occurrence n fails only the n-th matching call, counted per rule: with 2, the first write
// passes, the second fails, the third passes.
void FaultInjectingFileManager::failOperation(FileOperation operation,
                                              int code,
                                              const QString &pathFragment,
                                              int occurrence)
{
    const QMutexLocker lock(&m_mutex);
    m_rules.append(Rule{operation, code, pathFragment, occurrence});
}

// Adds one rule per operation in writingOperations with the same code and fragment; directory and
// file flushes are not included.
void FaultInjectingFileManager::failChanges(int code, const QString &pathFragment)
{
    for (const FileOperation operation : writingOperations)
        failOperation(operation, code, pathFragment);
}

// On a matching path, creating files, links and new folders fails with ENOSPC, as do handle writes
// and truncates that would grow a file.
void FaultInjectingFileManager::fillDisk(const QString &pathFragment)
{
    const QMutexLocker lock(&m_mutex);
    m_filledDisks.append(pathFragment);
}

// The descriptor path is resolved before locking, since resolving reads a link from the file
// system.
bool FaultInjectingFileManager::isOnFilledDisk(const QString &given) const
{
    const QString path = shownPath(given);
    const QMutexLocker lock(&m_mutex);
    return std::any_of(m_filledDisks.cbegin(), m_filledDisks.cend(), [&](const QString &fragment) {
        return path.contains(fragment);
    });
}

// Only rules and filled disks are cleared; lost devices, hooks, space settings, kill settings, the
// count and the log stay.
void FaultInjectingFileManager::clearFailures()
{
    const QMutexLocker lock(&m_mutex);
    m_rules.clear();
    m_filledDisks.clear();
}

// The folder is cleaned so lostDeviceOf can compare it with cleaned paths. With listsEmpty,
// listings of the folder succeed with no entries instead of failing.
void FaultInjectingFileManager::loseDevice(const QString &folder, int code, bool listsEmpty)
{
    const QMutexLocker lock(&m_mutex);
    m_lostDevices.append(LostDevice{QDir::cleanPath(folder), code, listsEmpty});
}

// Removes every entry for exactly this cleaned folder; entries for its parents or subfolders stay.
void FaultInjectingFileManager::restoreDevice(const QString &folder)
{
    const QMutexLocker lock(&m_mutex);
    m_lostDevices.removeIf(
        [clean = QDir::cleanPath(folder)](const LostDevice &lost) { return lost.folder == clean; });
}

std::optional<FaultInjectingFileManager::LostDevice>
FaultInjectingFileManager::lostDeviceOf(const QString &given) const
{
    {
        // Returns early without resolving the path, and so without touching the file system, while
        // no device is lost.
        const QMutexLocker lock(&m_mutex);
        if (m_lostDevices.isEmpty())
            return std::nullopt;
    }
    // Matches the folder itself or anything below it: with "/data/a" lost, "/data/a/x" matches but
    // "/data/abc" does not, because of the required slash. The first entry that matches wins.
    const QString path = QDir::cleanPath(shownPath(given));
    const QMutexLocker lock(&m_mutex);
    for (const LostDevice &lost : m_lostDevices) {
        if (path == lost.folder || path.startsWith(lost.folder + u'/'))
            return lost;
    }
    return std::nullopt;
}

// For a device that lists empty, directory listings get no code so the listing methods can answer
// with an empty list; every other operation fails with the device's code.
std::optional<int> FaultInjectingFileManager::lostDeviceCode(FileOperation operation,
                                                             const QString &path) const
{
    const std::optional<LostDevice> lost = lostDeviceOf(path);
    if (!lost
        || (lost->listsEmpty
            && (operation == FileOperation::ContentsOfDirectory
                || operation == FileOperation::EntriesOfDirectory)))
        return std::nullopt;
    return lost->code;
}

// Used by the listing methods after begin has passed.
bool FaultInjectingFileManager::readsAsEmpty(const QString &path) const
{
    const std::optional<LostDevice> lost = lostDeviceOf(path);
    return lost && lost->listsEmpty;
}

// Each matching begin runs the hook with the resolved path after counting and rule checks, outside
// the mutex, so a hook may call back into this manager, for example to lose a device. Hooks are
// never removed.
void FaultInjectingFileManager::beforeOperation(FileOperation operation,
                                                const QString &pathFragment,
                                                std::function<void(const QString &)> hook)
{
    const QMutexLocker lock(&m_mutex);
    m_hooks.append(Hook{operation, pathFragment, std::move(hook)});
}

// Only availableBytes is set, other fields keep their defaults; none makes availableSpace report
// no figure instead of asking the inner manager.
void FaultInjectingFileManager::setAvailableCapacity(const QString &pathFragment,
                                                     std::optional<qint64> bytes)
{
    setAvailableSpace(pathFragment,
                      bytes ? std::optional(FileSystemSpace{.availableBytes = *bytes})
                            : std::nullopt);
}

// Settings are appended and setSpace searches from the back, so the last matching setting wins.
void FaultInjectingFileManager::setAvailableSpace(const QString &pathFragment,
                                                  std::optional<FileSystemSpace> space)
{
    const QMutexLocker lock(&m_mutex);
    m_spaces.append({pathFragment, space});
}

// The outer optional is empty when no setting matches, and the inner manager is asked; an empty
// inner value is a setting that says no figure is known.
std::optional<std::optional<FileSystemSpace>>
FaultInjectingFileManager::setSpace(const QString &given) const
{
    const QString path = shownPath(given);
    const QMutexLocker lock(&m_mutex);
    for (auto it = m_spaces.crbegin(); it != m_spaces.crend(); ++it) {
        if (path.contains(it->first))
            return it->second;
    }
    return std::nullopt;
}

// Used only by the create methods. Example: with a filled disk and space set to 4096 bytes and
// zero file entries, createFile fails with ENOSPC carrying 4096 free bytes without file entries.
tl::unexpected<Error>
FaultInjectingFileManager::injected(const QString &operation, const QString &path, int code) const
{
    // As the local file manager tells a disk out of file entries from a full one.
    FileSystemError error{operation, path, code};
    const auto space = setSpace(path);
    if (code == ENOSPC && space && *space && (*space)->availableFileEntries == 0
        && (*space)->availableBytes > 0)
        error.freeBytesWithoutFileEntries = (*space)->availableBytes;
    return failure(std::move(error));
}

// The count covers every begin call, manager and handle alike; a value of 0 or less never kills.
void FaultInjectingFileManager::killAtOperation(int n)
{
    const QMutexLocker lock(&m_mutex);
    m_killAt = n;
}

// Kills at the first call of that operation whose resolved path contains the fragment, replacing
// any earlier operation setting.
void FaultInjectingFileManager::killAtOperation(FileOperation operation,
                                                const QString &pathFragment)
{
    const QMutexLocker lock(&m_mutex);
    m_killAtOperation = std::make_pair(operation, pathFragment);
}

// Counts every begin call since construction; clearFailures does not reset it.
int FaultInjectingFileManager::operationCount() const
{
    const QMutexLocker lock(&m_mutex);
    return m_count;
}

// A copy, so callers can read it while other threads keep logging.
QStringList FaultInjectingFileManager::log() const
{
    const QMutexLocker lock(&m_mutex);
    return m_log;
}

// Keeps the log lines whose first word names a writing operation or a flush: "write /x/y" stays,
// "read /x/y" is dropped.
QStringList FaultInjectingFileManager::changes() const
{
    static const QSet<QString> changing = [] {
        QSet<QString> names;
        for (const FileOperation operation : writingOperations)
            names.insert(operationName(operation));
        for (const FileOperation operation : {FileOperation::SynchronizeDirectory,
                                              FileOperation::Synchronize,
                                              FileOperation::SynchronizeData})
            names.insert(operationName(operation));
        return names;
    }();
    QStringList lines;
    for (const QString &line : log()) {
        if (changing.contains(line.section(QLatin1Char(' '), 0, 0)))
            lines.append(line);
    }
    return lines;
}

// The path is resolved before locking because resolving reads a link from the file system.
std::optional<int> FaultInjectingFileManager::begin(FileOperation operation,
                                                    const QString &given) const
{
    const QString path = shownPath(given);
    std::optional<int> code;
    QList<std::function<void(const QString &)>> hooks;
    {
        const QMutexLocker lock(&m_mutex);
        // Counted and logged before any check, so failed and killed calls appear in the log too.
        ++m_count;
        m_log.append(operationName(operation) + QLatin1Char(' ') + path);
        // A kill happens after the log line is appended, before rules and hooks.
        const bool killHere = (m_killAt > 0 && m_count == m_killAt)
                              || (m_killAtOperation && m_killAtOperation->first == operation
                                  && path.contains(m_killAtOperation->second));
        if (killHere)
            ::kill(::getpid(), SIGKILL);
        // The first rule in order that fires wins; a matching rule earlier in the list counts the
        // call even when it does not fire, and rules after the one that fires do not count it.
        for (Rule &rule : m_rules) {
            if (rule.operation != operation || !path.contains(rule.pathFragment))
                continue;
            ++rule.seen;
            if (rule.occurrence == 0 || rule.occurrence == rule.seen) {
                code = rule.code;
                break;
            }
        }
        // Hooks are copied under the lock and run after it is released.
        for (const Hook &hook : m_hooks) {
            if (hook.operation == operation && path.contains(hook.pathFragment))
                hooks.append(hook.run);
        }
    }
    for (const auto &hook : hooks)
        hook(path);
    // A hook may have taken the device away as this operation began.
    if (!code)
        code = lostDeviceCode(operation, given);
    // A full disk still takes the entry of a folder it has already.
    const auto makesEntry = [&] {
        // A new folder takes an entry only if it does not exist yet; the inner manager is asked
        // directly, so this check is not counted or logged.
        return operation == FileOperation::CreateFile || operation == FileOperation::LinkItem
               || (operation == FileOperation::CreateDirectory && !m_inner->fileExists(given));
    };
    // A filled disk is checked last, only when no rule or lost device has already given a code.
    if (!code && isOnFilledDisk(path) && makesEntry())
        code = ENOSPC;
    return code;
}

// A failed open is passed through unchanged; a successful one is wrapped so its later calls are
// checked too.
Result<std::unique_ptr<FileHandle>>
FaultInjectingFileManager::wrap(Result<std::unique_ptr<FileHandle>> handle,
                                const QString &path,
                                std::optional<qint64> position) const
{
    if (!handle)
        return handle;
    return std::unique_ptr<FileHandle>(
        std::make_unique<FaultInjectingFileHandle>(std::move(*handle), this, path, position));
}

Result<void> FaultInjectingFileManager::createDirectory(const QString &path) const
{
    // Create failures go through injected, so a full disk can report the free bytes it still has.
    if (auto code = begin(FileOperation::CreateDirectory, path))
        return injected(QStringLiteral("mkdir"), path, *code);
    // Over the local file manager, its folder making runs through this one, so that the folders
    // it flushes are logged (and can fail or be killed at).
    if (dynamic_cast<const LocalFileManager *>(m_inner.get()))
        return Detail::makeDirectory(*this, path, 0777);
    // Any other inner manager makes the folder itself.
    return m_inner->createDirectory(path);
}

// Logged and matched as CreateDirectory, so rules for that operation cover private folders too.
Result<void> FaultInjectingFileManager::createPrivateDirectory(const QString &path) const
{
    if (auto code = begin(FileOperation::CreateDirectory, path))
        return injected(QStringLiteral("mkdir"), path, *code);
    return m_inner->createPrivateDirectory(path);
}

// A filled disk always fails this with ENOSPC, since every file created takes an entry.
Result<void> FaultInjectingFileManager::createFile(const QString &path) const
{
    if (auto code = begin(FileOperation::CreateFile, path))
        return injected(QStringLiteral("create"), path, *code);
    return m_inner->createFile(path);
}

// Logged and matched as CreateFile, so rules for that operation cover private files too.
Result<void> FaultInjectingFileManager::createPrivateFile(const QString &path) const
{
    if (auto code = begin(FileOperation::CreateFile, path))
        return injected(QStringLiteral("create"), path, *code);
    return m_inner->createPrivateFile(path);
}

// Removing takes no entry, so a filled disk alone never fails it.
Result<void> FaultInjectingFileManager::removeItem(const QString &path) const
{
    if (auto code = begin(FileOperation::RemoveItem, path))
        return fileSystemFailure(QStringLiteral("remove"), path, *code);
    return m_inner->removeItem(path);
}

Result<void> FaultInjectingFileManager::removeDirectory(const QString &path) const
{
    if (auto code = begin(FileOperation::RemoveDirectory, path))
        return fileSystemFailure(QStringLiteral("rmdir"), path, *code);
    return m_inner->removeDirectory(path);
}

// Only the destination is checked and logged; the source path is never matched.
Result<void> FaultInjectingFileManager::moveItem(const QString &from, const QString &to) const
{
    if (auto code = begin(FileOperation::MoveItem, to))
        return fileSystemFailure(QStringLiteral("rename"), to, *code);
    return m_inner->moveItem(from, to);
}

// Like moveItem, checks and logs the destination only.
Result<void> FaultInjectingFileManager::replaceItem(const QString &from, const QString &to) const
{
    if (auto code = begin(FileOperation::ReplaceItem, to))
        return fileSystemFailure(QStringLiteral("rename"), to, *code);
    return m_inner->replaceItem(from, to);
}

// Any injected code, including one from a lost device, reports the file as missing instead of
// giving an error.
bool FaultInjectingFileManager::fileExists(const QString &path) const
{
    if (begin(FileOperation::FileExists, path))
        return false;
    return m_inner->fileExists(path);
}

// Any injected code reports the file as unreadable.
bool FaultInjectingFileManager::isReadableFile(const QString &path) const
{
    if (begin(FileOperation::IsReadableFile, path))
        return false;
    return m_inner->isReadableFile(path);
}

Result<FileAttributes> FaultInjectingFileManager::attributesOfItem(const QString &path) const
{
    if (auto code = begin(FileOperation::AttributesOfItem, path))
        return fileSystemFailure(QStringLiteral("stat"), path, *code);
    return m_inner->attributesOfItem(path);
}

// On a device that lists empty, begin gives no code for listings and an empty list is returned
// without asking the inner manager.
Result<QStringList> FaultInjectingFileManager::contentsOfDirectory(const QString &path) const
{
    if (auto code = begin(FileOperation::ContentsOfDirectory, path))
        return fileSystemFailure(QStringLiteral("opendir"), path, *code);
    if (readsAsEmpty(path))
        return QStringList();
    return m_inner->contentsOfDirectory(path);
}

Result<QList<DirectoryEntry>>
FaultInjectingFileManager::entriesOfDirectory(const QString &path) const
{
    if (auto code = begin(FileOperation::EntriesOfDirectory, path))
        return fileSystemFailure(QStringLiteral("opendir"), path, *code);
    if (readsAsEmpty(path))
        return QList<DirectoryEntry>();
    return m_inner->entriesOfDirectory(path);
}

// Logged and matched as EntriesOfDirectory, so one rule covers both entry listings.
Result<QList<DirectoryEntry>>
FaultInjectingFileManager::typedEntriesOfDirectory(const QString &path) const
{
    if (auto code = begin(FileOperation::EntriesOfDirectory, path))
        return fileSystemFailure(QStringLiteral("opendir"), path, *code);
    if (readsAsEmpty(path))
        return QList<DirectoryEntry>();
    return m_inner->typedEntriesOfDirectory(path);
}

Result<QString> FaultInjectingFileManager::resolvingSymlinks(const QString &path) const
{
    if (auto code = begin(FileOperation::ResolvingSymlinks, path))
        return fileSystemFailure(QStringLiteral("realpath"), path, *code);
    return m_inner->resolvingSymlinks(path);
}

Result<std::unique_ptr<FileHandle>>
FaultInjectingFileManager::openForReading(const QString &path) const
{
    if (auto code = begin(FileOperation::OpenForReading, path))
        return fileSystemFailure(QStringLiteral("open"), path, *code);
    // The handle is wrapped with the opened path for its later checks.
    return wrap(m_inner->openForReading(path), path);
}

Result<std::unique_ptr<FileHandle>>
FaultInjectingFileManager::openForWriting(const QString &path) const
{
    if (auto code = begin(FileOperation::OpenForWriting, path))
        return fileSystemFailure(QStringLiteral("open"), path, *code);
    return wrap(m_inner->openForWriting(path), path);
}

Result<std::unique_ptr<FileHandle>>
FaultInjectingFileManager::openForAppending(const QString &path) const
{
    if (auto code = begin(FileOperation::OpenForAppending, path))
        return fileSystemFailure(QStringLiteral("open"), path, *code);
    // With no known position every write on a filled disk is taken as growing the file, so appends
    // there always fail with ENOSPC.
    return wrap(m_inner->openForAppending(path), path, std::nullopt);
}

Result<void> FaultInjectingFileManager::linkItem(const QString &from, const QString &to) const
{
    // Checked on the destination; on a filled disk a new link always fails with ENOSPC.
    if (auto code = begin(FileOperation::LinkItem, to))
        return fileSystemFailure(QStringLiteral("link"), to, *code);
    return m_inner->linkItem(from, to);
}

Result<void> FaultInjectingFileManager::synchronizeDirectory(const QString &path) const
{
    // Flushes pass a filled disk; only rules, kills and lost devices fail them.
    if (auto code = begin(FileOperation::SynchronizeDirectory, path))
        return fileSystemFailure(QStringLiteral("fsync"), path, *code);
    return m_inner->synchronizeDirectory(path);
}

Result<std::optional<FileSystemSpace>>
FaultInjectingFileManager::availableSpace(const QString &path) const
{
    if (auto code = begin(FileOperation::AvailableSpace, path))
        return fileSystemFailure(QStringLiteral("statvfs"), path, *code);
    // A set value wins over the inner manager even when it is no figure, which is returned as
    // success.
    if (const auto space = setSpace(path))
        return *space;
    return m_inner->availableSpace(path);
}

// Reads a process argument as an operation number: text that is not a number or is negative gives
// null, 0 gives a manager that never kills, and "12" gives one that sends SIGKILL at the twelfth
// checked call.
std::shared_ptr<FaultInjectingFileManager> fileManagerKilledAtOperation(const char *argument)
{
    bool valid = false;
    const int killAt = QString::fromLocal8Bit(argument).toInt(&valid);
    if (!valid || killAt < 0)
        return nullptr;
    auto fileManager = std::make_shared<FaultInjectingFileManager>();
    if (killAt > 0)
        fileManager->killAtOperation(killAt);
    return fileManager;
}

} // namespace Pellwick::Test

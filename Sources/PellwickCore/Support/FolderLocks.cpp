/*
 * Locks folders by holding descriptors that carry exclusive, non-blocking flock locks. `take`
 * opens or creates a lock file in the folder, and `takeFolder` opens the folder itself; both pass
 * the descriptor to `hold`. Under the mutex, `hold` closes the descriptor when a held one already
 * reaches the same device and inode, and otherwise keeps it in the list once it is locked.
 * `releaseFolder` or the destructor closes held descriptors, which ends their locks. The static
 * probes take a shared lock on a fresh descriptor and close it at once.
 */
#include "FolderLocks.h"

#include <PellwickCore/Support/FileManager.h>

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Pellwick {

namespace {

// Retries while a signal interrupts the call. Returns 0 when locked, or -1 with errno from the
// last try, which is EWOULDBLOCK when a conflicting lock is held.
int lockWithoutWaiting(int descriptor, int operation)
{
    int result = 0;
    do {
        result = ::flock(descriptor, operation | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result;
}

// A failed fstat on either side counts as a different file.
bool sameFile(int first, int second)
{
    struct stat a = {};
    struct stat b = {};
    return ::fstat(first, &a) == 0 && ::fstat(second, &b) == 0 && a.st_dev == b.st_dev
           && a.st_ino == b.st_ino;
}

/// Whether another process holds the exclusive lock of the file open as `descriptor` (closed
/// here; a failed open, -1, tells nothing).
bool isLockedElsewhere(int descriptor)
{
    if (descriptor < 0)
        return false;
    // A shared lock conflicts only with the exclusive one of a running copy.
    const bool held = lockWithoutWaiting(descriptor, LOCK_SH) != 0 && errno == EWOULDBLOCK;
    ::close(descriptor);
    // `held` was computed before the close, so errno from `close` cannot change it; the close also
    // drops any shared lock the probe obtained.
    return held;
}

} // namespace

// No mutex is taken here, so no other thread may still use the object.
FolderLocks::~FolderLocks()
{
    for (const int descriptor : m_descriptors)
        ::close(descriptor);
}

Result<bool> FolderLocks::take(const QString &folder, const QString &fileName)
{
    // A folder that is missing is locked by nobody.
    PELLWICK_TRY(LocalFileManager().createDirectory(folder));
    const QString path = folder + u'/' + fileName;
    // O_CREAT without O_TRUNC leaves an existing lock file as it is, and read access is enough for
    // flock.
    const int descriptor
        = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return fileSystemFailure(QStringLiteral("open"), path, errno);
    return hold(descriptor, path);
}

Result<bool> FolderLocks::takeFolder(const QString &folder)
{
    const int descriptor
        = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return fileSystemFailure(QStringLiteral("open"), folder, errno);
    return hold(descriptor, folder);
}

// Matches by device and inode, so any spelling of the folder's path finds it. `take` locks regular
// files, so only descriptors from `takeFolder` can match.
void FolderLocks::releaseFolder(const QString &folder)
{
    struct stat target = {};
    if (::stat(QFile::encodeName(folder).constData(), &target) != 0 || !S_ISDIR(target.st_mode))
        return;
    const std::lock_guard guard(m_mutex);
    std::erase_if(m_descriptors, [&target](int descriptor) {
        struct stat held = {};
        const bool same = ::fstat(descriptor, &held) == 0 && held.st_dev == target.st_dev
                          && held.st_ino == target.st_ino;
        if (same)
            ::close(descriptor);
        return same;
    });
}

Result<bool> FolderLocks::hold(int descriptor, const QString &path)
{
    // The check and the push stay under one lock, so two threads cannot both keep a descriptor of
    // one file.
    const std::lock_guard guard(m_mutex);
    // flock conflicts between two descriptions of one file even within one process.
    for (const int held : m_descriptors) {
        if (sameFile(held, descriptor)) {
            ::close(descriptor);
            return true;
        }
    }
    if (lockWithoutWaiting(descriptor, LOCK_EX) != 0) {
        // Saved before `close`, which may change errno.
        const int code = errno;
        ::close(descriptor);
        if (code == EWOULDBLOCK)
            return false;
        return fileSystemFailure(QStringLiteral("lock"), path, code);
    }
    m_descriptors.push_back(descriptor);
    return true;
}

bool FolderLocks::isHeldElsewhere(const QString &folder, const QString &fileName)
{
    return isLockedElsewhere(
        ::open(QFile::encodeName(folder + u'/' + fileName).constData(), O_RDONLY | O_CLOEXEC));
}

bool FolderLocks::isFolderHeldElsewhere(const QString &folder)
{
    return isLockedElsewhere(
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

} // namespace Pellwick

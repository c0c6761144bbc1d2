#include "LibraryRandomWalk.h"

#include "DngWriter.h"
#include "FaultInjectingFileManager.h"
#include "ImporterFakes.h"
#include "KillPoints.h"
#include "ScopedBindMount.h"
#include "TestBackend/TestBackend.h"
#include "TestFiles.h"

#include <PellwickCore/Backend/CurlFetch.h>
#include <PellwickCore/Backend/LibrarySessionClient.h>
#include <PellwickCore/Import/StagingArea.h>
#include <PellwickCore/Ingest/ContentHashing.h>
#include <PellwickCore/Ingest/ImportReviewBuilder.h>
#include <PellwickCore/Ingest/IngestCache.h>
#include <PellwickCore/Library/LibraryPresentation.h>
#include <PellwickCore/Library/LocalLibraryCache.h>
#include <PellwickCore/Support/Date.h>
#include <PellwickCore/Support/Executor.h>
#include <PellwickCore/Support/FileRemoval.h>
#include <PellwickCore/Support/IdentifiedFolder.h>
#include <PellwickCore/Support/RandomUuid.h>
#include <PellwickCore/Support/UuidText.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <random>
#include <utility>

#include <sys/stat.h>

namespace Pellwick::Test {

using namespace Qt::StringLiterals;

// Named apart from the other support files: they build into one unit.
namespace RandomWalk {

namespace {

const QString walkEmail = QStringLiteral("walker@example.test");
const QString noSidecar = QStringLiteral("-");

/// A photo as a pair of bytes: its RAW original's hash and its sidecar's (`noSidecar` for none).
struct Pair
{
    QString raw;
    QString sidecar;

    QString key() const { return raw + u'|' + sidecar; }
};

/// A photo added to the cache: it must stay in the cache under a record, or be verified in the
/// archive. Its sidecar may be edited in the cache: each edit adds the bytes it left.
struct Expectation
{
    QString label;
    QString raw;
    QSet<QString> sidecars;
};

struct WalkCard
{
    QString name;
    QString folder;
};

QString hashOfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return referenceSha256(file.readAll());
}

/// The path with every symbolic link resolved, or empty when nothing is there.
QString realPath(const QString &path)
{
    return QFileInfo(path).canonicalFilePath();
}

/// The file at `path` by its device and inode, whatever the spelling (a link, a bind mount);
/// empty when nothing is there.
QString fileKey(const QString &path)
{
    struct stat status
    {};

    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return {};
    return QString::number(status.st_dev) + u':' + QString::number(status.st_ino);
}

bool isArchived(LibraryItemImportStatus status)
{
    return status == LibraryItemImportStatus::VerifiedBackup
           || status == LibraryItemImportStatus::CleanupPending
           || status == LibraryItemImportStatus::Duplicate;
}

bool isOnlyCached(LibraryItemImportStatus status)
{
    return status == LibraryItemImportStatus::LocalCacheReady
           || status == LibraryItemImportStatus::NeedsAttention;
}

QString label(const LocalLibraryItem &record)
{
    // "Local Cache — Ready to Import" as "Ready to Import".
    return QStringLiteral("%1 (%2)").arg(
        record.originalFilename,
        LibraryPresentation::importStatusTitle(record.importStatus).section(u"— "_s, 1));
}

/// SHA-256 of content, one file at a time: the copies of an add are made one after the other,
/// so that a failure injected at the n-th operation cuts the same copy at every replay. Each
/// hash is a read of `files`: a drive may leave as it begins, and one pulled out reads nothing.
class OneAtATimeHasher final : public ContentHashing
{
public:
    explicit OneAtATimeHasher(std::shared_ptr<FaultInjectingFileManager> files)
        : m_files(std::move(files))
    {}

    Result<QString> contentHash(const QString &path, std::stop_token stop) const override
    {
        if (const std::optional<int> code = m_files->begin(FileOperation::Read, path))
            return fileSystemFailure(QStringLiteral("read"), path, *code);
        return m_hasher.contentHash(path, std::move(stop));
    }

    bool hashIsSha256OfContent() const override { return true; }

private:
    std::shared_ptr<FaultInjectingFileManager> m_files;
    SHA256ContentHasher m_hasher;
};

/// A copy of the folder `from` at `to`, hidden files and modification dates included: the same
/// files as a drive mounted again shows them, each a new file.
void copyFolder(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    QDirIterator it(from,
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString copy = to + path.mid(from.size());
        if (it.fileInfo().isDir()) {
            QDir().mkpath(copy);
            continue;
        }
        QFile::copy(path, copy);
        QFile file(copy);
        if (file.open(QIODevice::ReadWrite))
            file.setFileTime(it.fileInfo().lastModified(), QFileDevice::FileModificationTime);
    }
}

/// A version 4 UUID of 128 bits drawn from `random`.
QUuid drawnUuid(std::mt19937 &random)
{
    std::array<char, 16> bytes{};
    for (size_t i = 0; i < bytes.size(); i += 4) {
        const quint32 word = random();
        for (size_t b = 0; b < 4; ++b)
            bytes[i + b] = char((word >> (8 * b)) & 0xff);
    }
    bytes[6] = char((bytes[6] & 0x0f) | 0x40);
    bytes[8] = char((bytes[8] & 0x3f) | 0x80);
    return QUuid::fromRfc4122(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
}

/// The failures an interruption injects: the operations that change the disk, and reads.
const QList<FileOperation> interruptible{
    FileOperation::CreateDirectory,
    FileOperation::CreateFile,
    FileOperation::RemoveItem,
    FileOperation::RemoveDirectory,
    FileOperation::MoveItem,
    FileOperation::ReplaceItem,
    FileOperation::LinkItem,
    FileOperation::OpenForWriting,
    FileOperation::OpenForAppending,
    FileOperation::OpenForReading,
    FileOperation::Write,
    FileOperation::Synchronize,
    FileOperation::SynchronizeDirectory,
};

class Walk
{
public:
    Walk(quint32 seed, const LibraryWalkPasses &passes)
        : m_passes(passes)
        , m_dir(killTestDirectoryTemplate(QStringLiteral("LibraryRandomWalk")))
        , m_random(seed)
        , m_idRandom(seed ^ 0x9e3779b9U)
        , m_backend(backendOptions())
        , m_sharedExecutor(Executor::shared())
    {
        // Record ids and batch names from the seed's own stream, and every piece of Core's work
        // on this thread.
        RandomUuid::setSource([this] { return drawnUuid(m_idRandom); });
        Executor::setShared(
            std::make_shared<Executor>(1, [](const std::function<void()> &) { return false; }));
        m_realCache = m_dir.filePath(QStringLiteral("Ingest Cache"));
        m_linkCache = m_dir.filePath(QStringLiteral("Ingest Cache Link"));
        m_driveAway = m_dir.filePath(QStringLiteral("Drive away"));
        QDir().mkpath(m_realCache);
        QFile::link(m_realCache, m_linkCache);
        if (m_passes.beginWalk)
            m_begun = m_passes.beginWalk(m_realCache, driveMountTables());
        // A second path to the same folder, where the system allows a bind mount.
        m_bindMount = bindCache();
        // The drive may go away as a file is written, or a folder made; it may come back, or the
        // process be cut, at any file operation.
        for (int op = 0; op <= int(FileOperation::AvailableSpace); ++op) {
            const auto operation = FileOperation(op);
            const bool writes = operation == FileOperation::OpenForWriting
                                || operation == FileOperation::CreateDirectory
                                || operation == FileOperation::MoveItem
                                || operation == FileOperation::RemoveItem;
            const bool changes
                = writes || operation == FileOperation::CreateFile
                  || operation == FileOperation::RemoveDirectory
                  || operation == FileOperation::ReplaceItem || operation == FileOperation::LinkItem
                  || operation == FileOperation::OpenForAppending
                  || operation == FileOperation::Write || operation == FileOperation::Truncate
                  || operation == FileOperation::Synchronize
                  || operation == FileOperation::SynchronizeData
                  || operation == FileOperation::SynchronizeDirectory;
            m_files->beforeOperation(operation, {}, [this, writes, changes](const QString &path) {
                atFileOperation(writes, changes, path);
            });
        }
        // An add's copy ends as its batch's copy-in marker goes; it reads the batch back next.
        m_files->beforeOperation(FileOperation::RemoveItem,
                                 IngestCache::incompleteCopyMarkerName,
                                 [this](const QString &) { m_copyEnded = m_pullOutAtReadBack; });
        // An import's check looks for the chosen photos' files: at times the drive is unmounted as
        // it first does, and mounted again a few operations later.
        m_files->beforeOperation(FileOperation::FileExists, u".DNG"_s, [this](const QString &path) {
            if (m_away || !path.contains(u"Ingest Cache"_s)
                || !std::exchange(m_awayAndBackAtCheck, false))
                return;
            m_step += u" [the drive goes as a photo is read]"_s;
            m_wentDuringStep = true;
            goAway();
            m_backCountdown = 2 + below(4);
        });
        m_files->beforeOperation(FileOperation::EntriesOfDirectory, {}, [this](const QString &) {
            if (!std::exchange(m_copyEnded, false))
                return;
            m_pullOutAtReadBack = false;
            m_pulledOutAtReadBack = true;
            m_step += u" [the drive is pulled out as the batch is read back]"_s;
            m_wentDuringStep = m_pulledOut = m_pulledOutListsEmpty = true;
            goAway();
        });
        TestBackend::Account account;
        account.email = walkEmail;
        account.password = QStringLiteral("walk the walk");
        account.library.paidPlan.status = PaidPlanStatus::Paid;
        account.library.paidPlan.storageEntitlement = {0, qint64(1) << 40};
        m_userLibrary = account.library;
        m_backend.addAccount(account);
        m_token = m_backend.issueToken(walkEmail);
        m_client = std::make_shared<LibrarySessionClient>(m_backend.baseURL(), CurlFetch());
        m_spelling = pickSpelling();
        open();
    }

    ~Walk()
    {
        RandomUuid::setSource({});
        Executor::setShared(m_sharedExecutor);
    }

    Walk(const Walk &) = delete;
    Walk &operator=(const Walk &) = delete;

    LibraryWalkOutcome run(quint32 seed, int steps)
    {
        LibraryWalkOutcome outcome{
            seed, {u"0. start with the cache named "_s + spelling()}, {}, {}};
        if (!m_begun)
            m_failure = u"the cache's folder could not be taken on: "_s + describe(m_begun.error());
        for (int n = 1; n <= steps && m_failure.isEmpty(); ++n) {
            m_step = QString::number(n) + u". "_s;
            m_namedBefore = namedFiles();
            m_recordsBeforeStep = records();
            m_wentDuringStep = m_yankedDuringStep = m_cutShort = m_newCacheStarted = false;
            takeStep(n == 1);
            unmountPulledDrives();
            outcome.steps.append(m_step);
            followHandEdited();
            if (m_failure.isEmpty())
                checkInvariants();
        }
        outcome.failure = m_failure;
        outcome.state = describeState();
        return outcome;
    }

private:
    static TestBackend::Options backendOptions()
    {
        TestBackend::Options options;
        options.partSizeBytes = qint64(1) << 20;
        return options;
    }

    // Randomness.

    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }

    bool chance(double p) { return std::bernoulli_distribution(p)(m_random); }

    template<typename T>
    const T &pick(const QList<T> &list)
    {
        return list.at(below(int(list.size())));
    }

    // The world.

    enum class Spelling {
        RealPath,
        Link,
        BindMount
    };

    /// A spelling of the cache's folder: its real path, a symbolic link to it, or a bind mount of
    /// it. Drawn first, whatever the system allows, so that a seed walks the same steps where no
    /// bind mount can be made: the real path stands for it there, and while the drive is away
    /// (the mount would keep it). What the walk tells and leaves names the drawn spelling.
    Spelling pickSpelling()
    {
        const auto drawn = static_cast<Spelling>(below(3));
        m_drawnSpelling = drawn;
        return drawn == Spelling::BindMount && (!m_bindMount || m_away) ? Spelling::RealPath
                                                                        : drawn;
    }

    /// A bind mount of the cache's folder, none where the system allows none or
    /// PELLWICK_RANDOM_WALK_NO_BIND_MOUNT=1 forbids it.
    std::unique_ptr<ScopedBindMount> bindCache() const
    {
        if (qEnvironmentVariableIntValue("PELLWICK_RANDOM_WALK_NO_BIND_MOUNT") == 1)
            return nullptr;
        return ScopedBindMount::create(m_realCache, mountPath());
    }

    /// Where the cache's folder is bound: each cache folder of the walk has its own mount point,
    /// as a move leaves the old cache bound where it was.
    QString mountPath() const { return m_realCache + u" Mount"_s; }

    QString cacheRoot() const
    {
        switch (m_spelling) {
        case Spelling::Link:
            return m_linkCache;
        case Spelling::BindMount:
            return mountPath();
        case Spelling::RealPath:
            break;
        }
        return m_realCache;
    }

    QString spelling() const
    {
        switch (m_drawnSpelling) {
        case Spelling::Link:
            return QStringLiteral("through the link");
        case Spelling::BindMount:
            return QStringLiteral("through a bind mount");
        case Spelling::RealPath:
            break;
        }
        return QStringLiteral("by its real path");
    }

    // The drive.

    /// Every folder the walk's cache may be in: each is a drive's mount point.
    QStringList driveFolders() const
    {
        QStringList folders{m_dir.filePath(QStringLiteral("Ingest Cache"))};
        for (int move = 2; move <= m_moves + 1; ++move)
            folders.append(m_dir.filePath(QStringLiteral("Ingest Cache %1").arg(move)));
        return folders;
    }

    /// Tables naming the cache's folder and every move's target as a drive's mount point, each
    /// mounted but the cache's while its drive is away: an empty folder there is the bare mount
    /// point of a drive that is away.
    MountTablePaths driveMountTables() const
    {
        const MountTablePaths paths{m_dir.filePath(QStringLiteral("mountinfo")),
                                    m_dir.filePath(QStringLiteral("fstab")),
                                    {}};
        QByteArray table, mounted;
        const auto field
            = [](const QString &path) { return QFile::encodeName(path).replace(" ", "\\040"); };
        for (const QString &folder : driveFolders()) {
            if (m_oldDriveByHand && folder == m_retained)
                continue;
            table += "LABEL=PHOTOS " + field(folder) + " ext4 defaults,nofail 0 2\n";
            // The folder's bind mount, where the walk makes one, goes with the drive.
            const QString bound = folder + u" Mount"_s;
            table += field(folder) + ' ' + field(bound) + " none bind,nofail 0 0\n";
            if (m_away && folder == m_realCache && m_otherDriveMounted) {
                mounted += "42 1 8:33 / " + field(folder) + " rw,relatime - vfat /dev/sdc1 rw\n";
                continue;
            }
            if ((m_away && folder == m_realCache) || (m_oldDriveAway && folder == m_retained)
                || folder == m_targetAway)
                continue;
            mounted += "40 1 8:17 / " + field(folder) + " rw,relatime - ext4 /dev/sdb1 rw\n";
            if ((folder == m_realCache && m_bindMount) || (folder == m_retained && m_retainedMount))
                mounted += "41 40 8:17 / " + field(bound) + " rw,relatime - ext4 /dev/sdb1 rw\n";
        }
        writeFile(paths.fileSystemTable, table);
        writeFile(paths.mountInfo, mounted);
        return paths;
    }

    /// The cache's drive goes: its folder is left as the bare mount point an unmounted drive
    /// leaves, and the records are what they must still be when it is back.
    void goAway()
    {
        const bool duringStep = m_awayCountdown > 0 || m_wentDuringStep;
        m_awayCountdown = 0;
        if (m_away)
            return;
        const bool pulled = std::exchange(m_pulledOut, false);
        if (pulled) {
            yank(m_realCache, m_driveAway, {m_linkCache});
        } else {
            QDir().rename(m_realCache, m_driveAway);
            QDir().mkpath(m_realCache);
        }
        // A bind mount of the drive's folder goes with the drive: it would keep the drive there.
        m_boundWhenAway = m_bindMount != nullptr;
        m_bindMount.reset();
        m_away = true;
        driveMountTables();
        // Work that held the folder as the drive left goes on through it to its end: the records
        // are what they must stay once it has ended.
        m_recordsWhenAway = records();
        m_awaySnapshotAfterStep = duringStep;
        // A removal the drive leaves during still speaks for the records it was asked for.
        if (!duringStep)
            m_removalAsked.clear();
        m_step += pulled ? u" [the drive is pulled out]"_s : u" [the drive goes away]"_s;
        m_wentDuringStep = true;
    }

    /// The drive at `folder` is pulled out. What it held is lost for good to every operation
    /// (through a held descriptor or a file opened there too: put back, the drive is a new
    /// mount), a copy of it as it was waits at `aside` to be put back, and `folder` shows the
    /// bare mount point: at once, or (as a system slow to unmount a lost drive) once the step has
    /// ended, its path and `otherNames` (links to it) failing as the lost drive does until then.
    void yank(const QString &folder, const QString &aside, const QStringList &otherNames)
    {
        const QString lost = m_dir.filePath(QStringLiteral("Pulled drive %1").arg(++m_yanks));
        QDir().rename(folder, lost);
        copyFolder(lost, aside);
        QDir().mkpath(folder);
        const int code = chance(0.7) ? EIO : ENODEV;
        const bool listsEmpty = std::exchange(m_pulledOutListsEmpty, false) || chance(0.3);
        m_files->loseDevice(lost, code, listsEmpty);
        const bool pathFails = chance(0.3);
        m_step += QStringLiteral(" [%1%2%3]")
                      .arg(code == EIO ? u"EIO"_s : u"ENODEV"_s,
                           listsEmpty ? u", folders read as empty"_s : QString(),
                           pathFails ? u", its path failing until the step ends"_s : QString());
        if (pathFails) {
            for (const QString &name : QStringList{folder} + otherNames) {
                m_files->loseDevice(name, code, listsEmpty);
                m_lostUntilStepEnds.append(name);
            }
        }
        m_yankedDuringStep = true;
    }

    /// The system unmounts the drives pulled out during the step: their paths show their bare
    /// mount points.
    void unmountPulledDrives()
    {
        for (const QString &name : std::exchange(m_lostUntilStepEnds, {}))
            m_files->restoreDevice(name);
    }

    /// Called as each file operation begins: the drive goes at the chosen write, comes back at
    /// the chosen operation, or the process is cut at the chosen change to the disk (it is the
    /// last to reach it).
    void atFileOperation(bool writes, bool changes, const QString &path)
    {
        m_changes += changes ? 1 : 0;
        // The chosen change to a named file starts the count of the changes left before the cut.
        if (changes && !m_cutNear.isEmpty() && path.contains(m_cutNear)
            && --m_cutNearCountdown == 0) {
            m_cutCountdown = 1 + std::exchange(m_cutNearOffset, 0);
            m_cutNear.clear();
        }
        if (writes && m_targetCountdown > 0 && --m_targetCountdown == 0) {
            // The drive of a move's target is unmounted: its folder is left bare.
            m_wentDuringStep = true;
            m_targetAway = m_moveTarget;
            const QString aside = m_dir.filePath(QStringLiteral("Target drive away"));
            if (std::exchange(m_pulledOut, false)) {
                m_step += u" [the target's drive is pulled out]"_s;
                yank(m_targetAway, aside, {});
            } else {
                m_step += u" [the target's drive goes away]"_s;
                QDir().rename(m_targetAway, aside);
                QDir().mkpath(m_targetAway);
            }
            driveMountTables();
        }
        if (m_oldCountdown > 0 && --m_oldCountdown == 0)
            oldDriveGoes();
        if ((writes || m_awayAtAnyOperation) && m_awayCountdown > 0 && --m_awayCountdown == 0) {
            m_wentDuringStep = true;
            goAway();
        }
        if (m_backCountdown > 0 && --m_backCountdown == 0 && m_away) {
            m_step += u" [the drive comes back]"_s;
            m_wentDuringStep = m_cameBackDuringStep = true;
            mountAgain();
        }
        if (changes && m_cutCountdown > 0 && --m_cutCountdown == 0) {
            // What a killed process leaves: nothing it would do from here on reaches the disk.
            m_step += u" [the process is cut here]"_s;
            for (int op = 0; op <= int(FileOperation::AvailableSpace); ++op)
                m_files->failOperation(FileOperation(op), EIO);
        }
    }

    /// The drive is unmounted by hand. What is left at its path: most often the bare mount
    /// point, at times a folder of other files, a card, another cache with its own id, an older
    /// copy of the cache without its id (lacking a ready photo's files, when one waits), or a copy
    /// of the cache with its id (which is the cache from then on). The folder of other files, the
    /// card and the older copy are at times another drive mounted there.
    void driveAway()
    {
        m_pulledOut = chance(0.5) && m_pullsOut;
        m_step += m_pulledOut ? u"the cache's drive is pulled out"_s
                              : u"the cache's drive is unmounted"_s;
        if (m_drawnSpelling == Spelling::BindMount) {
            m_drawnSpelling = m_spelling = Spelling::Link;
            open();
            m_step += u" (the cache named through the link from now on)"_s;
        }
        goAway();
        const int left = below(12);
        if ((left == 0 || left == 3 || left == 4) && chance(0.5)) {
            m_otherDriveMounted = true;
            driveMountTables();
            m_step += u", another drive mounted at its path"_s;
        }
        switch (left) {
        case 0:
            m_step += u", a folder of other files put at its path"_s;
            writeFile(m_realCache + u"/IMG_9001.DNG"_s, QByteArray("not this library's photo"));
            writeFile(m_realCache + u"/notes.txt"_s, QByteArray("a photographer's notes"));
            break;
        case 3:
            m_step += u", a card put at its path"_s;
            for (const QString &name : {u"IMG_0001"_s, u"IMG_0002"_s}) {
                writeFile(m_realCache + u"/DCIM/100TEST/"_s + name + u".DNG"_s, rawBytes());
                writeFile(m_realCache + u"/DCIM/100TEST/"_s + name + u".xmp"_s, sidecarBytes());
            }
            break;
        case 4:
            olderCopyAtPath();
            break;
        case 1: {
            m_step += u", another Ingest Cache put at its path"_s;
            const QString other = drawnUuid(m_random).toString(QUuid::WithoutBraces);
            if (!IdentifiedFolder::writeIdentity(LocalFileManager(), m_realCache, other))
                return fail(u"another cache's id cannot be written"_s);
            writeFile(m_realCache + u"/2026/01/01-other/IMG_9002.DNG"_s, QByteArray("another's"));
            break;
        }
        case 2: {
            m_step += u", a copy of the cache with its id put at its path"_s;
            for (const QString &folder : folderList(m_driveAway))
                QDir().mkpath(m_realCache + u'/' + folder);
            const QMap<QString, QByteArray> files = fileContents(m_driveAway);
            for (auto it = files.cbegin(); it != files.cend(); ++it)
                writeFile(m_realCache + u'/' + it.key(), it.value());
            QDir(m_driveAway).removeRecursively();
            QDir().rename(m_realCache, m_driveAway);
            mountAgain();
            went(m_app->refresh(), u"the refresh as the window comes back"_s);
            return;
        }
        default:
            break;
        }
        m_leftAtPath = contentsAt(m_realCache);
    }

    /// An older copy of the cache made without its id, put where its drive was: it lacks the
    /// files of a ready photo added since, when one waits, so that nothing proves it is the cache.
    void olderCopyAtPath()
    {
        m_step += u", an older copy of the cache without its id put at its path"_s;
        QStringList lacking;
        QList<LocalLibraryItem> ready;
        for (const LocalLibraryItem &record : records()) {
            if (record.importStatus == LibraryItemImportStatus::LocalCacheReady
                && record.ingestCacheOriginalURL)
                ready.append(record);
        }
        if (!ready.isEmpty()) {
            const LocalLibraryItem &record = pick(ready);
            m_step += u" (lacking "_s + label(record) + u')';
            for (const std::optional<QString> &url :
                 {record.ingestCacheOriginalURL, record.ingestCacheSidecarURL}) {
                if (url)
                    lacking.append(inRealCache(*url).mid(m_realCache.size() + 1));
            }
        }
        for (const QString &folder : folderList(m_driveAway))
            QDir().mkpath(m_realCache + u'/' + folder);
        const QMap<QString, QByteArray> files = fileContents(m_driveAway);
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            const QString name = lastPathComponent(it.key());
            if (!lacking.contains(it.key()) && name != IdentifiedFolder::identityFileName
                && !IdentifiedFolder::isTemporaryIdentityName(name))
                writeFile(m_realCache + u'/' + it.key(), it.value());
        }
    }

    /// The drive is mounted again over what was left at its path, which must be as it was left.
    void driveBack()
    {
        m_step += u"the cache's drive is mounted again"_s;
        if (!mountAgain())
            return;
        // The photographer comes back to the window, whose activation refreshes the cache: until
        // then it offers nothing of a cache it last found away.
        went(m_app->refresh(), u"the refresh as the window comes back"_s);
    }

    bool mountAgain()
    {
        m_backCountdown = 0;
        checkBareMountPoint();
        if (!m_failure.isEmpty())
            return false;
        QDir(m_realCache).removeRecursively();
        QDir().rename(m_driveAway, m_realCache);
        if (m_boundWhenAway)
            m_bindMount = bindCache();
        m_away = false;
        m_otherDriveMounted = false;
        m_leftAtPath.clear();
        driveMountTables();
        return true;
    }

    /// The folders and files below `root`, each file with its hash.
    static QMap<QString, QString> contentsAt(const QString &root)
    {
        QMap<QString, QString> contents = fileManifest(root);
        for (const QString &folder : folderList(root))
            contents.insert(folder + u'/', QString());
        return contents;
    }

    /// Nothing is written into, changed in or removed from what was left at the cache's path
    /// while its drive is away.
    void checkBareMountPoint()
    {
        if (!m_away)
            return;
        const QMap<QString, QString> now = contentsAt(m_realCache);
        if (now == m_leftAtPath)
            return;
        QStringList changed;
        for (auto it = now.cbegin(); it != now.cend(); ++it) {
            if (m_leftAtPath.value(it.key(), u"-"_s) != it.value())
                changed.append(it.key());
        }
        for (auto it = m_leftAtPath.cbegin(); it != m_leftAtPath.cend(); ++it) {
            if (!now.contains(it.key()))
                changed.append(it.key() + u" (removed)"_s);
        }
        fail(u"wrote "_s + changed.join(u", "_s) + u" in "_s
             + (m_leftAtPath.isEmpty() ? u"the bare mount point"_s
                                       : u"the other folder at the cache's path"_s)
             + u" while the cache's drive was away"_s);
    }

    /// While the drive is away, every record is as it was when it went: none dropped, none
    /// marked (a record a removal was asked for aside).
    void checkRecordsWhileAway()
    {
        QHash<QUuid, LocalLibraryItem> now;
        for (const LocalLibraryItem &record : records())
            now.insert(record.id, record);
        // A file changed by hand while the drive was there is a real change, which work that held
        // the folder as the drive left (a refresh, an Add's reconciliation) still sees through it.
        const auto changedByHand = [&](const std::optional<QString> &url) {
            return url && m_handEdited.contains(inRealCache(*url));
        };
        // A step cut short by a drive pulled out may undo what it began: its records go, others
        // are as before it.
        QHash<QUuid, LocalLibraryItem> beforeStep;
        for (const LocalLibraryItem &record : std::as_const(m_recordsBeforeStep))
            beforeStep.insert(record.id, record);
        const auto same = [](const LocalLibraryItem &one, const LocalLibraryItem &other) {
            return one.importStatus == other.importStatus
                   && one.ingestCacheOriginalURL == other.ingestCacheOriginalURL
                   && one.ingestCacheSidecarURL == other.ingestCacheSidecarURL;
        };
        for (const LocalLibraryItem &before : std::as_const(m_recordsWhenAway)) {
            if (m_removalAsked.contains(before.id) || !beforeStep.contains(before.id))
                continue;
            if (changedByHand(before.ingestCacheOriginalURL)
                || changedByHand(before.ingestCacheSidecarURL))
                continue;
            const auto after = now.constFind(before.id);
            if (after == now.cend() && !handedOverForCleanup(before, now))
                return fail(label(before) + u" was dropped while the cache's drive was away"_s);
            if (after == now.cend())
                continue;
            if (!same(*after, before) && !same(*after, beforeStep.value(before.id))
                && !isArchived(after->importStatus) && !holdsOnThePulledDrive(*after))
                return fail(label(before) + u" became "_s + label(*after) + u" naming "_s
                            + shortPath(after->ingestCacheOriginalURL)
                            + u" while the cache's drive was away"_s);
        }
    }

    /// Whether the ready `record`, dropped by a step whose reads ended before its drive was
    /// pulled out, handed its files over to an archived record of its bytes (among `now`) for
    /// their cleanup: the archive holds them, and they stay named.
    bool handedOverForCleanup(const LocalLibraryItem &record,
                              const QHash<QUuid, LocalLibraryItem> &now) const
    {
        return m_yankedDuringStep && record.importStatus == LibraryItemImportStatus::LocalCacheReady
               && std::any_of(now.cbegin(), now.cend(), [&](const LocalLibraryItem &archived) {
                      return isArchived(archived.importStatus)
                             && archived.contentHash == record.contentHash
                             && archived.ingestCacheOriginalURL == record.ingestCacheOriginalURL;
                  });
    }

    /// Whether the drive pulled out during the step holds, as it will be put back, the bytes of
    /// every file `record` names: a step that finished its copies before the drive went may
    /// name them.
    bool holdsOnThePulledDrive(const LocalLibraryItem &record) const
    {
        const auto onTheDrive = [this](const QString &url) {
            const QString real = inRealCache(url);
            return real.startsWith(m_realCache + u'/') ? m_driveAway + real.mid(m_realCache.size())
                                                       : QString();
        };
        if (!m_yankedDuringStep || !record.ingestCacheOriginalURL
            || hashOfFile(onTheDrive(*record.ingestCacheOriginalURL)) != record.contentHash)
            return false;
        return !record.ingestCacheSidecarURL
               || hashOfFile(onTheDrive(*record.ingestCacheSidecarURL))
                      == record.ingestCacheSidecarContentHash;
    }

    /// A start of the application over the cache named as `cacheRoot()`; the one before it
    /// ends first.
    void open()
    {
        m_app.reset();
        m_library.emplace(m_dir.filePath(QStringLiteral("Library")), m_files);
        m_app = m_passes.open(WalkWorld{m_dir.path(),
                                        &*m_library,
                                        cacheRoot(),
                                        m_files,
                                        m_hasher,
                                        m_backend.baseURL().toString(),
                                        m_token,
                                        walkEmail,
                                        m_userLibrary,
                                        driveMountTables()});
    }

    QList<LocalLibraryItem> records() const
    {
        return m_library->readItems().value_or(QList<LocalLibraryItem>());
    }

    /// The text of a failure without the walk's folder and the random names of temporary files,
    /// which differ from one replay to the next.
    QString withoutRandomNames(QString error) const
    {
        static const QRegularExpression randomName(QStringLiteral(
            "[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}"
            "|[0-9a-f]{8}(?=\\.pellwick-removing)"));
        if (m_retained && !m_retainedMountPath.isEmpty())
            error.replace(m_retainedMountPath, *m_retained);
        return error.replace(mountPath(), m_realCache)
            .replace(m_dir.path() + u'/', QString())
            .replace(randomName, QStringLiteral("…"));
    }

    /// A step's own failure that no injected fault, and no drive away, explains ends the walk.
    template<typename T>
    bool succeeded(const Result<T> &result, const QString &what)
    {
        if (result)
            return true;
        return went(WalkStepResult{describe(result.error()), {}}, what);
    }

    /// The same for a step taken through the window: the error it showed.
    bool went(const WalkStepResult &result, const QString &what)
    {
        // A conflict between the old cache and the cache waits to be resolved once told.
        m_conflictTold = m_conflictTold || result.message.contains(u"old-cache conflicts"_s);
        if (!result.error) {
            if (!result.message.isEmpty())
                m_step += u" → "_s + withoutRandomNames(result.message);
            return true;
        }
        const QString error = withoutRandomNames(*result.error);
        m_step += u" → "_s + what + u" failed: "_s + error;
        if (!m_injecting && !m_away && !m_wentDuringStep)
            m_failure = what + u" failed without an injected fault: "_s + error;
        // A drive pulled out is told as a folder that is not available, whatever failed first.
        if (m_yankedDuringStep && !m_injecting && !error.contains(u"not available"_s)
            && !error.contains(u"unavailable"_s) && !error.contains(u"could not be found"_s))
            fail(what
                 + u" did not tell that a folder is not available as its drive was pulled "
                   u"out: "_s
                 + error);
        return false;
    }

    /// What a start does: reconciles, cleans up, resumes interrupted imports.
    void recoverAtStart() { went(m_app->start(), u"the start"_s); }

    // Cards.

    QByteArray rawBytes()
    {
        DngOptions options;
        options.width = 16;
        options.height = 12;
        options.noiseAmplitude = 400;
        options.noiseSeed = quint32(++m_photos);
        options.embeddedPreview = false;
        options.dateTime = QByteArray("2024:05:17 10:30:") + QByteArray::number(m_photos % 60);
        return DngWriter::bytes(options);
    }

    QByteArray sidecarBytes()
    {
        return QByteArray("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:Description rating=\"")
               + QByteArray::number(++m_sidecars) + QByteArray("\"/></x:xmpmeta>\n");
    }

    /// A new card: a few photos, some with sidecars, and twins of them (the same RAW bytes under
    /// another name, with a sidecar byte-equal to the original's, none, or one of their own), at
    /// times with a photo of an earlier card.
    WalkCard makeCard(QString &line)
    {
        struct Photo
        {
            QByteArray raw;
            std::optional<QByteArray> sidecar;
        };

        QList<Photo> photos;
        const int originals = 2 + below(3);
        for (int i = 0; i < originals; ++i)
            photos.append({rawBytes(), chance(0.7) ? std::optional(sidecarBytes()) : std::nullopt});
        QStringList described;
        const auto nameOf = [](qsizetype index) {
            return QStringLiteral("T_%1").arg(index + 1, 4, 10, QChar(u'0'));
        };
        for (int i = below(3); i > 0; --i) {
            const qsizetype base = below(int(photos.size()));
            const Photo original = photos.at(base);
            QString sidecar;
            switch (below(3)) {
            case 0:
                photos.append(original);
                sidecar = original.sidecar ? u"its sidecar's bytes"_s : u"no sidecar either"_s;
                break;
            case 1:
                photos.append({original.raw, std::nullopt});
                sidecar = u"no sidecar"_s;
                break;
            default:
                photos.append({original.raw, sidecarBytes()});
                sidecar = u"a sidecar of its own"_s;
                break;
            }
            described.append(nameOf(photos.size() - 1) + u" twin of "_s + nameOf(base) + u" with "_s
                             + sidecar);
        }
        if (!m_cards.isEmpty() && chance(0.3)) {
            const WalkCard &other = pick(m_cards);
            const QString folder = other.folder + QStringLiteral("/DCIM/100PELLW/");
            const QStringList raws = QDir(folder).entryList({QStringLiteral("*.DNG")}, QDir::Files);
            if (!raws.isEmpty()) {
                const QString raw = pick(raws);
                const QString sidecar = folder + QFileInfo(raw).completeBaseName() + u".xmp"_s;
                const bool bare = QFile::exists(sidecar) && chance(0.3);
                photos.append({readFile(folder + raw),
                               QFile::exists(sidecar) && !bare ? std::optional(readFile(sidecar))
                                                               : std::nullopt});
                described.append(nameOf(photos.size() - 1) + u" copy of "_s + other.name + u'/'
                                 + raw + (bare ? u" without its sidecar"_s : QString()));
            }
        }
        WalkCard card{QStringLiteral("card-%1").arg(m_cards.size() + 1),
                      m_dir.filePath(QStringLiteral("Cards/card-%1").arg(m_cards.size() + 1))};
        QString sidecars;
        for (qsizetype i = 0; i < photos.size(); ++i) {
            const QString stem = card.folder + QStringLiteral("/DCIM/100PELLW/") + nameOf(i);
            writeFile(stem + QStringLiteral(".DNG"), photos[i].raw);
            nameBytes(referenceSha256(photos[i].raw), card.name + u'/' + nameOf(i) + u".DNG"_s);
            if (photos[i].sidecar) {
                writeFile(stem + QStringLiteral(".xmp"), *photos[i].sidecar);
                nameBytes(referenceSha256(*photos[i].sidecar),
                          card.name + u'/' + nameOf(i) + u".xmp"_s);
            }
            sidecars += photos[i].sidecar ? u'+' : u'-';
        }
        m_cards.append(card);
        described.prepend(
            QStringLiteral("%1 photos, sidecars %2").arg(photos.size()).arg(sidecars));
        line += card.name + u" ("_s + described.join(u"; "_s) + u')';
        return card;
    }

    /// The card's photos as pairs of bytes, by file name.
    QList<std::pair<QString, Pair>> cardPairs(const WalkCard &card) const
    {
        QList<std::pair<QString, Pair>> pairs;
        const QString folder = card.folder + QStringLiteral("/DCIM/100PELLW/");
        for (const QString &raw : QDir(folder).entryList({QStringLiteral("*.DNG")}, QDir::Files)) {
            const QString sidecar = folder + QFileInfo(raw).completeBaseName() + u".xmp"_s;
            pairs.append({card.name + u'/' + raw,
                          Pair{hashOfFile(folder + raw),
                               QFile::exists(sidecar) ? hashOfFile(sidecar) : noSidecar}});
        }
        return pairs;
    }

    // Operations.

    void takeStep(bool first)
    {
        if (first || m_cards.isEmpty())
            return addNewCard();
        // The drive stays away a few steps at a time: at most about a quarter of them.
        if (m_away && chance(0.3))
            return driveBack();
        if (m_retainedLost && chance(0.2))
            return oldDriveReturns();
        m_cameBackDuringStep = false;
        takeCacheStep();
        m_awayCountdown = m_backCountdown = m_oldCountdown = 0;
        m_awayAtAnyOperation = m_pulledOut = false;
        // The photographer comes back to the window, whose activation refreshes the cache.
        if (m_cameBackDuringStep && m_failure.isEmpty())
            went(m_app->refresh(), u"the refresh as the window comes back"_s);
    }

    /// The drive may go, or come back, at a file operation of the step to come, drawn from the
    /// seed.
    void mayGoDuring()
    {
        // Drawn whatever the spelling, so that a seed walks alike where no bind mount is made.
        if (!chance(0.12) || m_drawnSpelling == Spelling::BindMount || m_drivesStay)
            return;
        if (m_away) {
            m_backCountdown = 1 + below(30);
            m_step += QStringLiteral("(the drive to come back at file operation #%1) ")
                          .arg(m_backCountdown);
            return;
        }
        // At a write, or at any operation (a read of a check or a scan) of the step; unmounted,
        // or pulled out.
        m_awayAtAnyOperation = chance(0.5);
        m_awayCountdown = m_awayAtAnyOperation ? 1 + below(60) : 1 + below(12);
        m_pulledOut = chance(0.5) && m_pullsOut;
        m_step += QStringLiteral("(the drive to %1 at %2 #%3) ")
                      .arg(m_pulledOut ? u"be pulled out"_s : u"go"_s,
                           m_awayAtAnyOperation ? u"file operation"_s : u"write"_s)
                      .arg(m_awayCountdown);
        // At times unmounted and mounted again a few operations later, within the one step:
        // work that held the folder reads it through its descriptor all along, never by its path
        // while the drive was away.
        if (m_awayAtAnyOperation && !m_pulledOut && chance(0.3)) {
            m_backCountdown = m_awayCountdown + 2 + below(6);
            m_step
                += QStringLiteral("(and to come back at file operation #%1) ").arg(m_backCountdown);
        }
    }

    /// Runs `step`, of the `kind` an interrupted step draws, and keeps how many changes to the
    /// disk it made when nothing cut it short: a cut of that kind is drawn over as many.
    template<typename Step>
    void counted(int kind, Step step)
    {
        const int before = m_changes;
        step();
        if (!m_cutShort && !m_wentDuringStep)
            m_changesSeen.insert(kind, m_changes - before);
    }

    void takeCacheStep()
    {
        const int drawn = below(12);
        if (drawn == 2 || drawn == 3 || drawn == 4 || drawn == 5 || drawn == 6 || drawn == 11)
            mayGoDuring();
        switch (drawn) {
        case 0:
        case 1:
            return counted(0, [this] { addNewCard(); });
        case 2:
        case 3:
            return counted(1, [this] { addAgain(); });
        case 4:
            return counted(2, [this] { archive(); });
        case 5:
            return chance(0.5) ? counted(3, [this] { removeFromCache(); }) : editByHand();
        case 6:
            return chance(0.4)   ? counted(4, [this] { refresh(); })
                   : chance(0.5) ? counted(5, [this] { cleanUp(); })
                                 : rebuild();
        case 7:
        case 8:
            return reopen();
        case 9:
            return interrupted();
        case 10:
            return changeCard();
        default:
            // A move while the drive is away is asked for more often: it must be refused.
            if (chance(m_away ? 0.6 : 0.3))
                return chance(0.5) ? counted(6, [this] { moveCache(); })
                                   : counted(7, [this] { deleteOldCache(); });
            if (m_drivesStay)
                return refresh();
            return m_away ? driveBack() : driveAway();
        }
    }

    /// Move Cache as the window starts it: the new folder the active cache (named by its real
    /// path) and the old one kept until Delete Old Cache. `again`: the target of a move that
    /// failed, made anew.
    void moveCache(const QString &again = {})
    {
        if (m_retained && !m_inLostOldCache.isEmpty() && again.isEmpty() && chance(0.3))
            return moveWhileOldCacheHoldsPhotos();
        if (m_retained) {
            m_step += u"move the cache: the old one is still kept"_s;
            return;
        }
        if (m_away)
            return moveWhileAway();
        if (m_spelling == Spelling::Link) {
            // A move copies a cache folder, not a link to one: it refuses this.
            m_step += u"move the cache: named through a link"_s;
            return;
        }
        const QString target
            = again.isEmpty() ? m_dir.filePath(QStringLiteral("Ingest Cache %1").arg(++m_moves + 1))
                              : again;
        driveMountTables();
        m_step += u"move the cache to "_s + shortPath(target);
        // The drive that goes during the move may be the target's.
        if (chance(0.5) && m_awayCountdown > 0) {
            m_targetCountdown = std::exchange(m_awayCountdown, 0);
            m_moveTarget = target;
            m_pulledOut = chance(0.5) && m_pullsOut;
            m_step += u" (the target's drive, not the cache's)"_s;
        }
        // Packages on their way to the archive, or whose clean-up is to be retried, hold the
        // cache where it is.
        const QList<LocalLibraryItem> before = records();
        const bool active = std::any_of(before.cbegin(), before.cend(), [](const auto &record) {
            return record.importStatus == LibraryItemImportStatus::Uploading
                   || record.importStatus == LibraryItemImportStatus::Verifying
                   || record.importStatus == LibraryItemImportStatus::CleanupPending;
        });
        const WalkMoveResult result = m_app->moveCache(target);
        m_targetCountdown = 0;
        unmountPulledDrives();
        // The cache's own drive went during the move: its failure names the cache's folder, not
        // the target, which is still there.
        if (m_away && m_targetAway.isEmpty() && !m_injecting && result.error
            && withoutRandomNames(*result.error)
                   .contains(shortPath(target) + u" is not available"_s))
            return fail(u"the move named its target as not available though the cache's drive "_s
                        u"went: "_s
                        + withoutRandomNames(*result.error));
        if (!m_targetAway.isEmpty()) {
            // Nothing is written into the folder it leaves; the drive is back after the step.
            const QMap<QString, QString> written = contentsAt(m_targetAway);
            if (!written.isEmpty())
                return fail(u"the move wrote "_s + written.firstKey()
                            + u" in the bare mount point its target's drive left"_s);
            if (!result.error)
                return fail(u"the move told no failure though its target's drive went"_s);
            // It says what happened: the copy's own failures come from the drive going.
            if (!result.error->contains(u"is not available"_s))
                return fail(u"the move did not tell that its target's drive went: "_s
                            + withoutRandomNames(*result.error));
            QDir(m_targetAway).removeRecursively();
            QDir().rename(m_dir.filePath(QStringLiteral("Target drive away")), m_targetAway);
            m_targetAway.clear();
            driveMountTables();
        }
        if (active && !result.error)
            return fail(u"the cache moved while packages were still being archived"_s);
        if (active && result.archivePackagesActive) {
            m_step += u" → refused: packages are still being archived"_s;
            return;
        }
        if (!went(result, u"the move"_s)) {
            if (!again.isEmpty() && !m_injecting && !m_away)
                return fail(u"the move again to its target made anew failed: "_s
                            + withoutRandomNames(*result.error));
            m_failedMoveTarget = target;
            // Its target's drive was back at once: the photographer makes the folder anew.
            if (m_wentDuringStep && !m_injecting && chance(0.5))
                moveAgainToMadeAnew();
            return;
        }
        m_failedMoveTarget.clear();
        if (realPath(m_app->activeCacheRoot()) != realPath(target))
            return fail(u"the move told no failure, but the cache is "_s
                        + shortPath(m_app->activeCacheRoot()));
        m_retained = m_realCache;
        m_conflictTold = false;
        m_retainedIdForgotten = m_retainedWithoutManifest = false;
        m_movedFiles = fileManifest(m_realCache).keys();
        m_movedFiles.removeAll(IdentifiedFolder::identityFileName);
        // The walk's own names of the cache follow it.
        const auto moved = [&](const QString &path) {
            return path.startsWith(m_realCache + u'/') ? target + path.mid(m_realCache.size())
                                                       : path;
        };
        QHash<QString, QString> batchCards;
        for (auto it = m_batchCards.cbegin(); it != m_batchCards.cend(); ++it)
            batchCards.insert(moved(it.key()), it.value());
        m_batchCards = batchCards;
        QSet<QString> handEdited;
        for (const QString &path : std::as_const(m_handEdited))
            handEdited.insert(moved(path));
        m_handEdited = handEdited;
        // The old cache stays bound where it was: the application may keep it by that path.
        m_retainedMountPath = mountPath();
        m_retainedMount = std::move(m_bindMount);
        QFile::remove(m_linkCache);
        m_realCache = target;
        QFile::link(m_realCache, m_linkCache);
        m_bindMount = bindCache();
        m_drawnSpelling = m_spelling = Spelling::RealPath;
        open();
        if (!m_injecting && !m_wentDuringStep)
            checkNoLeftovers(u"the move"_s);
    }

    /// Move Cache while the old cache, its drive away, holds the only copies of waiting photos:
    /// the old cache stays known, for Check Old Cache to bring them over once it is back.
    void moveWhileOldCacheHoldsPhotos()
    {
        const QString target = m_dir.filePath(QStringLiteral("Ingest Cache %1").arg(m_moves + 2));
        m_step += u"move the cache to "_s + shortPath(target)
                  + u" while the old cache holds waiting photos"_s;
        const WalkMoveResult result = m_app->moveCache(target);
        m_step += u" → "_s + withoutRandomNames(result.error.value_or(result.message));
        if (m_app->retainedCacheRoot() != m_retained)
            return fail(u"the old cache holding waiting photos was forgotten by a move"_s);
        if (realPath(m_app->activeCacheRoot()) == realPath(target))
            fail(u"the cache moved while the old cache holds waiting photos"_s);
    }

    /// After a move that failed, its target (holding what the move left) removed and made anew,
    /// empty, and the cache moved there again: it moves, as to any empty folder.
    void moveAgainToMadeAnew()
    {
        const QString target = std::exchange(m_failedMoveTarget, {});
        if (target.isEmpty() || m_retained || m_away || m_spelling == Spelling::Link
            || !m_failure.isEmpty() || realPath(m_app->activeCacheRoot()) == realPath(target))
            return;
        // Never a folder a record names a file in: what the photographer would lose.
        for (const LocalLibraryItem &record : records()) {
            for (const std::optional<QString> &url :
                 {record.ingestCacheOriginalURL, record.ingestCacheSidecarURL}) {
                if (url && realPath(*url).startsWith(realPath(target) + u'/'))
                    return;
            }
        }
        m_step += u"; its target made anew, "_s;
        QDir(target).removeRecursively();
        QDir().mkpath(target);
        moveCache(target);
    }

    /// Move Cache while the cache's drive is away moves nothing before anything is made or
    /// written: the cache stays where it was, with every record, and (but for packages still
    /// being archived) the photographer is asked whether to start a new Ingest Cache at the
    /// folder chosen, told how many photos wait only in the folder that is away.
    void moveWhileAway()
    {
        const QString target = m_dir.filePath(QStringLiteral("Ingest Cache %1").arg(m_moves + 2));
        m_step += u"move the cache to "_s + shortPath(target) + u" while its drive is away"_s;
        const QString before = m_app->activeCacheRoot();
        m_backCountdown = 0;
        const QList<LocalLibraryItem> recordsBefore = records();
        qsizetype waiting = 0;
        bool active = false;
        for (const LocalLibraryItem &record : recordsBefore) {
            waiting += record.importStatus == LibraryItemImportStatus::LocalCacheReady
                               && record.ingestCacheOriginalURL
                           ? 1
                           : 0;
            active = active || record.importStatus == LibraryItemImportStatus::Uploading
                     || record.importStatus == LibraryItemImportStatus::Verifying
                     || record.importStatus == LibraryItemImportStatus::CleanupPending;
        }
        const WalkMoveResult result = m_app->moveCache(target);
        if (!result.error)
            return fail(u"the move told no failure while the cache's drive was away: "_s
                        + result.message);
        m_step += u" → refused: "_s + withoutRandomNames(*result.error);
        if (m_app->activeCacheRoot() != before)
            return fail(u"the refused move made the cache "_s
                        + shortPath(m_app->activeCacheRoot()));
        if (QFileInfo::exists(target))
            return fail(u"the refused move made its target "_s + shortPath(target));
        if (m_injecting || m_wentDuringStep || active)
            return;
        if (!result.newCacheAsked)
            return fail(u"the move while the cache's drive was away did not offer a new cache"_s);
        if (*result.newCacheAsked != waiting)
            return fail(QStringLiteral("the question counted %1 photos waiting only in the folder "
                                       "away, but %2 were ready")
                            .arg(*result.newCacheAsked)
                            .arg(waiting));
        m_step += QStringLiteral(" (a new cache offered, %1 waiting)").arg(waiting);
        // Records naming the cache through its bind mount, which went with the drive, name no
        // folder the walk follows: the photographer says no then.
        const bool named
            = std::none_of(recordsBefore.cbegin(), recordsBefore.cend(), [&](const auto &record) {
                  return record.ingestCacheOriginalURL
                         && record.ingestCacheOriginalURL->startsWith(mountPath() + u'/');
              });
        if (!chance(0.8) || !named || m_spelling != Spelling::RealPath)
            return;
        startNewCache(target, recordsBefore);
    }

    /// The photographer starts a new, empty Ingest Cache at `target` while the cache's drive is
    /// away: the waiting photos' records need attention and keep naming the folder left, which is
    /// the old cache from then on, its drive away until it is mounted again.
    void startNewCache(const QString &target, const QList<LocalLibraryItem> &before)
    {
        m_step += u", start a new cache there"_s;
        ++m_moves;
        QDir().mkpath(target);
        driveMountTables();
        if (!went(m_app->startNewCache(), u"the start of a new cache"_s))
            return;
        if (realPath(m_app->activeCacheRoot()) != realPath(target))
            return fail(u"the new cache told no failure, but the cache is "_s
                        + shortPath(m_app->activeCacheRoot()));
        if (m_app->retainedCacheRoot() != m_realCache)
            return fail(u"the folder left is not kept as the old cache but "_s
                        + shortPath(m_app->retainedCacheRoot()));
        QHash<QUuid, LocalLibraryItem> after;
        for (const LocalLibraryItem &record : records())
            after.insert(record.id, record);
        m_inLostOldCache.clear();
        m_madeWait.clear();
        for (const LocalLibraryItem &record : before) {
            if (!record.ingestCacheOriginalURL || !isOnlyCached(record.importStatus))
                continue;
            if (record.importStatus == LibraryItemImportStatus::LocalCacheReady) {
                m_madeWait.insert(record.id);
                m_namedAsMadeWait.insert(record.id,
                                         lastPathComponent(*record.ingestCacheOriginalURL));
            }
            const auto now = after.constFind(record.id);
            if (now == after.cend())
                return fail(label(record) + u" was dropped as the new cache started"_s);
            // Named through the link to the folder left, a record may name it as it is named.
            if (now->importStatus != LibraryItemImportStatus::NeedsAttention
                || (now->ingestCacheOriginalURL != record.ingestCacheOriginalURL
                    && *now->ingestCacheOriginalURL != inRealCache(*record.ingestCacheOriginalURL)))
                return fail(label(record) + u" became "_s + label(*now) + u" naming "_s
                            + shortPath(now->ingestCacheOriginalURL)
                            + u" as the new cache started"_s);
            m_inLostOldCache.insert(
                record.id,
                Pair{record.contentHash, record.ingestCacheSidecarContentHash.value_or(noSidecar)}
                    .key());
        }
        m_newCacheStarted = true;
        // The folder left is the old cache, its drive away, what stands at its path left alone.
        m_retained = m_realCache;
        m_conflictTold = false;
        m_retainedIdForgotten = false;
        m_retainedWithoutManifest = m_retainedLost = true;
        m_oldDriveAway = true;
        m_leftAtOldPath = std::exchange(m_leftAtPath, {});
        QDir().rename(m_driveAway, m_dir.filePath(QStringLiteral("Old drive away")));
        m_retainedMountPath = mountPath();
        m_retainedMount.reset();
        m_away = m_boundWhenAway = m_otherDriveMounted = false;
        QFile::remove(m_linkCache);
        m_realCache = target;
        QFile::link(m_realCache, m_linkCache);
        m_bindMount = bindCache();
        m_drawnSpelling = m_spelling = Spelling::RealPath;
        open();
    }

    /// Whether `path` lies in the old cache.
    bool isInRetained(const QString &path) const
    {
        return m_retained && QDir::cleanPath(path).startsWith(*m_retained + u'/');
    }

    /// Where the file at `path` is: on the old cache's drive while it is away after a new cache
    /// was started, else at its path.
    QString onDisk(const QString &path) const
    {
        if (!m_retainedLost || !isInRetained(path))
            return path;
        return m_dir.filePath(QStringLiteral("Old drive away"))
               + QDir::cleanPath(path).mid(m_retained->size());
    }

    /// The old cache's drive, away since a new cache was started, is mounted again, and at times
    /// Check Old Cache brings its photos over: each record whose files there hold its bytes
    /// names them in the cache from then on, and is ready again only when the new cache made it
    /// wait, not when it needed attention for a cause of its own.
    void oldDriveReturns()
    {
        m_step += u"the old cache's drive is mounted again"_s;
        checkLostOldCache();
        if (!m_failure.isEmpty())
            return;
        QDir(*m_retained).removeRecursively();
        QDir().rename(m_dir.filePath(QStringLiteral("Old drive away")), *m_retained);
        m_retainedLost = m_oldDriveAway = false;
        m_inLostOldCache.clear();
        const QSet<QUuid> madeWait = std::exchange(m_madeWait, {});
        m_leftAtOldPath.clear();
        driveMountTables();
        went(m_app->refresh(), u"the refresh as the window comes back"_s);
        if (!m_failure.isEmpty() || !chance(0.6))
            return;
        m_step += u", check the old cache"_s;
        QSet<QUuid> waiting;
        for (const LocalLibraryItem &record : records()) {
            if (record.importStatus == LibraryItemImportStatus::NeedsAttention)
                waiting.insert(record.id);
        }
        if (!went(m_app->checkOldCache(), u"Check Old Cache"_s))
            return;
        for (const LocalLibraryItem &record : records()) {
            if (record.importStatus == LibraryItemImportStatus::LocalCacheReady
                && waiting.contains(record.id) && !madeWait.contains(record.id))
                return fail(label(record)
                            + u" is ready again after Check Old Cache, though the new cache did "
                              u"not make it wait"_s);
        }
        for (const LocalLibraryItem &record : records()) {
            if (record.ingestCacheOriginalURL && isInRetained(*record.ingestCacheOriginalURL)
                && !filesDifferFromRecord(record))
                return fail(label(record) + u" still names "_s
                            + shortPath(record.ingestCacheOriginalURL)
                            + u" in the old cache after Check Old Cache"_s);
        }
    }

    /// While the old cache's drive is away after a new cache was started: no record naming its
    /// files dropped (but one a removal was asked for, or one an add of its card folded into the
    /// record of the same photo the archive holds verified, or of the same RAW original when it
    /// named no sidecar), and nothing written where it was mounted.
    void checkLostOldCache()
    {
        if (!m_retainedLost)
            return;
        QSet<QUuid> now;
        for (const LocalLibraryItem &record : records())
            now.insert(record.id);
        const QSet<QString> archived = archivedPairs();
        // A RAW original found there without a sidecar (its copy-in cut before the sidecar's)
        // holds nothing that the archived photo of those bytes lacks, whatever its sidecar.
        QSet<QString> archivedRaws;
        for (const QString &pair : archived)
            archivedRaws.insert(pair.section(u'|', 0, 0));
        const auto folded = [&](const QString &pair) {
            return archived.contains(pair)
                   || (pair.endsWith(u'|' + noSidecar)
                       && archivedRaws.contains(pair.section(u'|', 0, 0)));
        };
        // A record a removal asked for took away is gone for good: no later step, once what
        // it asked for is forgotten, finds it dropped.
        m_inLostOldCache.removeIf([&](const auto &entry) {
            return !now.contains(entry.key()) && m_removalAsked.contains(entry.key());
        });
        for (auto it = m_inLostOldCache.cbegin(); it != m_inLostOldCache.cend(); ++it) {
            if (!now.contains(it.key()) && !folded(it.value()))
                return fail(uuidText(it.key()).left(8)
                            + u" was dropped while the old cache's drive was away"_s);
        }
        const QMap<QString, QString> there = contentsAt(*m_retained);
        if (there != m_leftAtOldPath)
            fail(u"wrote "_s + (there.isEmpty() ? u"(removed)"_s : there.lastKey()) + u" in "_s
                 + shortPath(m_retained) + u" while the old cache's drive was away"_s);
    }

    /// Check Old Cache half the time, then Delete Old Cache, each told in the step.
    WalkDeletionResult checkAtTimesThenDeleteOldCache()
    {
        if (chance(0.5)) {
            const WalkStepResult checked = m_app->checkOldCache();
            m_step += u" → "_s + withoutRandomNames(checked.error.value_or(checked.message));
        }
        const WalkDeletionResult deleted = m_app->deleteOldCache();
        m_step += u" → "_s + withoutRandomNames(deleted.error.value_or(deleted.message));
        return deleted;
    }

    /// Check and Delete Old Cache while its drive is away since a new cache was started: it is
    /// kept, told as not found, and nothing on its drive changes.
    void deleteLostOldCache()
    {
        m_step += u" while its drive is away"_s;
        const QString aside = m_dir.filePath(QStringLiteral("Old drive away"));
        const QMap<QString, QString> onTheDrive = contentsAt(aside);
        const WalkDeletionResult deleted = checkAtTimesThenDeleteOldCache();
        if (!m_app->retainedCacheRoot())
            return fail(u"the old cache was forgotten while its drive was away"_s);
        if (!deleted.error && !deleted.message.isEmpty())
            return fail(u"the deletion told no failure while the old cache's drive was away: "_s
                        + deleted.message);
        if (contentsAt(aside) != onTheDrive)
            fail(u"the old cache's files changed while its drive was away"_s);
    }

    /// Delete Old Cache: what changed only in the old cache is brought over, the rest deleted.
    /// Reported done, nothing of it may be left.
    void deleteOldCache()
    {
        if (!m_retained) {
            m_step += u"delete the old cache: none kept"_s;
            return;
        }
        m_step += u"delete the old cache "_s + shortPath(m_retained);
        if (m_retainedLost)
            return deleteLostOldCache();
        if (std::exchange(m_byHandBeforeAskedAgain, false))
            return deleteOldCacheWhileAway(true);
        if (chance(0.3))
            return deleteOldCacheWhileAway();
        if (m_retainedIdForgotten && !QFileInfo::exists(*m_retained))
            return deleteOldCacheGoneKnownByNothing();
        // A file written into the old cache after the move, which the check brings over; not
        // once a deletion cut short removed its id (and perhaps its folder): what is written
        // there then is another folder's, which no deletion may take for the old cache. Nor while
        // its id is forgotten and no file the move copied is left in it: nothing would tell it
        // from a folder of other files put at its path.
        const bool provable
            = !m_retainedIdForgotten
              || std::any_of(m_movedFiles.cbegin(), m_movedFiles.cend(), [&](const QString &file) {
                     return QFileInfo(*m_retained + u'/' + file).isFile();
                 });
        if (chance(0.5) && provable
            && QFile::exists(*m_retained + u'/' + IdentifiedFolder::identityFileName)) {
            writeFile(*m_retained + u"/written after the move.txt"_s, QByteArray::number(m_moves));
            m_step += u" (a file written into it after the move)"_s;
        }
        // At times its drive goes during the step: unmounted, or pulled out.
        const bool bound = m_retainedMount != nullptr;
        if (chance(0.2) && !m_drivesStay) {
            m_oldCountdown = 1 + below(40);
            m_oldPulledOut = chance(0.5) && m_pullsOut;
            m_step += QStringLiteral(" (its drive to %1 at file operation #%2)")
                          .arg(m_oldPulledOut ? u"be pulled out"_s : u"go"_s)
                          .arg(m_oldCountdown);
        }
        if (chance(0.5))
            went(m_app->checkOldCache(), u"Check Old Cache"_s);
        WalkDeletionResult deletion = m_app->deleteOldCache();
        // A conflict between the two caches that it found and nobody resolved keeps the old
        // cache: a deletion asked again is refused for it (the walk never resolves one).
        const bool refusedForConflict
            = m_conflictTold && deletion.error
              && deletion.error->contains(u"Resolve retained-cache conflicts"_s);
        if (refusedForConflict) {
            m_step += u" → refused: a conflict between the caches waits"_s;
            deletion.error.reset();
        }
        const bool deleted = went(deletion, u"the deletion of the old cache"_s);
        m_oldCountdown = 0;
        m_oldCacheDeletionTold = deleted && !m_wentDuringStep && !refusedForConflict;
        if (m_oldDriveAway) {
            oldDriveBack(bound);
            if (!m_failure.isEmpty())
                return;
        }
        if (!deleted)
            return;
        if (m_app->retainedCacheRoot()) {
            m_step += u" → the old cache is kept"_s;
            return;
        }
        QDirIterator left(*m_retained,
                          QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                          QDirIterator::Subdirectories);
        if (left.hasNext())
            return fail(u"the old cache was reported deleted but holds "_s
                        + shortPath(left.next()));
        m_retainedMount.reset();
        m_retained.reset();
    }

    /// Delete Old Cache whose folder is gone (a deletion cut short removed it) while its id is
    /// forgotten, as an earlier version remembered none: nothing tells it from a folder whose
    /// drive is away, so it is kept, told as not found, and the photographer is asked whether to
    /// forget it, which they do once no record names a file in it.
    void deleteOldCacheGoneKnownByNothing()
    {
        m_step += u" (its folder gone, its id forgotten)"_s;
        const WalkDeletionResult deleted = checkAtTimesThenDeleteOldCache();
        if (!m_app->retainedCacheRoot())
            return fail(u"the old cache known by no id was forgotten without asking"_s);
        if (!deleted.error || !deleted.error->contains(u"could not be found"_s)
            || !deleted.forgetAsked)
            return fail(u"the deletion of a missing old cache known by no id did not ask whether "
                        u"to forget it"_s);
        const QList<LocalLibraryItem> all = records();
        if (std::any_of(all.cbegin(), all.cend(), [this](const LocalLibraryItem &record) {
                return record.ingestCacheOriginalURL
                       && isInRetained(*record.ingestCacheOriginalURL);
            }))
            return;
        const WalkStepResult forgotten = m_app->forgetOldCache();
        m_step += u"; forget it → "_s
                  + withoutRandomNames(forgotten.error.value_or(forgotten.message));
        if (forgotten.error || m_app->retainedCacheRoot())
            return fail(u"the old cache was not forgotten as the photographer chose"_s);
        m_retainedMount.reset();
        m_retained.reset();
    }

    /// The old cache's drive goes during the step, unmounted or pulled out: its folder is left as
    /// its bare mount point.
    void oldDriveGoes()
    {
        m_wentDuringStep = true;
        const QString aside = m_dir.filePath(QStringLiteral("Old drive away"));
        if (m_oldPulledOut) {
            m_step += u" [the old cache's drive is pulled out]"_s;
            yank(*m_retained, aside, {});
            // Its bind mount leads to what was lost until the drive is back.
            if (m_retainedMount)
                m_files->loseDevice(m_retainedMountPath, EIO, false);
        } else {
            m_step += u" [the old cache's drive goes away]"_s;
            m_retainedMount.reset();
            QDir().rename(*m_retained, aside);
            QDir().mkpath(*m_retained);
        }
        m_oldDriveAway = true;
        driveMountTables();
    }

    /// After a step the old cache's drive left during: nothing was written where it was mounted,
    /// and an old cache forgotten left nothing on the drive. Then the drive is mounted again.
    void oldDriveBack(bool bound)
    {
        unmountPulledDrives();
        const QString aside = m_dir.filePath(QStringLiteral("Old drive away"));
        for (const QString &place : {*m_retained, m_retainedMountPath}) {
            if ((place == *m_retained || (bound && !m_oldPulledOut))
                && !contentsAt(place).isEmpty())
                fail(u"wrote "_s + contentsAt(place).firstKey() + u" in "_s + shortPath(place)
                     + u" while the old cache's drive was away"_s);
        }
        if (!m_app->retainedCacheRoot() && !contentsAt(aside).isEmpty())
            fail(u"the old cache was forgotten, but its drive still holds "_s
                 + contentsAt(aside).firstKey());
        QDir(*m_retained).removeRecursively();
        QDir().rename(aside, *m_retained);
        m_retainedMount.reset();
        if (bound)
            m_retainedMount = ScopedBindMount::create(*m_retained, m_retainedMountPath);
        m_files->restoreDevice(m_retainedMountPath);
        m_oldDriveAway = false;
        driveMountTables();
        m_step += u"; its drive is mounted again"_s;
    }

    /// Check and Delete Old Cache while the old cache's drive is away: the old cache is not found
    /// and kept, and nothing is written or removed where its drive is mounted. Its folder may
    /// have gone with the drive: then the photographer may be asked whether to forget it, which
    /// at times they do (nothing is deleted, and it is not told as deleted).
    /// `byHand`: its drive was unmounted by hand, an empty folder left at its path.
    void deleteOldCacheWhileAway(bool byHand = false)
    {
        // At times its drive is there, but the folder at its path is another one, of other files.
        const bool replaced = !byHand && chance(0.5);
        m_step
            += replaced ? u" while another folder is at its path"_s : u" while its drive is away"_s;
        const QString aside = m_dir.filePath(QStringLiteral("Old drive away"));
        const bool bound = m_retainedMount != nullptr;
        m_retainedMount.reset();
        QDir().rename(*m_retained, aside);
        QDir().mkpath(*m_retained);
        if (replaced)
            writeFile(*m_retained + u"/not-the-old-cache.txt"_s, QByteArray("not the old cache"));
        const QMap<QString, QString> atPath = contentsAt(*m_retained);
        m_oldDriveAway = !replaced;
        // At times its drive was mounted by hand on a folder of the user's: no table names it
        // (while its id is remembered: else nothing tells an emptied old cache from a drive away).
        m_oldDriveByHand = m_oldDriveAway && (byHand || chance(0.5)) && !m_retainedIdForgotten;
        if (m_oldDriveByHand)
            m_step += u" (mounted by hand where no table names it)"_s;
        // At times its folder went with it, as a desktop removes the folder it mounted a drive
        // on (not one mounted by hand: the folder's parent is on the device the old cache was
        // on here, which tells a folder removed by the user).
        const bool withItsFolder = m_oldDriveAway && !m_oldDriveByHand && chance(0.6);
        if (withItsFolder) {
            m_step += u" (its folder gone with it)"_s;
            QDir().rmdir(*m_retained);
        }
        driveMountTables();
        const QMap<QString, QString> onTheDrive = contentsAt(aside);
        const WalkDeletionResult deleted = checkAtTimesThenDeleteOldCache();
        if (!deleted.error && !deleted.message.isEmpty())
            return fail(u"the deletion told no failure while the old cache's drive was away: "_s
                        + deleted.message);
        if (!m_app->retainedCacheRoot())
            return fail(u"the old cache was forgotten while its drive was away"_s);
        // Forgotten by the photographer's choice, only when no record names a file in it.
        const QList<LocalLibraryItem> all = records();
        const bool forgets
            = deleted.forgetAsked && chance(0.5)
              && std::none_of(all.cbegin(), all.cend(), [this](const LocalLibraryItem &record) {
                     return record.ingestCacheOriginalURL
                            && isInRetained(*record.ingestCacheOriginalURL);
                 });
        if (forgets) {
            const WalkStepResult forgotten = m_app->forgetOldCache();
            m_step += u"; forget it → "_s
                      + withoutRandomNames(forgotten.error.value_or(forgotten.message));
            if (forgotten.error || m_app->retainedCacheRoot())
                return fail(u"the old cache was not forgotten as the photographer chose"_s);
            if (forgotten.message.contains(u"deleted after"_s)
                || forgotten.message.contains(u"already gone"_s))
                return fail(u"the old cache forgotten while its drive was away was told as "
                            "deleted"_s);
        }
        if (QFile::exists(m_realCache + u"/not-the-old-cache.txt"_s))
            return fail(u"the files of the folder at the old cache's path were brought into the "
                        "cache"_s);
        for (const QString &place : {*m_retained, m_retainedMountPath}) {
            if (bound || place == *m_retained) {
                const bool gone = withItsFolder && place == *m_retained;
                if (QFileInfo(place).isDir() == gone
                    || contentsAt(place)
                           != (place == *m_retained ? atPath : QMap<QString, QString>()))
                    return fail(u"the old cache's mount point "_s + shortPath(place)
                                + u" was changed while its drive was away"_s);
            }
        }
        if (contentsAt(aside) != onTheDrive)
            return fail(u"the old cache's files changed while its drive was away"_s);
        QDir(*m_retained).removeRecursively();
        QDir().rename(aside, *m_retained);
        m_oldDriveAway = false;
        m_oldDriveByHand = false;
        if (forgets) {
            // The photographer's drive keeps its files; the walk no longer follows them.
            m_retainedMount.reset();
            m_retained.reset();
        } else if (bound) {
            m_retainedMount = ScopedBindMount::create(*m_retained, m_retainedMountPath);
        }
        driveMountTables();
        m_step += u"; its drive is mounted again"_s;
    }

    void addNewCard()
    {
        m_step += u"add new card "_s;
        add(makeCard(m_step));
    }

    void addAgain()
    {
        const WalkCard card = pick(m_cards);
        m_step += u"add "_s + card.name + u" again"_s;
        add(card);
    }

    /// Add to Ingest Cache as the window runs it, the card scanned first; then the checks of what
    /// the Add told and kept.
    void add(const WalkCard &card)
    {
        m_lastAdded = card;
        // A pair the archive holds is copied again when no waiting record held it before.
        const QSet<QString> archivedAtAll = archivedPairs();
        QSet<QString> archivedBefore = archivedAtAll;
        archivedBefore.subtract(cachedPairKeys(true));
        const bool awayBefore = m_away;
        if (chance(0.15) && m_awayCountdown == 0 && m_backCountdown == 0
            && m_drawnSpelling != Spelling::BindMount && !m_drivesStay) {
            if (m_away) {
                m_backCountdown = 1 + below(20);
                m_step += QStringLiteral(" (the drive to come back at file operation #%1)")
                              .arg(m_backCountdown);
            } else if (m_pullsOut && chance(0.3)) {
                // Once the copy has ended, as the batch it made is read back for the records.
                m_pullOutAtReadBack = true;
                m_step += u" (the drive to be pulled out as the batch is read back)"_s;
            } else {
                m_awayAtAnyOperation = false;
                m_awayCountdown = 1 + below(8);
                m_pulledOut = chance(0.5) && m_pullsOut;
                m_step += QStringLiteral(" (the drive to %1 at write #%2)")
                              .arg(m_pulledOut ? u"be pulled out"_s : u"go"_s)
                              .arg(m_awayCountdown);
            }
        }
        const QSet<QString> batchesBefore = batchFolders();
        const QSet<QString> unfinishedBatchesBefore = unfinishedBatches();
        const QSet<QString> unfinishedBefore = unnamedUnfinishedCopies();
        m_pulledOutAtReadBack = false;
        const WalkAddResult result = m_app->add(card.name, card.folder);
        m_awayCountdown = m_backCountdown = 0;
        m_pulledOut = m_pullOutAtReadBack = m_copyEnded = false;
        // A drive that came back meanwhile shows batches the walk could not see before.
        const bool cameBack = awayBefore && !m_away;
        const QSet<QString> made = cameBack ? QSet<QString>() : batchFolders() - batchesBefore;
        for (const QString &batch : made)
            m_batchCards.insert(batch, card.name);
        if (awayBefore && !m_wentDuringStep) {
            if (!result.error)
                fail(u"an add told no failure while the cache's drive was away: "_s
                     + result.message);
            m_step += u" → refused: the cache's folder is away"_s;
            return;
        }
        // Pulled out as it read its batch back, it cannot know what it added.
        if (std::exchange(m_pulledOutAtReadBack, false) && !result.error && !m_injecting)
            return fail(u"the add told no failure though its drive was pulled out as it read its "
                        u"batch back: "_s
                        + result.message);
        // Failing is what a copy whose drive went may do; nothing may be written elsewhere.
        if (!went(result, u"the add"_s))
            return;
        if (!result.counts)
            return fail(u"the add told counts the walk cannot read: "_s + result.message);
        // An add that told no failure though the drive left during it copied every photo.
        if (m_away && !m_injecting) {
            for (const auto &[name, pair] : cardPairs(card))
                expect(name, pair);
        }
        if (m_injecting || m_away)
            return;
        if (cameBack) {
            for (const auto &[name, pair] : cardPairs(card))
                expect(name, pair);
            return;
        }
        const WalkAddCounts &counts = *result.counts;
        qint64 cardArchived = 0;
        for (const auto &[name, pair] : cardPairs(card)) {
            expect(name, pair);
            cardArchived += archivedAtAll.contains(pair.key()) ? 1 : 0;
        }
        if (counts.alreadyArchived != cardArchived)
            return fail(QStringLiteral("the add told %1 already archived, but the archive held %2 "
                                       "of the card's photos")
                            .arg(counts.alreadyArchived)
                            .arg(cardArchived));
        // The batches it made or finished.
        QSet<QString> touched = made;
        for (const QString &batch : unfinishedBatchesBefore - unfinishedBatches())
            touched.insert(batch);
        const QStringList batches(touched.cbegin(), touched.cend());
        qint64 pending = 0;
        for (const LocalLibraryItem &record : records())
            pending += record.importStatus == LibraryItemImportStatus::CleanupPending ? 1 : 0;
        checkAdd(batches, archivedBefore, counts.added, counts.replaced + counts.kept, pending);
        checkSettled(card);
        QSet<QString> others = unfinishedBefore;
        for (const QString &batch : touched)
            others.removeIf(
                [prefix = batch + u'/'](const QString &file) { return file.startsWith(prefix); });
        checkUnfinishedCopies(others);
        // A file changed by hand of a photo the card still holds as it was copied (with the same
        // sidecar, or none), and the archive did not, is exempt from the checks only until now.
        const QString onCard = card.folder + QStringLiteral("/DCIM/100PELLW/");
        for (const LocalLibraryItem &record : records()) {
            const QString sidecar
                = onCard + QFileInfo(record.originalFilename).completeBaseName() + u".xmp"_s;
            const Pair held{record.contentHash,
                            QFile::exists(sidecar) ? hashOfFile(sidecar) : noSidecar};
            if (cardOf(record) != card.name
                || hashOfFile(onCard + record.originalFilename) != record.contentHash
                || record.ingestCacheSidecarContentHash.value_or(noSidecar) != held.sidecar
                || archivedAtAll.contains(held.key()))
                continue;
            for (const std::optional<QString> &url :
                 {record.ingestCacheOriginalURL, record.ingestCacheSidecarURL}) {
                if (url)
                    m_handEdited.remove(inRealCache(*url));
            }
        }
    }

    /// The batch folders whose copy-in is unfinished, by their real paths.
    QSet<QString> unfinishedBatches() const
    {
        QSet<QString> unfinished;
        for (const QString &batch : batchFolders()) {
            if (QFile::exists(batch + u'/' + IngestCache::incompleteCopyMarkerName))
                unfinished.insert(batch);
        }
        return unfinished;
    }

    /// The batch folders of the cache (year/month/day-id), by their real paths.
    QSet<QString> batchFolders() const
    {
        QSet<QString> batches;
        if (m_away)
            return batches;
        for (const QString &year : QDir(m_realCache).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QString yearPath = m_realCache + u'/' + year;
            for (const QString &month :
                 QDir(yearPath).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                const QString monthPath = yearPath + u'/' + month;
                for (const QString &day :
                     QDir(monthPath).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
                    batches.insert(monthPath + u'/' + day);
            }
        }
        return batches;
    }

    /// The card a record's photo came from: its source, or the card whose add made the batch
    /// its cached copy lies in.
    QString cardOf(const LocalLibraryItem &record) const
    {
        if (record.ingestSourceName && record.ingestSourceName->startsWith(u"card-"_s))
            return *record.ingestSourceName;
        if (!record.ingestCacheOriginalURL)
            return {};
        const QString real = inRealCache(*record.ingestCacheOriginalURL);
        for (auto it = m_batchCards.cbegin(); it != m_batchCards.cend(); ++it) {
            if (real.startsWith(it.key() + u'/'))
                return it.value();
        }
        return {};
    }

    /// After an add of `card` that nothing cut short, no record of its photos that the card
    /// still holds needs attention, but one a staged import names: nothing else would ever
    /// settle it.
    void checkSettled(const WalkCard &card)
    {
        const QString folder = card.folder + QStringLiteral("/DCIM/100PELLW/");
        const QSet<QUuid> staged = stagedItems();
        for (const LocalLibraryItem &record : records()) {
            // A copy changed by hand needs the photographer's attention, whatever the card holds.
            if (record.importStatus != LibraryItemImportStatus::NeedsAttention
                || staged.contains(record.id) || cardOf(record) != card.name
                || hashOfFile(folder + record.originalFilename) != record.contentHash
                || (record.ingestCacheOriginalURL
                    && m_handEdited.contains(inRealCache(*record.ingestCacheOriginalURL))))
                continue;
            // The card holds the photo still, with the sidecar it had when it was copied.
            const QString sidecar
                = folder + QFileInfo(record.originalFilename).completeBaseName() + u".xmp"_s;
            const QString onCard = QFile::exists(sidecar) ? hashOfFile(sidecar) : noSidecar;
            if (record.sourceMediaEvidence
                    ? record.sourceMediaEvidence->sidecarContentHash.value_or(noSidecar) != onCard
                    : record.ingestCacheSidecarContentHash
                          && *record.ingestCacheSidecarContentHash != onCard)
                continue;
            return fail(label(record) + u" still needs attention after an add of its card"_s);
        }
    }

    /// Start Import of ready records, chosen as a photographer selects them.
    void archive()
    {
        QList<LocalLibraryItem> ready;
        for (const LocalLibraryItem &record : records()) {
            if (record.importStatus == LibraryItemImportStatus::LocalCacheReady
                && record.ingestCacheOriginalURL)
                ready.append(record);
        }
        const bool all = chance(0.5);
        QSet<QUuid> chosen;
        for (const LocalLibraryItem &record : std::as_const(ready)) {
            if (all || chance(0.5))
                chosen.insert(record.id);
        }
        m_step += QStringLiteral("archive %1 of %2 ready").arg(chosen.size()).arg(ready.size());
        if (chosen.isEmpty())
            return;
        // At times the cleanup cannot remove the copies yet, which leaves their records
        // "Cache Cleanup Pending" across the add that follows.
        const bool cut = !m_injecting && !m_away && chance(0.2);
        if (cut) {
            m_step += u", the removals failing"_s;
            m_injecting = m_cutShort = true;
            m_files->failOperation(FileOperation::RemoveItem, EIO);
        }
        // Photos whose cached files no longer hold the bytes their records name (changed or
        // deleted by hand) are found by the import's check, which marks them as needing
        // attention, and nothing goes. The start's reconciliation comes first: it drops a photo
        // none of whose files are left, takes an edited sidecar for a photo of its own and points
        // a record at a twin's copy of its bytes; a RAW original changed or gone with no copy of
        // its bytes left in the cache is refused whatever it did.
        QList<LocalLibraryItem> changed, refused;
        for (const LocalLibraryItem &record : std::as_const(ready)) {
            if (chosen.contains(record.id) && !m_away && filesDifferFromRecord(record))
                changed.append(record);
        }
        const QSet<QString> held = changed.isEmpty() ? QSet<QString>() : cachedBytes();
        for (const LocalLibraryItem &record : std::as_const(changed)) {
            if (hashOfFile(*record.ingestCacheOriginalURL) != record.contentHash
                && !held.contains(record.contentHash))
                refused.append(record);
        }
        // At times its drive goes as the check first reads a chosen photo's files, and comes back a
        // few operations later: the check reads the folder it holds, never the path meanwhile.
        m_awayAndBackAtCheck = !m_away && !m_injecting && m_awayCountdown == 0
                               && m_backCountdown == 0 && m_drawnSpelling != Spelling::BindMount
                               && !m_drivesStay && chance(0.15);
        if (m_awayAndBackAtCheck)
            m_step += u" (the drive to go and come back as the photos are checked)"_s;
        const bool awayBefore = m_away;
        const WalkImportResult result = m_app->startImport(chosen);
        m_awayAndBackAtCheck = false;
        if (awayBefore && !result.error && !m_wentDuringStep)
            fail(u"an import told no failure while the cache's drive was away"_s);
        const QList<LocalLibraryItem> after = records();
        for (const LocalLibraryItem &record : std::as_const(refused)) {
            const bool kept = std::any_of(
                after.cbegin(), after.cend(), [&](const auto &now) { return now.id == record.id; });
            if (kept && !result.error && !m_wentDuringStep)
                fail(u"an import told no failure though the RAW original of "_s + label(record)
                     + u" changed"_s);
        }
        // A mark that a cut kept from the disk is made again by the next check.
        if (!changed.isEmpty() && result.filesChanged && !m_injecting)
            checkFoundChanged(changed);
        else
            went(result, u"the import"_s);
        qint64 archived = 0;
        for (const LocalLibraryItem &record : records())
            archived += chosen.contains(record.id) && isArchived(record.importStatus) ? 1 : 0;
        m_step += QStringLiteral(" (%1 archived)").arg(archived);
        if (!cut)
            return;
        m_files->clearFailures();
        m_injecting = false;
        if (m_failure.isEmpty()) {
            checkInvariants();
            addAgain();
        }
    }

    /// Whether the cached files of `record` no longer hold the bytes it names: its RAW original
    /// or its sidecar changed or deleted.
    static bool filesDifferFromRecord(const LocalLibraryItem &record)
    {
        if (!record.ingestCacheOriginalURL
            || hashOfFile(*record.ingestCacheOriginalURL) != record.contentHash)
            return true;
        if (!record.ingestCacheSidecarURL)
            return false;
        const QString sidecar = hashOfFile(*record.ingestCacheSidecarURL);
        return sidecar.isEmpty() || sidecar != record.ingestCacheSidecarContentHash;
    }

    /// The hashes of every file in the cache.
    QSet<QString> cachedBytes() const
    {
        QSet<QString> hashes;
        QDirIterator it(m_realCache, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            hashes.insert(hashOfFile(it.next()));
        return hashes;
    }

    /// After the import's check refused `changed` (and took nothing to the archive), those
    /// photos need attention and the others chosen with them are as they were.
    void checkFoundChanged(const QList<LocalLibraryItem> &changed)
    {
        QStringList names;
        QHash<QUuid, LocalLibraryItem> before;
        for (const LocalLibraryItem &record : changed) {
            names.append(label(record));
            before.insert(record.id, record);
        }
        m_step += u" → refused, changed: "_s + names.join(u", "_s);
        for (const LocalLibraryItem &record : records()) {
            const auto was = before.constFind(record.id);
            if (was != before.cend()
                && record.importStatus != LibraryItemImportStatus::NeedsAttention
                && record.ingestCacheOriginalURL == was->ingestCacheOriginalURL
                && record.ingestCacheSidecarURL == was->ingestCacheSidecarURL
                && record.ingestCacheSidecarContentHash == was->ingestCacheSidecarContentHash)
                return fail(label(record)
                            + u" does not need attention after the import's check "
                              u"found its cached files changed"_s);
        }
    }

    void removeFromCache()
    {
        QSet<QUuid> ids;
        QStringList names;
        const QList<LocalLibraryItem> all = records();
        for (const LocalLibraryItem &record : all) {
            // (not one whose files are still in the old cache: Check Old Cache brings them over
            // first)
            if (isOnlyCached(record.importStatus) && record.ingestCacheOriginalURL
                && !isInRetained(*record.ingestCacheOriginalURL) && chance(0.4)) {
                ids.insert(record.id);
                names.append(label(record));
            }
        }
        m_step += u"remove from the cache: "_s
                  + (names.isEmpty() ? u"nothing"_s : names.join(u", "_s));
        if (ids.isEmpty())
            return;
        // The user no longer asks for these photos: a twin's record may keep them.
        QSet<QString> removedBytes;
        for (const LocalLibraryItem &record : all) {
            if (ids.contains(record.id)) {
                dropExpectations(record.contentHash);
                removedBytes.insert(record.contentHash);
            }
        }
        m_removalAsked.unite(ids);
        const bool awayBefore = m_away;
        const WalkRemovalResult result = m_app->removeFromCache(ids);
        if (awayBefore && !result.error && !m_wentDuringStep)
            fail(u"a removal told no failure while the cache's drive was away"_s);
        // Refused before the question is asked: the photographer is not asked for nothing.
        if (awayBefore && result.asked && !m_wentDuringStep)
            fail(u"Remove from Cache asked its question while the cache's drive was away"_s);
        if (!went(result, u"the removal"_s)) {
            m_failedRemoval = ids;
            return;
        }
        if (m_injecting || m_away)
            return;
        // The twins of a removed photo keep their status and the checks of their cards.
        QHash<QUuid, LocalLibraryItem> after;
        for (const LocalLibraryItem &record : records())
            after.insert(record.id, record);
        for (const LocalLibraryItem &twin : all) {
            if (ids.contains(twin.id) || !removedBytes.contains(twin.contentHash))
                continue;
            const auto kept = after.constFind(twin.id);
            if (kept == after.cend())
                return fail(u"removing its twin dropped "_s + label(twin));
            if (kept->importStatus != twin.importStatus
                || kept->sourceMediaEvidence != twin.sourceMediaEvidence)
                return fail(u"removing its twin changed "_s + label(twin) + u" into "_s
                            + label(*kept));
        }
    }

    /// A photographer told that a removal failed asks for it again: a removal cut after some of
    /// a record's files went keeps the record, for the next call to finish.
    void removeAgain()
    {
        const QSet<QUuid> failed = std::exchange(m_failedRemoval, {});
        if (failed.isEmpty() || !m_failure.isEmpty())
            return;
        // Only the photos still in the cache can be selected again: a later removal, an import
        // or its clean-up may have taken the others meanwhile, and a new cache started since
        // leaves them in the old cache (Check Old Cache brings them over first, as at first).
        QSet<QUuid> ids;
        for (const LocalLibraryItem &record : records()) {
            if (failed.contains(record.id) && isOnlyCached(record.importStatus)
                && record.ingestCacheOriginalURL && !isInRetained(*record.ingestCacheOriginalURL))
                ids.insert(record.id);
        }
        if (ids.isEmpty())
            return;
        m_step += u", remove them again"_s;
        // Asked again, as at first: photos added again since are no longer asked for either.
        for (const LocalLibraryItem &record : records()) {
            if (ids.contains(record.id))
                dropExpectations(record.contentHash);
        }
        m_removalAsked.unite(ids);
        went(m_app->removeFromCache(ids), u"the removal asked again"_s);
    }

    /// A file of a record in the cache changed by hand: a sidecar appended to, replaced or
    /// deleted, a RAW original replaced or deleted. A photo whose cached copy is destroyed is
    /// no longer asked for from the cache (the archive or a twin may still hold it).
    void editByHand()
    {
        if (!m_away && chance(0.15))
            return removeIdentityByHand();
        QList<LocalLibraryItem> cached;
        for (const LocalLibraryItem &record : records()) {
            // (not one in the old cache while its drive is away: what is at its path then is
            // another folder's)
            if (isOnlyCached(record.importStatus) && record.ingestCacheOriginalURL
                && QFile::exists(*record.ingestCacheOriginalURL)
                && !(m_retainedLost && isInRetained(*record.ingestCacheOriginalURL)))
                cached.append(record);
        }
        if (cached.isEmpty() || m_away) {
            m_step += u"edit a file in the cache by hand: none there"_s;
            return;
        }
        const LocalLibraryItem record = pick(cached);
        const bool hasSidecar
            = record.ingestCacheSidecarURL && QFile::exists(*record.ingestCacheSidecarURL);
        const int what = below(hasSidecar ? 5 : 2);
        const QString path
            = what >= 2 ? *record.ingestCacheSidecarURL : *record.ingestCacheOriginalURL;
        m_handEdited.insert(inRealCache(path));
        switch (what) {
        case 0:
            m_step
                += u"replace the RAW original of "_s + label(record) + u" in the cache by hand"_s;
            writeFile(path, rawBytes());
            nameBytes(hashOfFile(path), u"a RAW written by hand"_s);
            dropExpectations(record.contentHash);
            return;
        case 1:
            m_step += u"delete the RAW original of "_s + label(record) + u" in the cache by hand"_s;
            QFile::remove(path);
            dropExpectations(record.contentHash);
            return;
        case 4:
            m_step += u"delete the sidecar of "_s + label(record) + u" in the cache by hand"_s;
            acceptSidecar(record, hashOfFile(path), noSidecar);
            QFile::remove(path);
            return;
        default:
            break;
        }
        const QString before = hashOfFile(path);
        if (what == 2) {
            m_step += u"edit the sidecar of "_s + label(record) + u" in the cache"_s;
            appendToFile(path,
                         QByteArray("<!-- edited ") + QByteArray::number(++m_sidecars) + " -->\n");
        } else {
            m_step += u"replace the sidecar of "_s + label(record) + u" in the cache by hand"_s;
            writeFile(path, sidecarBytes());
        }
        const QString after = hashOfFile(path);
        nameBytes(after, u"edit "_s + QString::number(m_sidecars));
        acceptSidecar(record, before, after);
    }

    /// The cache's id file deleted by hand while the folder still proves it is the cache
    /// (`provesCache`).
    void removeIdentityByHand()
    {
        const QString id = m_realCache + u'/' + IdentifiedFolder::identityFileName;
        if (!QFile::exists(id) || !provesCache()) {
            m_step += u"delete the cache's id file by hand: nothing would show it is the cache"_s;
            return;
        }
        // The refresh as the photographer comes back to the window meets the folder first, while
        // it still shows it is the cache.
        m_step += u"delete the cache's id file by hand"_s;
        QFile::remove(id);
        went(m_app->refresh(), u"the refresh as the window comes back"_s);
    }

    /// Whether the cache proves to be this library's without its id: a ready record names a file
    /// there, and every RAW original and sidecar the ready records name is there with its bytes.
    bool provesCache() const
    {
        bool named = false;
        for (const LocalLibraryItem &record : records()) {
            if (record.importStatus != LibraryItemImportStatus::LocalCacheReady
                || !record.ingestCacheOriginalURL)
                continue;
            named = true;
            const auto holds = [](const std::optional<QString> &path, const QString &hash) {
                return path && QFileInfo(*path).isFile()
                       && (hash.isEmpty() || hashOfFile(*path) == hash);
            };
            if (!holds(record.ingestCacheOriginalURL, record.contentHash)
                || (record.ingestCacheSidecarURL
                    && !holds(record.ingestCacheSidecarURL,
                              record.ingestCacheSidecarContentHash.value_or(QString()))))
                return false;
        }
        return named;
    }

    /// No hidden name of a removal and no temporary file of an id write is left in the cache
    /// after `step`, which finishes or undoes them.
    void checkNoLeftovers(const QString &step)
    {
        QDirIterator it(
            m_realCache, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString name = it.fileName();
            if (name.endsWith(u".pellwick-removing"_s)
                || IdentifiedFolder::isTemporaryIdentityName(name))
                return fail(shortPath(path) + u" is left in the cache after "_s + step);
        }
    }

    /// A file changed or deleted by hand in the old cache stays the photographer's doing once a
    /// record naming it follows it to the same path in the cache, as Delete Old Cache takes it
    /// along to what it brought over (or, gone at both places, to nothing): then what is there is
    /// the file changed by hand, or nothing when it was gone before the step.
    void followHandEdited()
    {
        QHash<QUuid, LocalLibraryItem> before;
        for (const LocalLibraryItem &record : std::as_const(m_recordsBeforeStep))
            before.insert(record.id, record);
        for (const LocalLibraryItem &record : records()) {
            const auto was = before.constFind(record.id);
            if (was == before.cend())
                continue;
            for (const auto &[from, to] :
                 {std::pair(was->ingestCacheOriginalURL, record.ingestCacheOriginalURL),
                  std::pair(was->ingestCacheSidecarURL, record.ingestCacheSidecarURL)}) {
                if (!from || !to || !m_handEdited.contains(inRealCache(*from)))
                    continue;
                const QString left = QDir::cleanPath(*from);
                const QString now = inRealCache(*to);
                const bool goneBefore
                    = !m_namedBefore.value(record.id.toString() + u' ' + *from, true);
                if (now.startsWith(m_realCache + u'/') && !left.startsWith(m_realCache + u'/')
                    && left.endsWith(now.mid(m_realCache.size()))
                    && (goneBefore || QFile::exists(now)))
                    m_handEdited.insert(now);
            }
        }
    }

    /// The photo of `record` kept with the sidecar `after` instead of `before` is kept too.
    void acceptSidecar(const LocalLibraryItem &record, const QString &before, const QString &after)
    {
        for (Expectation &expectation : m_expected) {
            if (expectation.raw == record.contentHash && expectation.sidecars.contains(before))
                expectation.sidecars.insert(after);
        }
    }

    /// A card whose files changed between adds: a sidecar edited there, a photo deleted, a RAW
    /// original replaced, or a twin with a sidecar of its own put beside the others.
    void changeCard() { changeCard(pick(m_cards)); }

    void changeCard(const WalkCard &card)
    {
        const QString folder = card.folder + QStringLiteral("/DCIM/100PELLW/");
        const QStringList raws = QDir(folder).entryList({QStringLiteral("*.DNG")}, QDir::Files);
        if (raws.isEmpty()) {
            m_step += u"change "_s + card.name + u": it is empty"_s;
            return;
        }
        const QString raw = pick(raws);
        const QString stem = folder + QFileInfo(raw).completeBaseName();
        const QString where = card.name + u'/' + raw;
        switch (below(4)) {
        case 0:
            if (QFile::exists(stem + u".xmp"_s)) {
                m_step += u"edit the sidecar of "_s + where + u" on its card"_s;
                appendToFile(stem + u".xmp"_s,
                             QByteArray("<!-- on the card ") + QByteArray::number(++m_sidecars)
                                 + " -->\n");
                nameBytes(hashOfFile(stem + u".xmp"_s),
                          u"card edit "_s + QString::number(m_sidecars));
                return;
            }
            [[fallthrough]];
        case 1:
            m_step += u"delete "_s + where + u" from its card"_s;
            QFile::remove(stem + u".DNG"_s);
            QFile::remove(stem + u".xmp"_s);
            return;
        case 2:
            m_step += u"replace the RAW original "_s + where + u" on its card"_s;
            writeFile(stem + u".DNG"_s, rawBytes());
            nameBytes(hashOfFile(stem + u".DNG"_s), where + u" (replaced)"_s);
            return;
        default: {
            const QString twin
                = folder + QStringLiteral("T_%1").arg(raws.size() + 101, 4, 10, QChar(u'0'));
            m_step += u"put a twin of "_s + where + u" with a sidecar of its own on its card as "_s
                      + lastPathComponent(twin) + u".DNG"_s;
            QFile::copy(stem + u".DNG"_s, twin + u".DNG"_s);
            writeFile(twin + u".xmp"_s, sidecarBytes());
            nameBytes(hashOfFile(twin + u".xmp"_s),
                      card.name + u'/' + lastPathComponent(twin) + u".xmp"_s);
            return;
        }
        }
    }

    void refresh()
    {
        m_step += u"refresh the cache"_s;
        went(m_app->refresh(), u"the refresh"_s);
    }

    void cleanUp()
    {
        m_step += u"clean up the archived copies"_s;
        if (went(m_app->cleanUp(), u"the cleanup"_s) && !m_injecting && !m_away
            && !m_wentDuringStep)
            checkNoLeftovers(u"the cleanup"_s);
    }

    void rebuild()
    {
        m_step += u"rebuild the library from the backend"_s;
        const Result<QList<RemoteLibraryItem>> items = m_client->libraryItems(m_token);
        if (!succeeded(items, u"the backend's list"_s)
            || !succeeded(m_library->rebuild(*items), u"the rebuild"_s))
            return;
        // The backend speaks for the records of its items (one it lists twice, or one a record
        // was a duplicate of, is made anew), whether the drive is there or not.
        if (m_away)
            m_recordsWhenAway.removeIf([](const LocalLibraryItem &record) {
                return record.backendLibraryItemID.has_value();
            });
    }

    /// Whether the old cache, if one is kept, is told from a folder of other files by its path
    /// alone (its id forgotten): it holds a file its move copied, or nothing else.
    bool oldCacheProvesItself() const
    {
        if (!m_retained)
            return true;
        bool others = false;
        QDirIterator files(*m_retained, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            const QString name = files.fileName();
            if (m_movedFiles.contains(QDir(*m_retained).relativeFilePath(path)))
                return true;
            others = others
                     || (name != IdentifiedFolder::identityFileName && !isRemovalLeftoverName(name)
                         && !IdentifiedFolder::isTemporaryIdentityName(name));
        }
        return !others;
    }

    /// A start with the cache named through the link or by its real path, at times with an Add
    /// before the start's reconciliation.
    void reopen()
    {
        m_spelling = pickSpelling();
        // At times the ids of the cache folders are not remembered, as an earlier version left.
        // (while the drive is there, and the folder proves it is the cache: a lost memory and a
        // lost drive, or a file the ready records name changed or deleted by hand, leave nothing
        // to tell the cache from another one put there, and the application refuses it; nor
        // while the old cache is the folder a new cache was started without, which only its id
        // tells from another folder put there, or holds files none of which its move copied)
        const bool forgets = chance(0.1) && !m_away && provesCache() && !m_retainedWithoutManifest
                             && oldCacheProvesItself();
        if (forgets) {
            m_passes.forgetIdentities();
            m_retainedIdForgotten = m_retained.has_value();
        }
        open();
        m_step += u"reopen with the cache named "_s + spelling()
                  + (forgets ? u", no id remembered"_s : QString());
        if (chance(0.5)) {
            if (chance(0.5)) {
                m_step += u", add new card "_s;
                add(makeCard(m_step));
            } else {
                const WalkCard card = pick(m_cards);
                m_step += u", add "_s + card.name + u" again"_s;
                add(card);
            }
            m_step += u" before the start's reconciliation"_s;
            // What the add removed, before a reconciliation can drop the records naming it.
            if (m_failure.isEmpty() && !m_away)
                checkNamedFiles();
        }
        if (m_failure.isEmpty())
            recoverAtStart();
    }

    /// An operation cut short by a failure at a random file operation, then a reopen and the
    /// start's recovery. Photos of an interrupted add that reached a record are expected from
    /// then on; those a removal was asked for are not.
    void interrupted()
    {
        m_injecting = m_cutShort = true;
        const int kind = below(8);
        const bool cut = chance(0.5);
        bool cutInCache = false;
        bool cutNearId = false;
        if (cut) {
            // Killed at a drawn change to the disk (a write, a rename, a removal, a flush), each
            // of the step's as likely as another to be the last to reach the disk: drawn over as
            // many as this kind of step made the last time, and a few more.
            const int seen = m_changesSeen.value(kind, 48);
            m_cutCountdown = 1 + below(seen + seen / 4 + 1);
            // A window too narrow for that draw, at times on purpose: a removal cut just after
            // one of its changes in the cache (a file unlinked, or renamed to its hidden name),
            // the deletion of the old cache just around the changes to its id.
            // The archive's and the cleanup's changes in the cache are those of their cleanup,
            // which hides each file under a removal's name before it unlinks it.
            if ((kind == 2 || kind == 3 || kind == 5 || kind == 7) && chance(0.5)) {
                cutInCache = kind != 7;
                cutNearId = kind == 7;
                m_cutNear = cutInCache ? m_realCache + u'/' : IdentifiedFolder::identityFileName;
                // A deletion changes one id, the old cache's: its removal is the change drawn.
                m_cutNearCountdown = cutInCache ? 1 + below(6) : 1;
                m_cutNearOffset = below(3);
                m_cutCountdown = 0;
                m_step += QStringLiteral("cut %1 changes after change #%2 to %3: ")
                              .arg(m_cutNearOffset)
                              .arg(m_cutNearCountdown)
                              .arg(cutInCache ? u"the cache"_s : u"an id"_s);
            } else {
                m_step += QStringLiteral("cut at change #%1: ").arg(m_cutCountdown);
            }
        } else if (kind == 2 && chance(0.3)) {
            // A failed upload: the archive refuses a staged package, which then needs attention.
            m_step += u"with the archive refusing an upload: "_s;
            m_backend.injectFault(QByteArrayLiteral("POST"),
                                  QByteArrayLiteral("/api/library/verified_backup_uploads"),
                                  TestBackend::Fault::reply(422, QByteArrayLiteral("{}")),
                                  1);
        } else {
            const FileOperation operation = pick(interruptible);
            const int occurrence = 1 + below(12);
            // A full disk at a write, or any failure of the drive.
            const int code = operation == FileOperation::Write && chance(0.5) ? ENOSPC : EIO;
            m_step += QStringLiteral("with %1 #%2 failing (%3): ")
                          .arg(operationName(operation))
                          .arg(occurrence)
                          .arg(code == ENOSPC ? u"disk full"_s : u"I/O error"_s);
            m_files->failOperation(operation, code, {}, occurrence);
        }
        std::optional<WalkCard> added;
        const int changesBefore = m_changes;
        switch (kind) {
        case 0:
            addNewCard();
            added = m_cards.last();
            break;
        case 6:
            moveCache();
            break;
        case 7:
            deleteOldCache();
            break;
        case 1:
            addAgain();
            added = m_lastAdded;
            break;
        case 2:
            archive();
            break;
        case 3:
            removeFromCache();
            break;
        case 4:
            refresh();
            break;
        case 5:
            cleanUp();
            break;
        default:
            rebuild();
            break;
        }
        // A step the cut missed made all its changes: as many as it may make.
        if (cut && m_cutCountdown > 0)
            m_changesSeen.insert(kind, m_changes - changesBefore);
        m_cutCountdown = m_cutNearCountdown = m_cutNearOffset = 0;
        m_cutNear.clear();
        m_files->clearFailures();
        m_backend.clearFaults();
        m_injecting = false;
        m_step += u"; reopen"_s;
        open();
        // Before the start's recovery: the hidden names of a removal, or of an archive's or a
        // cleanup's cleanup, reach a move or a deletion of the old cache, and an import's staged
        // packages a refresh.
        // (a move while the old cache is kept is refused: the old one is deleted then instead,
        // and at times the cache moved after it);
        // an import's staged packages a refresh, or a start that cannot read the Staging Area.
        if ((kind == 3 || kind == 5 || (kind == 2 && cutInCache)) && chance(0.5)
            && m_failure.isEmpty()) {
            m_step += u", "_s;
            const bool kept = m_retained.has_value();
            kept ? deleteOldCache() : moveCache();
            // The old cache deleted, a cut in the cache's own files reaches a move as well.
            if (kept && cutInCache && !m_retained && m_failure.isEmpty() && chance(0.5)) {
                m_step += u", "_s;
                moveCache();
            }
        } else if (kind == 7 && chance(0.5) && m_failure.isEmpty()) {
            // A deletion cut short, asked again: it ends what the cut left, around the id too. At
            // times the old cache's drive was unmounted by hand since: the empty folder left at
            // its path is not the one the deletion emptied.
            m_step += u", "_s;
            m_byHandBeforeAskedAgain = chance(cutNearId ? 0.5 : 0.3);
            m_oldCacheDeletionTold = false;
            deleteOldCache();
            m_byHandBeforeAskedAgain = false;
            // Asked again with its drive there, it settles what the cut left under hidden names.
            if (m_oldCacheDeletionTold && m_retained && m_failure.isEmpty()) {
                QDirIterator left(*m_retained,
                                  QDir::Files | QDir::Hidden | QDir::System,
                                  QDirIterator::Subdirectories);
                while (left.hasNext()) {
                    const QString path = left.next();
                    if (isRemovalLeftoverName(left.fileName()))
                        return fail(shortPath(path)
                                    + u" is left under a removal's hidden name in the old cache "
                                      u"after its deletion was asked again"_s);
                }
            }
        } else if (kind == 2 && chance(0.5) && m_failure.isEmpty()) {
            m_step += u", "_s;
            if (chance(0.5)) {
                refresh();
            } else {
                const FileOperation operation
                    = chance(0.5) ? FileOperation::FileExists : FileOperation::OpenForReading;
                const int occurrence = 1 + below(4);
                m_step += QStringLiteral("the start with %1 #%2 in the Staging Area failing")
                              .arg(operationName(operation))
                              .arg(occurrence);
                m_injecting = true;
                m_files->failOperation(operation, EIO, u"/StagingArea/"_s, occurrence);
                recoverAtStart();
                m_files->clearFailures();
                m_injecting = false;
                m_step += u"; reopen"_s;
                open();
            }
        }
        if (!m_failure.isEmpty())
            return;
        m_step += u"; recover"_s;
        recoverAtStart();
        removeAgain();
        checkNoRemovalLeftovers();
        if (kind == 6 && chance(0.5))
            moveAgainToMadeAnew();
        m_failedMoveTarget.clear();
        if (added) {
            // Only what the add itself copied: another record may hold the same bytes for now,
            // and a record of a twin whose sidecar the cut left uncopied holds a pair like that of
            // a twin without one.
            const QSet<QString> cached = cachedPairKeys(false, added->name, true);
            for (const auto &[name, pair] : cardPairs(*added)) {
                if (cached.contains(lastPathComponent(name) + u' ' + pair.key()))
                    expect(name, pair);
            }
            // Its card added again, at times changed first: the add takes up what the cut left.
            if (chance(0.5) && m_failure.isEmpty()) {
                checkInvariants();
                m_step += u"; "_s;
                if (chance(0.5)) {
                    changeCard(*added);
                    m_step += u", then "_s;
                }
                m_step += u"add "_s + added->name + u" again"_s;
                add(*added);
            }
        }
    }

    // Expectations and invariants.

    /// After the start's recovery, with the cache there: no file of it is left under a removal's
    /// hidden name, which nothing would show or remove again.
    void checkNoRemovalLeftovers()
    {
        if (m_away || !m_failure.isEmpty())
            return;
        QDirIterator files(
            m_realCache, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            if (isRemovalLeftoverName(files.fileName()))
                return fail(
                    shortPath(path)
                    + u" is left under a removal's hidden name after the start's recovery"_s);
        }
    }

    void expect(const QString &name, const Pair &pair)
    {
        Expectation &expectation = m_expected[pair.key()];
        if (expectation.raw.isEmpty())
            expectation = Expectation{name, pair.raw, {pair.sidecar}};
    }

    void dropExpectations(const QString &raw)
    {
        for (auto it = m_expected.begin(); it != m_expected.end();) {
            if (it->raw == raw)
                it = m_expected.erase(it);
            else
                ++it;
        }
    }

    /// The pairs the archive holds verified, by key.
    QSet<QString> archivedPairs() const
    {
        QSet<QString> pairs;
        for (const TestBackend::LibraryItem &item : m_backend.libraryItems(walkEmail)) {
            if (item.importStatus == QLatin1String("verified_backup"))
                pairs.insert(
                    Pair{item.contentHash, item.sidecarContentHash.value_or(noSidecar)}.key());
        }
        return pairs;
    }

    /// The pairs of bytes the records' cached files hold, by key; with `waiting`, only those of
    /// records that have not reached the archive; with `card`, only those of its photos; with
    /// `byFileName`, each key after the name of the file the record was copied from.
    QSet<QString>
    cachedPairKeys(bool waiting = false, const QString &card = {}, bool byFileName = false) const
    {
        QSet<QString> pairs;
        for (const LocalLibraryItem &record : records()) {
            if ((waiting && !isOnlyCached(record.importStatus)) || !record.ingestCacheOriginalURL
                || !QFile::exists(onDisk(*record.ingestCacheOriginalURL))
                || (!card.isEmpty() && cardOf(record) != card))
                continue;
            // A sidecar deleted by hand leaves the RAW original without one.
            QString sidecar = noSidecar;
            if (record.ingestCacheSidecarURL
                && QFile::exists(onDisk(*record.ingestCacheSidecarURL)))
                sidecar = hashOfFile(onDisk(*record.ingestCacheSidecarURL));
            const QString key
                = Pair{hashOfFile(onDisk(*record.ingestCacheOriginalURL)), sidecar}.key();
            pairs.insert(byFileName ? record.originalFilename + u' ' + key : key);
        }
        return pairs;
    }

    /// The records naming the file at `path` (in any spelling), or "named by no record".
    QString namers(const QString &path) const
    {
        QStringList names;
        const QString key = fileKey(path);
        for (const LocalLibraryItem &record : records()) {
            for (const std::optional<QString> &url :
                 {record.ingestCacheOriginalURL, record.ingestCacheSidecarURL}) {
                if (url && !key.isEmpty() && fileKey(*url) == key)
                    names.append(label(record));
            }
        }
        return names.isEmpty() ? u"named by no record"_s : u"named by "_s + names.join(u", "_s);
    }

    /// Each file a record names, by "<record id> <path>", and whether it exists.
    QHash<QString, bool> namedFiles() const
    {
        QHash<QString, bool> named;
        for (const LocalLibraryItem &record : records()) {
            for (const std::optional<QString> &url :
                 {record.ingestCacheOriginalURL, record.ingestCacheSidecarURL}) {
                if (url)
                    named.insert(record.id.toString() + u' ' + *url, QFile::exists(onDisk(*url)));
            }
        }
        return named;
    }

    /// Names bytes after the first file that held them, for the state's description.
    void nameBytes(const QString &hash, const QString &name)
    {
        if (!m_bytesNames.contains(hash))
            m_bytesNames.insert(hash, name);
    }

    QString bytesName(const std::optional<QString> &hash) const
    {
        if (!hash)
            return u"-"_s;
        return m_bytesNames.value(*hash, hash->left(8));
    }

    /// `path` spelled from the cache's real path, whatever spelling of the cache it starts with
    /// (the file need not exist).
    QString inRealCache(const QString &path) const
    {
        const QString clean = QDir::cleanPath(path);
        for (const QString &root : {m_linkCache, mountPath()}) {
            if (clean.startsWith(root + u'/'))
                return m_realCache + clean.mid(root.size());
        }
        return clean;
    }

    /// A path inside the walk's folder without the folder.
    QString shortPath(const std::optional<QString> &path) const
    {
        if (!path)
            return u"-"_s;
        const QString prefix = m_dir.path() + u'/';
        return path->startsWith(prefix) ? path->mid(prefix.size()) : *path;
    }

    /// `path` spelled from the cache's real path, without the walk's folder: the same where a bind
    /// mount of the cache was made and where the real path stood for one.
    QString statePath(const std::optional<QString> &path) const
    {
        return shortPath(path ? std::optional(inRealCache(*path)) : std::nullopt);
    }

    /// The records (id, status, file names, bytes, source), the cache's files with the records
    /// naming them, and the archive's items: what a person reads a failure by, and what two walks
    /// of one seed must both end with.
    QString describeState() const
    {
        QStringList lines{u"records:"_s};
        for (const LocalLibraryItem &record : records()) {
            lines.append(
                QStringLiteral("  %1 %2 %3 (bytes %4, sidecar %5) cached as %6 + %7 from %8/%9")
                    .arg(uuidText(record.id).left(8),
                         label(record),
                         record.canonicalFilename,
                         bytesName(record.contentHash),
                         bytesName(record.ingestCacheSidecarContentHash),
                         statePath(record.ingestCacheOriginalURL),
                         statePath(record.ingestCacheSidecarURL),
                         record.ingestSourceName.value_or(u"-"_s),
                         record.sourceRelativePath.value_or(u"-"_s)));
        }
        lines.append(u"cache files:"_s);
        QStringList files;
        QDirIterator it(
            m_realCache, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(it.next());
        files.sort();
        // A marker names the card by the folder it was in, which each run makes anew; the
        // temporary file of a write cut short has a random name.
        for (const QString &file : std::as_const(files))
            lines.append(u"  "_s + withoutRandomNames(file) + u" ("_s
                         + (file.endsWith(IngestCache::incompleteCopyMarkerName)
                                ? u"the card's identity"_s
                                : bytesName(hashOfFile(file)))
                         + u"), "_s + namers(file));
        lines.append(u"archive:"_s);
        for (const TestBackend::LibraryItem &item : m_backend.libraryItems(walkEmail))
            lines.append(QStringLiteral("  %1 %2 (bytes %3) + %4 (bytes %5) from %6")
                             .arg(item.importStatus,
                                  item.originalFilename,
                                  bytesName(item.contentHash),
                                  item.sidecarFilename.value_or(u"-"_s),
                                  bytesName(item.sidecarContentHash),
                                  item.importSourceName.value_or(u"-"_s)));
        return lines.join(u'\n');
    }

    void fail(const QString &what)
    {
        if (m_failure.isEmpty())
            m_failure = what;
    }

    /// Whether the cached copy `record` names is of its own card file, or of a twin that nobody
    /// could tell apart: the bytes its card file's RAW original and sidecar (or none) had. A
    /// record found in a batch cut short knows its photo only by its name; one found in the
    /// cache otherwise, by its bytes; one that needs attention may have let go of a sidecar.
    /// One found ready, that a new cache made wait, looks like one found in a batch cut short
    /// (nothing of the archive is known of it) and keeps the twin's copy it held when ready.
    bool holdsOwnPhoto(const LocalLibraryItem &record) const
    {
        const QString &original = *record.ingestCacheOriginalURL;
        // One that needs attention for a sidecar changed by hand has let go of it.
        const QString besideIt = QFileInfo(original).path() + u'/'
                                 + QFileInfo(original).completeBaseName() + u".xmp"_s;
        if (lastPathComponent(original) == record.originalFilename
            || m_handEdited.contains(inRealCache(original))
            || (record.ingestCacheSidecarURL
                && m_handEdited.contains(inRealCache(*record.ingestCacheSidecarURL)))
            || (record.importStatus == LibraryItemImportStatus::NeedsAttention
                && m_handEdited.contains(inRealCache(besideIt))))
            return true;
        if (record.awaitsVerifiedIngestCacheCopy()
            && m_namedAsMadeWait.value(record.id) != lastPathComponent(original))
            return false;
        if (!record.sourceMediaEvidence
            || record.importStatus == LibraryItemImportStatus::NeedsAttention)
            return true;
        const SourceMediaEvidence &evidence = *record.sourceMediaEvidence;
        const std::optional<QString> &sidecar = record.ingestCacheSidecarURL;
        const Pair cached{hashOfFile(original),
                          sidecar && QFile::exists(*sidecar) ? hashOfFile(*sidecar) : noSidecar};
        return cached.key()
               == Pair{evidence.rawContentHash, evidence.sidecarContentHash.value_or(noSidecar)}
                      .key();
    }

    /// Each record once in the library; the names of its cached files and of its source those of
    /// its own card file (a twin's copy never renames it); a RAW original it names holding its
    /// bytes, and the sidecar of a ready record the bytes it knows (unless changed by hand).
    void checkRecords()
    {
        QSet<QUuid> seen;
        for (const LocalLibraryItem &record : records()) {
            if (seen.contains(record.id))
                return fail(label(record) + u" is in the library twice"_s);
            seen.insert(record.id);
            if (record.sourceRelativePath
                && lastPathComponent(*record.sourceRelativePath) != record.originalFilename)
                return fail(label(record) + u" has the source "_s + *record.sourceRelativePath);
            if (record.sourceMediaEvidence
                && lastPathComponent(record.sourceMediaEvidence->rawRelativePath)
                       != record.originalFilename)
                return fail(label(record) + u" has the card file "_s
                            + record.sourceMediaEvidence->rawRelativePath);
            if (!record.ingestCacheOriginalURL)
                continue;
            const QString original = *record.ingestCacheOriginalURL;
            if (isOnlyCached(record.importStatus)
                && (!holdsOwnPhoto(record)
                    || (record.ingestCacheSidecarURL
                        && QFileInfo(*record.ingestCacheSidecarURL).completeBaseName()
                               != QFileInfo(original).completeBaseName())))
                return fail(label(record) + u" names the cached copy "_s + shortPath(original)
                            + u" + "_s + shortPath(record.ingestCacheSidecarURL));
            if (record.importStatus == LibraryItemImportStatus::NeedsAttention
                || m_handEdited.contains(inRealCache(original)) || !QFile::exists(original))
                continue;
            if (hashOfFile(original) != record.contentHash)
                return fail(label(record) + u" names "_s + shortPath(original)
                            + u", which holds other bytes"_s);
            const std::optional<QString> &sidecar = record.ingestCacheSidecarURL;
            if (record.importStatus == LibraryItemImportStatus::LocalCacheReady && sidecar
                && !m_handEdited.contains(inRealCache(*sidecar)) && QFile::exists(*sidecar)
                && hashOfFile(*sidecar) != record.ingestCacheSidecarContentHash)
                return fail(label(record) + u" names "_s + shortPath(sidecar)
                            + u", which holds other bytes"_s);
        }
    }

    /// The files in batches whose copy-in is unfinished that no record names, by real path: only
    /// the add that finishes a batch may touch them.
    QSet<QString> unnamedUnfinishedCopies() const
    {
        QSet<QString> files;
        if (m_away)
            return files;
        QSet<QString> named;
        for (const LocalLibraryItem &record : records()) {
            for (const std::optional<QString> &url :
                 {record.ingestCacheOriginalURL, record.ingestCacheSidecarURL}) {
                if (url)
                    named.insert(fileKey(*url));
            }
        }
        for (const QString &batch : batchFolders()) {
            if (!QFile::exists(batch + u'/' + IngestCache::incompleteCopyMarkerName))
                continue;
            QDirIterator it(batch, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString file = it.next();
                if (!named.contains(fileKey(file)))
                    files.insert(file);
            }
        }
        return files;
    }

    /// No copy that no record named went from a batch whose copy-in is unfinished and that the add
    /// did not finish: only the add that finishes a batch may touch its copies.
    void checkUnfinishedCopies(const QSet<QString> &before)
    {
        for (const QString &file : before) {
            if (!QFile::exists(file))
                return fail(u"the add removed "_s + shortPath(file)
                            + u", a copy of a batch whose copy-in is unfinished"_s);
        }
    }

    /// Every file a record names exists, and none that existed before the step went while named.
    void checkNamedFiles()
    {
        if (const Result<QList<LocalLibraryItem>> read = m_library->readItems(); !read)
            return fail(u"the library cannot be read: "_s + describe(read.error()));
        for (const LocalLibraryItem &record : records()) {
            for (const std::optional<QString> &url :
                 {record.ingestCacheOriginalURL, record.ingestCacheSidecarURL}) {
                if (!url || QFile::exists(onDisk(*url)) || m_handEdited.contains(inRealCache(*url)))
                    continue;
                if (m_namedBefore.value(record.id.toString() + u' ' + *url))
                    return fail(u"removed "_s + shortPath(url) + u", which "_s + label(record)
                                + u" names"_s);
                return fail(label(record) + u" names the missing file "_s + shortPath(url));
            }
        }
    }

    /// The records the Staging Area's packages name: an import has had its word on them.
    QSet<QUuid> stagedItems() const
    {
        return StagingArea(m_dir.filePath(QStringLiteral("StagingArea")),
                           std::make_shared<LocalFileManager>(),
                           m_hasher)
            .namedLibraryItemIDs()
            .value_or(QSet<QUuid>());
    }

    /// Each record's change of status in the step had its cause. One that needed attention is
    /// ready again only when every file it names holds the bytes it names and no staged import
    /// names it; one needs attention only when its files no longer hold what it names (changed
    /// or gone by hand), or lie in a batch whose copy-in was cut short, or the step was cut
    /// short, or a new cache started while the drive was away made it wait for the folder left;
    /// one archived stays archived.
    void checkStatusChanges()
    {
        QHash<QUuid, LocalLibraryItem> before;
        for (const LocalLibraryItem &record : std::as_const(m_recordsBeforeStep))
            before.insert(record.id, record);
        std::optional<QSet<QUuid>> staged;
        for (const LocalLibraryItem &record : records()) {
            const auto was = before.constFind(record.id);
            if (was == before.cend() || was->importStatus == record.importStatus)
                continue;
            if (isArchived(was->importStatus) && !isArchived(record.importStatus))
                return fail(label(*was) + u" went back to "_s + label(record));
            if (was->importStatus == LibraryItemImportStatus::NeedsAttention
                && record.importStatus == LibraryItemImportStatus::LocalCacheReady) {
                if (filesDifferFromRecord(record))
                    return fail(label(record)
                                + u" is ready again, but its cached files do not hold its bytes"_s);
                if (!staged)
                    staged = stagedItems();
                if (staged->contains(record.id))
                    return fail(label(record) + u" is ready again, but a staged import names it"_s);
            }
            const auto changedByHand = [this](const std::optional<QString> &url) {
                return url && m_handEdited.contains(inRealCache(*url));
            };
            // A record that needs attention for a sidecar changed by hand may let go of it.
            const QString besideIt
                = record.ingestCacheOriginalURL
                      ? QFileInfo(*record.ingestCacheOriginalURL).path() + u'/'
                            + QFileInfo(*record.ingestCacheOriginalURL).completeBaseName()
                            + u".xmp"_s
                      : QString();
            // A photo left waiting in the old cache as a new one started needs attention, whatever
            // stands at the old cache's path (an older copy of it may hold its bytes).
            const bool cause
                = m_cutShort || (m_newCacheStarted && m_inLostOldCache.contains(record.id))
                  || filesDifferFromRecord(record) || filesDifferFromRecord(*was)
                  || changedByHand(was->ingestCacheOriginalURL)
                  || changedByHand(was->ingestCacheSidecarURL)
                  || changedByHand(record.ingestCacheSidecarURL) || changedByHand(besideIt)
                  || QFile::exists(QFileInfo(*record.ingestCacheOriginalURL).path() + u'/'
                                   + IngestCache::incompleteCopyMarkerName);
            if (record.importStatus == LibraryItemImportStatus::NeedsAttention && !cause)
                return fail(label(*was)
                            + u" needs attention, though its cached files hold its "
                              u"bytes and nothing cut the step short"_s);
        }
    }

    /// While the drive is away: nothing written to the bare mount point and no record changed.
    /// Otherwise: the named files' check, each record once, with its own card file's names and
    /// the bytes it names, and every photo added is in the cache under a record or verified in
    /// the archive.
    void checkInvariants()
    {
        checkBareMountPoint();
        if (m_away && std::exchange(m_awaySnapshotAfterStep, false)) {
            // Work that held the folder as its drive was unmounted goes on through it; a drive
            // pulled out leaves nothing of it to go on with.
            if (m_yankedDuringStep)
                checkRecordsWhileAway();
            m_recordsWhenAway = records();
        }
        checkLostOldCache();
        if (m_away || !m_failure.isEmpty())
            return checkRecordsWhileAway();
        checkNamedFiles();
        checkRecords();
        checkStatusChanges();
        if (!m_failure.isEmpty())
            return;
        const QSet<QString> cached = cachedPairKeys();
        const QSet<QString> archived = archivedPairs();
        for (const Expectation &expectation : std::as_const(m_expected)) {
            const bool kept
                = std::any_of(expectation.sidecars.cbegin(),
                              expectation.sidecars.cend(),
                              [&](const QString &sidecar) {
                                  const QString key = Pair{expectation.raw, sidecar}.key();
                                  return cached.contains(key) || archived.contains(key);
                              });
            if (!kept)
                return fail(
                    u"the photo "_s + expectation.label
                    + u" is neither in the cache under a record nor verified in the archive"_s);
        }
    }

    /// What an add kept: no pair the archive held before it (and no waiting record held in the
    /// cache) is in its batches under a record
    /// that has not reached the archive, nor more of them than its cleanup left pending; and each
    /// photo it tells as added is a copy its batches keep, as may be those it tells as already
    /// held (a copy with the same bytes and sidecar gave way to it, in the cache before or in the
    /// same add).
    void checkAdd(const QStringList &batches,
                  const QSet<QString> &archivedBefore,
                  qint64 added,
                  qint64 alreadyHeld,
                  qint64 pending)
    {
        const auto inBatches = [&batches](const QString &path) {
            const QString real = realPath(path);
            return !real.isEmpty()
                   && std::any_of(batches.cbegin(), batches.cend(), [&](const QString &batch) {
                          return !batch.isEmpty() && real.startsWith(batch + u'/');
                      });
        };
        for (const LocalLibraryItem &record : records()) {
            if (!isOnlyCached(record.importStatus) || !record.ingestCacheOriginalURL
                || !inBatches(*record.ingestCacheOriginalURL))
                continue;
            const Pair pair{hashOfFile(*record.ingestCacheOriginalURL),
                            record.ingestCacheSidecarURL ? hashOfFile(*record.ingestCacheSidecarURL)
                                                         : noSidecar};
            if (archivedBefore.contains(pair.key()))
                return fail(u"the add copied "_s + label(record)
                            + u" into the cache again, though the archive holds its bytes"_s);
        }
        qint64 kept = 0;
        qint64 keptArchived = 0;
        for (const QString &batch : batches) {
            if (batch.isEmpty() || !QFileInfo(batch).isDir())
                continue;
            const Result<ImportReview> review = ImportReviewBuilder(m_files).buildReview(
                {ImportScanVolume{QStringLiteral("batch"), batch, std::nullopt}});
            if (!review)
                return fail(u"the batch "_s + shortPath(batch) + u" cannot be read: "_s
                            + describe(review.error()));
            for (const ImportReviewItem &item : review->items) {
                if (!item.status.isSupported())
                    continue;
                const Pair pair{hashOfFile(item.url),
                                item.sidecar ? hashOfFile(item.sidecar->url) : noSidecar};
                if (!archivedBefore.contains(pair.key()))
                    ++kept;
                else if (++keptArchived > pending)
                    return fail(u"the add kept a copy of "_s + item.filename
                                + u", whose bytes the archive holds ("_s + namers(item.url) + u')');
            }
        }
        if (added < 0 || kept < added || kept > added + alreadyHeld)
            fail(
                QStringLiteral("the add told %1 added and %2 already held, but its batches keep %3 "
                               "photos the archive lacks")
                    .arg(added)
                    .arg(alreadyHeld)
                    .arg(kept));
    }

    const LibraryWalkPasses &m_passes;
    /// The application as the window drives it, from this start to the next.
    std::unique_ptr<WalkApplication> m_app;
    UserLibrary m_userLibrary;
    QTemporaryDir m_dir;
    std::mt19937 m_random;
    /// Record ids, batch names and transfer ids: apart from the steps' stream, so that a change
    /// in how many are drawn leaves the steps as they were.
    std::mt19937 m_idRandom;
    TestBackend m_backend;
    std::shared_ptr<const Executor> m_sharedExecutor;
    QString m_token;
    std::shared_ptr<LibrarySessionClient> m_client;
    std::shared_ptr<FaultInjectingFileManager> m_files
        = std::make_shared<FaultInjectingFileManager>();
    std::shared_ptr<const ContentHashing> m_hasher = std::make_shared<OneAtATimeHasher>(m_files);
    QString m_realCache;
    /// The old cache a move kept, with the hashes of its files when it was moved, and how many
    /// moves there were.
    std::optional<QString> m_retained;
    int m_moves = 0;
    QString m_linkCache;
    QString m_driveAway;
    /// PELLWICK_RANDOM_WALK_DRIVE_STAYS=1: the drive never goes, to look at other faults apart
    /// from those of a drive that goes.
    const bool m_drivesStay = qEnvironmentVariableIntValue("PELLWICK_RANDOM_WALK_DRIVE_STAYS") == 1;
    /// Drives leave as a lazy unmount or pulled out; PELLWICK_RANDOM_WALK_PULL_OUT=0: only as a
    /// lazy unmount, to look at the faults of a drive pulled out apart.
    const bool m_pullsOut = qEnvironmentVariable("PELLWICK_RANDOM_WALK_PULL_OUT") != u"0";
    std::unique_ptr<ScopedBindMount> m_bindMount;
    bool m_boundWhenAway = false;
    /// The old cache's bind mount, kept with it until it is deleted.
    std::unique_ptr<ScopedBindMount> m_retainedMount;
    QString m_retainedMountPath;
    Spelling m_spelling = Spelling::RealPath;
    /// The spelling drawn, before a system without bind mounts made the link stand for one.
    Spelling m_drawnSpelling = Spelling::RealPath;
    /// Whether the cache's drive is away, the records as they stood when it went, and the writes
    /// of an add left before it goes (none: it stays).
    bool m_away = false;
    /// Whether what was left at the cache's path while its drive is away is another drive
    /// mounted there (the mount tables name it).
    bool m_otherDriveMounted = false;
    /// How taking on the walk's cache folder went.
    Result<void> m_begun;
    QList<LocalLibraryItem> m_recordsWhenAway;
    int m_awayCountdown = 0;
    bool m_awayAtAnyOperation = false;
    /// The drive is to be pulled out as an add reads its batches back, once its copy has ended
    /// (its copy-in marker removed), its folders then reading as empty.
    bool m_pullOutAtReadBack = false;
    /// The drive is to go as an import's check first reads a photo, and to come back.
    bool m_awayAndBackAtCheck = false;
    /// Whether it was, during the add.
    bool m_pulledOutAtReadBack = false;
    bool m_copyEnded = false;
    bool m_pulledOutListsEmpty = false;
    /// The file operations left before the drive comes back, or the process is cut.
    int m_backCountdown = 0;
    int m_cutCountdown = 0;
    bool m_cameBackDuringStep = false;
    bool m_awaySnapshotAfterStep = false;
    /// Whether the drive to go next is pulled out rather than unmounted, whether the old
    /// cache's is, and how many were pulled out; the file operations left before the old cache's
    /// drive goes.
    bool m_pulledOut = false;
    bool m_oldPulledOut = false;
    int m_yanks = 0;
    int m_oldCountdown = 0;
    /// Whether a drive was pulled out during the step, and the paths that fail as a drive pulled
    /// out until the step ends.
    bool m_yankedDuringStep = false;
    QStringList m_lostUntilStepEnds;
    /// The records as the step began.
    QList<LocalLibraryItem> m_recordsBeforeStep;
    /// Whether the old cache's drive is away (mounted by hand where no table names its place);
    /// the target of the move under way, the writes left before its drive goes, and its folder
    /// while it is away.
    bool m_oldDriveAway = false;
    bool m_oldDriveByHand = false;
    /// The deletion of the old cache asked again after one cut short finds its drive unmounted by
    /// hand.
    bool m_byHandBeforeAskedAgain = false;
    /// Whether the old cache's drive is away since a new cache was started while it was, and
    /// (below) what stands at its path meanwhile.
    bool m_retainedLost = false;
    /// The records naming the old cache's files as its drive went, each with its photo's pair.
    QHash<QUuid, QString> m_inLostOldCache;
    /// Those of them the new cache made wait: they were ready as it started.
    QSet<QUuid> m_madeWait;
    /// Every record a new cache made wait, with the name of the RAW original it named then.
    QHash<QUuid, QString> m_namedAsMadeWait;
    /// Whether the last Delete Old Cache told no failure, its drives staying where they were.
    bool m_oldCacheDeletionTold = false;
    QMap<QString, QString> m_leftAtOldPath;
    /// Whether a deletion of the old cache told a conflict between the caches since its move.
    bool m_conflictTold = false;
    /// Whether the old cache's id was forgotten (a start with no id remembered) since its move.
    bool m_retainedIdForgotten = false;
    /// The files the last move copied, by their paths relative to the cache, its id left out.
    QStringList m_movedFiles;
    /// Whether the old cache is the folder left when a new cache was started: no move's manifest
    /// names its files, so that its id alone tells it from another folder put at its path.
    bool m_retainedWithoutManifest = false;
    QString m_moveTarget;
    /// The target of the last move that failed.
    QString m_failedMoveTarget;
    int m_targetCountdown = 0;
    QString m_targetAway;
    /// What was left at the cache's path as its drive went (`contentsAt`): empty for the bare
    /// mount point.
    QMap<QString, QString> m_leftAtPath;
    /// The card whose add made each batch folder, by real path.
    QHash<QString, QString> m_batchCards;
    /// The records a removal was asked for, and the files changed by hand (real paths).
    QSet<QUuid> m_removalAsked;
    QSet<QString> m_handEdited;
    std::optional<LocalLibraryCache> m_library;
    QList<WalkCard> m_cards;
    QHash<QString, Expectation> m_expected;
    /// The first file that held each hash's bytes (`nameBytes`).
    QHash<QString, QString> m_bytesNames;
    int m_photos = 0;
    int m_sidecars = 0;
    bool m_injecting = false;
    /// Whether a failure was injected or the process cut during the step.
    bool m_cutShort = false;
    /// Whether the drive left or came back during the step.
    bool m_wentDuringStep = false;
    /// Whether the photographer started a new cache during the step, leaving the photos that
    /// waited in the folder away (`m_inLostOldCache`) in need of attention.
    bool m_newCacheStarted = false;
    QSet<QUuid> m_failedRemoval;
    /// The card last added; the changes to the disk made so far, and the most that each kind of
    /// interrupted step was seen to make.
    std::optional<WalkCard> m_lastAdded;
    int m_changes = 0;
    /// A cut drawn near the changes to files whose path holds `m_cutNear`: the changes to them
    /// left before the count starts, and the changes after that one before the cut.
    QString m_cutNear;
    int m_cutNearCountdown = 0;
    int m_cutNearOffset = 0;
    QHash<int, int> m_changesSeen;
    QString m_step;
    QString m_failure;
    /// Each file the records named before the step (`namedFiles`).
    QHash<QString, bool> m_namedBefore;
};

int environmentNumber(const char *name, int otherwise)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : otherwise;
}

} // namespace

} // namespace RandomWalk

QString LibraryWalkOutcome::report() const
{
    return QStringLiteral("seed %1 (PELLWICK_RANDOM_WALK_SEED=%1): %2\n  %3\n%4")
        .arg(seed)
        .arg(failure, steps.join(QStringLiteral("\n  ")), state);
}

LibraryWalkOutcome runLibraryRandomWalk(quint32 seed, const LibraryWalkPasses &passes, int steps)
{
    RandomWalk::Walk walk(seed, passes);
    return walk.run(seed, steps);
}

QList<quint32> randomWalkSeeds(const QList<quint32> &defaultSeeds)
{
    if (const int one = RandomWalk::environmentNumber("PELLWICK_RANDOM_WALK_SEED", 0); one > 0)
        return {quint32(one)};
    // "n" for 1 ... n, or "a-b" for a ... b (a share of a long run).
    const QString range = qEnvironmentVariable("PELLWICK_RANDOM_WALK_SEEDS");
    bool firstOk = false;
    bool lastOk = false;
    const int first = range.contains(u'-') ? range.section(u'-', 0, 0).toInt(&firstOk) : 1;
    const int last = range.section(u'-', -1).toInt(&lastOk);
    if (!lastOk || (range.contains(u'-') && !firstOk) || first < 1 || last < first)
        return defaultSeeds;
    QList<quint32> seeds;
    for (int seed = first; seed <= last; ++seed)
        seeds.append(quint32(seed));
    return seeds;
}

int randomWalkSteps(int defaultSteps)
{
    return RandomWalk::environmentNumber("PELLWICK_RANDOM_WALK_STEPS", defaultSteps);
}

} // namespace Pellwick::Test

#include "IngestCacheFolders.h"

#include <PellwickCore/Ingest/IngestCacheError.h>
#include <PellwickCore/Ingest/IngestCacheMigrator.h>
#include <PellwickCore/Library/LocalLibraryCache.h>
#include <PellwickCore/Support/FileIdentity.h>
#include <PellwickCore/Support/FileManager.h>

#include <QDir>

#include <algorithm>

namespace Pellwick {

namespace {

using Reason = IngestCacheFolderAbsence::Reason;

Result<void> unavailable()
{
    return failure(IngestCacheError{IngestCacheError::FolderUnavailable{}});
}

/// The names an earlier move into a target may have left there: its marker, the marker's and the
/// id's temporary files, and the id itself.
bool isLeftByAMove(const QString &name)
{
    return name == IngestCacheMigrator::markerName()
           || name == IngestCacheMigrator::markerTemporaryName()
           || name == IdentifiedFolder::identityFileName
           || IdentifiedFolder::isTemporaryIdentityName(name);
}

/// Whether `root` is the folder remembered at `remembered`: the same path, or the same folder named
/// another way (through a link or a bind mount), or, while away, by the same path with its links
/// resolved.
bool isRememberedPlace(const FileManager &fileManager,
                       const QString &root,
                       const std::optional<RememberedIngestCacheFolder> &remembered)
{
    if (!remembered)
        return false;
    const QString path = QDir::cleanPath(remembered->path);
    return path == root || sameOrInsideDepth(fileManager, root, path) == 0;
}

/// Whether a folder holding `names` at its top is laid out as a camera's card: a "DCIM" folder
/// there. The cache holds its copies in batch folders of their own names.
bool holdsCardLayout(const QStringList &names)
{
    return names.contains(QStringLiteral("DCIM"), Qt::CaseInsensitive);
}

} // namespace

IngestCacheFolders::IngestCacheFolders(std::shared_ptr<const FileManager> fileManager,
                                       std::shared_ptr<const IngestCacheFolderMemory> memory,
                                       FolderHold hold,
                                       MountTablePaths mountTables,
                                       std::shared_ptr<const ContentHashing> contentHasher)
    : m_fileManager(std::move(fileManager))
    , m_memory(std::move(memory))
    , m_hold(std::move(hold))
    , m_mountTables(std::move(mountTables))
    , m_contentHasher(contentHasher ? std::move(contentHasher)
                                    : std::make_shared<const SHA256ContentHasher>())
{}

bool IngestCacheFolders::isBareMountPoint(const QString &path) const
{
    return Pellwick::isBareMountPoint(*m_fileManager, path, m_mountTables);
}

Result<IngestCacheFolderLookup> IngestCacheFolders::held(IdentifiedFolder folder) const
{
    if (m_hold)
        PELLWICK_TRY(m_hold(folder.path()));
    return IngestCacheFolderLookup(std::move(folder));
}

Result<IngestCacheFolderLookup> IngestCacheFolders::absenceAt(const QString &root,
                                                              Reason otherwise) const
{
    if (!m_fileManager->fileExists(root))
        return IngestCacheFolderLookup(IngestCacheFolderAbsence{Reason::Missing, root, {}});
    if (isBareMountPoint(root))
        return IngestCacheFolderLookup(IngestCacheFolderAbsence{Reason::BareMountPoint, root, {}});
    return IngestCacheFolderLookup(IngestCacheFolderAbsence{otherwise, root, {}});
}

Result<IngestCacheFolderLookup> IngestCacheFolders::rememberAndFind(IngestCacheFolderRole role,
                                                                    const QString &root,
                                                                    const QString &identity) const
{
    // An id found in place may be the last write of a run cut short, not yet on disk, with the
    // temporary file of another beside it.
    PELLWICK_TRY(IdentifiedFolder::removeTemporaryIdentityFiles(*m_fileManager, root));
    PELLWICK_TRY(m_fileManager->synchronizeDirectory(root));
    PELLWICK_TRY(m_memory->rememberFolder(role, RememberedIngestCacheFolder{root, identity}));
    PELLWICK_TRY_ASSIGN(std::optional<IdentifiedFolder> folder,
                        IdentifiedFolder::find(m_fileManager, root, identity));
    if (!folder) // gone between the write and the look
        return absenceAt(root, Reason::NotTheCache);
    return held(std::move(*folder));
}

Result<IngestCacheFolderLookup>
IngestCacheFolders::findActive(const QString &given, const LocalLibraryCache &library) const
{
    const QString root = QDir::cleanPath(given);
    Result<IngestCacheFolderLookup> found = lookUpActive(root, library);
    // A drive pulled out fails every read there, its id's too, until the system unmounts it
    // and leaves the bare mount point: it is away as an unmounted drive is.
    if (!found && isGoneWithItsDrive(found.error(), root))
        return IngestCacheFolderLookup(IngestCacheFolderAbsence{Reason::Missing, root, {}});
    return found;
}

bool IngestCacheFolders::isGoneWithItsDrive(const Error &error, const QString &root) const
{
    const FileSystemError *failure = error.as<FileSystemError>();
    return failure && isSameOrInside(QDir::cleanPath(failure->path), root)
           && (isDeviceGone(error) || !m_fileManager->fileExists(root));
}

Result<IngestCacheFolderLookup>
IngestCacheFolders::lookUpActive(const QString &root, const LocalLibraryCache &library) const
{
    const std::optional<RememberedIngestCacheFolder> remembered
        = m_memory->rememberedFolder(IngestCacheFolderRole::Active);
    if (isRememberedPlace(*m_fileManager, root, remembered)) {
        PELLWICK_TRY_ASSIGN(std::optional<IdentifiedFolder> folder,
                            IdentifiedFolder::find(m_fileManager, root, remembered->identity));
        if (folder)
            return held(std::move(*folder));
    }
    return takeOnFound(root, remembered, library);
}

Result<IngestCacheFolderLookup>
IngestCacheFolders::takeOnFound(const QString &root,
                                const std::optional<RememberedIngestCacheFolder> &remembered,
                                const LocalLibraryCache &library) const
{
    const bool atRememberedPath = isRememberedPlace(*m_fileManager, root, remembered);
    if (!m_fileManager->fileExists(root) || isBareMountPoint(root))
        return absenceAt(root, Reason::Missing);
    PELLWICK_TRY_ASSIGN(const std::optional<QString> found,
                        IdentifiedFolder::identityIn(*m_fileManager, root));
    if (found) {
        // Another cache's folder, or another cache copied over this one; the cache itself when
        // its drive came back since it was looked for.
        if (atRememberedPath && *found != remembered->identity)
            return IngestCacheFolderLookup(
                IngestCacheFolderAbsence{Reason::AnotherCache, root, {}});
        // Named another way while the remembered one is away, a folder with an id this library
        // never gave (neither the cache's, nor a move's target's or old cache's) is another cache.
        const auto isOwn = [&](IngestCacheFolderRole role) {
            const std::optional<RememberedIngestCacheFolder> own = m_memory->rememberedFolder(role);
            return own && own->identity == *found;
        };
        if (remembered && *found != remembered->identity
            && !isOwn(IngestCacheFolderRole::MoveTarget) && !isOwn(IngestCacheFolderRole::Retained))
            return IngestCacheFolderLookup(
                IngestCacheFolderAbsence{Reason::AnotherCache, root, {}});
        // With no id remembered, an id proves nothing of whose cache it is: only the records'
        // files with their bytes do, as for a folder without one.
        if (!remembered) {
            PELLWICK_TRY_ASSIGN(const bool proven,
                                library.holdsEveryNamedIngestCacheCopy(root, *m_contentHasher));
            if (!proven)
                return IngestCacheFolderLookup(
                    IngestCacheFolderAbsence{Reason::AnotherCache, root, {}});
        }
        if (remembered && *found == remembered->identity) {
            // The cache named by a new path: a copy of it while the folder itself is still at
            // the remembered path is not it.
            PELLWICK_TRY_ASSIGN(
                const std::optional<IdentifiedFolder> original,
                IdentifiedFolder::find(m_fileManager, remembered->path, remembered->identity));
            if (original && !overlapByIdentity(*m_fileManager, original->path(), root))
                return IngestCacheFolderLookup(
                    IngestCacheFolderAbsence{Reason::FoundTwice, root, original->path()});
        }
        return rememberAndFind(IngestCacheFolderRole::Active, root, *found);
    }
    // Where a drive is mounted when it is there and none is now, a folder without the id lies on
    // the system disk under the drive's place: whatever it holds, the cache is away.
    if (mayLieOnAbsentDrive(*m_fileManager, root, m_mountTables))
        return IngestCacheFolderLookup(IngestCacheFolderAbsence{Reason::BareMountPoint, root, {}});
    // An empty folder is the cache's drive away, or one for the user to choose
    // (`awaitsTheUsersChoice`): never taken on here.
    PELLWICK_TRY_ASSIGN(const QStringList names, m_fileManager->contentsOfDirectory(root));
    if (names.isEmpty())
        return IngestCacheFolderLookup(IngestCacheFolderAbsence{Reason::Missing, root, {}});
    // A card (or a drive laid out as one) mounted at the cache's place is never the cache, and
    // any other folder is only with proof: every file the ready records name below it there with
    // its bytes. Without a ready record nothing proves it.
    if (holdsCardLayout(names))
        return IngestCacheFolderLookup(IngestCacheFolderAbsence{Reason::NotTheCache, root, {}});
    PELLWICK_TRY_ASSIGN(const bool proven,
                        library.holdsEveryNamedIngestCacheCopy(root, *m_contentHasher));
    if (!proven)
        return IngestCacheFolderLookup(IngestCacheFolderAbsence{Reason::NotTheCache, root, {}});
    // Proven, it is the cache whatever id it lost.
    const QString identity = atRememberedPath ? remembered->identity : QString();
    if (!identity.isEmpty()) {
        PELLWICK_TRY(IdentifiedFolder::writeIdentity(*m_fileManager, root, identity));
        return rememberAndFind(IngestCacheFolderRole::Active, root, identity);
    }
    PELLWICK_TRY_ASSIGN(const QString written,
                        IdentifiedFolder::writeNewIdentity(*m_fileManager, root));
    return rememberAndFind(IngestCacheFolderRole::Active, root, written);
}

bool IngestCacheFolders::awaitsTheUsersChoice(const QString &given) const
{
    const QString root = QDir::cleanPath(given);
    if (isRememberedPlace(
            *m_fileManager, root, m_memory->rememberedFolder(IngestCacheFolderRole::Active)))
        return false;
    const Result<FileAttributes> attributes = m_fileManager->attributesOfItem(root);
    if (!attributes || attributes->type != FileAttributes::Type::Directory || isBareMountPoint(root)
        || mayLieOnAbsentDrive(*m_fileManager, root, m_mountTables))
        return false;
    // An id alone is what a choice cut short before its id was remembered leaves.
    const Result<QStringList> names = m_fileManager->contentsOfDirectory(root);
    return names && std::all_of(names->cbegin(), names->cend(), [](const QString &name) {
               return name == IdentifiedFolder::identityFileName
                      || IdentifiedFolder::isTemporaryIdentityName(name);
           });
}

Result<IdentifiedFolder> IngestCacheFolders::takeOnChosenFolder(const QString &given) const
{
    const QString root = QDir::cleanPath(given);
    if (isBareMountPoint(root))
        return tl::unexpected<Error>(unavailable().error());
    if (!m_fileManager->fileExists(root))
        PELLWICK_TRY(m_fileManager->createDirectory(root));
    PELLWICK_TRY_ASSIGN(std::optional<QString> identity,
                        IdentifiedFolder::identityIn(*m_fileManager, root));
    if (!identity) {
        // Its drive may have gone since the folder was made.
        if (isBareMountPoint(root))
            return tl::unexpected<Error>(unavailable().error());
        PELLWICK_TRY_ASSIGN(identity, IdentifiedFolder::writeNewIdentity(*m_fileManager, root));
    }
    PELLWICK_TRY_ASSIGN(const IngestCacheFolderLookup found,
                        rememberAndFind(IngestCacheFolderRole::Active, root, *identity));
    if (!found)
        return tl::unexpected<Error>(unavailable().error());
    return *found;
}

Result<IdentifiedFolder>
IngestCacheFolders::takeOnNewFolder(const QString &given,
                                    const QString &leaving,
                                    const std::function<Result<QSet<QUuid>>()> &whileEmpty) const
{
    const QString root = QDir::cleanPath(given);
    if (isBareMountPoint(root))
        return tl::unexpected<Error>(unavailable().error());
    if (!m_fileManager->fileExists(root))
        PELLWICK_TRY(m_fileManager->createDirectory(root));
    PELLWICK_TRY_ASSIGN(const QStringList names, m_fileManager->contentsOfDirectory(root));
    for (const QString &name : names) {
        if (name != IdentifiedFolder::identityFileName
            && !IdentifiedFolder::isTemporaryIdentityName(name)
            && !isFileSystemsOwnEntry(*m_fileManager, root, name))
            return failure(IngestCacheError{IngestCacheError::MigrationTargetIsNotEmpty{}});
    }
    // Its drive may have gone since the folder was made.
    if (isBareMountPoint(root))
        return tl::unexpected<Error>(unavailable().error());
    // Refused before `whileEmpty` runs, rather than at the id's write after it.
    PELLWICK_TRY(checkFolderTakesFiles(*m_fileManager, root));
    PELLWICK_TRY_ASSIGN(const QSet<QUuid> awaiting, whileEmpty());
    PELLWICK_TRY_ASSIGN(const QString identity,
                        IdentifiedFolder::writeNewIdentity(*m_fileManager, root));
    const std::optional<RememberedIngestCacheFolder> active
        = m_memory->rememberedFolder(IngestCacheFolderRole::Active);
    const std::optional<RememberedIngestCacheFolder> retained
        = m_memory->rememberedFolder(IngestCacheFolderRole::Retained);
    const QString left = QDir::cleanPath(leaving);
    // The cache remembered by another spelling of its folder that cannot be told as the same
    // while the drive is away (a bind mount gone with it) is the folder left when its id is not
    // found there either: that spelling leads to no cache of its own.
    const auto awayByItsOtherSpelling = [&] {
        if (!active)
            return false;
        const Result<std::optional<IdentifiedFolder>> there
            = IdentifiedFolder::find(m_fileManager, active->path, active->identity);
        return !there || !*there;
    };
    // The folder left is remembered as the old cache, with the cache's id when the cache was
    // remembered there by whatever spelling, and the records waiting for it; a choice made again
    // after one cut short adds those it made wait.
    if (retained && QDir::cleanPath(retained->path) == left) {
        RememberedIngestCacheFolder again = *retained;
        again.awaitingRecords = again.awaitingRecords.value_or(QSet<QUuid>()) | awaiting;
        if (!(again == *retained))
            PELLWICK_TRY(m_memory->rememberFolder(IngestCacheFolderRole::Retained, again));
    } else if (isRememberedPlace(*m_fileManager, left, active) || awayByItsOtherSpelling()) {
        RememberedIngestCacheFolder kept{left, active->identity};
        kept.awaitingRecords = awaiting;
        PELLWICK_TRY(m_memory->rememberFolder(IngestCacheFolderRole::Retained, kept));
    } else {
        PELLWICK_TRY(m_memory->rememberFolder(IngestCacheFolderRole::Retained, std::nullopt));
    }
    PELLWICK_TRY_ASSIGN(const IngestCacheFolderLookup found,
                        rememberAndFind(IngestCacheFolderRole::Active, root, identity));
    if (!found)
        return tl::unexpected<Error>(unavailable().error());
    return *found;
}

Result<IdentifiedFolder> IngestCacheFolders::prepareMoveTarget(const QString &given,
                                                               const IdentifiedFolder &source) const
{
    const QString root = QDir::cleanPath(given);
    Result<IdentifiedFolder> target = makeMoveTarget(root, source);
    if (target || target.error().is<IngestCacheError>() || target.error().is<CancellationError>())
        return target;
    // Its drive pulled out meanwhile fails what was done there: its folder is not available, as
    // when the drive is unmounted, whether its path shows the bare mount point or fails too.
    const Result<FileAttributes> there = m_fileManager->attributesOfItem(root);
    if (isBareMountPoint(root) || (!there && !leadsNowhere(there.error())))
        return tl::unexpected<Error>(unavailable().error());
    return target;
}

Result<IdentifiedFolder> IngestCacheFolders::makeMoveTarget(const QString &root,
                                                            const IdentifiedFolder &source) const
{
    // Made inside the cache, the target would receive copies of itself.
    if (overlapByIdentity(*m_fileManager, source.path(), root))
        return failure(IngestCacheError{IngestCacheError::InvalidMigrationTarget{}});
    const std::optional<RememberedIngestCacheFolder> remembered
        = m_memory->rememberedFolder(IngestCacheFolderRole::MoveTarget);
    const std::shared_ptr<const FileManager> throughSource = source.fileManager();
    std::optional<QString> identity;
    if (remembered && QDir::cleanPath(remembered->path) == root) {
        // A move resumed: its target is the folder given its id then; another folder put there
        // since is made the target anew, or refused as any other.
        PELLWICK_TRY_ASSIGN(const std::optional<IdentifiedFolder> earlier,
                            IdentifiedFolder::find(throughSource, root, remembered->identity));
        if (earlier)
            identity = remembered->identity;
    }
    if (!identity) {
        if (isBareMountPoint(root))
            return tl::unexpected<Error>(unavailable().error());
        if (!m_fileManager->fileExists(root))
            PELLWICK_TRY(m_fileManager->createDirectory(root));
        // A copy cut short holds its marker, which the copy checks; anything else is not ours,
        // but for the file system's own entries at a drive's root.
        PELLWICK_TRY_ASSIGN(const QStringList names, m_fileManager->contentsOfDirectory(root));
        if (!names.contains(IngestCacheMigrator::markerName())) {
            for (const QString &name : names) {
                if (!isLeftByAMove(name) && !isFileSystemsOwnEntry(*m_fileManager, root, name))
                    return failure(IngestCacheError{IngestCacheError::MigrationTargetIsNotEmpty{}});
            }
        }
        PELLWICK_TRY_ASSIGN(identity, IdentifiedFolder::identityIn(*m_fileManager, root));
        // Its drive may have gone since the folder was made.
        if (isBareMountPoint(root))
            return tl::unexpected<Error>(unavailable().error());
        if (!identity || *identity == source.identity()) {
            PELLWICK_TRY_ASSIGN(identity, IdentifiedFolder::writeNewIdentity(*m_fileManager, root));
        }
        PELLWICK_TRY(m_fileManager->synchronizeDirectory(root));
        // Found made by an earlier run cut short, its entry may not be durable yet: remembered
        // before, the target would be lost to every later move after a power cut.
        PELLWICK_TRY(makeDirectoryDurable(*m_fileManager, root));
        PELLWICK_TRY(m_memory->rememberFolder(IngestCacheFolderRole::MoveTarget,
                                              RememberedIngestCacheFolder{root, *identity}));
    }
    PELLWICK_TRY_ASSIGN(std::optional<IdentifiedFolder> target,
                        IdentifiedFolder::find(throughSource, root, *identity));
    if (!target)
        return tl::unexpected<Error>(unavailable().error());
    if (m_hold)
        PELLWICK_TRY(m_hold(target->path()));
    return std::move(*target);
}

Result<void> IngestCacheFolders::completeMove(const RememberedIngestCacheFolder &source,
                                              const RememberedIngestCacheFolder &target) const
{
    PELLWICK_TRY(m_memory->rememberFolder(
        IngestCacheFolderRole::Retained,
        RememberedIngestCacheFolder{
            QDir::cleanPath(source.path), source.identity, false, source.device}));
    PELLWICK_TRY(m_memory->rememberFolder(
        IngestCacheFolderRole::Active,
        RememberedIngestCacheFolder{QDir::cleanPath(target.path), target.identity}));
    return m_memory->rememberFolder(IngestCacheFolderRole::MoveTarget, std::nullopt);
}

Result<void> IngestCacheFolders::abandonMoveTarget(const IdentifiedFolder &target) const
{
    const std::optional<RememberedIngestCacheFolder> remembered
        = m_memory->rememberedFolder(IngestCacheFolderRole::MoveTarget);
    if (!remembered || remembered->identity != target.identity())
        return {};
    return m_memory->rememberFolder(IngestCacheFolderRole::MoveTarget, std::nullopt);
}

std::optional<RetainedCacheIdentity>
IngestCacheFolders::retainedIdentity(const QString &oldRoot) const
{
    const std::optional<RememberedIngestCacheFolder> remembered
        = m_memory->rememberedFolder(IngestCacheFolderRole::Retained);
    if (!remembered || QDir::cleanPath(remembered->path) != QDir::cleanPath(oldRoot))
        return std::nullopt;
    return RetainedCacheIdentity{
        remembered->identity,
        remembered->identityRemoved,
        [memory = m_memory, folder = *remembered](const FileAttributes &attributes) mutable {
            folder.identityRemoved = true;
            folder.device = attributes.device;
            folder.inode = attributes.inode;
            return memory->rememberFolder(IngestCacheFolderRole::Retained, folder);
        },
        remembered->device,
        remembered->inode,
        remembered->awaitingRecords};
}

Result<void> IngestCacheFolders::forgetRetained() const
{
    return m_memory->rememberFolder(IngestCacheFolderRole::Retained, std::nullopt);
}

} // namespace Pellwick

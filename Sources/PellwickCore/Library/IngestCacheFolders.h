#pragma once

#include <PellwickCore/Ingest/ContentHashing.h>
#include <PellwickCore/Ingest/IngestCacheMigration.h>
#include <PellwickCore/Support/IdentifiedFolder.h>
#include <PellwickCore/Support/MountTable.h>
#include <PellwickCore/Support/Result.h>

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace Pellwick {

class LocalLibraryCache;

/// The folders the Ingest Cache has: the active one, the one a move copies into, and the old one
/// kept after a move.
enum class IngestCacheFolderRole {
    Active,
    MoveTarget,
    Retained
};

/// A cache folder's id, with the path it was found at.
struct RememberedIngestCacheFolder
{
    QString path;
    QString identity;
    /// The retained old cache only: its deletion removed the id from the folder.
    bool identityRemoved = false;
    /// The retained old cache only: the device its folder was on when last seen (at the move);
    /// none when unknown (remembered by an earlier version).
    std::optional<quint64> device = std::nullopt;
    /// The retained old cache only: the inode of its folder, on `device`, when its deletion
    /// removed the id; none when unknown.
    std::optional<quint64> inode = std::nullopt;
    /// The retained old cache only: the records a new cache, started while this folder was away,
    /// made wait for it; none when no new cache was started (or by an earlier version).
    std::optional<QSet<QUuid>> awaitingRecords = std::nullopt;

    bool operator==(const RememberedIngestCacheFolder &) const = default;
};

/// Where one library remembers the ids of its cache folders (the application's settings). What
/// cannot be read reads as nothing remembered; a write that did not reach durable storage fails.
class IngestCacheFolderMemory
{
public:
    IngestCacheFolderMemory() = default;
    IngestCacheFolderMemory(const IngestCacheFolderMemory &) = delete;
    IngestCacheFolderMemory &operator=(const IngestCacheFolderMemory &) = delete;
    virtual ~IngestCacheFolderMemory() = default;

    virtual std::optional<RememberedIngestCacheFolder>
    rememberedFolder(IngestCacheFolderRole role) const = 0;
    /// None forgets it.
    [[nodiscard]] virtual Result<void>
    rememberFolder(IngestCacheFolderRole role,
                   const std::optional<RememberedIngestCacheFolder> &folder) const = 0;
};

/// Takes this process's hold of a folder for as long as it runs, so that no other running copy
/// works on it: succeeds when held now (or when the folder's file system cannot lock, which
/// tells nothing), fails with the "lock" `FileSystemError` EWOULDBLOCK when another copy holds
/// it. Called on worker threads. None: folders are not held.
using FolderHold = std::function<Result<void>(const QString &folder)>;

/// Why a cache folder is not available.
struct IngestCacheFolderAbsence
{
    enum class Reason {
        /// Nothing is at its path.
        Missing,
        /// An empty folder where a drive is mounted when it is there.
        BareMountPoint,
        /// A folder holding neither the cache's id nor the files its records name.
        NotTheCache,
        /// A folder holding another cache's id.
        AnotherCache,
        /// The cache's id is in this folder and in the one at `otherPath` at once.
        FoundTwice,
    };

    Reason reason = Reason::Missing;
    QString path;
    QString otherPath;

    /// Whether its drive may need connecting: nothing there, or a bare mount point.
    bool mayNeedItsDrive() const
    {
        return reason == Reason::Missing || reason == Reason::BareMountPoint;
    }

    bool operator==(const IngestCacheFolderAbsence &) const = default;
};

/// A cache folder found there and held, or why it is not available.
class IngestCacheFolderLookup
{
public:
    IngestCacheFolderLookup(IdentifiedFolder folder) // NOLINT(google-explicit-constructor)
        : m_folder(std::move(folder))
    {}

    IngestCacheFolderLookup(IngestCacheFolderAbsence absence) // NOLINT(google-explicit-constructor)
        : m_absence(std::move(absence))
    {}

    explicit operator bool() const { return m_folder.has_value(); }

    const IdentifiedFolder &operator*() const { return *m_folder; }

    const IdentifiedFolder *operator->() const { return &*m_folder; }

    /// Why it is not available; none when it is.
    const std::optional<IngestCacheFolderAbsence> &absence() const { return m_absence; }

private:
    std::optional<IdentifiedFolder> m_folder;
    std::optional<IngestCacheFolderAbsence> m_absence;
};

/// The one place that decides which folder is the Ingest Cache, the target of its move and the old
/// cache kept after one. Each is known by the id written into it (`IdentifiedFolder`) and
/// remembered in `IngestCacheFolderMemory` with its path; a folder is found by that id and held,
/// and every read and write of it goes through the file manager of the folder found. A folder is
/// taken on (given or keeping an id that is then remembered) only when it is made or chosen for
/// the cache, or proven to hold every file the ready records name with its bytes; a folder
/// missing, a bare mount point, a card, or holding another id or none without that proof is not
/// available, never emptied, never written into and never taken in its stead. Nothing here creates
/// a cache folder but `takeOnChosenFolder`, `takeOnNewFolder` and `prepareMoveTarget`. A value;
/// all operations are synchronous on the caller's thread.
class IngestCacheFolders
{
public:
    IngestCacheFolders(std::shared_ptr<const FileManager> fileManager,
                       std::shared_ptr<const IngestCacheFolderMemory> memory,
                       FolderHold hold = {},
                       MountTablePaths mountTables = {},
                       std::shared_ptr<const ContentHashing> contentHasher = {});

    /// The active cache at `root`, found by the id remembered for it and held. Otherwise a folder
    /// there holding an id keeps it when it is the remembered cache's named another way (unless
    /// the remembered path holds it too: `FoundTwice`), a move's target's or the old cache's, and
    /// is `AnotherCache` when it is any other; with no id remembered at all, it keeps its id only
    /// with proof that it is this library's cache: every file the ready records of `library` name
    /// below `root` is there with its bytes (`LocalLibraryCache::holdsEveryNamedIngestCacheCopy`,
    /// hashed with the content hasher). A folder holding none is given the remembered id (at the
    /// remembered path) or a new one only with that proof; without it, a folder with a card's
    /// layout at its top ("DCIM") or any other is `NotTheCache`, an empty one `Missing` (its drive
    /// away, or a folder only the user takes on: `awaitsTheUsersChoice`), and nothing is written
    /// into it. The id found or written is flushed to disk before it is remembered. Fails with the
    /// file system's, the library's or the memory's error, or the hold's refusal, unless that
    /// error is of the folder gone with its drive (pulled out): then it is `Missing`. Hashes the
    /// cache's files when it must prove it: called on a worker thread.
    [[nodiscard]] Result<IngestCacheFolderLookup>
    findActive(const QString &root, const LocalLibraryCache &library) const;
    /// Whether `root` is an existing folder, no bare mount point, empty but for an id (which a
    /// choice cut short leaves), that no id is remembered for there: a folder the cache takes on
    /// only when the user chooses it (`takeOnChosenFolder`), as when a drive mounted there where
    /// no table names it is away.
    bool awaitsTheUsersChoice(const QString &root) const;
    /// The folder at `root` made (with its parents) or chosen by the user for the cache: given an
    /// id (its own, when it holds one), remembered as the active one and held. Refuses a bare mount
    /// point as `IngestCacheError::FolderUnavailable`.
    [[nodiscard]] Result<IdentifiedFolder> takeOnChosenFolder(const QString &root) const;
    /// The folder at `root` chosen by the user for a new, empty Ingest Cache while the active
    /// one at `leaving` is not available: made (with its parents) when missing, refused as
    /// `MigrationTargetIsNotEmpty` when it holds anything but an id and its file system's own
    /// entries, as `FolderUnavailable` when it is a bare mount point (nothing is written where a
    /// drive that is away belongs), and with the file system's error when it cannot take a file.
    /// Then `whileEmpty` runs, giving the records it made wait for the folder left, and only once
    /// it succeeded the folder is given a new id (never the
    /// one it holds), the folder left, whose records' copies stay there, is remembered by its id
    /// as the retained old cache (an old cache remembered at `leaving` already is kept), and the
    /// new one as the active one, held.
    [[nodiscard]] Result<IdentifiedFolder>
    takeOnNewFolder(const QString &root,
                    const QString &leaving,
                    const std::function<Result<QSet<QUuid>>()> &whileEmpty) const;

    /// The folder a move of `source` copies into, before anything is copied: made with its
    /// parents when missing, refused as `MigrationTargetIsNotEmpty` when it holds anything but
    /// what an earlier move into it left or its file system's own entries, given an id of its own
    /// (kept when it has one), its entry flushed, remembered as the move's target and held; its
    /// file manager reaches `source` too. At the path remembered for the target, the folder holding
    /// its id is resumed; any other folder there is made the target anew as above. A bare mount
    /// point is `FolderUnavailable`.
    [[nodiscard]] Result<IdentifiedFolder> prepareMoveTarget(const QString &newRoot,
                                                             const IdentifiedFolder &source) const;
    /// A move's copy is complete: `target` is remembered as the active cache and `source` (with
    /// its device) as the retained old one, the target forgotten as such. Fails with the memory's
    /// error.
    [[nodiscard]] Result<void> completeMove(const RememberedIngestCacheFolder &source,
                                            const RememberedIngestCacheFolder &target) const;

    /// A move into `target` failed: it is forgotten as the move's target (its marker stays, so
    /// that a later move into the same folder may resume its copy). Fails with the memory's error.
    [[nodiscard]] Result<void> abandonMoveTarget(const IdentifiedFolder &target) const;

    /// The id remembered for the retained old cache at `oldRoot`, for its deletion, which
    /// remembers here when it removes that id; none when none is remembered for that path.
    std::optional<RetainedCacheIdentity> retainedIdentity(const QString &oldRoot) const;
    /// Forgets the retained old cache.
    [[nodiscard]] Result<void> forgetRetained() const;

    /// Whether `path` is an empty folder where a drive is mounted when it is there: the file
    /// systems table names it (or an ancestor) and it is not mounted, or it lies under a folder
    /// of removable drives on that folder's own file system.
    bool isBareMountPoint(const QString &path) const;

    const FileManager &fileManager() const { return *m_fileManager; }

private:
    [[nodiscard]] Result<IngestCacheFolderLookup> held(IdentifiedFolder folder) const;
    /// `findActive` at the cleaned `root`, failing as the file system does.
    [[nodiscard]] Result<IngestCacheFolderLookup>
    lookUpActive(const QString &root, const LocalLibraryCache &library) const;
    /// Whether `error`, met at or below `root`, tells the folder gone with its drive: its device
    /// gone (`isDeviceGone`), or nothing at `root` any more.
    bool isGoneWithItsDrive(const Error &error, const QString &root) const;
    [[nodiscard]] Result<IngestCacheFolderLookup>
    takeOnFound(const QString &root,
                const std::optional<RememberedIngestCacheFolder> &remembered,
                const LocalLibraryCache &library) const;
    [[nodiscard]] Result<IngestCacheFolderLookup>
    absenceAt(const QString &root, IngestCacheFolderAbsence::Reason otherwise) const;
    /// `prepareMoveTarget` but for a drive that left meanwhile.
    [[nodiscard]] Result<IdentifiedFolder> makeMoveTarget(const QString &root,
                                                          const IdentifiedFolder &source) const;
    /// Flushes `root` (so that its id is durable), remembers `identity` for it and finds it.
    [[nodiscard]] Result<IngestCacheFolderLookup>
    rememberAndFind(IngestCacheFolderRole role, const QString &root, const QString &identity) const;

    std::shared_ptr<const FileManager> m_fileManager;
    std::shared_ptr<const IngestCacheFolderMemory> m_memory;
    FolderHold m_hold;
    MountTablePaths m_mountTables;
    std::shared_ptr<const ContentHashing> m_contentHasher;
};

} // namespace Pellwick

/*
 * Tests the Ingest Cache move, resume, old-cache synchronization, deletion and package-removal
 * workflows through the view model built by CacheMoveFixture. Most of it is table-driven. Each
 * TextCase row sets up the fixture: capacity, package status, pending records, faults and hooks on
 * the fake file operations, drives mounted, unmounted or pulled out, and folders swapped aside. It
 * then runs one Act and compares the messages the model reported with the row's texts. Afterwards
 * it checks roots, records, pending state and folders the row asks about. Every row runs under the
 * C and de_DE locales. Separate tests cover a failed copy followed by a finished move, resuming
 * after a failed completion, resuming during a move, scanning while the library is locked, and
 * relocating many records in one store write.
 */
#include "CacheMoveFixture.h"

#include <PellwickApp/Workflows/Import/ImportWorkflows.h>
#include <PellwickApp/Workflows/IngestCache/IngestCacheWorkflows.h>
#include <PellwickCore/Support/FolderLocks.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include <Support/ContentHasherFakes.h>
#include <Support/LoopDiskImage.h>

using namespace Pellwick;
using namespace Pellwick::Test;
using namespace Qt::StringLiterals;
using Status = LibraryItemImportStatus;
using PendingMigration = IngestCacheLocationStoring::PendingMigration;

/// The temporary file of an id write cut short.
QString idTemporary()
{
    // Builds the file name a row expects in the deletion message: a dot, the identity file name, a
    // fixed id and ".tmp". texts() writes the same name into the old cache before a second delete.
    return u"."_s + IdentifiedFolder::identityFileName
           + u".00000000-0000-0000-0000-000000000001.tmp"_s;
}

// Slots run separately, each with its own CacheMoveFixture. texts runs once per row from
// texts_data.
class IngestCacheMoveWorkflowTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void texts_data();
    void texts();
    void failedCopyFreesTheCacheAndALaterMoveFinishes();
    void resumeAfterAFailedCompletionPublishesTheRetainedCache();
    void resumeDuringAMoveReturnsAtOnce();
    void scanCompletesWhileTheLibraryIsLocked();
    void relocatingManyRecordsIsOneStoreWrite();
};

// Chooses the branch texts() takes. Synchronize and Delete first complete a move, so that an old
// cache is retained to act on. Launch only reads the message shown once the model is made.
enum class Act {
    Move,
    Resume,
    Launch,
    Synchronize,
    Delete,
    Remove
};

struct TextCase
{
    // Rows name only the fields they change; designated initializers must list them in this
    // declaration order.
    Act act = Act::Move;
    /// The texts assigned to the message fields by the act, in order; "<target>" stands for the
    /// target as the move was given it.
    QStringList texts;
    // Overwritten by texts_data, which adds each row once for every locale it loops over.
    QString locale = u"C"_s;
    /// Appended to the active root as the view model is given it.
    QString rootSuffix = {};
    // Resolved through f.place, both for the move and for "<target>" in the expected texts.
    QString target = u"Moved"_s;
    // Packages 1 and 2 are always LocalCacheReady, so only package 0 can block a move (Uploading,
    // Verifying) or leave fewer photos waiting (NeedsAttention).
    Status status = Status::LocalCacheReady; ///< of package 0 (of three)
    /// A pending record stored before launch (names as `CacheMoveFixture::place`).
    QString pendingOld = {}, pendingNew = {};
    // Stored into the fixture's capacity before the model is made. The default of 2^40 bytes is
    // ample; 1024 yields the "needs 12.1 KB; 1 KB available" message.
    qint64 capacity = qint64(1) << 40;
    // Makes the fixture use settingsStore(false) as the location store, so saving a pending record
    // fails.
    bool unwritableStore = false;
    // A file other.txt is written into the target before the act, so the target is not empty.
    bool targetInUse = false;
    /// After a move, before a retained-cache act: files changed in both caches (one file is
    /// always new in the old cache).
    int changedInBoth = 0;
    /// After a move, before a retained-cache act: the old cache's path leads to the new cache.
    bool oldIsActive = false;
    /// After a move, before a retained-cache act: the old cache's folder removed by hand, its id
    /// and device forgotten (as an earlier version remembered none).
    bool oldRemoved = false, oldIdForgotten = false;
    // Used with faultPath and faultCode through failOperation, unless pulledOut is set; in that
    // case the first matching call loses the device instead.
    std::optional<FileOperation> fault = {};
    QString faultPath = {};
    // The errno the failing call reports; rows set ENOSPC or EROFS to get those messages.
    int faultCode = EIO;
    /// The matching call that fails, from 1; 0: every one.
    int faultOccurrence = 0;
    /// Instead of that failure, the drive of this folder (as `CacheMoveFixture::place`) is pulled
    /// out as the first matching call begins: from the next call on, every one there fails with
    /// EIO, by its path too.
    QString pulledOut = {};
    /// Every copy in the target reads back different from its source.
    bool copiesDiffer = false;
    // The first this many of the three package ids are selected before removal.
    int removed = 1; ///< packages selected for removal
    // Once importing starts, package 0 is set to Uploading, so the remover finds nothing to
    // remove.
    bool importStartsDuringRemoval = false;
    // Compared with both the view model's pending migration and the location store's record after
    // the act.
    bool pendingAfter = false;
    /// The act is done again once the fault is lifted.
    bool actsAgain = false;
    /// A delete forgets the old cache.
    bool forgetsOldCache = false;
    // The target must not exist after the act: the act refused before creating anything.
    bool noCopy = false;
    /// The cache's folder is the mount point of a drive, unmounted before the act.
    bool cacheDriveAway = false;
    /// The target's drive leaves (lazily) at the copy's first write of a photo: its folder is
    /// moved aside and an empty one left at its path.
    bool targetLeaves = false;
    /// The same as its id is written.
    bool targetLeavesBeforeItsId = false;
    /// The cache's drive leaves at the copy's first write of a photo, as the target's above.
    bool sourceLeaves = false;
    /// The target is the root of a drive holding only its file system's own entries.
    bool targetOnDrive = false;
    /// The target was made by a run cut short: its parent is flushed before it is remembered.
    bool targetLeftByACutRun = false;
    /// Held as the application holds it, the target is let go, then made anew before a new move.
    bool targetMadeAnew = false;
    /// Before a delete is done again: an id's temporary file is left in the old cache, or Check Old
    /// Cache is done.
    bool idTemporaryLeft = false, checksAgain = false;
    /// Before a delete is done again: the old cache's folder is moved aside and an empty one left
    /// at its path, as by its drive unplugged from a folder of the user's.
    bool oldFolderSwapped = false;
    /// The old cache's drive is pulled out as the deletion removes its first file.
    bool oldPulledOut = false;
    /// The old cache's parent is flushed after the old cache's last removal.
    bool oldParentFlushed = false;
    /// A folder (as `CacheMoveFixture::place`) that holds nothing at the end, hidden files too.
    QString leftEmpty = {};
    /// The root the view model was given is still active and saved, every record naming it.
    bool keepsOldRoot = false;
    /// The question the act left is answered: a new cache starts at the target (with
    /// `actsAgain`, then the cache is moved on). The records name the cache's files through a
    /// link to it, as where it was named so when they were made.
    bool startsNewCache = false, recordsThroughLink = false;
    /// The deletion is cut once it removed the old cache's folder: every flush fails from then.
    bool cutAfterOldRemoved = false;
};

// Lets QTest::addColumn and QFETCH carry TextCase values.
Q_DECLARE_METATYPE(TextCase)

void IngestCacheMoveWorkflowTests::texts_data()
{
    QTest::addColumn<TextCase>("c");
    // Texts shared by several rows. "<target>" and "<root>" are replaced in texts() with the
    // resolved target and the cache root.
    const QString ready = u"Ingest Cache move is ready to resume until verification completes."_s;
    const QString moved
        = u"Ingest Cache moved and verified. Keep the old cache until cleanup is available."_s;
    const QString outside = u"Choose an Ingest Cache location outside the current cache."_s;
    const QString attention = u"Ingest Cache migration needs attention."_s;
    const QString wait
        = u"Wait for active archive packages to finish before moving Ingest Cache."_s;
    const QString targetAway
        = u"Folder <target> is not available: its drive may have been disconnected during the "
          u"move. Connect it, then move again. The current Ingest Cache stays in use."_s;
    const QString cacheAway
        = u"Ingest Cache folder <root> is not available: its drive may need connecting. Its "
          u"photos stay in the library, and nothing is added to it until it is back."_s;
    const QString space = u"<target> needs 12.1 KB; 1 KB available. Free space or choose another "
                          u"folder, then move again. The current Ingest Cache stays in use."_s;
    const QString cut = u"Old Ingest Cache deletion needs attention."_s;
    const QString newCache = u"New Ingest Cache started at <target>. 3 photos wait in <root>: "
                             u"connect its drive, then choose Check Old Cache."_s;
    // The rows are given as name and case, each case a designated initializer, so only its changed
    // fields are listed.
    const QList<std::pair<const char *, TextCase>> rows{
        {"root written with a slash",
         {.texts = {outside}, .rootSuffix = u"/"_s, .target = u"@"_s, .noCopy = true}},
        {"root written with a dot",
         {.texts = {outside}, .rootSuffix = u"/."_s, .target = u"@"_s, .noCopy = true}},
        {"root written with dot-dot",
         {.texts = {outside},
          .rootSuffix = u"/../IngestCache"_s,
          .target = u"@"_s,
          .noCopy = true}},
        {"a package uploading", {.texts = {wait}, .status = Status::Uploading, .noCopy = true}},
        {"moved", {.texts = {ready, moved}}},
        {"pending record unwritable",
         {.texts = {attention}, .unwritableStore = true, .noCopy = true}},
        {"too little space", {.texts = {ready, space}, .capacity = 1024}},
        {"too little space, then a target made anew there",
         {.texts = {ready, space, ready, moved},
          .capacity = 1024,
          .actsAgain = true,
          .targetMadeAnew = true}},
        {"target not empty",
         {.texts = {ready, u"Choose an empty folder for Ingest Cache."_s}, .targetInUse = true}},
        {"target a new drive's root", {.texts = {ready, moved}, .targetOnDrive = true}},
        {"target left by a cut run", {.texts = {ready, moved}, .targetLeftByACutRun = true}},
        {"target inside the root", {.texts = {ready, outside}, .target = u"@/inner"_s}},
        {"target fills mid-copy",
         {.texts = {ready,
                    u"No space left in <target>. Free space or choose another folder, then move "
                    u"again. The current Ingest Cache stays in use."_s},
          .fault = FileOperation::Write,
          .faultPath = u"Moved/b/.P1"_s,
          .faultCode = ENOSPC,
          .keepsOldRoot = true}},
        {"target read-only",
         {.texts = {ready,
                    u"<target> cannot be written (read-only). Choose another folder, then move "
                    u"again. The current Ingest Cache stays in use."_s},
          .fault = FileOperation::CreateDirectory,
          .faultPath = u"Moved"_s,
          .faultCode = EROFS,
          .keepsOldRoot = true}},
        {"the cache's drive away",
         {.texts = {ready, cacheAway},
          .noCopy = true,
          .cacheDriveAway = true,
          .leftEmpty = u"@"_s,
          .keepsOldRoot = true}},
        {"the cache's drive away, a new cache started",
         {.texts = {ready, cacheAway, newCache},
          .cacheDriveAway = true,
          .leftEmpty = u"@"_s,
          .startsNewCache = true}},
        {"the same, the records naming the cache through a link",
         {.texts = {ready, cacheAway, newCache},
          .cacheDriveAway = true,
          .startsNewCache = true,
          .recordsThroughLink = true}},
        {"the same, one of them needing attention",
         {.texts = {ready, cacheAway, QString(newCache).replace(u"3 photos"_s, u"2 photos"_s)},
          .status = Status::NeedsAttention,
          .cacheDriveAway = true,
          .startsNewCache = true,
          .recordsThroughLink = true}},
        {"a new cache started, then a move while the old one holds its photos",
         {.texts = {ready,
                    cacheAway,
                    newCache,
                    u"3 photos waiting to be imported are only in the old Ingest Cache at <root>: "
                    u"connect its drive and choose Check Old Cache, then move again."_s},
          .actsAgain = true,
          .cacheDriveAway = true,
          .startsNewCache = true}},
        {"the target's drive leaves mid-copy",
         {.texts = {ready, targetAway},
          .targetLeaves = true,
          .leftEmpty = u"Moved"_s,
          .keepsOldRoot = true}},
        {"the cache's drive leaves mid-copy",
         {.texts = {ready, cacheAway}, .sourceLeaves = true, .keepsOldRoot = true}},
        {"the target's drive pulled out as it is made the target",
         {.texts = {ready, targetAway},
          .fault = FileOperation::ContentsOfDirectory,
          .faultPath = u"Moved"_s,
          .pulledOut = u"Moved"_s,
          .leftEmpty = u"Moved"_s,
          .keepsOldRoot = true}},
        {"the target's drive pulled out mid-copy",
         {.texts = {ready, targetAway},
          .fault = FileOperation::Write,
          .faultPath = u"Moved/b/"_s,
          .pulledOut = u"Moved"_s,
          .keepsOldRoot = true}},
        {"the target's drive leaves before its id is written",
         {.texts = {ready, targetAway},
          .targetLeavesBeforeItsId = true,
          .leftEmpty = u"Moved"_s,
          .keepsOldRoot = true}},
        {"copies differ",
         {.texts
          = {ready, u"Ingest Cache files kept changing; retry migration when editing stops."_s},
          .copiesDiffer = true,
          .keepsOldRoot = true}},
        {"completion fails after the new root was saved",
         {.texts = {ready, attention},
          .fault = FileOperation::RemoveItem,
          .faultPath = u"Moved/.pellwick-migration-in-progress"_s,
          .pendingAfter = true}},
        {"launch with a move under way",
         {.act = Act::Launch,
          .texts = {u"Ingest Cache migration needs attention. Resume it before changing cached "
                    "files."_s},
          .pendingOld = u"@"_s,
          .pendingNew = u"Moved"_s,
          .pendingAfter = true}},
        {"launch finalizes a record naming the root with a slash",
         {.act = Act::Launch, .texts = {moved}, .pendingOld = u"Old"_s, .pendingNew = u"@/"_s}},
        {"launch discards a record of one folder",
         {.act = Act::Launch,
          .texts = {outside},
          .pendingOld = u"Moved"_s,
          .pendingNew = u"Moved/."_s}},
        {"resume from the root written with a slash",
         {.act = Act::Resume, .texts = {moved}, .pendingOld = u"@/"_s, .pendingNew = u"Moved"_s}},
        {"resume after the location changed",
         {.act = Act::Resume,
          .texts = {u"Ingest Cache move cannot resume because the active cache location changed. "
                    "Start a new move."_s},
          .pendingOld = u"Elsewhere"_s,
          .pendingNew = u"Moved"_s,
          .pendingAfter = true}},
        {"resume while a package is verifying",
         {.act = Act::Resume,
          .texts = {wait},
          .status = Status::Verifying,
          .pendingOld = u"@"_s,
          .pendingNew = u"Moved"_s}},
        {"synchronization fails",
         {.act = Act::Synchronize,
          .texts = {u"Old cache synchronization needs attention."_s},
          .fault = FileOperation::CreateDirectory,
          .faultPath = u"Moved/b"_s}},
        {"the old cache's drive pulled out",
         {.act = Act::Synchronize,
          .texts = {u"Old Ingest Cache could not be found; its drive may not be connected. "
                    u"Connect it, then delete the old cache again."_s},
          .fault = FileOperation::OpenForReading,
          .faultPath = u"@/b/"_s,
          .pulledOut = u"@"_s}},
        {"the cache's drive pulled out",
         {.act = Act::Synchronize,
          .texts = {QString(cacheAway).replace(u"<root>"_s, u"<target>"_s)},
          .fault = FileOperation::Write,
          .faultPath = u"Moved/b/"_s,
          .pulledOut = u"Moved"_s}},
        {"two conflicts",
         {.act = Act::Synchronize,
          .texts = {u"Resolve 2 old-cache conflicts before deletion."_s},
          .changedInBoth = 2}},
        {"synchronized",
         {.act = Act::Synchronize,
          .texts = {u"Old cache is synchronized and ready for deletion confirmation."_s}}},
        {"deletion fails",
         {.act = Act::Delete,
          .texts = {u"Old Ingest Cache deletion needs attention."_s},
          .fault = FileOperation::RemoveItem,
          .faultPath = u"@"_s}},
        {"deleted",
         {.act = Act::Delete,
          .texts = {u"Old Ingest Cache deleted after verification."_s},
          .forgetsOldCache = true}},
        {"the old folder removed by hand",
         {.act = Act::Delete,
          .texts = {u"Old Ingest Cache at <root> was already gone; it is no longer kept."_s},
          .oldRemoved = true,
          .forgetsOldCache = true}},
        {"the old folder missing, no id remembered",
         {.act = Act::Delete,
          .texts = {u"Old Ingest Cache could not be found; its drive may not be connected. "
                    u"Connect it, then delete the old cache again."_s},
          .oldRemoved = true,
          .oldIdForgotten = true}},
        {"the old cache's drive pulled out during the deletion",
         {.act = Act::Delete,
          .texts = {u"Old Ingest Cache could not be found; its drive may not be connected. "
                    u"Connect it, then delete the old cache again."_s},
          .oldPulledOut = true}},
        {"the same, no id remembered",
         {.act = Act::Delete,
          .texts = {u"Old Ingest Cache could not be found; its drive may not be connected. "
                    u"Connect it, then delete the old cache again."_s},
          .oldIdForgotten = true,
          .oldPulledOut = true}},
        {"the old cache's drive pulled out before the deletion, its path failing",
         {.act = Act::Delete,
          .texts = {u"Old Ingest Cache could not be found; its drive may not be connected. "
                    u"Connect it, then delete the old cache again."_s},
          .fault = FileOperation::AttributesOfItem,
          .faultPath = u"@"_s,
          .pulledOut = u"@"_s}},
        {"a deletion cut after the old folder's id, then deleted again",
         {.act = Act::Delete,
          .texts = {u"Old Ingest Cache deletion needs attention."_s,
                    u"Old Ingest Cache deleted after verification."_s},
          .fault = FileOperation::RemoveDirectory,
          .faultPath = u"@"_s, // its folder "b", then itself
          .faultOccurrence = 2,
          .actsAgain = true,
          .forgetsOldCache = true,
          .oldParentFlushed = true}},
        {"the same, the old cache's drive away before it is deleted again",
         {.act = Act::Delete,
          .texts = {cut,
                    u"Old Ingest Cache could not be found; its drive may not be connected. "
                    u"Connect it, then delete the old cache again."_s},
          .fault = FileOperation::RemoveDirectory,
          .faultPath = u"@"_s,
          .faultOccurrence = 2,
          .actsAgain = true,
          .oldFolderSwapped = true}},
        {"a deletion cut after the old folder's id, then checked and deleted again",
         {.act = Act::Delete,
          .texts = {cut,
                    u"Old cache is synchronized and ready for deletion confirmation."_s,
                    u"Old Ingest Cache deleted after verification."_s},
          .fault = FileOperation::RemoveDirectory,
          .faultPath = u"@"_s,
          .faultOccurrence = 2,
          .actsAgain = true,
          .forgetsOldCache = true,
          .checksAgain = true}},
        {"the same, cut once it removed the old folder",
         {.act = Act::Delete,
          .texts = {cut,
                    u"Old cache is synchronized and ready for deletion confirmation."_s,
                    u"Old Ingest Cache deleted after verification."_s},
          .actsAgain = true,
          .forgetsOldCache = true,
          .checksAgain = true,
          .cutAfterOldRemoved = true}},
        {"a cut deletion leaves an id's temporary file",
         {.act = Act::Delete,
          .texts = {cut,
                    u"Old Ingest Cache kept: 1 file in it changed during deletion (" + idTemporary()
                        + u"). Check Old Cache, then delete it again."_s},
          .fault = FileOperation::RemoveDirectory,
          .faultPath = u"@"_s,
          .faultOccurrence = 2,
          .actsAgain = true,
          .idTemporaryLeft = true}},
        {"the old cache is the current one by another path",
         {.act = Act::Delete,
          .texts = {u"The old Ingest Cache is the current Ingest Cache reached by another path, "
                    u"so nothing was deleted."_s},
          .oldIsActive = true}},
        {"one package removed", {.act = Act::Remove, .texts = {u"Removed 1 cache package"_s}}},
        {"three packages removed",
         {.act = Act::Remove, .texts = {u"Removed 3 cache packages"_s}, .removed = 3}},
        {"none removed",
         {.act = Act::Remove,
          .texts = {u"Removed 0 cache packages"_s},
          .importStartsDuringRemoval = true}},
    };
    // Each row is added twice, once per locale, with the same expected texts; the row name gets
    // the locale appended.
    for (const QString &locale : {u"C"_s, u"de_DE"_s}) {
        // By value, so setting the locale changes a copy and not the row in the list.
        for (auto [name, c] : rows) {
            c.locale = locale;
            QTest::addRow("%s (%s)", name, qPrintable(locale)) << c;
        }
    }
}

void IngestCacheMoveWorkflowTests::texts()
{
    QFETCH(TextCase, c);
    // The scope guard puts the default locale back to C however the test ends, including a failing
    // QVERIFY's early return.
    QLocale::setDefault(QLocale(c.locale));
    const auto restoreLocale = qScopeGuard([] { QLocale::setDefault(QLocale::c()); });
    CacheMoveFixture f;
    std::unique_ptr<LoopDiskImage> drive;
    // A target that is to be a mount point, or left over from a cut run, has to exist before the
    // act.
    if (c.targetOnDrive || c.targetLeftByACutRun)
        QVERIFY(QDir().mkpath(f.target()));
    if (c.cacheDriveAway) {
        // The cache itself lives on a mounted drive; without one (needs an administrator and a
        // loop device) the row is skipped, not failed.
        drive = f.mountCacheDrive();
        if (!drive)
            QSKIP("a drive needs the administrator and a loop device");
    } else if (c.targetOnDrive) {
        drive = LoopDiskImage::mountedAt(f.filePath(u"drive.img"_s), f.target());
        // lost+found is required so the target holds only the file system's own entries and still
        // has to count as usable.
        if (!drive || !QFileInfo::exists(f.target() + u"/lost+found"_s))
            QSKIP("a drive with its own entries needs the administrator and a loop device");
    }
    f.capacity->store(c.capacity);
    if (c.unwritableStore)
        f.locationStore = f.settingsStore(false);
    // The root the model is given may end in "/", "/." or "/../IngestCache"; those rows expect the
    // model to see through the spelling and refuse the move.
    f.ingestCacheRoot = f.cacheRoot() + c.rootSuffix;
    // Ids are kept in package order so that the Remove branch can select the first c.removed of
    // them.
    QList<QUuid> ids{f.addPackage(0, c.status).id};
    for (int n = 1; n < 3; ++n)
        ids.append(f.addPackage(n, Status::LocalCacheReady).id);
    if (c.targetInUse)
        writeFile(f.target() + u"/other.txt"_s, "x");
    if (c.copiesDiffer)
        f.contentHasher = std::make_shared<MismatchingContentHasher>(f.target() + u"/b/"_s);
    // Stored before make(), so the model finds the pending record when it launches.
    if (!c.pendingNew.isEmpty())
        QVERIFY(f.locationStore->savePendingMigration(
            PendingMigration{f.place(c.pendingOld), f.place(c.pendingNew)}));
    const auto model = f.make();
    // The shared list is filled with every message the model reports; it is the value compared
    // with the expected texts at the end.
    const std::shared_ptr<QStringList> texts = f.recordMessages(*model);
    FolderLocks locks;
    // The model takes and releases target folders through FolderLocks, as the application does.
    // This lets the targetMadeAnew branch check that a failed move let its target go.
    if (c.targetMadeAnew)
        model->ingestCacheWorkflows().setIngestCacheFolderHold(
            [&locks](const QString &folder) { return locks.takeFolder(folder).map([](bool) {}); },
            [&locks](const QString &folder) { locks.releaseFolder(folder); });
    // The drive is unmounted only after make(), so the model starts on a cache that then vanishes,
    // leaving the empty mount-point folder behind.
    if (c.cacheDriveAway)
        QVERIFY(LoopDiskImage::unmountFrom(f.cacheRoot()));
    // Records are rewritten to name the cache through a symbolic link, so a new cache must still
    // recognise them as the old cache's photos.
    if (c.recordsThroughLink)
        QVERIFY(QFile::link(f.cacheRoot(), f.filePath(u"link"_s))
                && f.library.relocateIngestCacheItems(f.cacheRoot(), f.filePath(u"link"_s)));
    // At the copy's first write under the target's "b", the cache folder is renamed aside and an
    // empty one left in its place. The once_flag sits in a shared_ptr so the copyable callback
    // fires only once.
    if (c.sourceLeaves)
        f.files->beforeOperation(FileOperation::Write,
                                 f.target() + u"/b/"_s,
                                 [&f, once = std::make_shared<std::once_flag>()](const QString &) {
                                     std::call_once(*once, [&] {
                                         QDir().rename(f.cacheRoot(),
                                                       f.filePath(u"IngestCache away"_s));
                                         QDir().mkdir(f.cacheRoot());
                                     });
                                 });
    // Set once, at the first flush of the fixture root; targetLeftByACutRun rows then require it
    // to be false.
    std::optional<bool> rememberedAtParentFlush; // the target, when its parent is first flushed
    f.files->beforeOperation(FileOperation::SynchronizeDirectory, f.root, [&](const QString &path) {
        if (c.targetLeftByACutRun && path == f.root && !rememberedAtParentFlush)
            rememberedAtParentFlush
                = f.locationStore->rememberedFolder(IngestCacheFolderRole::MoveTarget).has_value();
    });
    // targetLeaves hooks the first photo write under "b"; targetLeavesBeforeItsId hooks opening
    // the identity file for writing. Both swap the target for an empty folder.
    if (c.targetLeaves || c.targetLeavesBeforeItsId)
        f.files->beforeOperation(
            c.targetLeaves ? FileOperation::Write : FileOperation::OpenForWriting,
            f.target() + (c.targetLeaves ? u"/b/"_s : u"/."_s + IdentifiedFolder::identityFileName),
            [&f, once = std::make_shared<std::once_flag>()](const QString &) {
                std::call_once(*once, [&] {
                    QDir().rename(f.target(), f.filePath(u"Moved away"_s));
                    QDir().mkdir(f.target());
                });
            });
    // Synchronize and Delete need a retained old cache, so a move is completed first. Files are
    // then changed in both caches and NEW.DNG is added only to the old one.
    if (c.act == Act::Synchronize || c.act == Act::Delete) {
        f.move(*model);
        // Each conflict is one file, P<n>.DNG, with different contents in the old and the new
        // cache; changedInBoth 2 gives "Resolve 2 old-cache conflicts".
        for (int n = 0; n < c.changedInBoth; ++n) {
            writeFile(f.cacheRoot() + u"/b/P%1.DNG"_s.arg(n), "old");
            writeFile(f.target() + u"/b/P%1.DNG"_s.arg(n), "new");
        }
        writeFile(f.cacheRoot() + u"/b/NEW.DNG"_s, "new in the old cache");
        // The old cache's path is replaced by a link to the new cache, so deleting it would delete
        // the active cache.
        if (c.oldIsActive)
            QVERIFY(QDir(f.cacheRoot()).removeRecursively()
                    && QFile::link(f.target(), f.cacheRoot()));
        if (c.oldRemoved)
            QVERIFY(QDir(f.cacheRoot()).removeRecursively());
        // Clears the retained folder's remembered id, so the deletion cannot tell a missing folder
        // from an unplugged drive.
        if (c.oldIdForgotten)
            QVERIFY(f.locationStore->rememberFolder(IngestCacheFolderRole::Retained, std::nullopt));
        // Messages from the preparatory move are dropped, so only the act's own messages are
        // compared.
        texts->clear();
    }
    // With pulledOut, the first matching call makes every later call under that folder fail with
    // EIO. Otherwise the fault fails the matching call (every one when faultOccurrence is 0).
    if (c.fault && !c.pulledOut.isEmpty())
        f.files->beforeOperation(
            *c.fault,
            f.place(c.faultPath),
            [&f, &c, once = std::make_shared<std::once_flag>()](const QString &) {
                std::call_once(*once,
                               [&] { f.files->loseDevice(f.place(c.pulledOut), EIO, false); });
            });
    else if (c.fault)
        f.files->failOperation(*c.fault, c.faultCode, f.place(c.faultPath), c.faultOccurrence);
    // Once the old cache's own folder is removed, every later directory flush fails, cutting the
    // deletion just after the removal.
    if (c.cutAfterOldRemoved)
        f.files->beforeOperation(
            FileOperation::RemoveDirectory, f.cacheRoot(), [&f](const QString &path) {
                if (path == f.cacheRoot())
                    f.files->failOperation(FileOperation::SynchronizeDirectory, EIO);
            });
    // The old cache's device is lost as the first item inside it is removed.
    if (c.oldPulledOut)
        f.files->beforeOperation(
            FileOperation::RemoveItem,
            f.cacheRoot() + u'/',
            [&f, once = std::make_shared<std::once_flag>()](const QString &) {
                std::call_once(*once, [&] { f.files->loseDevice(f.cacheRoot(), EIO, false); });
            });

    if (c.act == Act::Move) {
        const QString to = f.place(c.target);
        QCoro::waitFor(model->ingestCacheWorkflows().beginIngestCacheMigration(to));
        // startsNewCache rows need the confirmation the failed move left; value() throws if there
        // is none.
        if (c.startsNewCache)
            QCoro::waitFor(model->ingestCacheWorkflows().startNewIngestCache(
                model->ingestCacheState().newIngestCacheConfirmation().value()));
        // A second move, to "Again", must be refused while the photos are only in the old cache.
        if (c.startsNewCache && c.actsAgain)
            QCoro::waitFor(
                model->ingestCacheWorkflows().beginIngestCacheMigration(f.place(u"Again"_s)));
        // After the too-little-space failure: the target must already be released, it is recreated
        // empty, capacity is made ample, and the same move is tried again.
        if (c.targetMadeAnew) {
            // Its drive can go at once; an empty folder put there is the target anew.
            QVERIFY(!FolderLocks::isFolderHeldElsewhere(to));
            QVERIFY(QDir(to).removeRecursively() && QDir().mkpath(to));
            f.capacity->store(qint64(1) << 40);
            QCoro::waitFor(model->ingestCacheWorkflows().beginIngestCacheMigration(to));
        }
    } else if (c.act == Act::Resume) {
        QCoro::waitFor(model->ingestCacheWorkflows().resumeIngestCacheMigration());
    } else if (c.act == Act::Launch) {
        // Launch rows record the launch message directly; with no message an empty string is
        // appended, so the comparison fails.
        texts->append(model->ingestCacheState().ingestCacheMigrationMessage().value_or(QString()));
    } else if (c.act == Act::Synchronize) {
        QCoro::waitFor(model->ingestCacheWorkflows().synchronizeRetainedIngestCache());
    } else if (c.act == Act::Delete) {
        QCoro::waitFor(model->ingestCacheWorkflows().deleteRetainedIngestCache());
        // Repeat rows lift all faults and optionally leave a temporary id file, swap the old
        // folder aside or run Check Old Cache, then delete again.
        if (c.actsAgain) {
            f.files->clearFailures();
            if (c.idTemporaryLeft)
                writeFile(f.cacheRoot() + u'/' + idTemporary(), "");
            if (c.oldFolderSwapped) {
                QVERIFY(QDir().rename(f.cacheRoot(), f.cacheRoot() + u" aside"_s));
                QVERIFY(QDir().mkdir(f.cacheRoot()));
            }
            if (c.checksAgain)
                QCoro::waitFor(model->ingestCacheWorkflows().synchronizeRetainedIngestCache());
            QCoro::waitFor(model->ingestCacheWorkflows().deleteRetainedIngestCache());
        }
    } else {
        // Remove: sign in, select the first c.removed packages, ask for confirmation, and pass
        // that exact confirmation to the removal.
        f.signIn(*model);
        model->libraryState().setSelectedLibraryItemIDs(
            QSet(ids.cbegin(), ids.cbegin() + c.removed));
        QCoro::waitFor(
            model->ingestCacheWorkflows().requestSelectedIngestCacheRemovalConfirmation());
        const IngestCacheRemovalConfirmation confirmed
            = model->ingestCacheState().ingestCacheRemovalConfirmation().value();
        if (c.importStartsDuringRemoval) {
            // The record starts uploading as the removal begins: the remover finds nothing.
            QObject::connect(&model->importState(), &ImportState::isImportingChanged, [&] {
                if (model->importState().isImporting())
                    QVERIFY(f.library.updateImportStatus(ids.first(), Status::Uploading));
            });
        }
        QCoro::waitFor(model->ingestCacheWorkflows().removeSelectedIngestCachePackages(confirmed));
    }

    // Placeholders are replaced after the act, so "<root>" is the cache root without rootSuffix.
    QStringList expected = c.texts;
    expected.replaceInStrings(u"<target>"_s, f.place(c.target))
        .replaceInStrings(u"<root>"_s, f.cacheRoot());
    QCOMPARE(*texts, expected);
    if (c.targetLeftByACutRun)
        QCOMPARE(rememberedAtParentFlush, false);
    // The last removal of the old cache's folder must be followed, later in the change log, by a
    // flush of the fixture root.
    if (c.oldParentFlushed) {
        const QStringList changes = f.files->changes();
        const qsizetype removed = changes.lastIndexOf(u"removeDirectory "_s + f.cacheRoot());
        QVERIFY(removed >= 0);
        QVERIFY(changes.indexOf(u"synchronizeDirectory "_s + f.root, removed) > removed);
    }
    // Failed moves must leave the given root active and saved, nothing retained, and every record
    // under that root.
    if (c.keepsOldRoot) {
        const QString oldRoot = f.ingestCacheRoot.value();
        QCOMPARE(model->ingestCacheWorkflows().ingestCache().rootURL(), oldRoot);
        QCOMPARE(f.locationStore->load(oldRoot), oldRoot);
        QCOMPARE(model->ingestCacheState().retainedIngestCacheURL(), std::nullopt);
        for (const LocalLibraryItem &item : storedRecords(f.library))
            QVERIFY(item.ingestCacheOriginalURL->startsWith(oldRoot + u'/'));
    }
    // After a new cache is started, the store's root is the target and the old root is retained,
    // holding all three records.
    if (c.startsNewCache) {
        // The folder left is the old cache; its records keep naming it, none called ready.
        QCOMPARE(f.locationStore->load({}), f.target());
        QCOMPARE(model->ingestCacheState().retainedIngestCacheURL(), f.cacheRoot());
        QCOMPARE(storedRecords(f.library).size(), 3);
        for (const LocalLibraryItem &item : storedRecords(f.library))
            QVERIFY(item.ingestCacheOriginalURL->startsWith(f.cacheRoot() + u'/')
                    && item.importStatus == Status::NeedsAttention);
    }
    // Hidden entries count too, so a leftover identity or marker file fails the row.
    if (!c.leftEmpty.isEmpty())
        QCOMPARE(QDir(f.place(c.leftEmpty))
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
    // The model's pending migration and the stored record must agree with the row.
    QCOMPARE(model->ingestCacheState().pendingIngestCacheMigration().has_value(), c.pendingAfter);
    QCOMPARE(f.locationStore->pendingMigration().has_value(), c.pendingAfter);
    // A successful deletion forgets the retained cache; every other Delete row keeps it.
    if (c.act == Act::Delete)
        QCOMPARE(model->ingestCacheState().retainedIngestCacheURL().has_value(),
                 !c.forgetsOldCache);
    if (c.noCopy)
        QVERIFY(!QFileInfo::exists(f.target()));
}

// A move refused for space leaves no pending migration, and the cache stays usable: two files are
// added to it, then a move with ample space copies it exactly.
void IngestCacheMoveWorkflowTests::failedCopyFreesTheCacheAndALaterMoveFinishes()
{
    CacheMoveFixture f;
    f.addPackage(0, Status::LocalCacheReady);
    f.capacity->store(1024);
    const auto model = f.make();
    f.move(*model);
    QVERIFY(!model->ingestCacheWorkflows().isIngestCacheMigrationPending());

    f.capacity->store(qint64(1) << 40);
    writeCard(f.card(1), 2);
    QVERIFY(scan(*model, {folderSource(f.card(1))}));
    QCoro::waitFor(model->importWorkflows().addReviewToIngestCache());
    QCOMPARE(model->importState().importErrorMessage(), u"Added 2 files to Ingest Cache"_s);

    QMap<QString, QString> cache = fileManifest(f.cacheRoot());
    // Counting is on only for the move, which must do no counted work on the main thread.
    f.countsMainThreadWork = true;
    f.move(*model);
    f.countsMainThreadWork = false;
    QCOMPARE(model->ingestCacheWorkflows().ingestCache().rootURL(), f.target());
    // Every file but the folder's id, which each folder has of its own.
    QMap<QString, QString> moved = fileManifest(f.target());
    // Identity files must differ between the two folders; taking them out lets the rest of the
    // manifests be compared.
    QVERIFY(cache.take(u".pellwick-folder-id"_s) != moved.take(u".pellwick-folder-id"_s));
    QCOMPARE(moved, cache);
    for (const LocalLibraryItem &item : storedRecords(f.library))
        QVERIFY(QFileInfo::exists(item.ingestCacheOriginalURL.value()));
    QCOMPARE(f.mainThreadWork.load(), 0);
}

// Removing the marker fails once, so the move saves the new root but does not finish. Resume then
// removes the marker and publishes the old cache as retained.
void IngestCacheMoveWorkflowTests::resumeAfterAFailedCompletionPublishesTheRetainedCache()
{
    CacheMoveFixture f;
    f.addPackage(0, Status::LocalCacheReady);
    const auto model = f.make();
    f.files->failOperation(FileOperation::RemoveItem, EIO, f.marker(), 1);
    f.move(*model);
    QCOMPARE(f.locationStore->load({}), f.target());
    QCOMPARE(model->ingestCacheState().retainedIngestCacheURL(), std::nullopt);

    QCoro::waitFor(model->ingestCacheWorkflows().resumeIngestCacheMigration());
    QVERIFY(!model->ingestCacheWorkflows().isIngestCacheMigrationPending());
    QVERIFY(!QFileInfo::exists(f.marker()));
    QCOMPARE(model->ingestCacheState().retainedIngestCacheURL(), f.cacheRoot());
    QCOMPARE(model->ingestCacheWorkflows().retainedIngestCacheManifest().size(), 2);
}

// The move is held at its first write into the target. Meanwhile resume and a second begin must
// return without reaching another write, and the model still reports migrating.
void IngestCacheMoveWorkflowTests::resumeDuringAMoveReturnsAtOnce()
{
    CacheMoveFixture f;
    f.addPackage(0, Status::LocalCacheReady);
    Gate copying;
    f.files->beforeOperation(
        FileOperation::Write, f.target(), [&](const QString &) { copying.wait(); });
    const auto model = f.make();
    const QString to = f.target();
    QCoro::Task<> move = model->ingestCacheWorkflows().beginIngestCacheMigration(to);
    QTRY_VERIFY(copying.arrived() > 0);
    QCoro::waitFor(model->ingestCacheWorkflows().resumeIngestCacheMigration());
    QCoro::waitFor(model->ingestCacheWorkflows().beginIngestCacheMigration(to));
    // Still 1: neither call started a second copy.
    QCOMPARE(copying.arrived(), 1);
    QVERIFY(model->ingestCacheState().isMigratingIngestCache());
    copying.release();
    // Released, the first move finishes on the target and leaves nothing pending.
    QCoro::waitFor(std::move(move));
    QCOMPARE(model->ingestCacheWorkflows().ingestCache().rootURL(), f.target());
    QVERIFY(!model->ingestCacheWorkflows().isIngestCacheMigrationPending());
}

// Another thread holds the library's exclusive access until the scan is done; the scan must still
// finish and produce a review.
void IngestCacheMoveWorkflowTests::scanCompletesWhileTheLibraryIsLocked()
{
    CacheMoveFixture f;
    const auto model = f.make();
    Gate held;
    std::thread holder([&] {
        // The lambda returns a Result so withExclusiveAccess has its result type; the outer result
        // is ignored.
        static_cast<void>(f.library.withExclusiveAccess([&] {
            held.wait();
            return Result<void>();
        }));
    });
    QTRY_VERIFY(held.arrived() == 1);
    writeCard(f.card(1), 1);
    const bool scanned = scan(*model, {folderSource(f.card(1))});
    held.release();
    holder.join();
    QVERIFY(scanned);
    QVERIFY(model->importState().importReviewState().review.has_value());
}

// Relocates 100,000 records and counts writes to the store in the file log: opening for appending,
// or opening library-items.json for writing.
void IngestCacheMoveWorkflowTests::relocatingManyRecordsIsOneStoreWrite()
{
    CacheMoveFixture f;
    QList<LocalLibraryItem> items;
    for (int n = 0; n < 100'000; ++n) {
        LocalLibraryItem item = minimalLibraryItem(n);
        item.ingestCacheOriginalURL = f.cacheRoot() + u"/b/P%1.DNG"_s.arg(n);
        items.append(item);
    }
    QVERIFY(f.library.appendItems(items));
    const int before = f.files->log().size();
    QVERIFY(f.library.relocateIngestCacheItems(f.cacheRoot(), f.target()));
    // A snapshot (with its new journal) or a journal entry is one write.
    const QRegularExpression write(u"^(openForAppending|openForWriting .*library-items\\.json)"_s);
    QCOMPARE(f.files->log().mid(before).filter(write).size(), 1);
    // The last record's URL shows the root was swapped and the rest of the path kept.
    QCOMPARE(storedRecords(f.library).last().ingestCacheOriginalURL,
             f.target() + u"/b/P99999.DNG"_s);
}

QTEST_GUILESS_MAIN(IngestCacheMoveWorkflowTests)
#include "IngestCacheMoveWorkflowTests.moc"

#include "CacheMoveFixture.h"

#include <PellwickApp/Workflows/IngestCache/IngestCacheWorkflows.h>
#include <PellwickCore/Support/FolderLocks.h>

#include <Support/LoopDiskImage.h>
#include <Support/ScopedBindMount.h>
#include <sys/mount.h>

using namespace Pellwick;
using namespace Pellwick::Test;
using namespace Qt::StringLiterals;
using Status = LibraryItemImportStatus;
using Resolution = IngestCacheMigrationConflictResolution;

class RetainedCacheWorkflowTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void synchronizeSettleAndDelete_data();
    void synchronizeSettleAndDelete();
};

struct RetainedCase
{
    /// Packages whose RAW changed in both caches after the move.
    int changedInBoth = 0;
    /// How the first conflict is settled before deleting.
    std::optional<Resolution> keeping = {};
    /// Package 0 is archived and cleaned up, package 1 removed, after the move.
    bool cleanUpAndRemove = false;
    qsizetype conflicts = 0;
    /// The cache's folder is the mount point of a drive, held as the application holds it.
    bool onDrive = false;
    /// After the move the drive is unmounted: at once (as `umount` does, which a hold keeps
    /// from it) or lazily.
    bool unmounted = false, unmountedLazily = false;
    /// Its folder is removed with it, as a desktop's automounter does.
    bool mountPointRemoved = false;
    bool deleted = true;
    /// Before the check, another folder is put at the old cache's path (its id remembered or
    /// not), or the cache's drive goes (an empty folder left at its path), or the old cache's
    /// drive is pulled out (every read there failing).
    bool otherFolderAtOldPath = false, oldIdForgotten = false, cacheAway = false,
         oldPulledOut = false;
    /// Instead of a move, the cache's drive goes and a new cache is started at the move's target;
    /// the drive is back before the check. The cache was last taken on through a link to it, or
    /// through a bind mount of it, which goes with the drive.
    bool newCacheWhileAway = false, rememberedThroughLink = false, rememberedThroughBind = false;
    /// Package 1 needed attention before the drive went, for a cause of its own.
    bool attentionBefore = false;
    /// Relative paths in the active cache at the end, and paths gone from it.
    QStringList present = {}, absent = {};
};

Q_DECLARE_METATYPE(RetainedCase)

void RetainedCacheWorkflowTests::synchronizeSettleAndDelete_data()
{
    QTest::addColumn<RetainedCase>("c");
    QTest::newRow("two conflicts hold the deletion")
        << RetainedCase{.changedInBoth = 2, .conflicts = 2, .deleted = false};
    QTest::newRow("both kept") << RetainedCase{.changedInBoth = 1,
                                               .keeping = Resolution::KeepBoth,
                                               .present = {u"b/P0.old-cache-conflict.DNG"_s}};
    QTest::newRow("an old cache on a drive unmounted from a folder of the user's")
        << RetainedCase{.onDrive = true, .unmountedLazily = true, .deleted = false};
    QTest::newRow("an old cache whose drive left with its folder") << RetainedCase{
        .onDrive = true, .unmountedLazily = true, .mountPointRemoved = true, .deleted = false};
    QTest::newRow("after a move the old drive can be unmounted")
        << RetainedCase{.onDrive = true, .unmounted = true, .deleted = false};
    QTest::newRow("an old cache at a drive's mount point") << RetainedCase{.onDrive = true};
    QTest::newRow("a new cache started while the drive was away; back, its photos come over")
        << RetainedCase{.onDrive = true, .newCacheWhileAway = true};
    QTest::newRow("the same, the cache remembered through a link")
        << RetainedCase{.onDrive = true, .newCacheWhileAway = true, .rememberedThroughLink = true};
    QTest::newRow("the same, the cache remembered through a bind mount")
        << RetainedCase{.onDrive = true, .newCacheWhileAway = true, .rememberedThroughBind = true};
    QTest::newRow("the same, a photo that needed attention before still needs it")
        << RetainedCase{.onDrive = true, .newCacheWhileAway = true, .attentionBefore = true};
    QTest::newRow("the cache's drive away: nothing brought into its place")
        << RetainedCase{.cacheAway = true};
    QTest::newRow("another folder at the old cache's path")
        << RetainedCase{.otherFolderAtOldPath = true};
    QTest::newRow("another folder at the old cache's path, no id remembered")
        << RetainedCase{.otherFolderAtOldPath = true, .oldIdForgotten = true};
    QTest::newRow("the old cache's drive pulled out, no id remembered")
        << RetainedCase{.oldIdForgotten = true, .oldPulledOut = true};
    QTest::newRow("a cleaned-up and a removed package stay gone")
        << RetainedCase{.cleanUpAndRemove = true,
                        .absent = {u"b/P0.DNG"_s, u"b/P0.xmp"_s, u"b/P1.DNG"_s, u"b/P1.xmp"_s}};
}

void RetainedCacheWorkflowTests::synchronizeSettleAndDelete()
{
    QFETCH(RetainedCase, c);
    CacheMoveFixture f;
    std::unique_ptr<LoopDiskImage> drive;
    if (c.onDrive) {
        drive = f.mountCacheDrive();
        if (!drive)
            QSKIP("a drive needs the administrator and a loop device");
    }
    f.addPackage(0, c.cleanUpAndRemove ? Status::VerifiedBackup : Status::LocalCacheReady);
    // Needing attention, it let go of a sidecar edited by hand.
    const QUuid removed = c.attentionBefore ? f.addPackage(1, Status::NeedsAttention, QString()).id
                                            : f.addPackage(1, Status::LocalCacheReady).id;
    f.addPackage(2, Status::LocalCacheReady);
    FolderLocks locks;
    const auto model = f.make();
    model->ingestCacheWorkflows().setIngestCacheFolderHold(
        [&locks](const QString &folder) -> Result<void> {
            PELLWICK_TRY(locks.takeFolder(folder));
            return {};
        },
        [&locks](const QString &folder) { locks.releaseFolder(folder); });
    // The folder is held from the first work on it.
    model->ingestCacheWorkflows().scheduleUserManagedIngestCacheRefresh();
    QVERIFY(QTest::qWaitFor(
        [&] { return !model->ingestCacheWorkflows().isIngestCacheRefreshRunning(); }));
    std::unique_ptr<ScopedBindMount> bind;
    if (c.rememberedThroughLink || c.rememberedThroughBind) {
        const QString link = f.filePath(u"Cache link"_s);
        const std::optional<RememberedIngestCacheFolder> active
            = f.locationStore->rememberedFolder(IngestCacheFolderRole::Active);
        if (c.rememberedThroughBind && !(bind = ScopedBindMount::create(f.cacheRoot(), link)))
            QSKIP("a bind mount needs the administrator");
        QVERIFY(active && (bind || QFile::link(f.cacheRoot(), link)));
        QVERIFY(f.locationStore->rememberFolder(
            IngestCacheFolderRole::Active, RememberedIngestCacheFolder{link, active->identity}));
    }
    if (c.newCacheWhileAway) {
        bind.reset();
        QVERIFY(LoopDiskImage::unmountFrom(f.cacheRoot()));
        QCoro::waitFor(model->ingestCacheWorkflows().beginIngestCacheMigration(f.target()));
        QCoro::waitFor(model->ingestCacheWorkflows().startNewIngestCache(
            model->ingestCacheState().newIngestCacheConfirmation().value()));
        QVERIFY(drive->mountAt(f.cacheRoot()));
    } else {
        f.move(*model);
    }
    if (c.unmounted)
        QCOMPARE(::umount(QFile::encodeName(f.cacheRoot()).constData()), 0);
    if (c.unmountedLazily)
        QVERIFY(LoopDiskImage::unmountFrom(f.cacheRoot()));
    if (c.mountPointRemoved)
        QVERIFY(QDir().rmdir(f.cacheRoot()));
    const bool away = c.unmounted || c.unmountedLazily;
    for (int n = 0; n < c.changedInBoth && !away; ++n) {
        writeFile(f.cacheRoot() + u"/b/P%1.DNG"_s.arg(n), "old");
        writeFile(f.target() + u"/b/P%1.DNG"_s.arg(n), "new");
    }
    if (!away) {
        writeFile(f.cacheRoot() + u"/b/P2.DNG"_s, "changed in the old cache");
        writeFile(f.cacheRoot() + u"/b/NEW.DNG"_s, "new in the old cache");
    }
    if (c.cleanUpAndRemove) {
        QVERIFY(CacheMoveFixture::cleanup(*model));
        f.signIn(*model);
        model->libraryState().setSelectedLibraryItemIDs({removed});
        QCoro::waitFor(
            model->ingestCacheWorkflows().requestSelectedIngestCacheRemovalConfirmation());
        const IngestCacheRemovalConfirmation confirmed
            = model->ingestCacheState().ingestCacheRemovalConfirmation().value();
        QCoro::waitFor(model->ingestCacheWorkflows().removeSelectedIngestCachePackages(confirmed));
    }

    if (c.otherFolderAtOldPath) {
        QVERIFY(QDir().rename(f.cacheRoot(), f.filePath(u"old cache aside"_s)));
        writeFile(f.cacheRoot() + u"/notes.txt"_s, "not the old cache");
    }
    if (c.oldIdForgotten)
        QVERIFY(f.locationStore->rememberFolder(IngestCacheFolderRole::Retained, std::nullopt));
    if (c.oldPulledOut)
        f.files->loseDevice(f.cacheRoot(), EIO, false);
    if (c.cacheAway) {
        QVERIFY(QDir().rename(f.target(), f.filePath(u"cache aside"_s)));
        QVERIFY(QDir().mkpath(f.target()));
    }

    QCoro::waitFor(model->ingestCacheWorkflows().synchronizeRetainedIngestCache());
    if (c.keeping) {
        const IngestCacheMigrationConflict conflict
            = model->ingestCacheState().retainedIngestCacheConflicts().value(0);
        const Resolution keeping = *c.keeping;
        QCoro::waitFor(
            model->ingestCacheWorkflows().resolveRetainedIngestCacheConflict(conflict, keeping));
    }
    const std::optional<QString> message = model->ingestCacheState().ingestCacheMigrationMessage();
    QCoro::waitFor(model->ingestCacheWorkflows().deleteRetainedIngestCache());

    if (c.otherFolderAtOldPath || c.cacheAway || c.oldPulledOut) {
        // The check and the deletion both refuse; the folders stay as they are.
        const QString refusal = c.cacheAway ? u" is not available: its drive may need connecting"_s
                                            : u"Old Ingest Cache could not be found"_s;
        QVERIFY2(message.value_or(QString()).contains(refusal),
                 qPrintable(message.value_or(QString())));
        QVERIFY(model->ingestCacheState().ingestCacheMigrationMessage()->contains(refusal));
        QVERIFY(model->ingestCacheState().retainedIngestCacheURL().has_value());
        QCOMPARE(QDir(f.target())
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                     .contains(u"notes.txt"_s),
                 false);
        if (c.oldPulledOut)
            return;
        QCOMPARE(QDir(c.cacheAway ? f.target() : f.cacheRoot())
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                     .join(u','),
                 c.cacheAway ? QString() : u"notes.txt"_s);
        return;
    }
    QCOMPARE(model->ingestCacheState().retainedIngestCacheConflicts().size(), c.conflicts);
    // A drive's mount point stays with the drive.
    QCOMPARE(QFileInfo::exists(f.cacheRoot()), (!c.deleted || c.onDrive) && !c.mountPointRemoved);
    QCOMPARE(model->ingestCacheState().retainedIngestCacheURL().has_value(), !c.deleted);
    if (away) {
        QCOMPARE(model->ingestCacheState().ingestCacheMigrationMessage(),
                 u"Old Ingest Cache could not be found; its drive may not be connected. "
                 u"Connect it, then delete the old cache again."_s);
        if (c.mountPointRemoved) { // only the user can forget it, and nothing is deleted
            QCOMPARE(model->ingestCacheState().retainedIngestCacheForgetConfirmation(),
                     f.cacheRoot());
            model->ingestCacheWorkflows().forgetMissingRetainedIngestCache();
            QVERIFY(!model->ingestCacheState().retainedIngestCacheURL());
            QVERIFY(QDir().mkpath(f.cacheRoot()));
        }
        QVERIFY(drive->mountAt(f.cacheRoot())); // every file still there
        QCOMPARE(filesNamed(f.cacheRoot(), u"*.DNG"_s).size(), 3);
        return;
    }
    if (!c.deleted)
        QCOMPARE(model->ingestCacheState().ingestCacheMigrationMessage(), message);
    if (c.onDrive) {
        // Nothing but the file system's own folder, which neither the move nor the deletion takes.
        const QString own = drive->type() == "vfat" ? QString() : u"lost+found"_s;
        QCOMPARE(QDir(f.cacheRoot())
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                     .join(u','),
                 own);
        QVERIFY(!QFileInfo::exists(f.target() + u"/lost+found"_s));
    }
    // The photos left in the old cache came over with their records, ready again; the one changed
    // there meanwhile came over too, still needing attention: the deletion removed no file a
    // record names.
    for (const LocalLibraryItem &item : storedRecords(f.library)) {
        const std::optional<QString> &url = item.ingestCacheOriginalURL;
        const bool changed = c.newCacheWhileAway && url && url->endsWith(u"P2.DNG"_s);
        QVERIFY(!url || url->startsWith(f.target() + u'/'));
        QCOMPARE(item.importStatus == Status::NeedsAttention,
                 changed || (c.attentionBefore && item.id == removed));
    }
    QCOMPARE(readFile(f.target() + u"/b/P2.DNG"_s), "changed in the old cache");
    QCOMPARE(readFile(f.target() + u"/b/NEW.DNG"_s), "new in the old cache");
    for (const QString &path : std::as_const(c.present))
        QVERIFY2(QFileInfo::exists(f.target() + u'/' + path), qPrintable(path));
    for (const QString &path : std::as_const(c.absent))
        QVERIFY2(!QFileInfo::exists(f.target() + u'/' + path), qPrintable(path));
}

QTEST_GUILESS_MAIN(RetainedCacheWorkflowTests)
#include "RetainedCacheWorkflowTests.moc"

#include "CacheUpkeepFixture.h"

#include <PellwickApp/Workflows/Import/ImportWorkflows.h>
#include <PellwickApp/Workflows/IngestCache/IngestCacheWorkflows.h>
#include <PellwickCore/Support/IdentifiedFolder.h>

#include <QProcess>
#include <QSignalSpy>

#include <cerrno>

using namespace Pellwick;
using namespace Pellwick::Test;
using namespace Qt::StringLiterals;

class IngestCacheReconciliationWorkflowTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void texts_data();
    void texts();
};

/// What becomes of the cache's folder once a first pass took it on (its id remembered): its id
/// file removed or another cache's copied over it, or a copy of it (`cp -a`) named as the cache
/// at the next start.
enum class AfterTakeOn {
    Nothing,
    IdRemoved,
    AnotherCachesId,
    CopyNamed,
    /// Its photo's RAW original deleted by hand (the sidecar left), then no id remembered.
    RawDeletedNoIdRemembered,
    /// Its drive away (the folder left empty, no table saying so), the cache named through a link.
    AwayNamedThroughLink,
    /// Its drive away, other files left at its path, which the file systems table mounts.
    OtherFilesWhereUnmounted,
    /// Its drive away (the folder gone), another cache's folder named as the cache.
    AnotherCacheNamed,
    /// Its drive away, another cache's folder at its path, and no id remembered.
    AnotherCacheNoIdRemembered,
    /// Its drive away, every photo archived, a card's drive mounted at its path.
    CardMounted,
    /// Its drive away, an older copy of it without its id (lacking a second waiting photo's
    /// files) at its path.
    OlderCopyMounted,
    /// As `OlderCopyMounted`, the second photo named through a bind mount gone with the drive.
    OlderCopyNamedThroughGoneMount
};

struct TextCase
{
    bool viaRefresh = false;
    bool libraryWriteFails = false;
    bool movePending = false;
    bool handEdited = true;
    /// A pass that could not list the cache ran before.
    bool failedBefore = false;
    /// A pass marked the changed record, which then went with its files.
    bool settledBefore = false;
    /// A photo of a copy-in cut short lies in a batch folder still marked.
    bool interruptedCopy = false;
    /// An Add was refused while the cache's folder was away (an empty folder at its path, as an
    /// unmounted drive leaves), and the folder is back.
    bool awayBefore = false;
    /// An Add and a move were refused while nothing was at the folder's path, and it is back.
    bool goneBefore = false;
    /// Nothing is at the folder's path at the last pass, after a removal was refused for it.
    bool goneAtEnd = false;
    AfterTakeOn afterTakeOn = AfterTakeOn::Nothing;
    /// The cache's drive is pulled out at the last pass once its photos are listed (every read
    /// there fails with EIO, and its path shows the bare mount point), or as its id is read (its
    /// path failing as well, with ENODEV, until the system unmounts it).
    enum class PullOut {
        Never,
        OnceListed,
        AsItsIdIsRead
    } pulledOut = PullOut::Never;
    /// Every photo archived and its copy cleaned up, no id remembered, and the cache's folder left
    /// empty where the file systems table mounts a drive that is not there.
    bool bareMountPoint = false;
    /// "<cache>" and "<copy>" stand for the cache's folder and its copy.
    std::optional<QString> message = u"Changed Ingest Cache files need attention"_s;

    bool isFolderAvailable() const
    {
        return !bareMountPoint && !goneAtEnd && pulledOut == PullOut::Never
               && afterTakeOn != AfterTakeOn::AnotherCachesId
               && afterTakeOn != AfterTakeOn::CopyNamed
               && afterTakeOn != AfterTakeOn::RawDeletedNoIdRemembered
               && afterTakeOn < AfterTakeOn::AwayNamedThroughLink;
    }
};

Q_DECLARE_METATYPE(TextCase)

void IngestCacheReconciliationWorkflowTests::texts_data()
{
    const QString failed = u"Ingest Cache reconciliation needs attention"_s;
    QTest::addColumn<TextCase>("c");
    QTest::newRow("reconcile: a failed library write")
        << TextCase{.libraryWriteFails = true, .message = failed};
    QTest::newRow("refresh: a failed library write")
        << TextCase{.viaRefresh = true, .libraryWriteFails = true, .message = failed};
    QTest::newRow("reconcile: a changed file under a marked batch folder") << TextCase{};
    QTest::newRow("refresh: a changed file under a marked batch folder")
        << TextCase{.viaRefresh = true};
    QTest::newRow("reconcile during a move") << TextCase{.movePending = true, .message = {}};
    QTest::newRow("reconcile after a failed one")
        << TextCase{.handEdited = false, .failedBefore = true, .message = {}};
    QTest::newRow("refresh after a failed one")
        << TextCase{.viaRefresh = true, .handEdited = false, .failedBefore = true, .message = {}};
    QTest::newRow("refresh once no changed file needs attention")
        << TextCase{.viaRefresh = true, .settledBefore = true, .message = {}};
    QTest::newRow("refresh: an interrupted copy's photo named until none is left")
        << TextCase{.viaRefresh = true,
                    .handEdited = false,
                    .settledBefore = true,
                    .interruptedCopy = true,
                    .message = {}};
    QTest::newRow("refresh once the folder is back after an Add found it away")
        << TextCase{.viaRefresh = true, .handEdited = false, .awayBefore = true, .message = {}};
    QTest::newRow("refresh once the folder is back after an Add and a move found it gone")
        << TextCase{.viaRefresh = true, .handEdited = false, .goneBefore = true, .message = {}};
    QTest::newRow("refresh while the folder is gone keeps a refused removal's text")
        << TextCase{.viaRefresh = true, .handEdited = false, .goneAtEnd = true, .message = {}};
    const QString keep = u" Its photos stay in the library, and nothing is added to the cache "
                         u"until it is found."_s;
    const QString anotherCache = u"is not available: the folder there is another Ingest Cache. "
                                 u"Put this library's cache folder back at this place, or move "
                                 u"that one elsewhere."_s
                                 + keep;
    const QString driveAway = u"is not available: its drive may need connecting. Its photos stay "
                              u"in the library, and nothing is added to it until it is back."_s;
    QTest::newRow("refresh: the folder's id removed, its photos there")
        << TextCase{.viaRefresh = true,
                    .handEdited = false,
                    .afterTakeOn = AfterTakeOn::IdRemoved,
                    .message = {}};
    QTest::newRow("refresh: another cache's id copied over the folder's")
        << TextCase{.viaRefresh = true,
                    .handEdited = false,
                    .afterTakeOn = AfterTakeOn::AnotherCachesId,
                    .message = u"Ingest Cache folder <cache> "_s + anotherCache};
    QTest::newRow("refresh: a copy of the cache named while the cache is there")
        << TextCase{.viaRefresh = true,
                    .handEdited = false,
                    .afterTakeOn = AfterTakeOn::CopyNamed,
                    .message = u"Ingest Cache folder <copy> is not available: it is a copy of the "
                               u"Ingest Cache at <cache>, which is still there. Use one of them: "
                               u"remove or rename the other."_s
                               + keep};
    // With no id remembered, its id proves nothing: a RAW original missing, nothing does.
    QTest::newRow("refresh: a RAW deleted by hand, its sidecar there, no id remembered")
        << TextCase{.viaRefresh = true,
                    .handEdited = false,
                    .afterTakeOn = AfterTakeOn::RawDeletedNoIdRemembered,
                    .message = u"Ingest Cache folder <cache> "_s + anotherCache};
    QTest::newRow("refresh: its drive away, every photo archived, named through a link")
        << TextCase{.viaRefresh = true,
                    .handEdited = false,
                    .afterTakeOn = AfterTakeOn::AwayNamedThroughLink,
                    .message = u"Ingest Cache folder <copy> "_s + driveAway};
    QTest::newRow("refresh: other files where its drive is mounted, every photo archived")
        << TextCase{.viaRefresh = true,
                    .handEdited = false,
                    .afterTakeOn = AfterTakeOn::OtherFilesWhereUnmounted,
                    .message = u"Ingest Cache folder <cache> "_s + driveAway};
    QTest::newRow("refresh: its drive away, another cache named, every photo archived")
        << TextCase{.viaRefresh = true,
                    .handEdited = false,
                    .afterTakeOn = AfterTakeOn::AnotherCacheNamed,
                    .message = u"Ingest Cache folder <copy> "_s + anotherCache};
    QTest::newRow("refresh: its drive away, another cache at its path, no id remembered")
        << TextCase{.viaRefresh = true,
                    .handEdited = false,
                    .afterTakeOn = AfterTakeOn::AnotherCacheNoIdRemembered,
                    .message = u"Ingest Cache folder <cache> "_s + anotherCache};
    const QString notThisCache
        = u"Ingest Cache folder <cache> is not available: the folder there is not this library's "
          u"Ingest Cache, and nothing is written into it. Connect the drive that holds the cache, "
          u"or put the cache folder back at this place."_s
          + keep;
    QTest::newRow("refresh: a card at its path, every photo archived")
        << TextCase{.viaRefresh = true,
                    .handEdited = false,
                    .afterTakeOn = AfterTakeOn::CardMounted,
                    .message = notThisCache};
    QTest::newRow("refresh: an older copy without its id, lacking a waiting photo")
        << TextCase{.viaRefresh = true,
                    .handEdited = false,
                    .afterTakeOn = AfterTakeOn::OlderCopyMounted,
                    .message = notThisCache};
    QTest::newRow(
        "refresh: an older copy without its id, lacking a photo named through a mount gone")
        << TextCase{.viaRefresh = true,
                    .handEdited = false,
                    .afterTakeOn = AfterTakeOn::OlderCopyNamedThroughGoneMount,
                    .message = notThisCache};
    QTest::newRow("refresh: its drive pulled out once its photos are listed")
        << TextCase{.viaRefresh = true,
                    .handEdited = false,
                    .pulledOut = TextCase::PullOut::OnceListed,
                    .message = u"Ingest Cache folder <cache> "_s + driveAway};
    QTest::newRow("refresh: its drive pulled out as its id is read")
        << TextCase{.viaRefresh = true,
                    .handEdited = false,
                    .pulledOut = TextCase::PullOut::AsItsIdIsRead,
                    .message = u"Ingest Cache folder <cache> "_s + driveAway};
    QTest::newRow("refresh: a bare mount point, every photo archived, no id remembered")
        << TextCase{.viaRefresh = true,
                    .handEdited = false,
                    .bareMountPoint = true,
                    .message = u"Ingest Cache folder <cache> "_s + driveAway};
}

void IngestCacheReconciliationWorkflowTests::texts()
{
    QFETCH(TextCase, c);
    CacheUpkeepFixture fixture;
    const bool archived = c.bareMountPoint
                          || (c.afterTakeOn >= AfterTakeOn::AwayNamedThroughLink
                              && c.afterTakeOn != AfterTakeOn::AnotherCacheNoIdRemembered
                              && c.afterTakeOn < AfterTakeOn::OlderCopyMounted);
    const LocalLibraryItem ready
        = fixture.addPackage(0,
                             archived ? LibraryItemImportStatus::VerifiedBackup
                                      : LibraryItemImportStatus::LocalCacheReady);
    const QString identity = fixture.cacheRoot() + u'/' + IdentifiedFolder::identityFileName;
    const QString copy = fixture.filePath(u"IngestCache copy"_s);
    if (c.handEdited) {
        writeFile(*ready.ingestCacheOriginalURL, "overwritten by hand");
        writeFile(fixture.cacheRoot() + u"/b/"_s + IngestCache::incompleteCopyMarkerName, "{}");
    }
    if (c.interruptedCopy) {
        writeFile(fixture.cacheRoot() + u"/c/P9.DNG"_s, patternBytes(4096, 10));
        writeFile(fixture.cacheRoot() + u"/c/"_s + IngestCache::incompleteCopyMarkerName, "{}");
    }
    if (c.libraryWriteFails)
        fixture.files->failOperation(FileOperation::Write, EIO, u"/LocalLibraryCache/"_s);
    auto model = fixture.make();
    if (c.bareMountPoint) {
        QVERIFY(QDir(fixture.cacheRoot()).removeRecursively() && QDir().mkdir(fixture.cacheRoot()));
        const QString fstab = fixture.filePath(u"fstab"_s);
        writeFile(fstab,
                  "LABEL=PHOTOS " + QFile::encodeName(fixture.cacheRoot())
                      + " ext4 defaults,nofail 0 2\n");
        model->ingestCacheWorkflows().setMountTables(
            {.fileSystemTable = fstab, .removableMountBases = {}});
    }
    if (c.movePending)
        fixture.pendMove(*model);
    QSignalSpy published(&model->libraryState(), &LibraryState::localLibraryItemsRevisionChanged);
    const auto run = [&] {
        if (c.viaRefresh) {
            model->ingestCacheWorkflows().scheduleUserManagedIngestCacheRefresh();
            return QTest::qWaitFor(
                [&] { return !model->ingestCacheWorkflows().isIngestCacheRefreshRunning(); });
        }
        QCoro::waitFor(model->ingestCacheWorkflows().reconcileUserManagedIngestCache());
        return true;
    };
    if (c.afterTakeOn != AfterTakeOn::Nothing) {
        QVERIFY(run());
        if (c.afterTakeOn == AfterTakeOn::AwayNamedThroughLink) {
            QVERIFY(QDir(fixture.cacheRoot()).removeRecursively()
                    && QDir().mkdir(fixture.cacheRoot()) && QFile::link(fixture.cacheRoot(), copy));
            fixture.ingestCacheRoot = copy;
            model = fixture.make();
        } else if (c.afterTakeOn >= AfterTakeOn::CardMounted) {
            const QString older = fixture.filePath(u"Older"_s);
            if (c.afterTakeOn >= AfterTakeOn::OlderCopyMounted) {
                QCOMPARE(QProcess::execute(u"cp"_s, {u"-a"_s, fixture.cacheRoot(), older}), 0);
                QVERIFY(QFile::remove(older + u'/' + IdentifiedFolder::identityFileName));
                const QUuid second
                    = fixture.addPackage(1, LibraryItemImportStatus::LocalCacheReady).id;
                if (c.afterTakeOn == AfterTakeOn::OlderCopyNamedThroughGoneMount) {
                    QList<LocalLibraryItem> items = storedRecords(fixture.library);
                    const QString mount = fixture.cacheRoot() + u" Mount"_s;
                    for (LocalLibraryItem &item : items) {
                        if (item.id == second) {
                            item.ingestCacheOriginalURL->replace(fixture.cacheRoot(), mount);
                            item.ingestCacheSidecarURL->replace(fixture.cacheRoot(), mount);
                        }
                    }
                    QVERIFY(fixture.library.writeItems(items));
                }
            } else {
                writeCard(older, 3);
            }
            QVERIFY(QDir().rename(fixture.cacheRoot(), fixture.filePath(u"Unmounted"_s))
                    && QDir().rename(older, fixture.cacheRoot()));
        } else if (c.afterTakeOn >= AfterTakeOn::OtherFilesWhereUnmounted) {
            QVERIFY(QDir().rename(fixture.cacheRoot(), fixture.filePath(u"Unmounted"_s)));
            const QString other
                = c.afterTakeOn == AfterTakeOn::AnotherCacheNamed ? copy : fixture.cacheRoot();
            writeFile(other + u"/notes.txt"_s, "not this library's");
            if (c.afterTakeOn == AfterTakeOn::OtherFilesWhereUnmounted) {
                const QString fstab = fixture.filePath(u"fstab"_s);
                writeFile(fstab, "/dev/sdb1 " + QFile::encodeName(other) + " ext4 nofail 0 2\n");
                model->ingestCacheWorkflows().setMountTables(
                    {.fileSystemTable = fstab, .removableMountBases = {}});
            } else {
                QVERIFY(IdentifiedFolder::writeNewIdentity(LocalFileManager(), other));
            }
            if (c.afterTakeOn == AfterTakeOn::AnotherCacheNamed) {
                fixture.ingestCacheRoot = copy;
                model = fixture.make();
            }
        } else if (c.afterTakeOn == AfterTakeOn::CopyNamed) {
            QCOMPARE(QProcess::execute(u"cp"_s, {u"-a"_s, fixture.cacheRoot(), copy}), 0);
            fixture.ingestCacheRoot = copy;
            model = fixture.make();
        } else if (c.afterTakeOn == AfterTakeOn::RawDeletedNoIdRemembered) {
            QVERIFY(QFile::remove(*ready.ingestCacheOriginalURL));
        } else {
            QVERIFY(QFile::remove(identity));
        }
        if (c.afterTakeOn == AfterTakeOn::AnotherCacheNoIdRemembered
            || c.afterTakeOn == AfterTakeOn::RawDeletedNoIdRemembered) {
            auto forgetting = std::make_shared<InMemoryIngestCacheLocationStore>();
            QVERIFY(forgetting->save(fixture.cacheRoot()));
            fixture.locationStore = forgetting;
            model = fixture.make();
        }
        if (c.afterTakeOn == AfterTakeOn::AnotherCachesId) // as when one is copied over it
            QVERIFY(IdentifiedFolder::writeNewIdentity(LocalFileManager(), fixture.cacheRoot()));
    }
    if (c.failedBefore) {
        fixture.files->failOperation(
            FileOperation::EntriesOfDirectory, EIO, fixture.cacheRoot() + u"/b"_s, 1);
        QVERIFY(run());
        QVERIFY(model->importState().importRecoveryMessage().has_value());
    }

    if (c.awayBefore) {
        const QString aside = fixture.filePath(u"Unmounted"_s);
        writeCard(fixture.card(0), 1);
        QVERIFY(scan(*model, {folderSource(fixture.card(0))}));
        QVERIFY(QDir().rename(fixture.cacheRoot(), aside) && QDir().mkpath(fixture.cacheRoot()));
        QCoro::waitFor(model->importWorkflows().addReviewToIngestCache());
        QVERIFY(model->importState().importErrorMessage().value_or(QString()).contains(
            u"not available"_s));
        QVERIFY(QDir().rmdir(fixture.cacheRoot()) && QDir().rename(aside, fixture.cacheRoot()));
    }

    const QString aside = fixture.filePath(u"Unmounted"_s);
    if (c.goneBefore) {
        writeCard(fixture.card(0), 1);
        QVERIFY(scan(*model, {folderSource(fixture.card(0))}));
        QVERIFY(QDir().rename(fixture.cacheRoot(), aside));
        QCoro::waitFor(model->importWorkflows().addReviewToIngestCache());
        QCoro::waitFor(
            model->ingestCacheWorkflows().beginIngestCacheMigration(fixture.filePath(u"New"_s)));
        QVERIFY(model->ingestCacheState().ingestCacheMigrationMessage().has_value());
        QVERIFY(QDir().rename(aside, fixture.cacheRoot()));
    }
    if (c.goneAtEnd) {
        model->libraryState().setSelectedLibraryItemIDs({ready.id});
        QVERIFY(QDir().rename(fixture.cacheRoot(), aside));
        QCoro::waitFor(
            model->ingestCacheWorkflows().requestSelectedIngestCacheRemovalConfirmation());
        QVERIFY(model->importState().importErrorMessage().value_or(QString()).contains(
            u"not available"_s));
    }

    if (c.settledBefore) {
        QVERIFY(run());
        if (c.interruptedCopy)
            QCOMPARE(model->importState().importRecoveryMessage(),
                     std::optional(u"1 photo needs attention: its copy into the Ingest Cache was "
                                   "interrupted. Add the card again to finish it."_s));
        QVERIFY(model->importState().importRecoveryMessage().has_value());
        QVERIFY(QDir(fixture.cacheRoot() + u"/c"_s).removeRecursively());
        QVERIFY(QDir(fixture.cacheRoot() + u"/b"_s).removeRecursively());
        QVERIFY(fixture.library.writeItems({}));
    }

    const QMap<QString, QString> there = fileManifest(fixture.cacheRoot());
    const QList<LocalLibraryItem> records = storedRecords(fixture.library);
    int listings = 0;
    if (c.pulledOut == TextCase::PullOut::AsItsIdIsRead)
        fixture.files->beforeOperation(FileOperation::OpenForReading,
                                       IdentifiedFolder::identityFileName,
                                       [&](const QString &) {
                                           fixture.files->loseDevice(
                                               fixture.cacheRoot(), ENODEV, false);
                                       });
    if (c.pulledOut == TextCase::PullOut::OnceListed)
        fixture.files->beforeOperation(
            FileOperation::EntriesOfDirectory, u"/b"_s, [&](const QString &) {
                if (++listings != 2) // the second: the scan's listing is done
                    return;
                QVERIFY(QDir().rename(fixture.cacheRoot(), aside)
                        && QDir().mkdir(fixture.cacheRoot()));
                fixture.files->loseDevice(aside, EIO, false);
            });
    QVERIFY(run());

    std::optional<QString> message = c.message;
    if (message)
        message->replace(u"<cache>"_s, fixture.cacheRoot()).replace(u"<copy>"_s, copy);
    QCOMPARE(model->importState().importRecoveryMessage(), message);
    if (c.isFolderAvailable())
        QCOMPARE(model->importState().importErrorMessage(), std::nullopt);
    if (c.goneBefore)
        QCOMPARE(model->ingestCacheState().ingestCacheMigrationMessage(), std::nullopt);
    if (c.goneAtEnd)
        QVERIFY(model->importState().importErrorMessage().has_value());
    // Taken on again holding its photos; never where a drive is away.
    if (c.afterTakeOn == AfterTakeOn::IdRemoved || archived)
        QCOMPARE(QFileInfo::exists(identity), !archived);
    if (c.afterTakeOn >= AfterTakeOn::CardMounted) // nothing written there
        QCOMPARE(fileManifest(fixture.cacheRoot()), there);
    if (c.afterTakeOn >= AfterTakeOn::CardMounted || c.pulledOut != TextCase::PullOut::Never)
        QCOMPARE(storedRecords(fixture.library), records);
    if (c.settledBefore || !c.isFolderAvailable())
        return;
    const bool changed = c.message && !c.libraryWriteFails;
    // Only an applied refresh publishes.
    QCOMPARE(published.count() > 0, c.viaRefresh && !c.libraryWriteFails);
    QCOMPARE(fixture.stored(ready.id)->importStatus,
             changed ? LibraryItemImportStatus::NeedsAttention : ready.importStatus);
    // The inspector tells why the files of the marked batch need attention.
    QCOMPARE(model->ingestCacheState().unfinishedIngestCacheBatches(),
             changed ? QSet{QString(fixture.cacheRoot() + u"/b"_s)} : QSet<QString>());
}

QTEST_GUILESS_MAIN(IngestCacheReconciliationWorkflowTests)
#include "IngestCacheReconciliationWorkflowTests.moc"

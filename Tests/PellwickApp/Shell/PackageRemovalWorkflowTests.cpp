/*
 * Data-driven tests request removal of three selected Ingest Cache packages and then run the
 * removal in rounds, where a second round asks again after a failure. Cases vary package 1's
 * status at and after the confirmation, a shared sidecar, and one file fault armed as a sidecar is
 * removed. Others replace the cache folder with an empty one, lose its device, name it through a
 * bind mount, or keep an import running. The test then compares the published messages, which
 * records and files remain, the selection size and the cleared recovery message. It also requires
 * that no file or library work was counted on the main thread during the request and the removal.
 */
#include "CacheMoveFixture.h"

#include <PellwickApp/Workflows/IngestCache/IngestCacheWorkflows.h>

#include <cerrno>
#include <memory>
#include <utility>

#include <Support/ScopedBindMount.h>

using namespace Pellwick;
using namespace Pellwick::Test;
using namespace Qt::StringLiterals;
using Status = LibraryItemImportStatus;

class PackageRemovalWorkflowTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void confirmAndRemove_data();
    void confirmAndRemove();
};

struct RemovalCase
{
    // The status package 1 has when the confirmation is built; the other two packages are always
    // LocalCacheReady.
    Status second = Status::LocalCacheReady; ///< package 1 at the confirmation
    std::optional<Status> secondLater = {};  ///< package 1 after the confirmation
    bool sharedSidecar = false;              ///< packages 0 and 1 name one "S.xmp"
    /// Fails once, for package 1: `fault` on a path with `faultPath`, armed as package 0's
    /// sidecar goes (or package 1's, for its library write).
    std::optional<FileOperation> fault = {};
    // `faultPath` is the path fragment the fault strikes; `armedBy` is the fragment of the
    // RemoveItem that arms it, which by default is package 0's sidecar.
    QString faultPath = {}, armedBy = u"b/P0.xmp"_s;
    bool importing = false;
    bool cacheAway = false;     ///< an empty folder at the cache's path once confirmed
    bool awayWhenAsked = false; ///< ... already when the removal is asked for
    /// The cache's drive pulled out as package 1's RAW goes (when asked, with `awayWhenAsked`):
    /// every operation there fails, through its path too.
    bool pulledOut = false;
    bool boundCache = false;       ///< the records name the cache through a bind mount of it
    bool changedFilesTold = false; ///< "Changed Ingest Cache files need attention" was shown
    // Three means all three packages were confirmed.
    int confirmed = 3;             ///< packages in the confirmation; none published when 0
    /// Texts of the removal, and of a second one after a failure.
    QStringList texts = {u"Removed 3 cache packages"_s};
    // Indices of the packages whose records and original files must remain.
    QList<int> kept = {};
};

Q_DECLARE_METATYPE(RemovalCase)

void PackageRemovalWorkflowTests::confirmAndRemove_data()
{
    QTest::addColumn<RemovalCase>("c");
    // After a single fault, the first round reports that attention is needed, and a second request
    // confirms two packages and removes them, so nothing is kept.
    const QStringList retried{u"Cache package removal needs attention"_s,
                              u"Removed 2 cache packages"_s};
    // "<cache>" is replaced by the cache root in the test body.
    const QStringList away{u"Ingest Cache folder <cache> is not available: its drive may need "
                           u"connecting. Its photos stay in the library, and nothing is added to "
                           u"it until it is back."_s};
    // An uploading package is left out of the confirmation, and turning NeedsAttention afterwards
    // does not add it to the removal.
    QTest::newRow("a record failing after the confirmation is left")
        << RemovalCase{.second = Status::Uploading,
                       .secondLater = Status::NeedsAttention,
                       .confirmed = 2,
                       .texts = {u"Removed 2 cache packages"_s},
                       .kept = {1}};
    // A verified backup is not confirmed. "S.xmp", shared with package 0, must survive package 0's
    // removal, which the sidecar check below verifies.
    QTest::newRow("a verified backup and its shared sidecar stay")
        << RemovalCase{.second = Status::VerifiedBackup,
                       .sharedSidecar = true,
                       .confirmed = 2,
                       .texts = {u"Removed 2 cache packages"_s},
                       .kept = {1}};
    QTest::newRow("staging folder fails") << RemovalCase{.fault = FileOperation::EntriesOfDirectory,
                                                         .faultPath = u"StagingArea"_s,
                                                         .texts = retried};
    QTest::newRow("cache file fails") << RemovalCase{
        .fault = FileOperation::RemoveItem, .faultPath = u"b/P1.DNG"_s, .texts = retried};
    // Armed by package 1's own sidecar removal, the fault hits the library write rather than a
    // cache file.
    QTest::newRow("library write fails") << RemovalCase{.fault = FileOperation::Write,
                                                        .faultPath = u"LocalLibraryCache"_s,
                                                        .armedBy = u"b/P1.xmp"_s,
                                                        .texts = retried};
    // The recovery message set beforehand must be cleared once the changed package is removed.
    QTest::newRow("the changed package removed: nothing needs attention")
        << RemovalCase{.second = Status::NeedsAttention, .changedFilesTold = true};
    // The confirmation is made, but the removal then finds an empty folder and keeps all three
    // packages.
    QTest::newRow("the cache's drive away once confirmed")
        << RemovalCase{.cacheAway = true, .texts = away, .kept = {0, 1, 2}};
    QTest::newRow("the cache's drive away when asked: refused before the question") << RemovalCase{
        .cacheAway = true, .awayWhenAsked = true, .confirmed = 0, .texts = away, .kept = {0, 1, 2}};
    // The device is lost just before P1.DNG goes, so package 0 is already removed, and packages 1
    // and 2 stay.
    QTest::newRow("the cache's drive pulled out during the removal")
        << RemovalCase{.pulledOut = true, .texts = away, .kept = {1, 2}};
    QTest::newRow("the cache's drive pulled out when asked, its path failing") << RemovalCase{
        .awayWhenAsked = true, .pulledOut = true, .confirmed = 0, .texts = away, .kept = {0, 1, 2}};
    QTest::newRow("records naming the cache through a bind mount")
        << RemovalCase{.boundCache = true};
    // While importing, no confirmation is published, no message appears and every package stays.
    QTest::newRow("nothing published during an import")
        << RemovalCase{.importing = true, .confirmed = 0, .texts = {}, .kept = {0, 1, 2}};
}

void PackageRemovalWorkflowTests::confirmAndRemove()
{
    QFETCH(RemovalCase, c);
    CacheMoveFixture f;
    const QString sidecar = c.sharedSidecar ? u"S.xmp"_s : u"P%1.xmp"_s;
    const QList<LocalLibraryItem> items{f.addPackage(0, Status::LocalCacheReady, sidecar),
                                        f.addPackage(1, c.second, sidecar),
                                        f.addPackage(2, Status::LocalCacheReady)};
    QDir().mkpath(f.dir.filePath(u"StagingArea"_s));
    std::unique_ptr<ScopedBindMount> bound;
    if (c.boundCache) {
        // `create` returns null when the mount is not permitted, and the case is then skipped.
        bound = ScopedBindMount::create(f.cacheRoot(), f.dir.filePath(u"Bound"_s));
        if (!bound)
            QSKIP("a bind mount needs the administrator");
        QList<LocalLibraryItem> respelled;
        // The records are rewritten to name their files through "Bound", so removal must still
        // reach the real cache files.
        for (const LocalLibraryItem &item : items)
            respelled.append(item.relocatingIngestCacheURLs(
                f.cacheRoot(), f.dir.filePath(u"Bound"_s), LocalFileManager()));
        QVERIFY(f.library.writeItems(respelled));
    }
    const auto model = f.make();
    f.signIn(*model);
    model->libraryState().setSelectedLibraryItemIDs(
        {items.at(0).id, items.at(1).id, items.at(2).id});
    model->importState().setIsImporting(c.importing);
    if (c.changedFilesTold)
        model->importState().setImportRecoveryMessage(
            u"Changed Ingest Cache files need attention"_s);
    const std::shared_ptr<QStringList> texts = f.recordMessages(*model);
    // Counting stays on for the request and the removal but is switched off around the test's own
    // library status update.
    f.countsMainThreadWork = true;
    const QString unmounted = f.dir.filePath(u"Unmounted"_s);
    const auto takeCacheAway
        = [&] { QVERIFY(QDir().rename(f.cacheRoot(), unmounted) && QDir().mkpath(f.cacheRoot())); };
    c.texts.replaceInStrings(u"<cache>"_s, f.cacheRoot());
    // `awayWhenAsked` decides whether the cache goes before the request or only after the
    // confirmation.
    if (c.awayWhenAsked && c.cacheAway)
        takeCacheAway();
    if (c.awayWhenAsked && c.pulledOut)
        f.files->loseDevice(f.cacheRoot(), EIO, false);

    QCoro::waitFor(model->ingestCacheWorkflows().requestSelectedIngestCacheRemovalConfirmation());
    QCOMPARE(model->ingestCacheState().ingestCacheRemovalConfirmation().has_value(),
             c.confirmed > 0);
    f.countsMainThreadWork = false;
    if (c.secondLater)
        QVERIFY(f.library.updateImportStatus(items.at(1).id, *c.secondLater));
    f.countsMainThreadWork = true;
    bool armed = false;
    // The hook fires on the removal matching `armedBy`; `std::exchange` lets the fault be armed
    // only once, even if more removals match.
    f.files->beforeOperation(FileOperation::RemoveItem, c.armedBy, [&](const QString &) {
        if (c.fault && !std::exchange(armed, true))
            f.files->failOperation(*c.fault, EIO, c.faultPath, 1);
    });
    if (c.cacheAway && !c.awayWhenAsked)
        takeCacheAway();
    if (c.pulledOut && !c.awayWhenAsked)
        f.files->beforeOperation(FileOperation::RemoveItem, u"b/P1.DNG"_s, [&](const QString &) {
            f.files->loseDevice(f.cacheRoot(), EIO, false);
        });
    // No round runs when nothing was confirmed, which is also the import case.
    for (int round = 0; c.confirmed > 0 && round < c.texts.size(); ++round) {
        if (round > 0)
            QCoro::waitFor(
                model->ingestCacheWorkflows().requestSelectedIngestCacheRemovalConfirmation());
        const IngestCacheRemovalConfirmation confirmed
            = model->ingestCacheState().ingestCacheRemovalConfirmation().value();
        // A later round follows a failed one and expects the two packages still left.
        QCOMPARE(confirmed.packageCount, round == 0 ? c.confirmed : 2);
        if (round == 0)
            QCOMPARE(confirmed.byteCount, c.confirmed * (4096 + 24));
        QCoro::waitFor(model->ingestCacheWorkflows().removeSelectedIngestCachePackages(confirmed));
        QVERIFY(!model->importState().isImporting());
    }

    QCOMPARE(*texts, c.texts);
    // The moved folder is brought back so that the existence checks below see the real files.
    if (c.cacheAway) // back, with every file
        QVERIFY(QDir(f.cacheRoot()).removeRecursively() && QDir().rename(unmounted, f.cacheRoot()));
    f.files->restoreDevice(f.cacheRoot());
    QCOMPARE(model->importState().importRecoveryMessage(), std::nullopt);
    for (int n = 0; n < items.size(); ++n) {
        // A kept package keeps both its record and its original file; a removed one loses both.
        QCOMPARE(f.stored(items.at(n).id).has_value(), c.kept.contains(n));
        QCOMPARE(QFileInfo::exists(*items.at(n).ingestCacheOriginalURL), c.kept.contains(n));
        if (c.kept.contains(n))
            QVERIFY(QFileInfo::exists(*items.at(n).ingestCacheSidecarURL));
    }
    QCOMPARE(model->libraryState().selectedLibraryItemIDs().size(), c.kept.size());
    // Any counted file operation on the main thread during the request or the removal fails the
    // case.
    QCOMPARE(f.mainThreadWork.load(), 0);
}

QTEST_GUILESS_MAIN(PackageRemovalWorkflowTests)
#include "PackageRemovalWorkflowTests.moc"

/*
 * Tests how IngestCache checks and removes cached packages on the real file system. Each test
 * builds a CacheScene: a temporary folder holding one package, a raw file and its sidecar, in one
 * batch under the cache root. It then builds an IngestCache over that root with a file manager and
 * a content hasher, calls matchesArchivedPackage, isInsideActiveRoot, removeArchivedPackage,
 * removeUnarchivedPackage or removeEmptyParentFolders, and checks what is left on disk.
 * FaultInjectingFileManager and FailingContentHasher make chosen operations fail, or run code
 * before them, so that error and race paths can be reached.
 */
#include <PellwickCore/Ingest/IngestCache.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <Support/ContentHasherFakes.h>
#include <Support/FaultInjectingFileManager.h>
#include <Support/TestErrors.h>
#include <Support/TestFiles.h>

using namespace Pellwick;
using namespace Pellwick::Test;

class IngestCachePackageTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void archivedPackageCheck_data();
    void archivedPackageCheck();
    void removingTheOnlyPackagePrunesUpToTheRoot();
    void removingOneOfTwoPackagesKeepsTheBatch();
    void hiddenLeftoverKeepsItsFolder();
    void containmentFollowsSymbolicLinks();
    void parentStepAfterALinkLeavesTheCache();
    void filesOutsideTheRootAreNeverRemoved();
    void pruningNeverLeavesTheRoot();
    void pruningKeepsWhatArrivesMeanwhile();
    void removalStopsAtTheFirstFailure();
};

namespace {

// The two payloads have different lengths, so their contents and reference hashes differ and one
// file's hash can never pass for the other's.
const QByteArray rawBytes = patternBytes(4096, 1);
const QByteArray sidecarBytes = patternBytes(120, 2);

/// A cache with one package in one batch: root/2026/03/07-3f9a1c0b2d4e/DCIM/100MEDIA/IMG_0001.
struct CacheScene
{
    // Members are initialised in declaration order, so dir exists before root is built from it,
    // and each later path is built from the one before.
    CacheScene()
        : root(dir.filePath(QStringLiteral("Ingest Cache")))
        , batch(root + QStringLiteral("/2026/03/07-3f9a1c0b2d4e"))
        , raw(batch + QStringLiteral("/DCIM/100MEDIA/IMG_0001.CR3"))
        , sidecar(batch + QStringLiteral("/DCIM/100MEDIA/IMG_0001.xmp"))
    {
        // writeFile is given nested paths that do not exist yet, so it must create the batch, DCIM
        // and 100MEDIA folders along the way.
        writeFile(raw, rawBytes);
        writeFile(sidecar, sidecarBytes);
    }

    // Each call builds a fresh IngestCache over the same root, so the only state shared between
    // calls is what is on disk. Tests pass a FaultInjectingFileManager here to inject faults.
    IngestCache cache(std::shared_ptr<const FileManager> files
                      = std::make_shared<LocalFileManager>()) const
    {
        return IngestCache(root, std::move(files), std::make_shared<SHA256ContentHasher>());
    }

    QTemporaryDir dir;
    QString root;
    QString batch;
    QString raw;
    QString sidecar;
};

} // namespace

void IngestCachePackageTests::archivedPackageCheck_data()
{
    // Every state except "equal" and "none" changes either the path handed to the cache, the
    // expected hash, or the file on disk. The table shows how these combine.
    QTest::addColumn<QString>("rawState");     // "equal", "different", "missing", "outside"
    QTest::addColumn<QString>("sidecarState"); // "none", "equal", "different", "missing", ...
    QTest::addColumn<bool>("answer");
    const auto row = [](const char *raw, const char *sidecar, bool answer) {
        QTest::addRow("raw %s, sidecar %s", raw, sidecar)
            << QString::fromLatin1(raw) << QString::fromLatin1(sidecar) << answer;
    };
    // A file that is already gone counts as archived, but only if each expected hash comes with
    // its path. "url only" gives a path with no hash and "hash only" gives a hash with no path,
    // and both give false.
    row("equal", "none", true);
    row("equal", "equal", true);
    row("equal", "different", false);
    row("equal", "unreadable", false);
    row("equal", "missing", false);
    row("different", "none", false);
    row("different", "equal", false);
    row("unreadable", "equal", false);
    row("missing", "none", true);
    row("missing", "missing", true);
    row("missing", "equal", true);
    row("missing", "different", false);
    row("equal", "url only", false);
    row("equal", "hash only", false);
    row("missing", "url only", false);
    row("outside", "none", false);
    row("equal", "outside", false);
    // A file that cannot even be examined is not known to be missing.
    row("unexaminable", "none", false);
    row("unexaminable", "missing", false);
    row("missing", "unexaminable", false);
}

// Each row changes a fresh scene into the state it names, then asks the cache one question whose
// answer must match the row.
void IngestCachePackageTests::archivedPackageCheck()
{
    QFETCH(QString, rawState);
    QFETCH(QString, sidecarState);
    QFETCH(bool, answer);
    const CacheScene scene;
    const QString rawHash = referenceSha256(rawBytes);
    const QString sidecarHash = referenceSha256(sidecarBytes);

    QString raw = scene.raw;
    QString expectedRawHash = rawHash;
    // "different" leaves the file as it is and changes only the expected hash, so only hashing can
    // tell the two apart.
    if (rawState == QLatin1String("different"))
        expectedRawHash = referenceSha256("other bytes");
    else if (rawState == QLatin1String("missing"))
        QVERIFY(QFile::remove(scene.raw));
    else if (rawState == QLatin1String("outside")) {
        // This copy has the same bytes as the cached raw file but lies outside the root, so only
        // the containment check can make the answer false.
        raw = scene.dir.filePath(QStringLiteral("elsewhere/IMG_0001.CR3"));
        writeFile(raw, rawBytes);
    }

    std::optional<QString> sidecar = scene.sidecar;
    std::optional<QString> expectedSidecarHash = sidecarHash;
    if (sidecarState == QLatin1String("none")) {
        sidecar.reset();
        expectedSidecarHash.reset();
    } else if (sidecarState == QLatin1String("different")) {
        expectedSidecarHash = referenceSha256("other sidecar");
    } else if (sidecarState == QLatin1String("missing")) {
        QVERIFY(QFile::remove(scene.sidecar));
    } else if (sidecarState == QLatin1String("url only")) {
        expectedSidecarHash.reset();
    } else if (sidecarState == QLatin1String("hash only")) {
        sidecar.reset();
    } else if (sidecarState == QLatin1String("outside")) {
        sidecar = scene.dir.filePath(QStringLiteral("elsewhere/IMG_0001.xmp"));
        writeFile(*sidecar, sidecarBytes);
    }

    // A file that cannot be read never counts as archived.
    QString unreadable;
    // The name picked here is handed to FailingContentHasher as the file to fail on. With no row
    // asking for it, a newline is passed instead, which no file name in the scene contains.
    if (rawState == QLatin1String("unreadable"))
        unreadable = QStringLiteral("IMG_0001.CR3");
    else if (sidecarState == QLatin1String("unreadable"))
        unreadable = QStringLiteral("IMG_0001.xmp");
    auto hasher = std::make_shared<FailingContentHasher>(
        unreadable.isEmpty() ? QStringLiteral("\n") : unreadable,
        FileSystemError{QStringLiteral("read"), unreadable, EIO});
    // Its folder cannot be searched: stat and lstat alike fail.
    auto files = std::make_shared<FaultInjectingFileManager>();
    // Both ways of looking at the file fail, so the cache cannot decide that the file is missing
    // by either one. Missing would count as archived, so this state must give false.
    for (const FileOperation operation :
         {FileOperation::FileExists, FileOperation::AttributesOfItem}) {
        if (rawState == QLatin1String("unexaminable"))
            files->failOperation(operation, EACCES, QStringLiteral("IMG_0001.CR3"));
        if (sidecarState == QLatin1String("unexaminable"))
            files->failOperation(operation, EACCES, QStringLiteral("IMG_0001.xmp"));
    }
    const IngestCache cache(scene.root, files, hasher);
    QCOMPARE(cache.matchesArchivedPackage(raw, sidecar, expectedRawHash, expectedSidecarHash),
             answer);
}

// Removing the only package prunes the emptied batch, day and month folders but keeps the root
// itself, with not even hidden entries left.
void IngestCachePackageTests::removingTheOnlyPackagePrunesUpToTheRoot()
{
    const CacheScene scene;
    PELLWICK_VERIFY_SUCCESS(scene.cache().removeArchivedPackage(scene.raw, scene.sidecar));
    QVERIFY(QFileInfo(scene.root).isDir());
    QVERIFY(QDir(scene.root).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));

    // Removing it again finds nothing to remove and prunes nothing.
    QVERIFY(QDir().mkpath(scene.batch));
    // The files are already gone, so nothing is removed. The recreated empty batch folder
    // survives, which shows that pruning only follows an actual removal.
    PELLWICK_VERIFY_SUCCESS(scene.cache().removeUnarchivedPackage(scene.raw, scene.sidecar));
    QVERIFY(QFileInfo(scene.batch).isDir());
}

void IngestCachePackageTests::removingOneOfTwoPackagesKeepsTheBatch()
{
    const CacheScene scene;
    // A second package in a sibling media folder keeps DCIM and the batch alive. Only the emptied
    // 100MEDIA folder is pruned.
    const QString other = scene.batch + QStringLiteral("/DCIM/101MEDIA/IMG_0100.CR3");
    writeFile(other, rawBytes);
    PELLWICK_VERIFY_SUCCESS(scene.cache().removeUnarchivedPackage(scene.raw, scene.sidecar));
    QVERIFY(!QFileInfo::exists(scene.raw));
    QVERIFY(!QFileInfo::exists(scene.sidecar));
    QVERIFY(!QFileInfo::exists(scene.batch + QStringLiteral("/DCIM/100MEDIA")));
    QVERIFY(QFileInfo::exists(other));
}

void IngestCachePackageTests::hiddenLeftoverKeepsItsFolder()
{
    const CacheScene scene;
    // A hidden partial copy counts as content, so the batch folder stays while the emptied DCIM
    // tree under it goes.
    const QString partial = scene.batch + QStringLiteral("/.IMG_0002.CR3.pellwick-partial");
    writeFile(partial, "partial");
    PELLWICK_VERIFY_SUCCESS(scene.cache().removeArchivedPackage(scene.raw, scene.sidecar));
    QVERIFY(!QFileInfo::exists(scene.batch + QStringLiteral("/DCIM")));
    QVERIFY(QFileInfo::exists(partial));
}

void IngestCachePackageTests::containmentFollowsSymbolicLinks()
{
    const CacheScene scene;
    const QString shortcut = scene.dir.filePath(QStringLiteral("shortcut"));
    // The link lives outside the root but points into the batch. Containment is judged on the
    // resolved path, not on the text of the path.
    QVERIFY(QFile::link(scene.batch + QStringLiteral("/DCIM/100MEDIA"), shortcut));
    const IngestCache cache = scene.cache();
    QVERIFY(cache.isInsideActiveRoot(shortcut + QStringLiteral("/IMG_0001.CR3")));
    // A path that does not exist yet still counts as inside when it sits under the root, but the
    // root itself does not.
    QVERIFY(cache.isInsideActiveRoot(scene.root + QStringLiteral("/not/yet/there.CR3")));
    QVERIFY(!cache.isInsideActiveRoot(scene.root));
    // "<root>-old" shares the root's text as a prefix but is a sibling folder, so a plain string
    // prefix test would get this case wrong.
    QVERIFY(!cache.isInsideActiveRoot(scene.root + QStringLiteral("-old/IMG_0001.CR3")));
    QVERIFY(!cache.isInsideActiveRoot(scene.root + QStringLiteral("/../elsewhere.CR3")));

    // Removal through the link deletes the real raw file. With no sidecar named, the sidecar is
    // left alone.
    PELLWICK_VERIFY_SUCCESS(
        cache.removeUnarchivedPackage(shortcut + QStringLiteral("/IMG_0001.CR3"), std::nullopt));
    QVERIFY(!QFileInfo::exists(scene.raw));
    QVERIFY(QFileInfo::exists(scene.sidecar));
}

void IngestCachePackageTests::parentStepAfterALinkLeavesTheCache()
{
    // "<batch>/away/../keep.CR3" reads as a file of the batch, but the system takes ".." from the
    // link's target: it names <elsewhere>/keep.CR3, outside the cache.
    const CacheScene scene;
    const QString outside = scene.dir.filePath(QStringLiteral("elsewhere/keep.CR3"));
    writeFile(outside, rawBytes);
    QVERIFY(QDir().mkpath(scene.dir.filePath(QStringLiteral("elsewhere/sub"))));
    QVERIFY(QFile::link(scene.dir.filePath(QStringLiteral("elsewhere/sub")),
                        scene.batch + QStringLiteral("/away")));
    const QString tricky = scene.batch + QStringLiteral("/away/../keep.CR3");
    const IngestCache cache = scene.cache();

    // A missing last part does not stop the link from being resolved: ".." still leads out to
    // elsewhere.
    QVERIFY(!cache.isInsideActiveRoot(tricky));
    QVERIFY(!cache.isInsideActiveRoot(scene.batch + QStringLiteral("/away/../not-there.CR3")));
    QVERIFY(!cache.matchesArchivedPackage(
        tricky, std::nullopt, referenceSha256(rawBytes), std::nullopt));
    // The unarchived removal refuses the outside file, while the archived removal succeeds without
    // touching it. Either way, the file outside the cache survives.
    QVERIFY(!cache.removeUnarchivedPackage(tricky, std::nullopt));
    PELLWICK_VERIFY_SUCCESS(cache.removeArchivedPackage(tricky, std::nullopt));
    QVERIFY(QFileInfo::exists(outside));

    // A ".." between real folders of the cache stays inside.
    QVERIFY(cache.isInsideActiveRoot(scene.batch + QStringLiteral("/DCIM/../DCIM/IMG_0001.CR3")));
}

void IngestCachePackageTests::filesOutsideTheRootAreNeverRemoved()
{
    const CacheScene scene;
    const QString outside = scene.root + QStringLiteral("-old/IMG_0001.xmp");
    writeFile(outside, sidecarBytes);

    // The refusal comes before anything is removed: the raw file, although it is inside the root,
    // is still there afterwards.
    const Result<void> refused = scene.cache().removeUnarchivedPackage(scene.raw, outside);
    QVERIFY(!refused);
    QCOMPARE(refused.error(),
             Error(IngestCacheError{IngestCacheError::PackageOutsideActiveRoot{}}));
    // The same pair given to the archived removal is not an error, yet neither file is removed.
    PELLWICK_VERIFY_SUCCESS(scene.cache().removeArchivedPackage(scene.raw, outside));
    QVERIFY(QFileInfo::exists(scene.raw));
    QVERIFY(QFileInfo::exists(outside));

    // A record that names a folder never empties it.
    const Result<void> folder = scene.cache().removeUnarchivedPackage(scene.batch, std::nullopt);
    QVERIFY(!folder);
    QCOMPARE(folder.error().as<FileSystemError>()->code, EISDIR);
    QVERIFY(QFileInfo::exists(scene.raw));

    // A cache whose root was never configured holds nothing.
    const IngestCache unconfigured(
        QString(), std::make_shared<LocalFileManager>(), std::make_shared<SHA256ContentHasher>());
    QVERIFY(!unconfigured.removeUnarchivedPackage(scene.raw, std::nullopt));
    QVERIFY(QFileInfo::exists(scene.raw));
}

void IngestCachePackageTests::pruningNeverLeavesTheRoot()
{
    // "<root>-old" begins with the root's text but is a sibling; here it is a link into a batch,
    // so the file reached through it is inside the cache while its folder is not.
    const CacheScene scene;
    const QString sibling = scene.root + QStringLiteral("-old");
    QVERIFY(QFile::link(scene.batch + QStringLiteral("/DCIM/100MEDIA"), sibling));
    // Both files are removed through the link, but pruning starts from the link's own folder,
    // which lies outside the root. So neither the link nor the real 100MEDIA folder is removed.
    PELLWICK_VERIFY_SUCCESS(scene.cache().removeArchivedPackage(
        sibling + QStringLiteral("/IMG_0001.CR3"), sibling + QStringLiteral("/IMG_0001.xmp")));
    QVERIFY(!QFileInfo::exists(scene.raw));
    QVERIFY(QFileInfo(sibling).isSymLink());
    QVERIFY(QFileInfo(scene.batch + QStringLiteral("/DCIM/100MEDIA")).isDir());

    // Asking for pruning directly from outside the root, or from the root itself, succeeds and
    // removes nothing.
    PELLWICK_VERIFY_SUCCESS(scene.cache().removeEmptyParentFolders(sibling));
    QVERIFY(QFileInfo(sibling).isSymLink());
    PELLWICK_VERIFY_SUCCESS(scene.cache().removeEmptyParentFolders(scene.root));
    QVERIFY(QFileInfo(scene.root).isDir());
}

void IngestCachePackageTests::pruningKeepsWhatArrivesMeanwhile()
{
    // A copy-in may start a new batch in the month folder after pruning found it empty and before
    // pruning removes it: the new batch and its copies must stay.
    const CacheScene scene;
    const QString month = scene.root + QStringLiteral("/2026/03");
    const QString arrived = month + QStringLiteral("/08-0123456789ab/IMG_0002.CR3");
    auto files = std::make_shared<FaultInjectingFileManager>();
    // The guard makes the new batch appear only once, the first time a removal of the month folder
    // is attempted.
    const auto arrive = [&](const QString &path) {
        if (path == month && !QFileInfo::exists(arrived))
            writeFile(arrived, rawBytes);
    };
    // Both removal operations are hooked, so the race happens whichever one the cache uses to
    // delete the folder.
    files->beforeOperation(FileOperation::RemoveItem, month, arrive);
    files->beforeOperation(FileOperation::RemoveDirectory, month, arrive);

    // The old batch must be gone, while the batch that arrived meanwhile must keep its file with
    // the same bytes.
    PELLWICK_VERIFY_SUCCESS(scene.cache(files).removeArchivedPackage(scene.raw, scene.sidecar));
    QVERIFY(!QFileInfo::exists(scene.batch));
    QCOMPARE(readFile(arrived), rawBytes);
}

void IngestCachePackageTests::removalStopsAtTheFirstFailure()
{
    const CacheScene scene;
    auto files = std::make_shared<FaultInjectingFileManager>();
    // The raw file is removed before the sidecar. When the sidecar's removal fails, the raw file
    // is already gone and pruning never runs.
    files->failOperation(FileOperation::RemoveItem, EIO, QStringLiteral("IMG_0001.xmp"));
    const Result<void> removed = scene.cache(files).removeArchivedPackage(scene.raw, scene.sidecar);
    QVERIFY(!removed);
    QCOMPARE(removed.error().as<FileSystemError>()->code, EIO);
    QVERIFY(!QFileInfo::exists(scene.raw));
    QVERIFY(QFileInfo::exists(scene.sidecar));

    auto listing = std::make_shared<FaultInjectingFileManager>();
    // The sidecar is removed first, so when the listing fails during pruning, the error is
    // returned even though the file itself is already gone.
    listing->failOperation(FileOperation::ContentsOfDirectory, EIO, QStringLiteral("100MEDIA"));
    const Result<void> pruning
        = scene.cache(listing).removeUnarchivedPackage(scene.sidecar, std::nullopt);
    QVERIFY(!pruning);
    QCOMPARE(pruning.error().as<FileSystemError>()->code, EIO);
    QVERIFY(!QFileInfo::exists(scene.sidecar));

    // Cut before the folder it emptied up to was flushed: the retry, finding both files gone,
    // flushes it.
    const CacheScene cut;
    auto flushing = std::make_shared<FaultInjectingFileManager>();
    // One directory flush fails, so the first removal reports an error after its files are already
    // deleted. The retry still succeeds.
    flushing->failOperation(FileOperation::SynchronizeDirectory, EIO, {}, 1);
    QVERIFY(!cut.cache(flushing).removeArchivedPackage(cut.raw, cut.sidecar));
    // Only log entries after this index belong to the retry. Checking them shows that the retry
    // itself flushes the root even though it had no files left to remove.
    const int before = flushing->log().size();
    PELLWICK_VERIFY_SUCCESS(cut.cache(flushing).removeArchivedPackage(cut.raw, cut.sidecar));
    QVERIFY(
        flushing->log().mid(before).contains(QStringLiteral("synchronizeDirectory ") + cut.root));
}

QTEST_GUILESS_MAIN(IngestCachePackageTests)
#include "IngestCachePackageTests.moc"

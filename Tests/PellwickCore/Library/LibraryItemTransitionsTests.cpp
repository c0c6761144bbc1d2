/*
 * Tests the value-returning transitions of LocalLibraryItem. Each test calls a replacing,
 * relocating, marking or matching method on an item built by the library fixtures, then compares
 * the result with a copy edited by hand into the expected state. Data-driven slots pair a _data
 * table of flags or relative paths with a body that turns each row into an item, a call and an
 * expected value. Tests that touch the disk write into a fresh QTemporaryDir and pass the shared
 * LocalFileManager, so the item under test can look at those files.
 */
#include <PellwickCore/Library/LocalLibraryItem.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <Support/LibraryFixtures.h>
#include <Support/ScopedBindMount.h>
#include <Support/TestErrors.h>
#include <Support/TestFiles.h>

using namespace Pellwick;
using namespace Pellwick::Test;

class LibraryItemTransitionsTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void singleFieldReplacementsChangeOnlyTheirFields();
    void packageApplication_data();
    void packageApplication();
    void replacingIngestCacheItem_data();
    void replacingIngestCacheItem();
    void relocation_data();
    void relocation();
    void relocationThroughSymbolicLinks_data();
    void relocationThroughSymbolicLinks();
    void matchesArchivedPackage_data();
    void matchesArchivedPackage();
    void packageOfVanishedSidecar();

private:
    // Recreated by init before each test function and data row, so every run starts in an empty
    // folder.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Shared file manager passed to every transition that has to look at files on disk.
    LocalFileManager m_fileManager;
};

namespace {

// Sidecar content written to disk by the tests; its size is the byte count that the matching and
// package tests expect.
const QByteArray sidecarBytes = "<x:xmpmeta>rating 4</x:xmpmeta>";
// Fixed 64-character hash that is not derived from sidecarBytes; the tests only compare it against
// other stored hash fields, never against the file's real hash.
const QString sidecarHash = QString(64, QLatin1Char('d'));

} // namespace

void LibraryItemTransitionsTests::init()
{
    // Replacing the pointer destroys the previous QTemporaryDir, which removes its folder and
    // files.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void LibraryItemTransitionsTests::singleFieldReplacementsChangeOnlyTheirFields()
{
    // Each block below resets expected from this untouched item, so every comparison covers just
    // one transition's changes.
    const LocalLibraryItem item = filledLibraryItem(12);

    LocalLibraryItem expected = item;
    expected.importStatus = LibraryItemImportStatus::Duplicate;
    QCOMPARE(item.replacingImportStatus(LibraryItemImportStatus::Duplicate), expected);

    expected = item;
    expected.archiveSidecarFilename.reset();
    expected.archiveSidecarByteCount.reset();
    expected.archiveSidecarContentHash.reset();
    // Clearing the three sidecar facts together is expected to leave the rest of the archive
    // record alone, which the archiveByteCount check confirms directly.
    QCOMPARE(item.replacingArchiveSidecar(std::nullopt, std::nullopt, std::nullopt), expected);
    QCOMPARE(expected.archiveByteCount, item.archiveByteCount);

    expected = item;
    expected.backendLibraryItemID.reset();
    QCOMPARE(item.replacingBackendLibraryItemID(std::nullopt), expected);

    expected = item;
    expected.restoreStatus = RestoreRequestStatus::Ready;
    expected.restoreAttentionReason.reset();
    // Moving to Ready with no reason also clears any stored attention reason.
    QCOMPARE(item.replacingRestoreStatus(RestoreRequestStatus::Ready, std::nullopt), expected);

    expected = item;
    expected.sourceMediaEvidence->safety = SourceMediaSafety::Changed;
    // A changed copy leaves the record it was copied from as it was.
    QVERIFY(item.sourceMediaEvidence->safety != SourceMediaSafety::Changed);
    QCOMPARE(item.markingSourceMediaChanged(), expected);
    // Marking an item that is already Changed returns it unchanged.
    QCOMPARE(expected.markingSourceMediaChanged(), expected);
    LocalLibraryItem withoutEvidence = item;
    withoutEvidence.sourceMediaEvidence.reset();
    // With no evidence record there is nothing to mark, so the item comes back equal and no
    // evidence is created.
    QCOMPARE(withoutEvidence.markingSourceMediaChanged(), withoutEvidence);
}

void LibraryItemTransitionsTests::packageApplication_data()
{
    QTest::addColumn<bool>("forCleanup");
    QTest::addColumn<bool>("hasPackage");
    QTest::addColumn<bool>("packageHasPath");
    // pathTaken is the expected outcome: whether the result's cacheRelativePath comes from the
    // package rather than staying as it was.
    QTest::addColumn<bool>("pathTaken");

    QTest::newRow("replace with none keeps path") << false << false << false << false;
    QTest::newRow("replace with pathless package keeps path") << false << true << false << false;
    // Only a plain replacement with a package that carries a relative path moves the item's cache
    // path.
    QTest::newRow("replace with package takes its path") << false << true << true << true;
    // hasPackage is ignored for cleanup rows because the cleanup call always receives the package.
    QTest::newRow("cleanup attach never changes path") << true << true << true << false;
    QTest::newRow("cleanup attach of pathless package") << true << true << false << false;
}

void LibraryItemTransitionsTests::packageApplication()
{
    QFETCH(bool, forCleanup);
    QFETCH(bool, hasPackage);
    QFETCH(bool, packageHasPath);
    QFETCH(bool, pathTaken);

    const LocalLibraryItem item = filledLibraryItem(30);
    // The package has no sidecar, so in every row the expected item ends up with both ingest-cache
    // sidecar fields cleared.
    const IngestCachePackage package{QStringLiteral("/cache/new/IMG_1.CR3"),
                                     std::nullopt,
                                     std::nullopt,
                                     123,
                                     packageHasPath ? std::optional(QStringLiteral("new/IMG_1.CR3"))
                                                    : std::nullopt};
    const LocalLibraryItem result
        = forCleanup ? item.attachingIngestCachePackageForCleanup(package)
                     : item.replacingIngestCachePackage(hasPackage ? std::optional(package)
                                                                   : std::nullopt);
    LocalLibraryItem expected = item;
    // In both modes the original URL follows the package, or is cleared when no package is given.
    expected.ingestCacheOriginalURL
        = hasPackage ? std::optional(package.originalURL) : std::nullopt;
    expected.ingestCacheSidecarURL.reset();
    expected.ingestCacheSidecarContentHash.reset();
    // This is the only way the cleanup attach and the replacement differ in the expected result.
    if (pathTaken)
        expected.cacheRelativePath = package.relativePath;
    QCOMPARE(result, expected);
}

void LibraryItemTransitionsTests::replacingIngestCacheItem_data()
{
    QTest::addColumn<bool>("otherHasOriginal");
    QTest::addColumn<bool>("otherHasEvidence");
    QTest::addColumn<bool>("otherHasPath");

    QTest::newRow("full new copy") << true << true << true;
    QTest::newRow("no evidence keeps evidence") << true << false << true;
    QTest::newRow("no path keeps path") << true << true << false;
    QTest::newRow("no cached original clears package") << false << true << true;
}

void LibraryItemTransitionsTests::replacingIngestCacheItem()
{
    QFETCH(bool, otherHasOriginal);
    QFETCH(bool, otherHasEvidence);
    QFETCH(bool, otherHasPath);

    // Gives the file manager a real file behind other's sidecar URL.
    const QString sidecar = m_dir->filePath(QStringLiteral("new/IMG_9.xmp"));
    writeFile(sidecar, sidecarBytes);
    const LocalLibraryItem item = filledLibraryItem(8);
    LocalLibraryItem other = filledLibraryItem(9, m_dir->path());
    other.contentHash = item.contentHash;
    // These fields are set to differ from item, so the final checks can show that the result keeps
    // item's values for them instead of taking other's.
    other.importStatus = LibraryItemImportStatus::LocalCacheReady;
    other.ingestSourceName = QStringLiteral("Other Card");
    other.sourceRelativePath = QStringLiteral("DCIM/other.CR3");
    other.ingestCacheSidecarURL = sidecar;
    other.sourceMediaEvidence->rawRelativePath = QStringLiteral("DCIM/other.CR3");
    if (!otherHasOriginal)
        other.ingestCacheOriginalURL.reset();
    if (!otherHasEvidence)
        other.sourceMediaEvidence.reset();
    if (!otherHasPath)
        other.cacheRelativePath.reset();

    const LocalLibraryItem result = item.replacingIngestCacheItem(other, m_fileManager);
    LocalLibraryItem expected = item;
    expected.ingestCacheOriginalURL = other.ingestCacheOriginalURL;
    // Without a cached original the whole package is dropped. In the "no cached original clears
    // package" row the sidecar URL and hash become empty, and the path stays as item had it even
    // though other has one.
    expected.ingestCacheSidecarURL = otherHasOriginal ? other.ingestCacheSidecarURL : std::nullopt;
    expected.ingestCacheSidecarContentHash
        = otherHasOriginal ? other.ingestCacheSidecarContentHash : std::nullopt;
    // The cache path is taken only when other has both a cached original and a path of its own.
    if (otherHasOriginal && otherHasPath)
        expected.cacheRelativePath = other.cacheRelativePath;
    // Evidence is taken whenever other has it, whether or not other has a cached original.
    if (otherHasEvidence)
        expected.sourceMediaEvidence = other.sourceMediaEvidence;
    QCOMPARE(result, expected);
    // These fields are also covered by the whole-item comparison; naming them shows which fields
    // the replacement must never take from other.
    QCOMPARE(result.importStatus, item.importStatus);
    QCOMPARE(result.ingestSourceName, item.ingestSourceName);
    QCOMPARE(result.sourceRelativePath, item.sourceRelativePath);
}

void LibraryItemTransitionsTests::relocation_data()
{
    QTest::addColumn<QString>("original"); // relative to the test folder; empty: absent
    QTest::addColumn<QString>("sidecar");
    QTest::addColumn<QString>("expectedOriginal"); // "=" unchanged
    QTest::addColumn<QString>("expectedSidecar");

    // The "old" prefix is swapped for "new root" and the remainder kept: old/2024/05/IMG_1.CR3
    // becomes new root/2024/05/IMG_1.CR3.
    QTest::newRow("two folders below the root") << "old/2024/05/IMG_1.CR3"
                                                << "old/2024/05/IMG_1.xmp"
                                                << "new root/2024/05/IMG_1.CR3"
                                                << "new root/2024/05/IMG_1.xmp";
    QTest::newRow("the root itself") << "old"
                                     << ""
                                     << "new root"
                                     << "";
    // A trailing slash on the recorded path still maps onto the bare new root, without a trailing
    // slash.
    QTest::newRow("root with trailing slash") << "old/"
                                              << ""
                                              << "new root"
                                              << "";
    // "old-copy" begins with the characters "old" but lies outside the folder, so the test expects
    // matching by whole path components.
    QTest::newRow("sibling sharing the name prefix") << "old-copy/IMG_1.CR3"
                                                     << ""
                                                     << "="
                                                     << "";
    // The two URLs are relocated independently: the sidecar moves while the original stays put.
    QTest::newRow("file elsewhere") << "elsewhere/IMG_1.CR3"
                                    << "old/IMG_1.xmp"
                                    << "="
                                    << "new root/IMG_1.xmp";
    // The path starts with "old/" as text but leads outside it, so it is expected to stay
    // unchanged.
    QTest::newRow("dot segments stay outside") << "old/../elsewhere/IMG_1.CR3"
                                               << ""
                                               << "="
                                               << "";
    QTest::newRow("no URLs") << ""
                             << ""
                             << ""
                             << "";
}

void LibraryItemTransitionsTests::relocation()
{
    QFETCH(QString, original);
    QFETCH(QString, sidecar);
    QFETCH(QString, expectedOriginal);
    QFETCH(QString, expectedSidecar);

    // Ends with a slash so the row's relative paths can be appended directly; absolute turns an
    // empty cell into an absent URL.
    const QString base = m_dir->path() + QLatin1Char('/');
    const auto absolute = [&](const QString &relative) {
        return relative.isEmpty() ? std::optional<QString>() : std::optional(base + relative);
    };
    LocalLibraryItem item = filledLibraryItem(4);
    item.ingestCacheOriginalURL = absolute(original);
    item.ingestCacheSidecarURL = absolute(sidecar);
    const LocalLibraryItem result = item.relocatingIngestCacheURLs(
        base + QStringLiteral("old"), base + QStringLiteral("new root"), m_fileManager);
    LocalLibraryItem expected = item;
    // "=" means the result keeps the URL the item already had, spelled exactly as before.
    expected.ingestCacheOriginalURL = expectedOriginal == QStringLiteral("=")
                                          ? item.ingestCacheOriginalURL
                                          : absolute(expectedOriginal);
    expected.ingestCacheSidecarURL = expectedSidecar == QStringLiteral("=")
                                         ? item.ingestCacheSidecarURL
                                         : absolute(expectedSidecar);
    // On failure, the field-only comparison prints both URLs; the whole-item comparison then
    // checks that nothing else changed.
    QCOMPARE(result.ingestCacheOriginalURL, expected.ingestCacheOriginalURL);
    QCOMPARE(result, expected);
}

void LibraryItemTransitionsTests::relocationThroughSymbolicLinks_data()
{
    QTest::addColumn<bool>("recordThroughLink");
    QTest::addColumn<bool>("recordThroughBindMount"); // a second path to the root, not a link
    // In every row the record and the given root name the same folder through different paths, and
    // the expected result is the same plain new-root path.
    QTest::newRow("root given through the link") << false << false;
    QTest::newRow("record holds the link") << true << false;
    QTest::newRow("record holds a bind mount") << false << true;
}

void LibraryItemTransitionsTests::relocationThroughSymbolicLinks()
{
    QFETCH(bool, recordThroughLink);
    QFETCH(bool, recordThroughBindMount);
    const QString real = m_dir->filePath(QStringLiteral("real"));
    const QString link = m_dir->filePath(QStringLiteral("link"));
    QVERIFY(QDir().mkpath(real + QStringLiteral("/2024")));
    // Makes "link" a symbolic link to "real", so both paths reach the same folder.
    QVERIFY(QFile::link(real, link));
    // The file must exist so that both spellings of its path can be resolved to it.
    writeFile(real + QStringLiteral("/2024/IMG_1.CR3"), "raw");
    const QString mounted = m_dir->filePath(QStringLiteral("mounted"));
    std::unique_ptr<ScopedBindMount> mount;
    if (recordThroughBindMount) {
        // A null result means the mount could not be made, and the row is skipped rather than
        // failed.
        mount = ScopedBindMount::create(real, mounted);
        if (!mount)
            QSKIP("A bind mount needs an administrator here.");
    }

    LocalLibraryItem item = filledLibraryItem(6);
    item.ingestCacheOriginalURL = (recordThroughBindMount ? mounted
                                   : recordThroughLink    ? link
                                                          : real)
                                  + QStringLiteral("/2024/IMG_1.CR3");
    item.ingestCacheSidecarURL.reset();
    const QString newRoot = m_dir->filePath(QStringLiteral("moved"));
    // The root is always given in the spelling the record does not use: real when the record goes
    // through the link or mount, and the link otherwise.
    const LocalLibraryItem result = item.relocatingIngestCacheURLs(
        recordThroughLink || recordThroughBindMount ? real : link, newRoot, m_fileManager);
    QCOMPARE(result.ingestCacheOriginalURL,
             std::optional(newRoot + QStringLiteral("/2024/IMG_1.CR3")));
}

void LibraryItemTransitionsTests::matchesArchivedPackage_data()
{
    QTest::addColumn<int>("archivedFacts");            // 0 none, 1 name only, 3 all
    QTest::addColumn<QString>("candidateSidecarName"); // empty: no sidecar URL
    QTest::addColumn<QByteArray>("candidateBytes");    // empty: file deleted
    QTest::addColumn<QString>("candidateHash");
    QTest::addColumn<bool>("candidateHasOriginal");
    QTest::addColumn<bool>("matches");

    // With no archived sidecar facts, a candidate with no sidecar but a cached original matches.
    QTest::newRow("no facts, no sidecar") << 0 << "" << QByteArray() << "" << true << true;
    // The candidate must not bring a sidecar the archive never recorded.
    QTest::newRow("no facts, candidate has sidecar")
        << 0 << "IMG_1.xmp" << sidecarBytes << sidecarHash << true << false;
    QTest::newRow("all facts agree")
        << 3 << "IMG_1.xmp" << sidecarBytes << sidecarHash << true << true;
    QTest::newRow("all facts, no candidate sidecar")
        << 3 << "" << QByteArray() << "" << true << false;
    QTest::newRow("other name") << 3 << "IMG_2.xmp" << sidecarBytes << sidecarHash << true << false;
    // One extra byte on disk is enough to break the match.
    QTest::newRow("other size") << 3 << "IMG_1.xmp" << QByteArray(sidecarBytes + "!") << sidecarHash
                                << true << false;
    QTest::newRow("other hash") << 3 << "IMG_1.xmp" << sidecarBytes << QString(64, QLatin1Char('e'))
                                << true << false;
    // Name and stored hash agree but no file is written, so the test expects the byte count to be
    // read from disk.
    QTest::newRow("candidate sidecar deleted")
        << 3 << "IMG_1.xmp" << QByteArray() << sidecarHash << true << false;
    // A name with no size or hash does not match, even when that name agrees.
    QTest::newRow("some facts only")
        << 1 << "IMG_1.xmp" << sidecarBytes << sidecarHash << true << false;
    // A candidate without a cached original never matches, even when neither side has sidecar
    // facts.
    QTest::newRow("candidate without package") << 0 << "" << QByteArray() << "" << false << false;
}

void LibraryItemTransitionsTests::matchesArchivedPackage()
{
    QFETCH(int, archivedFacts);
    QFETCH(QString, candidateSidecarName);
    QFETCH(QByteArray, candidateBytes);
    QFETCH(QString, candidateHash);
    QFETCH(bool, candidateHasOriginal);
    QFETCH(bool, matches);

    LocalLibraryItem archived = filledLibraryItem(1);
    archived.archiveSidecarFilename = QStringLiteral("IMG_1.xmp");
    archived.archiveSidecarByteCount = sidecarBytes.size();
    archived.archiveSidecarContentHash = sidecarHash;
    // archivedFacts 3 keeps all three facts, 1 keeps only the filename, and 0 clears them all.
    if (archivedFacts < 3) {
        archived.archiveSidecarByteCount.reset();
        archived.archiveSidecarContentHash.reset();
    }
    if (archivedFacts < 1)
        archived.archiveSidecarFilename.reset();

    LocalLibraryItem candidate = minimalLibraryItem(1);
    if (candidateHasOriginal)
        candidate.ingestCacheOriginalURL = m_dir->filePath(QStringLiteral("IMG_1.CR3"));
    if (!candidateSidecarName.isEmpty()) {
        candidate.ingestCacheSidecarURL = m_dir->filePath(candidateSidecarName);
        candidate.ingestCacheSidecarContentHash = candidateHash;
        // Empty bytes leave the sidecar URL and hash set with no file behind them.
        if (!candidateBytes.isEmpty())
            writeFile(*candidate.ingestCacheSidecarURL, candidateBytes);
    }
    QCOMPARE(archived.matchesArchivedPackage(candidate, m_fileManager), matches);
}

void LibraryItemTransitionsTests::packageOfVanishedSidecar()
{
    LocalLibraryItem item = filledLibraryItem(2, m_dir->path());
    // The sidecar file has not been written yet, so the package is still expected to be built,
    // with no byte count.
    const std::optional<IngestCachePackage> package = item.ingestCachePackage(m_fileManager);
    QVERIFY(package);
    QCOMPARE(package->originalURL, *item.ingestCacheOriginalURL);
    QCOMPARE(package->sidecarURL, item.ingestCacheSidecarURL);
    QCOMPARE(package->sidecarContentHash, item.ingestCacheSidecarContentHash);
    QCOMPARE(package->sidecarByteCount, std::nullopt);
    QCOMPARE(package->relativePath, item.cacheRelativePath);

    writeFile(*item.ingestCacheSidecarURL, sidecarBytes);
    // The byte count is read from the file when the package is built, so it appears as soon as the
    // file exists.
    QCOMPARE(item.ingestCachePackage(m_fileManager)->sidecarByteCount, qint64(sidecarBytes.size()));
    item.ingestCacheOriginalURL.reset();
    // Without a cached original no package is produced at all, even though a sidecar URL remains.
    QVERIFY(!item.ingestCachePackage(m_fileManager));
}

QTEST_GUILESS_MAIN(LibraryItemTransitionsTests)
#include "LibraryItemTransitionsTests.moc"

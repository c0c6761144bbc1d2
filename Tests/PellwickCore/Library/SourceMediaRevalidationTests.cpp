/*
 * Checks how LocalLibraryCache::revalidateSourceMedia re-examines each record's source-media
 * evidence against the folder and the mounted cards, and how it marks records whose source file is
 * gone as changed. Each test builds records from kind strings, stores them with writeItems, runs
 * revalidation, and reads them back through a new cache to compare with the expected items.
 * ScriptedContentHasher runs a callback before each hash, which lets a test change the store,
 * remove a record or request a stop while the run is in progress. storedBytes then shows whether a
 * run that found nothing left the files byte-for-byte untouched.
 */
#include <PellwickCore/Library/LocalLibraryCache.h>

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <Support/ContentHasherFakes.h>
#include <Support/LibraryFixtures.h>
#include <Support/TestErrors.h>
#include <Support/TestFiles.h>

using namespace Pellwick;
using namespace Pellwick::Test;
using namespace Qt::StringLiterals;

/// A folder source holding "ok.CR3" (its "gone.CR3" deleted since the copy), a card with volume
/// UUID "CARD" mounted at "mnt/card" (recorded at a mount point that no longer exists) that holds
/// "ok.CR3" and lost "gone.CR3", and a card "AWAY" that is not mounted. Two cards recorded at
/// folders that stayed behind are away too: "EJECTED", whose mount folder "mnt/ejected" is
/// empty, and a card without UUID whose folder "mnt/reused" holds only another card's file.
///
/// Records are given by kind: "none" (no evidence), "folder-ok", "folder-gone", "card-ok",
/// "card-gone", "away", "ejected", "reused", "changed" (folder-gone already marked changed),
/// "restored" (card-ok marked changed while the card was away).
class SourceMediaRevalidationTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before every test function, so each data row starts from a new temporary
    // tree.
    void init();

    void revalidate_data();
    void revalidate();
    void recordChangedMeanwhile_data();
    void recordChangedMeanwhile();
    void recordRemovedMeanwhileStaysRemoved();
    void stopKeepsWhatWasFound_data();
    void stopKeepsWhatWasFound();

private:
    // Each call builds a new cache over the same library folder, so the instance that revalidates
    // and the one that reads back are different objects.
    LocalLibraryCache store() const;
    LocalLibraryItem record(const QString &kind, int n) const;
    QList<LocalLibraryItem> records(const QStringList &kinds) const;
    ImportScanVolume card() const;
    QByteArray storedBytes() const;

    // Replacing this pointer in init destroys the previous QTemporaryDir, which removes its folder
    // by default.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_folder;
    QString m_card;
};

void SourceMediaRevalidationTests::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_folder = m_dir->filePath(QStringLiteral("folder"));
    m_card = m_dir->filePath(QStringLiteral("mnt/card"));
    // These pattern arguments are the ones record() hashes for folder and card evidence, so "ok"
    // records match the bytes on disk.
    writeFile(m_folder + QStringLiteral("/ok.CR3"), patternBytes(1000, 1));
    writeFile(m_card + QStringLiteral("/ok.CR3"), patternBytes(1000, 2));
    // "mnt/ejected" is left empty, and "mnt/reused" holds only "other.CR3", a name no record
    // refers to.
    QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("mnt/ejected"))));
    writeFile(m_dir->filePath(QStringLiteral("mnt/reused/other.CR3")), patternBytes(1000, 3));
}

LocalLibraryCache SourceMediaRevalidationTests::store() const
{
    return LocalLibraryCache(m_dir->filePath(QStringLiteral("library")),
                             std::make_shared<LocalFileManager>());
}

ImportScanVolume SourceMediaRevalidationTests::card() const
{
    return ImportScanVolume{QStringLiteral("CARD"), m_card, QStringLiteral("CARD")};
}

LocalLibraryItem SourceMediaRevalidationTests::record(const QString &kind, int n) const
{
    // Each item keeps its kind in originalFilename, which the tests use to map stored items back
    // to their expectations.
    LocalLibraryItem item = filledLibraryItem(n);
    item.originalFilename = kind;
    item.importStatus = LibraryItemImportStatus::VerifiedBackup;
    // A record without evidence gives revalidation nothing to check.
    if (kind == QStringLiteral("none")) {
        item.sourceMediaEvidence.reset();
        return item;
    }
    SourceMediaEvidence evidence;
    // "changed" is a folder-gone record that starts out marked, so it takes the folder branch.
    const bool onFolder
        = kind.startsWith(QStringLiteral("folder")) || kind == QStringLiteral("changed");
    if (onFolder) {
        evidence.sourceRootURL = m_folder;
        evidence.sourceIdentity = ImportSourceIdentity::folder(m_folder, QStringLiteral("0f"));
        evidence.rawContentHash = referenceSha256(patternBytes(1000, 1));
    } else {
        // Card records name a root that does not exist, so a card such as CARD can only be found
        // through its volume identity in the list of sources, not through this path.
        evidence.sourceRootURL = m_dir->filePath(QStringLiteral("mnt/old-mount"));
        evidence.sourceIdentity = ImportSourceIdentity::volume(
            kind == QStringLiteral("away") ? QStringLiteral("AWAY") : QStringLiteral("CARD"));
        evidence.rawContentHash = referenceSha256(patternBytes(1000, 2));
    }
    // These overrides run after the card branch, so "ejected" and "reused" keep the card's content
    // hash and change only their root and identity.
    if (kind == QStringLiteral("ejected")) {
        evidence.sourceRootURL = m_dir->filePath(QStringLiteral("mnt/ejected"));
        evidence.sourceIdentity = ImportSourceIdentity::volume(QStringLiteral("EJECTED"));
    } else if (kind == QStringLiteral("reused")) {
        evidence.sourceRootURL = m_dir->filePath(QStringLiteral("mnt/reused"));
        evidence.sourceIdentity
            = ImportSourceIdentity::folder(evidence.sourceRootURL, QStringLiteral("1f"));
    }
    // The endsWith test picks out "folder-ok" and "card-ok", and "restored" is added by name;
    // every other kind, including "away", "ejected" and "reused", points at a missing "gone.CR3".
    evidence.rawRelativePath
        = kind.endsWith(QStringLiteral("ok")) || kind == QStringLiteral("restored")
              ? QStringLiteral("ok.CR3")
              : QStringLiteral("gone.CR3");
    if (kind == QStringLiteral("changed") || kind == QStringLiteral("restored"))
        evidence.safety = SourceMediaSafety::Changed;
    item.sourceMediaEvidence = evidence;
    item.contentHash = evidence.rawContentHash; // the archived bytes are those the source held
    return item;
}

QList<LocalLibraryItem> SourceMediaRevalidationTests::records(const QStringList &kinds) const
{
    QList<LocalLibraryItem> items;
    // The kind is taken by value so that chop can strip the '*' without touching the caller's
    // list.
    for (QString kind : kinds) {
        // "kind*": the record has the previous record's id, as a hand-edited file may hold.
        const bool sharesID = kind.endsWith(QLatin1Char('*'));
        if (sharesID)
            kind.chop(1);
        // Passing the current list size gives each filledLibraryItem a distinct n, for example 0,
        // 1, 2 for three kinds.
        LocalLibraryItem item = record(kind, static_cast<int>(items.size()));
        if (sharesID)
            item.id = items.last().id;
        items.append(item);
    }
    return items;
}

// Joins the library file and the journal when they exist, so that two snapshots compare equal only
// if neither file was written.
QByteArray SourceMediaRevalidationTests::storedBytes() const
{
    QByteArray bytes;
    for (const QString &name :
         {LocalLibraryCache::libraryFileName(), LocalLibraryCache::journalFileName()}) {
        const QString path = m_dir->filePath(QStringLiteral("library/") + name);
        if (QFileInfo::exists(path))
            bytes += readFile(path);
    }
    return bytes;
}

void SourceMediaRevalidationTests::revalidate_data()
{
    QTest::addColumn<QStringList>("kinds");
    QTest::addColumn<bool>("cardMounted");
    QTest::addColumn<QStringList>("expectedChanged");

    QTest::newRow("no records with evidence") << texts({"none", "none"}) << true << QStringList{};
    // With no card passed in, the folder root is still checked: "folder-gone" is marked, while
    // "card-gone" stays as it was because its card is not among the sources.
    QTest::newRow("empty source list still examines present roots")
        << texts({"folder-gone", "card-gone", "folder-ok", "none"}) << false
        << texts({"folder-gone"});
    QTest::newRow("file deleted from a mounted card")
        << texts({"card-ok", "card-gone", "folder-ok"}) << true << texts({"card-gone"});
    // Neither card is among the sources, so neither record is examined.
    QTest::newRow("card not mounted") << texts({"away", "card-gone"}) << false << QStringList{};
    QTest::newRow("already changed") << texts({"changed", "folder-ok"}) << true << QStringList{};
    QTest::newRow("every kind") << texts(
        {"none", "folder-ok", "folder-gone", "card-ok", "card-gone", "away", "changed"})
                                << true << texts({"folder-gone", "card-gone"});
    // "card-gone*" takes the id of "folder-gone", and both are still marked, so each record is
    // judged on its own evidence rather than by id.
    QTest::newRow("an id held twice, both sources changed")
        << texts({"folder-gone", "card-gone*", "folder-ok"}) << true
        << texts({"folder-gone", "card-gone"});
    // "none*", "folder-gone*" and "folder-ok*" all take the id of "card-gone"; only the two
    // records whose file is gone are marked.
    QTest::newRow("an id held three times")
        << texts({"card-gone", "none*", "folder-gone*", "folder-ok*"}) << true
        << texts({"card-gone", "folder-gone"});
    QTest::newRow("cards away, their folders left empty or holding another card's files")
        << texts({"ejected", "reused"}) << true << QStringList{};
    // "restored" finds "ok.CR3" on the mounted card with a matching hash, so it goes back to
    // Current and counts in markedCurrent, while "changed" stays marked.
    QTest::newRow("a card marked changed while away, back as it was")
        << texts({"restored", "changed"}) << true << QStringList{};
}

void SourceMediaRevalidationTests::revalidate()
{
    QFETCH(QStringList, kinds);
    QFETCH(bool, cardMounted);
    QFETCH(QStringList, expectedChanged);

    const QList<LocalLibraryItem> before = records(kinds);
    PELLWICK_VERIFY_SUCCESS(store().writeItems(before));
    const QByteArray storedBefore = storedBytes();
    // An empty list means no card is mounted; folder evidence is still reachable.
    const QList<ImportScanVolume> sources = cardMounted ? QList{card()} : QList<ImportScanVolume>{};
    const LocalFileManager fileManager;
    const SHA256ContentHasher hasher;

    const LocalLibraryCache cache = store();
    // Each "restored" record is expected to count once in markedCurrent, for example 1 for the
    // last data row.
    const qsizetype restored = kinds.count(QStringLiteral("restored"));
    const SourceMediaRevalidation found
        = cache.revalidateSourceMedia(sources, fileManager, hasher).value();
    QCOMPARE(found.markedChanged, expectedChanged.size());
    QCOMPARE(found.markedCurrent, restored);

    const QList<LocalLibraryItem> after = store().readItems().value();
    QCOMPARE(after.size(), before.size());
    for (qsizetype i = 0; i < after.size(); ++i) {
        const QString &kind = before.at(i).originalFilename;
        const bool marked = expectedChanged.contains(kind);
        LocalLibraryItem expected
            = marked ? before.at(i).markingSourceMediaChanged() : before.at(i);
        // A restored record is expected to be the stored record with only its safety set back to
        // Current.
        if (kind == QStringLiteral("restored"))
            expected.sourceMediaEvidence->safety = SourceMediaSafety::Current;
        QCOMPARE(after.at(i), expected);
        // Only marked records and records still "changed" block erasing; "none", "away", "ejected"
        // and "reused" all count as safe here.
        QCOMPARE(after.at(i).isSafeToEraseSourceMedia(),
                 !marked && kind != QStringLiteral("changed"));
    }
    // A run that marks nothing and restores nothing must not rewrite either file.
    if (expectedChanged.isEmpty() && restored == 0)
        QCOMPARE(storedBytes(), storedBefore);
    // A change is found once.
    const QByteArray storedAfter = storedBytes();
    // A second run finds nothing new: it returns a default-constructed result and writes nothing,
    // so stored marks are not counted again.
    QCOMPARE(cache.revalidateSourceMedia(sources, fileManager, hasher).value(),
             SourceMediaRevalidation{});
    QCOMPARE(storedBytes(), storedAfter);
}

void SourceMediaRevalidationTests::recordChangedMeanwhile_data()
{
    // What another writer does to the record of a deleted file while the sources are read.
    QTest::addColumn<LibraryItemImportStatus>("startStatus");
    // Selects the edit the callback below writes over record 0.
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<bool>("marked");
    using S = LibraryItemImportStatus;

    // The finding is about the evidence, which is still the record's.
    QTest::newRow("verified by an import meanwhile") << S::Verifying << "verified" << true;
    QTest::newRow("import status changed meanwhile")
        << S::VerifiedBackup << "cleanup pending" << true;
    QTest::newRow("package removed meanwhile") << S::VerifiedBackup << "package removed" << true;
    // A new copy's evidence has not been examined: it is looked at next time.
    QTest::newRow("new evidence meanwhile") << S::VerifiedBackup << "new evidence" << false;
}

void SourceMediaRevalidationTests::recordChangedMeanwhile()
{
    QFETCH(LibraryItemImportStatus, startStatus);
    QFETCH(QString, meanwhile);
    QFETCH(bool, marked);

    // Record 0 ("folder-gone") has no file to hash, so it is judged before the hash of "folder-ok"
    // triggers the concurrent write.
    QList<LocalLibraryItem> before = records(texts({"folder-gone", "folder-ok"}));
    before[0].importStatus = startStatus;
    PELLWICK_VERIFY_SUCCESS(store().writeItems(before));
    const LocalLibraryCache cache = store();
    LocalLibraryItem changed = before.at(0);
    if (meanwhile == QStringLiteral("verified")) {
        changed = changed.replacingImportStatus(LibraryItemImportStatus::VerifiedBackup);
    } else if (meanwhile == QStringLiteral("cleanup pending")) {
        changed = changed.replacingImportStatus(LibraryItemImportStatus::CleanupPending);
    } else if (meanwhile == QStringLiteral("package removed")) {
        changed = changed.replacingIngestCachePackage(std::nullopt);
    } else {
        changed.sourceMediaEvidence->rawRelativePath = QStringLiteral("also-gone.CR3");
    }
    // The folder's "ok.CR3" is the only file hashed; the record of "gone.CR3" was examined
    // before it.
    ScriptedContentHasher hasher;
    hasher.setBeforeEachCall([&](const QString &) {
        // The other writer replaces record 0 after it was judged but before the run stores its
        // findings.
        QVERIFY(cache.writeItems({changed, before.at(1)}).has_value());
    });

    QCOMPARE(
        cache.revalidateSourceMedia({card()}, LocalFileManager(), hasher).value().markedChanged,
        marked ? 1 : 0);
    QCOMPARE(hasher.hashedPaths().size(), 1);
    const QList<LocalLibraryItem> after = store().readItems().value();
    // When marked, the mark is applied on top of the other writer's version, so that writer's
    // status or package edit is kept; new evidence is stored exactly as the writer left it.
    QCOMPARE(after.at(0), marked ? changed.markingSourceMediaChanged() : changed);
    QCOMPARE(after.at(1), before.at(1));
    QVERIFY(!after.at(0).isSafeToEraseSourceMedia() || !marked);
    // A record left alone is examined again by the next call.
    QCOMPARE(cache.revalidateSourceMedia({card()}, LocalFileManager(), SHA256ContentHasher())
                 .value()
                 .markedChanged,
             marked ? 0 : 1);
    QVERIFY(!store().readItems().value().at(0).isSafeToEraseSourceMedia());
}

void SourceMediaRevalidationTests::recordRemovedMeanwhileStaysRemoved()
{
    const QList<LocalLibraryItem> before
        = records(texts({"folder-gone", "card-gone", "folder-ok"}));
    PELLWICK_VERIFY_SUCCESS(store().writeItems(before));
    const LocalLibraryCache cache = store();
    ScriptedContentHasher hasher;
    // Record 0 is removed before the only hash, after it was found to be missing its file.
    hasher.setBeforeEachCall(
        [&](const QString &) { QVERIFY(cache.removeItems({before.at(0).id}).has_value()); });

    // Only "card-gone" counts; the removed record is neither counted nor written back.
    QCOMPARE(
        cache.revalidateSourceMedia({card()}, LocalFileManager(), hasher).value().markedChanged, 1);
    QCOMPARE(store().readItems().value(),
             (QList<LocalLibraryItem>{before.at(1).markingSourceMediaChanged(), before.at(2)}));
}

void SourceMediaRevalidationTests::stopKeepsWhatWasFound_data()
{
    // The stop is requested before the call, or by the first hash (of the folder's "ok.CR3");
    // records examined before it are marked, the rest are not examined.
    QTest::addColumn<QStringList>("kinds");
    QTest::addColumn<bool>("stopFirst");
    QTest::addColumn<QStringList>("expectedMarked");
    QTest::addColumn<int>("expectedHashes");

    // With the token stopped before the call, nothing is hashed and nothing is stored.
    QTest::newRow("stopped before anything was examined")
        << texts({"folder-gone", "folder-ok", "card-gone"}) << true << QStringList{} << 0;
    // "folder-ok" comes first, so the stop arrives with its hash, before either gone record is
    // examined.
    QTest::newRow("stopped before a change was seen")
        << texts({"folder-ok", "folder-gone", "card-gone"}) << false << QStringList{} << 1;
    // "folder-gone" is judged before the stop, and its mark is kept even though the call fails.
    QTest::newRow("stopped after a change was seen")
        << texts({"folder-gone", "folder-ok", "card-gone"}) << false << texts({"folder-gone"}) << 1;
}

void SourceMediaRevalidationTests::stopKeepsWhatWasFound()
{
    QFETCH(QStringList, kinds);
    QFETCH(bool, stopFirst);
    QFETCH(QStringList, expectedMarked);
    QFETCH(int, expectedHashes);

    const QList<LocalLibraryItem> before = records(kinds);
    PELLWICK_VERIFY_SUCCESS(store().writeItems(before));
    const QByteArray storedBefore = storedBytes();
    const LocalLibraryCache cache = store();
    std::stop_source stop;
    if (stopFirst)
        stop.request_stop();
    ScriptedContentHasher hasher;
    // The first hash requests the stop, so at most one path is ever hashed.
    hasher.setBeforeEachCall([&](const QString &) { stop.request_stop(); });

    const Result<SourceMediaRevalidation> outcome
        = cache.revalidateSourceMedia({card()}, LocalFileManager(), hasher, stop.get_token());
    // The result is a CancellationError even when marks found before the stop were stored.
    QVERIFY(!outcome);
    QCOMPARE(outcome.error(), Error(CancellationError{}));
    QCOMPARE(hasher.hashedPaths().size(), expectedHashes);
    QList<LocalLibraryItem> expected = before;
    for (LocalLibraryItem &item : expected) {
        if (expectedMarked.contains(item.originalFilename))
            item = item.markingSourceMediaChanged();
    }
    QCOMPARE(store().readItems().value(), expected);
    if (expectedMarked.isEmpty())
        QCOMPARE(storedBytes(), storedBefore);
}

// Runs the tests with a console application object; the moc include that follows is needed because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(SourceMediaRevalidationTests)
#include "SourceMediaRevalidationTests.moc"

/*
 * Qt Test cases for LocalLibraryCache, a store that keeps a list of LocalLibraryItem records in a
 * folder as a "library-items.json" array plus a "library-items.journal" of later single changes.
 * Each test builds a store over a temporary folder created per test by init. It mutates the
 * library and compares what that store reports with what a second, freshly built store loads from
 * disk through reloaded. Data-driven slots fill rows that their partner slot fetches with QFETCH.
 * FaultInjectingFileManager fails or pauses chosen file operations, to check that failed writes
 * keep the previous library and that concurrent readers never see a partial one.
 * LocalLibraryCacheRecords is also checked directly for id lookup and for copies made by changed.
 */
#include <PellwickCore/Library/LocalLibraryCache.h>
#include <PellwickCore/Support/Json.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <Support/FaultInjectingFileManager.h>
#include <Support/LibraryFixtures.h>
#include <Support/TestErrors.h>
#include <Support/TestFiles.h>

using namespace Pellwick;
using namespace Pellwick::Test;
using namespace Qt::StringLiterals;

// Test object whose private slots QTest runs in declaration order, each one with a fresh temporary
// folder; a slot ending in _data supplies the rows for the slot of the same name.
class LocalLibraryCacheTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QTest calls this before every test function, so no test sees files left by another.
    void init();

    void newStoreCreatesNothingUntilTheFirstWrite();
    void writtenFileIsThePlainSortedArray();
    void changesSurviveAFreshStore_data();
    void changesSurviveAFreshStore();
    void updatesOfUnknownIdsReturnNothing();
    void outsideChangesStayInvisibleUntilTheNextWrite_data();
    void outsideChangesStayInvisibleUntilTheNextWrite();
    void invalidFileIsOnlyReplacedByWriteItems_data();
    void invalidFileIsOnlyReplacedByWriteItems();
    void foldersUnderTheStoresNamesAreKept_data();
    void foldersUnderTheStoresNamesAreKept();
    void unchangedLibraryAppendsNothing();
    void upsert_data();
    void upsert();
    void optimisticWrite_data();
    void optimisticWrite();
    void failedWriteKeepsThePreviousLibrary_data();
    void failedWriteKeepsThePreviousLibrary();
    void acknowledgedChangesSurviveUnusualFiles_data();
    void acknowledgedChangesSurviveUnusualFiles();
    void exclusiveAccessIsReleasedAfterAFailure();
    void readersSeeWholeLibraries();
    void everyRecordIsFoundByItsId_data();
    void everyRecordIsFoundByItsId();
    void changedCopiesMatchAPlainList_data();
    void changedCopiesMatchAPlainList();
    void firstLoadDuringAWholeWriteSeesOneLibrary_data();
    void firstLoadDuringAWholeWriteSeesOneLibrary();
    void previewPaths_data();
    void previewPaths();

private:
    // Builds a store over m_root; with no file manager given it uses a LocalFileManager.
    LocalLibraryCache store(std::shared_ptr<const FileManager> fileManager = nullptr,
                            qint64 foldBytes = 0) const;
    // Loads the library through a brand-new store, so the result reflects the files on disk and
    // not any store's memory.
    QList<LocalLibraryItem> reloaded() const;

    // Owned through a pointer so that init can replace it per test; the previous folder goes when
    // the old QTemporaryDir is destroyed.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Path of a subfolder that init does not create, so tests can check when the store first
    // creates it.
    QString m_root;
};

namespace {

// Returns count filled items numbered from first, e.g. items(2, 10) holds items 10 and 11; tests
// rely on repeated calls giving equal lists, comparing ids across calls.
QList<LocalLibraryItem> items(int count, int first = 0)
{
    QList<LocalLibraryItem> result;
    for (int n = first; n < first + count; ++n)
        result.append(filledLibraryItem(n));
    return result;
}

using Mutation = std::function<Result<void>(const LocalLibraryCache &)>;

// Drops the value of a Result while keeping its error, so update calls that return an optional
// item fit the Mutation signature.
template<typename T>
Result<void> done(const Result<T> &result)
{
    if (!result)
        return tl::unexpected<Error>(result.error());
    return {};
}

} // namespace

void LocalLibraryCacheTests::init()
{
    // Replacing the pointer destroys the previous temporary folder before the new one is checked.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The folder name contains a space, so every path the store builds does too.
    m_root = m_dir->filePath(QStringLiteral("Library Cache"));
}

// foldBytes goes in as the only member of the braced options argument; 0 unless a test passes
// another value.
LocalLibraryCache LocalLibraryCacheTests::store(std::shared_ptr<const FileManager> fileManager,
                                                qint64 foldBytes) const
{
    // A null fileManager selects a LocalFileManager, so tests only pass a manager when they inject
    // faults or hooks.
    return LocalLibraryCache(
        m_root, fileManager ? fileManager : std::make_shared<LocalFileManager>(), {foldBytes});
}

QList<LocalLibraryItem> LocalLibraryCacheTests::reloaded() const
{
    // A separate store per call, so nothing the tested store holds in memory can satisfy the
    // comparison.
    const Result<QList<LocalLibraryItem>> loaded = store().readItems();
    // A failed load is reported and turned into an empty list, so the caller's comparison fails
    // with the reason already printed.
    if (!loaded)
        qWarning("reload failed: %s", qPrintable(describe(loaded.error())));
    return loaded.value_or(QList<LocalLibraryItem>());
}

void LocalLibraryCacheTests::newStoreCreatesNothingUntilTheFirstWrite()
{
    const LocalLibraryCache cache = store();
    // Reading twice checks that a read of a missing library is not turned into a write.
    QCOMPARE(cache.readItems().value(), QList<LocalLibraryItem>());
    QCOMPARE(cache.readItems().value(), QList<LocalLibraryItem>());
    // Reads alone must leave the folder uncreated.
    QVERIFY(!QFileInfo::exists(m_root));
    // The first write creates both the folder and the library file.
    PELLWICK_VERIFY_SUCCESS(cache.appendItems(items(2)));
    QVERIFY(QFileInfo::exists(m_root + QStringLiteral("/library-items.json")));
    QCOMPARE(reloaded(), items(2));
}

void LocalLibraryCacheTests::writtenFileIsThePlainSortedArray()
{
    // Three filled records plus a minimal one numbered 9, so the file holds both full and sparse
    // records.
    QList<LocalLibraryItem> library = items(3);
    library.append(minimalLibraryItem(9));
    PELLWICK_VERIFY_SUCCESS(store().writeItems(library));
    const QByteArray file = readFile(m_root + QStringLiteral("/library-items.json"));
    // Four-space indentation and "archiveByteCount" as the first key of the first object.
    QVERIFY(file.startsWith("[\n    {\n        \"archiveByteCount\": "));
    QVERIFY(file.endsWith("\n    }\n]\n"));
    const Result<QJsonValue> parsed = Json::parseValue(file);
    PELLWICK_VERIFY_SUCCESS(parsed);
    QCOMPARE(parsed->toArray().size(), 4);
    QJsonArray expected;
    for (const LocalLibraryItem &item : library)
        expected.append(item.toJson());
    // The array must equal each item's toJson in list order, so the file keeps the library's
    // order.
    QCOMPARE(parsed->toArray(), expected);
    // The file alone, as another program would leave it, loads as it stands.
    QVERIFY(QFile::remove(m_root + QStringLiteral("/library-items.journal")));
    QCOMPARE(reloaded(), library);
    // An empty library is still written as a two-line empty array.
    PELLWICK_VERIFY_SUCCESS(store().writeItems({}));
    QCOMPARE(readFile(m_root + QStringLiteral("/library-items.json")), QByteArray("[\n]\n"));
    QCOMPARE(reloaded(), QList<LocalLibraryItem>());
}

void LocalLibraryCacheTests::changesSurviveAFreshStore_data()
{
    // Each row holds a mutation applied to a store already holding items(4), and the library
    // expected afterwards.
    QTest::addColumn<Mutation>("mutation");
    QTest::addColumn<QList<LocalLibraryItem>>("expected");

    const QList<LocalLibraryItem> base = items(4);
    QList<LocalLibraryItem> expected = base;
    expected.append(items(2, 10));
    QTest::newRow("append keeps order")
        << Mutation([](const LocalLibraryCache &c) { return c.appendItems(items(2, 10)); })
        << expected;

    expected = base;
    // After removeAt(1) the later records shift down one, so removeAt(2) drops what was base[3];
    // the random id in the call matches nothing and is ignored.
    expected.removeAt(1);
    expected.removeAt(2);
    QTest::newRow("remove closes the gaps") << Mutation([base](const LocalLibraryCache &c) {
        return c.removeItems({base[1].id, base[3].id, QUuid::createUuid()});
    }) << expected;

    expected = base;
    // Each expected list is built with the item's own replacing method, so the store must give the
    // same result as that method.
    expected[2] = base[2].replacingImportStatus(LibraryItemImportStatus::Duplicate);
    QTest::newRow("import status") << Mutation([base](const LocalLibraryCache &c) {
        return done(c.updateImportStatus(base[2].id, LibraryItemImportStatus::Duplicate));
    }) << expected;

    expected = base;
    expected[0] = base[0].replacingArchiveSidecar(std::nullopt, std::nullopt, std::nullopt);
    QTest::newRow("archive sidecar cleared") << Mutation([base](const LocalLibraryCache &c) {
        return done(c.updateArchiveSidecar(base[0].id, std::nullopt, std::nullopt, std::nullopt));
    }) << expected;

    expected = base;
    expected[3] = base[3].replacingBackendLibraryItemID(42);
    QTest::newRow("backend id") << Mutation([base](const LocalLibraryCache &c) {
        return done(c.updateBackendLibraryItemID(base[3].id, 42));
    }) << expected;

    expected = base;
    // Items 1 and 2 get NeedsAttention; only item 1 has a note in the map, so item 2's note is
    // nullopt.
    expected[1] = base[1].replacingRestoreStatus(RestoreRequestStatus::NeedsAttention,
                                                 QStringLiteral("gone"));
    expected[2]
        = base[2].replacingRestoreStatus(RestoreRequestStatus::NeedsAttention, std::nullopt);
    // Backend id 5 is passed as well; the expected list changes only items 1 and 2, so it must
    // match no record.
    QTest::newRow("restore status by backend id") << Mutation([base](const LocalLibraryCache &c) {
        return c.updateRestoreStatus(
            {*base[1].backendLibraryItemID, *base[2].backendLibraryItemID, 5},
            RestoreRequestStatus::NeedsAttention,
            {{*base[1].backendLibraryItemID, QStringLiteral("gone")}});
    }) << expected;

    expected = base;
    expected[2] = base[2].replacingIngestCachePackage(std::nullopt);
    // Removing the package must leave cacheRelativePath set, as the row name says.
    QVERIFY(expected[2].cacheRelativePath);
    QTest::newRow("removed package keeps the folder path") << Mutation(
        [base](const LocalLibraryCache &c) { return c.removeIngestCachePackages({base[2].id}); })
                                                           << expected;

    expected = base;
    LocalFileManager fileManager;
    // Every record is relocated with the item's own method, with a LocalFileManager as the one the
    // store is built with in this test.
    for (LocalLibraryItem &item : expected) {
        item = item.relocatingIngestCacheURLs(
            QStringLiteral("/home/ana/Pictures/Pellwick Ingest Cache"),
            QStringLiteral("/mnt/new cache"),
            fileManager);
    }
    // Checks that record 0 had a URL under the old root, so this row really moves something.
    QVERIFY(expected[0].ingestCacheOriginalURL->startsWith(QStringLiteral("/mnt/new cache/2024/")));
    QTest::newRow("relocation") << Mutation([](const LocalLibraryCache &c) {
        return c.relocateIngestCacheItems(
            QStringLiteral("/home/ana/Pictures/Pellwick Ingest Cache"),
            QStringLiteral("/mnt/new cache"));
    }) << expected;

    expected = base;
    // Record 1 becomes a minimal record and one more is added, so the whole array is replaced and
    // not merged.
    expected[1] = minimalLibraryItem(1);
    expected.append(minimalLibraryItem(2));
    QTest::newRow("complete array under exclusive access")
        << Mutation([expected](const LocalLibraryCache &c) {
               // writeItemsLocked is called only inside withExclusiveAccess, which these rows wrap
               // around it.
               return c.withExclusiveAccess([&] { return c.writeItemsLocked(expected); });
           })
        << expected;

    // Writing base.mid(2) leaves only records 2 and 3, so a complete write may shrink the library.
    QTest::newRow("shorter complete array") << Mutation([base](const LocalLibraryCache &c) {
        return c.withExclusiveAccess([&] { return c.writeItemsLocked(base.mid(2)); });
    }) << base.mid(2);
}

void LocalLibraryCacheTests::changesSurviveAFreshStore()
{
    QFETCH(Mutation, mutation);
    QFETCH(QList<LocalLibraryItem>, expected);

    const LocalLibraryCache cache = store();
    // Every row starts from the same four records that the data slot built its expected lists
    // from.
    PELLWICK_VERIFY_SUCCESS(cache.writeItems(items(4)));
    PELLWICK_VERIFY_SUCCESS(mutation(cache));
    // Compared both in the same store and, through reloaded, from disk.
    QCOMPARE(cache.readItems().value(), expected);
    QCOMPARE(reloaded(), expected);
}

void LocalLibraryCacheTests::updatesOfUnknownIdsReturnNothing()
{
    const LocalLibraryCache cache = store();
    PELLWICK_VERIFY_SUCCESS(cache.writeItems(items(2)));
    const QUuid unknown = QUuid::createUuid();
    // An unknown id is success with nullopt, not an error.
    QCOMPARE(cache.updateImportStatus(unknown, LibraryItemImportStatus::Duplicate).value(),
             std::nullopt);
    QCOMPARE(cache.updateBackendLibraryItemID(unknown, 1).value(), std::nullopt);
    QCOMPARE(cache.updateArchiveSidecar(unknown, std::nullopt, 1, std::nullopt).value(),
             std::nullopt);
    // The first value unwraps the Result, the second the optional record.
    const LocalLibraryItem updated
        = cache.updateImportStatus(items(2)[1].id, LibraryItemImportStatus::Duplicate)
              .value()
              .value();
    QCOMPARE(updated, items(2)[1].replacingImportStatus(LibraryItemImportStatus::Duplicate));

    // Deleted from outside: the next write, even one that changes nothing, recreates it.
    QVERIFY(QDir(m_root).removeRecursively());
    // This update changes nothing, yet the test expects it to recreate the files from the store's
    // memory.
    QCOMPARE(cache.updateImportStatus(unknown, LibraryItemImportStatus::Duplicate).value(),
             std::nullopt);
    // The reload shows the record updated before the deletion, so the rewrite used the store's own
    // library.
    QCOMPARE(reloaded(), QList<LocalLibraryItem>({items(2)[0], updated}));
}

void LocalLibraryCacheTests::outsideChangesStayInvisibleUntilTheNextWrite_data()
{
    // Codes for the outside change made after the store has a library of file plus journal.
    QTest::addColumn<int>("change"); // 0 deleted, 1 replaced by another library, 2 journal deleted
    QTest::newRow("file deleted") << 0;
    QTest::newRow("file replaced") << 1;
    QTest::newRow("journal deleted") << 2;
}

void LocalLibraryCacheTests::outsideChangesStayInvisibleUntilTheNextWrite()
{
    QFETCH(int, change);
    const LocalLibraryCache cache = store();
    PELLWICK_VERIFY_SUCCESS(cache.writeItems(items(3)));
    // Following the whole write with a single update leaves a journal entry on disk as well.
    PELLWICK_VERIFY_SUCCESS(
        cache.updateImportStatus(items(3)[0].id, LibraryItemImportStatus::Uploading));
    const QList<LocalLibraryItem> library = cache.readItems().value();

    const QString file = m_root + QStringLiteral("/library-items.json");
    if (change == 0) {
        QVERIFY(QFile::remove(file));
    } else if (change == 1) {
        // A second store in a sibling folder produces a well-formed library file of another
        // library.
        const LocalLibraryCache other(m_dir->filePath(QStringLiteral("other")),
                                      std::make_shared<LocalFileManager>());
        PELLWICK_VERIFY_SUCCESS(other.writeItems(items(1, 50)));
        QVERIFY(QFile::remove(file));
        QVERIFY(QFile::copy(m_dir->filePath(QStringLiteral("other/library-items.json")), file));
        QCOMPARE(reloaded(), items(1, 50)); // the journal names the old file and is ignored
    } else {
        QVERIFY(QFile::remove(m_root + QStringLiteral("/library-items.journal")));
    }
    // Whatever was done on disk, the store still reports the library it last wrote.
    QCOMPARE(cache.readItems().value(), library);

    // An update of an unknown id still leads to a write, which restores this store's library on
    // disk.
    PELLWICK_VERIFY_SUCCESS(
        cache.updateImportStatus(QUuid::createUuid(), LibraryItemImportStatus::Duplicate));
    QCOMPARE(reloaded(), library);
}

namespace {

// Describes one damaged-file case; damage is "json", "empty", "file link", "journal link", "file
// device" or "journal device".
struct DamagedFiles
{
    // Default case: a library file holding truncated JSON.
    const char *damage = "json";
    /// The failure as `describe` words it, with "ROOT" for the store's folder; empty: any
    /// file-system failure.
    QString failure = QString();
};

} // namespace

// Registers the struct with the meta-type system so QTest can hold it in a column.
Q_DECLARE_METATYPE(DamagedFiles)

void LocalLibraryCacheTests::invalidFileIsOnlyReplacedByWriteItems_data()
{
    // In rows without a failure text any FileSystemError is accepted, since a dangling link's
    // error wording is not fixed here.
    QTest::addColumn<DamagedFiles>("files");
    QTest::newRow("invalid JSON") << DamagedFiles{
        .failure = u"decoding failed (data corrupted) at \"library-items.json\": "
                   "The given data was not valid JSON. object is missing after a comma"_s};
    QTest::newRow("empty library file")
        << DamagedFiles{.damage = "empty",
                        .failure = u"decoding failed (data corrupted) at \"library-items.json\": "
                                   "The library file is empty"_s};
    // A link into a folder that is not there (a disk not mounted) is no missing file.
    QTest::newRow("library file a link to a missing file") << DamagedFiles{.damage = "file link"};
    QTest::newRow("journal a link to a missing file") << DamagedFiles{.damage = "journal link"};
    // A device never ends: refused before a byte is read.
    QTest::newRow("library file a device")
        << DamagedFiles{.damage = "file device",
                        .failure = u"read ROOT/library-items.json: Invalid argument (errno 22)"_s};
    QTest::newRow("journal a device") << DamagedFiles{
        .damage = "journal device",
        .failure = u"read ROOT/library-items.journal: Invalid argument (errno 22)"_s};
}

// For each damage the store must fail every load and every change, touch nothing, and only
// writeItems may replace the files, keeping the damaged ones beside the new.
void LocalLibraryCacheTests::invalidFileIsOnlyReplacedByWriteItems()
{
    QFETCH(DamagedFiles, files);
    const QString damage = QString::fromLatin1(files.damage);
    const QString file = m_root + QStringLiteral("/library-items.json");
    const QString journal = m_root + QStringLiteral("/library-items.journal");
    // Device cases link to /dev/zero; the others link into an "unmounted" folder that is never
    // created, so the link dangles.
    const QString away = damage.endsWith(u"device")
                             ? u"/dev/zero"_s
                             : m_dir->filePath(QStringLiteral("unmounted/library-items.json"));
    if (damage == u"json") {
        writeFile(file, "[{\"id\": ");
    } else if (damage == u"empty") {
        writeFile(file, "");
    } else if (damage.startsWith(u"file")) {
        // The folder is created by hand because no store has written yet in the file-link cases.
        QVERIFY(QDir().mkpath(m_root));
        QVERIFY(QFile::link(away, file));
    } else {
        // Journal cases first build a real library with a journal entry, then swap that journal
        // for a link.
        PELLWICK_VERIFY_SUCCESS(store().appendItems(items(3)));
        PELLWICK_VERIFY_SUCCESS(
            store().updateImportStatus(items(3)[1].id, LibraryItemImportStatus::Duplicate));
        QVERIFY(QFile::remove(journal));
        QVERIFY(QFile::link(away, journal));
    }
    // Each entry with its link target or contents; the kept copies under their original names.
    const auto folder = [&](bool kept) {
        QStringList entries;
        for (const QFileInfo &entry :
             QDir(m_root).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System)) {
            QString name = entry.fileName();
            if (kept != name.contains(u".damaged-"))
                continue;
            name.truncate(name.indexOf(u".damaged-") < 0 ? name.size()
                                                         : name.indexOf(u".damaged-"));
            entries.append(name + QLatin1Char(' ') + entry.symLinkTarget() + QLatin1Char(' ')
                           + QString::fromLatin1(entry.isSymLink()
                                                     ? QByteArray()
                                                     : readFile(entry.filePath()).toHex()));
        }
        return entries;
    };
    const QStringList before = folder(false);
    const LocalLibraryCache cache = store();
    // A second load must fail the same way, so a failed load is not remembered as an empty
    // library.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const Result<QList<LocalLibraryItem>> read = cache.readItems();
        QVERIFY(!read);
        if (files.failure.isEmpty())
            QVERIFY(read.error().is<FileSystemError>());
        else
            QCOMPARE(describe(read.error()), QString(files.failure).replace(u"ROOT"_s, m_root));
    }
    // Appends and single updates must also fail rather than write over files that did not load.
    QVERIFY(!cache.appendItems(items(1)));
    QVERIFY(!cache.updateImportStatus(items(1)[0].id, LibraryItemImportStatus::Duplicate));
    QCOMPARE(folder(false), before);
    QCOMPARE(folder(true), QStringList());
    // A complete write is the one change allowed to replace damaged files.
    PELLWICK_VERIFY_SUCCESS(cache.writeItems(items(2)));
    QCOMPARE(cache.readItems().value(), items(2));
    QCOMPARE(reloaded(), items(2));
    // The files that did not load are kept beside the new ones, as they were.
    QStringList damaged;
    // Every entry that started with "library-items." is expected as a kept copy, including a
    // well-formed library file whose journal was the broken part.
    for (const QString &entry : before) {
        if (entry.startsWith(u"library-items."))
            damaged.append(entry);
    }
    QCOMPARE(folder(true), damaged);
}

void LocalLibraryCacheTests::foldersUnderTheStoresNamesAreKept_data()
{
    QTest::addColumn<QString>("name");
    // True where single changes still succeed with that folder present.
    QTest::addColumn<bool>("singleChanges"); // single changes can still be made durable
    QTest::newRow("folder in place of the journal") << "library-items.journal" << false;
    QTest::newRow("folder named like a leftover") << ".library-items.json.mine" << true;
}

void LocalLibraryCacheTests::foldersUnderTheStoresNamesAreKept()
{
    QFETCH(QString, name);
    QFETCH(bool, singleChanges);
    PELLWICK_VERIFY_SUCCESS(store().writeItems(items(3)));
    const QString folder = m_root + QLatin1Char('/') + name;
    (void) QFile::remove(folder);
    QVERIFY(QDir().mkpath(folder));
    writeFile(folder + QStringLiteral("/keep.txt"), "mine");

    const LocalLibraryCache cache = store();
    // The folder must not stop the library from loading.
    QCOMPARE(cache.readItems().value_or(QList<LocalLibraryItem>()), items(3));
    const Result<std::optional<LocalLibraryItem>> changed
        = cache.updateImportStatus(items(3)[0].id, LibraryItemImportStatus::Duplicate);
    // The update fails when a folder sits at the journal's name and succeeds with the
    // leftover-named folder.
    QCOMPARE(changed.has_value(), singleChanges);
    QList<LocalLibraryItem> expected = items(2);
    expected[1] = expected[1].replacingImportStatus(LibraryItemImportStatus::Verifying);
    // Two whole writes, the second with record 1 set to Verifying, must each load and leave the
    // folder's contents alone.
    for (const QList<LocalLibraryItem> &library : {items(2), expected}) {
        PELLWICK_VERIFY_SUCCESS(cache.writeItems(library));
        QCOMPARE(reloaded(), library);
        QCOMPARE(readFile(folder + QStringLiteral("/keep.txt")), QByteArray("mine"));
    }
}

void LocalLibraryCacheTests::unchangedLibraryAppendsNothing()
{
    const LocalLibraryCache cache = store();
    PELLWICK_VERIFY_SUCCESS(cache.writeItems(items(2)));
    const QString journal = m_root + QStringLiteral("/library-items.journal");
    // Journal bytes taken after a whole write, to detect any later append.
    const QByteArray before = readFile(journal);
    // Setting the status a record already has, removing an unknown id and upserting nothing change
    // nothing, so none may append.
    PELLWICK_VERIFY_SUCCESS(cache.updateImportStatus(items(2)[0].id, items(2)[0].importStatus));
    PELLWICK_VERIFY_SUCCESS(cache.removeItems({QUuid::createUuid()}));
    PELLWICK_VERIFY_SUCCESS(cache.upsertIngestCacheItems({}));
    QCOMPARE(readFile(journal), before);
    PELLWICK_VERIFY_SUCCESS(
        cache.updateImportStatus(items(2)[0].id, LibraryItemImportStatus::Duplicate));
    // A real change must grow the journal.
    QVERIFY(readFile(journal).size() > before.size());
}

void LocalLibraryCacheTests::upsert_data()
{
    // Columns: the library stored first, the input to upsertIngestCacheItems, the records it
    // returns, and the library afterwards.
    QTest::addColumn<QList<LocalLibraryItem>>("stored");
    QTest::addColumn<QList<LocalLibraryItem>>("inputs");
    QTest::addColumn<QList<LocalLibraryItem>>("expectedResults");
    QTest::addColumn<QList<LocalLibraryItem>>("expectedLibrary");

    LocalFileManager fileManager;
    LocalLibraryItem first = minimalLibraryItem(1);
    first.ingestCacheOriginalURL = QStringLiteral("/cache/a/IMG_1.CR3");
    first.cacheRelativePath = QStringLiteral("a/IMG_1.CR3");
    LocalLibraryItem second = minimalLibraryItem(2);
    // Both records share one content hash but sit in different cache folders.
    second.contentHash = first.contentHash;
    second.ingestCacheOriginalURL = QStringLiteral("/cache/b/IMG_1.CR3");
    second.cacheRelativePath = QStringLiteral("b/IMG_1.CR3");
    // The second input merges into the record made from the first, so one record stands for both
    // and its result appears twice in the returned list.
    const LocalLibraryItem replaced = first.replacingIngestCacheItem(second, fileManager);
    QTest::newRow("two inputs with one new hash")
        << QList<LocalLibraryItem>{items(1)} << QList<LocalLibraryItem>{first, second}
        << QList<LocalLibraryItem>{first, replaced}
        << QList<LocalLibraryItem>{items(1)[0], replaced};

    LocalLibraryItem edited = second;
    edited.ingestCacheSidecarURL = QStringLiteral("/cache/b/IMG_1.xmp");
    edited.ingestCacheSidecarContentHash = QStringLiteral("edited");
    // The same bytes with a sidecar of their own stay a separate record.
    QTest::newRow("a byte copy with a sidecar of its own")
        << QList<LocalLibraryItem>{} << QList<LocalLibraryItem>{first, edited}
        << QList<LocalLibraryItem>{first, edited} << QList<LocalLibraryItem>{first, edited};

    LocalLibraryItem archived
        = filledLibraryItem(7).replacingImportStatus(LibraryItemImportStatus::VerifiedBackup);
    LocalLibraryItem copy = minimalLibraryItem(8);
    copy.contentHash = archived.contentHash;
    copy.ingestCacheOriginalURL = QStringLiteral("/cache/c/IMG_8.CR3");
    // An archived record that keeps its archive sidecar does not take a copy with another package;
    // the copy is added beside it.
    QTest::newRow("archived record with another package")
        << QList<LocalLibraryItem>{archived} << QList<LocalLibraryItem>{copy}
        << QList<LocalLibraryItem>{copy} << QList<LocalLibraryItem>{archived, copy};

    // With the archive sidecar cleared, the same copy merges into the archived record instead of
    // being added.
    LocalLibraryItem bare
        = archived.replacingArchiveSidecar(std::nullopt, std::nullopt, std::nullopt);
    const LocalLibraryItem matched = bare.replacingIngestCacheItem(copy, fileManager);
    QTest::newRow("archived record with the same package")
        << QList<LocalLibraryItem>{bare} << QList<LocalLibraryItem>{copy}
        << QList<LocalLibraryItem>{matched} << QList<LocalLibraryItem>{matched};
    const LocalLibraryItem pending
        = bare.replacingImportStatus(LibraryItemImportStatus::CleanupPending);
    const LocalLibraryItem pendingMatched = pending.replacingIngestCacheItem(copy, fileManager);
    QTest::newRow("a cleanup-pending record with a copy of the pair its archive holds")
        << QList<LocalLibraryItem>{pending} << QList<LocalLibraryItem>{copy}
        << QList<LocalLibraryItem>{pendingMatched} << QList<LocalLibraryItem>{pendingMatched};
    LocalLibraryItem waiting = copy;
    waiting.id = minimalLibraryItem(9).id;
    waiting.importStatus = LibraryItemImportStatus::NeedsAttention;
    waiting.ingestCacheOriginalURL = QStringLiteral("/cache/w/IMG_8.CR3");
    // The copy goes to the archived record, and the waiting NeedsAttention record with the same
    // hash is kept.
    QTest::newRow("a waiting twin's copy of a pair the archive holds")
        << QList<LocalLibraryItem>{bare, waiting} << QList<LocalLibraryItem>{copy}
        << QList<LocalLibraryItem>{matched} << QList<LocalLibraryItem>{matched, waiting};
    LocalLibraryItem cut = minimalLibraryItem(10);
    cut.contentHash = first.contentHash;
    cut.importStatus = LibraryItemImportStatus::NeedsAttention;
    cut.preview = LocalPreviewState::discoveredInIngestCache();
    cut.ingestCacheOriginalURL = QStringLiteral("/cache/d/IMG_1.CR3");
    cut.ingestCacheSidecarURL = QStringLiteral("/cache/d/IMG_1.xmp");
    cut.ingestCacheSidecarContentHash = QStringLiteral("its own");
    // A cut-short record with its own sidecar stays beside an input that brings a different
    // sidecar.
    QTest::newRow("a copy cut short keeps its sidecar from a byte copy with another")
        << QList<LocalLibraryItem>{cut} << QList<LocalLibraryItem>{edited}
        << QList<LocalLibraryItem>{edited} << QList<LocalLibraryItem>{cut, edited};
    LocalLibraryItem cutBare = cut;
    cutBare.ingestCacheSidecarURL.reset();
    cutBare.ingestCacheSidecarContentHash.reset();
    QTest::newRow("a copy cut short without a sidecar keeps its photo from a twin's with one")
        << QList<LocalLibraryItem>{cutBare} << QList<LocalLibraryItem>{edited}
        << QList<LocalLibraryItem>{edited} << QList<LocalLibraryItem>{cutBare, edited};
    LocalLibraryItem bareTwin = minimalLibraryItem(11);
    bareTwin.contentHash = cutBare.contentHash;
    bareTwin.originalFilename = QStringLiteral("IMG_4.CR3");
    bareTwin.ingestCacheOriginalURL = QStringLiteral("/cache/d/IMG_4.CR3");
    QTest::newRow("a copy cut short keeps its name from a twin's copy without a sidecar")
        << QList<LocalLibraryItem>{cutBare} << QList<LocalLibraryItem>{bareTwin}
        << QList<LocalLibraryItem>{bareTwin} << QList<LocalLibraryItem>{cutBare, bareTwin};
    LocalLibraryItem cutArchived = copy;
    cutArchived.id = minimalLibraryItem(12).id;
    cutArchived.importStatus = LibraryItemImportStatus::NeedsAttention;
    cutArchived.preview = LocalPreviewState::discoveredInIngestCache();
    // A cut-short record of the pair the archive holds is dropped once the archived record takes
    // the copy.
    QTest::newRow("a copy cut short of a pair the archive holds goes to the archived record")
        << QList<LocalLibraryItem>{bare, cutArchived} << QList<LocalLibraryItem>{copy}
        << QList<LocalLibraryItem>{matched} << QList<LocalLibraryItem>{matched};
    LocalLibraryItem twinCopy = copy;
    // The input carries another record's source evidence.
    twinCopy.sourceMediaEvidence = filledLibraryItem(8).sourceMediaEvidence;
    LocalLibraryItem pendingTwin = pending.replacingIngestCacheItem(twinCopy, fileManager);
    // The merged record is expected to keep its own source evidence, not the input's.
    pendingTwin.sourceMediaEvidence = pending.sourceMediaEvidence;
    QTest::newRow("a cleanup-pending record keeps its source from a twin's copy")
        << QList<LocalLibraryItem>{pending} << QList<LocalLibraryItem>{twinCopy}
        << QList<LocalLibraryItem>{pendingTwin} << QList<LocalLibraryItem>{pendingTwin};
    LocalLibraryItem attention = twinCopy;
    attention.id = minimalLibraryItem(13).id;
    attention.importStatus = LibraryItemImportStatus::NeedsAttention;
    attention.ingestCacheOriginalURL = QStringLiteral("/cache/e/IMG_8.CR3");
    LocalLibraryItem bareTwin8 = bare.replacingIngestCacheItem(twinCopy, fileManager);
    bareTwin8.sourceMediaEvidence = bare.sourceMediaEvidence;
    // A NeedsAttention record for the card file the archive holds is dropped once the archived
    // record takes the copy.
    QTest::newRow("a record needing attention whose card file the archive holds goes")
        << QList<LocalLibraryItem>{bare, attention} << QList<LocalLibraryItem>{twinCopy}
        << QList<LocalLibraryItem>{bareTwin8} << QList<LocalLibraryItem>{bareTwin8};
    LocalLibraryItem standIn = cutArchived;
    standIn.ingestCacheOriginalURL = twinCopy.ingestCacheOriginalURL;
    const LocalLibraryItem attentionTaken
        = attention.replacingIngestCacheItem(twinCopy, fileManager);
    QTest::newRow("a copy cut short found in the cache goes once its own record takes the copy")
        << QList<LocalLibraryItem>{attention, standIn} << QList<LocalLibraryItem>{twinCopy}
        << QList<LocalLibraryItem>{attentionTaken} << QList<LocalLibraryItem>{attentionTaken};
    standIn.ingestCacheOriginalURL = QStringLiteral("/cache/left/IMG_8.CR3");
    QTest::newRow("a copy cut short in a batch left behind goes once its own record takes one")
        << QList<LocalLibraryItem>{attention, standIn} << QList<LocalLibraryItem>{twinCopy}
        << QList<LocalLibraryItem>{attentionTaken} << QList<LocalLibraryItem>{attentionTaken};
    // No inputs: nothing is returned and the library stays as stored.
    QTest::newRow("nothing to merge")
        << items(2) << QList<LocalLibraryItem>() << QList<LocalLibraryItem>() << items(2);
}

void LocalLibraryCacheTests::upsert()
{
    QFETCH(QList<LocalLibraryItem>, stored);
    QFETCH(QList<LocalLibraryItem>, inputs);
    QFETCH(QList<LocalLibraryItem>, expectedResults);
    QFETCH(QList<LocalLibraryItem>, expectedLibrary);

    const LocalLibraryCache cache = store();
    PELLWICK_VERIFY_SUCCESS(cache.writeItems(stored));
    // The returned records come first, then the library in memory and on disk.
    QCOMPARE(cache.upsertIngestCacheItems(inputs).value(), expectedResults);
    QCOMPARE(cache.readItems().value(), expectedLibrary);
    QCOMPARE(reloaded(), expectedLibrary);
}

void LocalLibraryCacheTests::optimisticWrite_data()
{
    // True when the expected library passed to the write matches what is stored.
    QTest::addColumn<bool>("expectationHolds");
    QTest::newRow("stored items as expected") << true;
    QTest::newRow("one field of one record differs") << false;
}

void LocalLibraryCacheTests::optimisticWrite()
{
    QFETCH(bool, expectationHolds);
    const LocalLibraryCache cache = store();
    PELLWICK_VERIFY_SUCCESS(cache.writeItems(items(3)));
    QList<LocalLibraryItem> expected = items(3);
    if (!expectationHolds)
        expected[1].ingestCacheSidecarContentHash = QString(64, QLatin1Char('0'));
    const QByteArray journal = readFile(m_root + QStringLiteral("/library-items.journal"));
    const QList<LocalLibraryItem> changed = items(2, 20);
    // The conditional write runs inside exclusive access and reports whether it wrote.
    const Result<bool> written = cache.withExclusiveAccess(
        [&] { return cache.writeItemsIfUnchangedLocked(changed, expected); });
    QCOMPARE(written.value(), expectationHolds);
    QCOMPARE(reloaded(), expectationHolds ? changed : items(3));
    // A refused write must not append to the journal either.
    if (!expectationHolds)
        QCOMPARE(readFile(m_root + QStringLiteral("/library-items.journal")), journal);
}

void LocalLibraryCacheTests::failedWriteKeepsThePreviousLibrary_data()
{
    // Each row fails one file operation on paths matching the given text with an errno; fold rows
    // make the change a whole-file write, the others a single update.
    QTest::addColumn<int>("operation");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("fold"); // the change rewrites the whole file

    using F = FileOperation;
    QTest::newRow("journal append") << int(F::Write) << "library-items.journal" << ENOSPC << false;
    QTest::newRow("journal flush")
        << int(F::SynchronizeData) << "library-items.journal" << EIO << false;
    QTest::newRow("journal opening")
        << int(F::OpenForWriting) << "library-items.journal" << EIO << false;
    QTest::newRow("new file write") << int(F::Write) << ".library-items.json" << ENOSPC << true;
    QTest::newRow("new file flush") << int(F::Synchronize) << ".library-items.json" << EIO << true;
    QTest::newRow("new journal write")
        << int(F::Write) << ".library-items.journal" << ENOSPC << true;
    QTest::newRow("second name of the old file")
        << int(F::LinkItem) << ".library-items" << EIO << true;
    QTest::newRow("rename over") << int(F::ReplaceItem) << "/library-items.json" << EIO << true;
    QTest::newRow("folder flush after rename")
        << int(F::SynchronizeDirectory) << "Library Cache" << EIO << true;
    QTest::newRow("read-only folder")
        << int(F::OpenForWriting) << ".library-items.json" << EROFS << true;
}

void LocalLibraryCacheTests::failedWriteKeepsThePreviousLibrary()
{
    QFETCH(int, operation);
    QFETCH(QString, path);
    QFETCH(int, code);
    QFETCH(bool, fold);

    // A normal store writes the starting library before the faulty one is built.
    PELLWICK_VERIFY_SUCCESS(store().writeItems(items(3)));
    auto faults = std::make_shared<FaultInjectingFileManager>();
    const LocalLibraryCache cache = store(faults);
    // One single update so the journal already holds an entry when the fault hits.
    PELLWICK_VERIFY_SUCCESS(
        cache.updateImportStatus(items(3)[2].id, LibraryItemImportStatus::Uploading));
    const QList<LocalLibraryItem> previous = cache.readItems().value();

    // The final 1 is the occurrence of the matching operation to fail.
    faults->failOperation(static_cast<FileOperation>(operation), code, path, 1);
    const Result<void> changed
        = fold ? cache.writeItems(items(2, 30))
               : done(cache.updateImportStatus(items(3)[0].id, LibraryItemImportStatus::Duplicate));
    // The injected errno must come back as the FileSystemError code.
    QVERIFY(!changed);
    QCOMPARE(changed.error().as<FileSystemError>()->code, code);
    // Neither the store's memory nor the files may show the failed change.
    QCOMPARE(cache.readItems().value(), previous);
    QCOMPARE(reloaded(), previous);

    // Without the fault the same store goes on, and what it then writes loads.
    PELLWICK_VERIFY_SUCCESS(
        cache.updateImportStatus(items(3)[1].id, LibraryItemImportStatus::Verifying));
    QList<LocalLibraryItem> expected = previous;
    expected[1] = expected[1].replacingImportStatus(LibraryItemImportStatus::Verifying);
    QCOMPARE(reloaded(), expected);
    const QStringList leftovers = QDir(m_root).entryList(QDir::Files | QDir::Hidden);
    // Bounds what a failed attempt may leave in the folder; the message lists the files if it does
    // not hold.
    QVERIFY2(leftovers.size() <= 3, qPrintable(leftovers.join(QLatin1Char(' '))));
}

void LocalLibraryCacheTests::acknowledgedChangesSurviveUnusualFiles_data()
{
    // Columns name a fault, which occurrence of the operation fails, and how the files are set up
    // before the store loads.
    QTest::addColumn<int>("operation"); // -1: no fault
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("occurrence");
    QTest::addColumn<bool>("dropJournal");  // the store starts from the library file alone
    QTest::addColumn<bool>("symbolicLink"); // the library file is a link, its target edited

    using F = FileOperation;
    const QString journal = QStringLiteral("/library-items.journal");
    QTest::newRow("journal unrecognisable after an append")
        << int(F::AttributesOfItem) << journal << EIO << 2 << false << false;
    QTest::newRow("journal unrecognisable after it was made")
        << int(F::AttributesOfItem) << journal << EIO << 1 << true << false;
    QTest::newRow("file system without hard links")
        << int(F::LinkItem) << QString() << EPERM << 0 << false << false;
    QTest::newRow("file system without hard links, first journal")
        << int(F::LinkItem) << QString() << EOPNOTSUPP << 0 << true << false;
    QTest::newRow("library file is a link whose target is edited from outside")
        << -1 << QString() << 0 << 0 << false << true;
}

void LocalLibraryCacheTests::acknowledgedChangesSurviveUnusualFiles()
{
    QFETCH(int, operation);
    QFETCH(QString, path);
    QFETCH(int, code);
    QFETCH(int, occurrence);
    QFETCH(bool, dropJournal);
    QFETCH(bool, symbolicLink);

    // A library file and one journal entry, written by stores other than the tested one.
    PELLWICK_VERIFY_SUCCESS(store().writeItems(items(3)));
    PELLWICK_VERIFY_SUCCESS(
        store().updateImportStatus(items(3)[2].id, LibraryItemImportStatus::Uploading));
    const QString file = m_root + QStringLiteral("/library-items.json");
    if (dropJournal)
        QVERIFY(QFile::remove(m_root + QStringLiteral("/library-items.journal")));
    const QString target = m_dir->filePath(QStringLiteral("elsewhere.json"));
    if (symbolicLink) {
        // The real file moves out of the folder and a symbolic link takes its place.
        QVERIFY(QFile::rename(file, target));
        QVERIFY(QFile::link(target, file));
    }
    auto faults = std::make_shared<FaultInjectingFileManager>();
    const LocalLibraryCache cache = store(faults);
    // The first load runs before the fault is armed, so only later writes meet it.
    QVERIFY(cache.readItems());
    if (operation >= 0)
        faults->failOperation(static_cast<FileOperation>(operation), code, path, occurrence);

    // Five acknowledged changes mixing single updates, an append, a whole write and a removal.
    const QList<Mutation> script = {
        [](const LocalLibraryCache &c) {
            return done(c.updateImportStatus(items(3)[0].id, LibraryItemImportStatus::Uploading));
        },
        [](const LocalLibraryCache &c) { return c.appendItems(items(1, 40)); },
        [](const LocalLibraryCache &c) {
            QList<LocalLibraryItem> all = c.readItems().value();
            all[1] = all[1].replacingImportStatus(LibraryItemImportStatus::Verifying);
            return c.writeItems(all);
        },
        [](const LocalLibraryCache &c) {
            return done(c.updateImportStatus(items(3)[2].id, LibraryItemImportStatus::Duplicate));
        },
        [](const LocalLibraryCache &c) { return c.removeItems({items(3)[0].id}); },
    };
    for (qsizetype step = 0; step < script.size(); ++step) {
        PELLWICK_VERIFY_SUCCESS(script[step](cache));
        // After each step the link's target is overwritten with an empty array, and the library
        // must still load as the store reports it.
        if (symbolicLink)
            writeFile(target, "[]\n");
        QVERIFY2(reloaded() == cache.readItems().value(),
                 qPrintable(QStringLiteral("after step %1").arg(step)));
    }
    // Three records, one appended, one removed: 3 + 1 - 1 = 3.
    QCOMPARE(reloaded().size(), 3);
}

void LocalLibraryCacheTests::exclusiveAccessIsReleasedAfterAFailure()
{
    const LocalLibraryCache cache = store();
    // The callback re-enters the store and then fails, so the test sees whether the failure still
    // releases the exclusive access.
    const Result<int> failed = cache.withExclusiveAccess([&]() -> Result<int> {
        PELLWICK_TRY(cache.appendItems(items(1))); // re-entered on this thread
        return failure(FileSystemError{QStringLiteral("check"), m_root, EIO});
    });
    QVERIFY(!failed);
    std::atomic<bool> appended = false;
    // Another thread must be able to append afterwards; a held lock would block it here.
    std::thread other([&] { appended = cache.appendItems(items(1, 5)).has_value(); });
    other.join();
    QVERIFY(appended);
    // Both appends persist, so the one made inside the failed block was kept.
    QCOMPARE(reloaded(), QList<LocalLibraryItem>({items(1)[0], items(1, 5)[0]}));
}

void LocalLibraryCacheTests::everyRecordIsFoundByItsId_data()
{
    QTest::addColumn<int>("count");
    QTest::newRow("small library") << 10;
    QTest::newRow("library indexed on several threads") << 9000;
}

void LocalLibraryCacheTests::everyRecordIsFoundByItsId()
{
    QFETCH(int, count);
    QList<LocalLibraryItem> list;
    for (int n = 0; n < count; ++n)
        list.append(minimalLibraryItem(n));
    // The last record reuses record 3's id, so that id has two positions.
    list.last().id = list[3].id; // an id stored twice
    // Both the plain records and a copy changed by removing record 1 and reassigning position 0
    // with its own record.
    for (const LocalLibraryCacheRecords &records :
         {LocalLibraryCacheRecords(list),
          LocalLibraryCacheRecords(list).changed({list[1].id}, {{0, list[0]}})}) {
        const bool removed = records.size() < count;
        // After the removal every later position is one lower.
        const qsizetype shift = removed ? 1 : 0;
        for (qsizetype p = 0; p < records.size(); ++p) {
            const QList<qsizetype> found = records.positions(records.at(p).id);
            if (records.at(p).id == list[3].id)
                QCOMPARE(found, QList<qsizetype>({3 - shift, count - 1 - shift}));
            else
                QCOMPARE(found, QList<qsizetype>({p}));
        }
        QVERIFY(records.positions(QUuid::createUuid()).isEmpty());
        // The removed id is found only in the plain records.
        QCOMPARE(records.positions(list[1].id).isEmpty(), removed);
    }
}

void LocalLibraryCacheTests::changedCopiesMatchAPlainList_data()
{
    QTest::addColumn<int>("count");
    // Sizes around the boundaries of the storage the records are kept in.
    for (const int count : {0, 1, 15, 16, 17, 1023, 1024, 1025, 2048, 3000})
        QTest::addRow("%d records", count) << count;
}

void LocalLibraryCacheTests::changedCopiesMatchAPlainList()
{
    QFETCH(int, count);
    // Seeded from the count, so each row's random sequence repeats run to run.
    QRandomGenerator random(static_cast<quint32>(count) + 7);
    QList<LocalLibraryItem> model;
    for (int n = 0; n < count; ++n)
        model.append(minimalLibraryItem(n));
    LocalLibraryCacheRecords records(model);
    int next = count;
    // Each round removes, reassigns and appends on both the records and a plain list model, then
    // compares them.
    for (int round = 0; round < 60; ++round) {
        // Copies kept to check that changed leaves the records it was made from as they were.
        const LocalLibraryCacheRecords before = records;
        const QList<LocalLibraryItem> modelBefore = model;

        QSet<QUuid> removed;
        if (round % 3 == 0) {
            // Every third round removes up to three random ids, plus one id no record has.
            for (int r = 0; r < 3 && !model.isEmpty(); ++r)
                removed.insert(model[random.bounded(static_cast<int>(model.size()))].id);
            removed.insert(QUuid::createUuid()); // not in the library
        }
        model.removeIf([&](const LocalLibraryItem &item) { return removed.contains(item.id); });
        // Positions are taken after the removal, so changed is expected to apply the removals
        // before the assignments.
        QList<std::pair<qsizetype, LocalLibraryItem>> assignments;
        for (int a = random.bounded(4); a > 0 && !model.isEmpty(); --a) {
            const qsizetype position = random.bounded(static_cast<int>(model.size()));
            LocalLibraryItem item = model[position].replacingImportStatus(
                round % 2 ? LibraryItemImportStatus::Duplicate
                          : LibraryItemImportStatus::Uploading);
            model[position] = item;
            assignments.append({position, item});
        }
        // Up to 39 new records, each assigned one past the current end.
        for (int a = random.bounded(40); a > 0; --a) {
            model.append(minimalLibraryItem(next++));
            assignments.append({model.size() - 1, model.last()});
        }

        records = records.changed(removed, assignments);
        QCOMPARE(records.items(), model);
        QCOMPARE(before.items(), modelBefore); // the library it was made from is unchanged
        // Spot-checks first, middle and last; with an empty model the positions are 0, 0 and -1,
        // all skipped.
        for (const qsizetype p : {qsizetype{0}, model.size() / 2, model.size() - 1}) {
            if (p >= 0 && p < model.size())
                QCOMPARE(records.positions(model[p].id), QList<qsizetype>({p}));
        }
        for (const QUuid &id : removed)
            QVERIFY(records.positions(id).isEmpty());
    }
}

void LocalLibraryCacheTests::readersSeeWholeLibraries()
{
    const LocalLibraryCache cache = store();
    // Every record takes each status, so a duplicate, which takes none, is left out.
    QList<LocalLibraryItem> library = items(40);
    // A Duplicate record would keep no restore status, so such records become VerifiedBackup.
    for (LocalLibraryItem &item : library) {
        if (item.importStatus == LibraryItemImportStatus::Duplicate)
            item.importStatus = LibraryItemImportStatus::VerifiedBackup;
    }
    PELLWICK_VERIFY_SUCCESS(cache.writeItems(library));
    QSet<qint64> backendIDs;
    for (const LocalLibraryItem &item : library)
        backendIDs.insert(*item.backendLibraryItemID);
    // Clears every restore status so all records start the same.
    PELLWICK_VERIFY_SUCCESS(cache.updateRestoreStatus(backendIDs, std::nullopt, {}));

    std::atomic<bool> stop = false;
    std::atomic<int> mixed = 0;
    std::atomic<int> reads = 0;
    // Keeps taking snapshots and counts any with mixed statuses or a record count other than 40,
    // either of which would show a partly applied update.
    std::thread reader([&] {
        while (!stop) {
            const LocalLibraryCacheRecords records = cache.cachedRecords().value();
            QSet<int> statuses;
            records.forEach([&](const LocalLibraryItem &item) {
                statuses.insert(item.restoreStatus ? int(*item.restoreStatus) : -1);
            });
            if (statuses.size() != 1 || records.size() != 40)
                ++mixed;
            ++reads;
        }
    });
    for (int round = 0; round < 30; ++round) {
        // Rounds cycle the status through the values 0 to 4.
        const auto status = static_cast<RestoreRequestStatus>(round % 5);
        PELLWICK_VERIFY_SUCCESS(cache.updateRestoreStatus(backendIDs, status, {}));
    }
    // Waits until the reader has done at least one read, so the test does not pass with no reads
    // made.
    QTRY_VERIFY(reads > 0);
    stop = true;
    reader.join();
    QCOMPARE(mixed.load(), 0);
}

void LocalLibraryCacheTests::firstLoadDuringAWholeWriteSeesOneLibrary_data()
{
    QTest::addColumn<QString>("reader");
    QTest::addColumn<QList<LocalLibraryItem>>("written");
    QTest::newRow("read, larger library") << "read" << items(5, 10);
    QTest::newRow("search, empty library") << "search" << QList<LocalLibraryItem>();
    QTest::newRow("records, one record") << "records" << items(1, 20);
}

void LocalLibraryCacheTests::firstLoadDuringAWholeWriteSeesOneLibrary()
{
    QFETCH(QString, reader);
    QFETCH(QList<LocalLibraryItem>, written);

    // The library on disk is a file plus a journal entry.
    {
        // The scope ends this store before the tested one loads the same files.
        const LocalLibraryCache first = store();
        PELLWICK_VERIFY_SUCCESS(first.writeItems(items(3)));
        PELLWICK_VERIFY_SUCCESS(first.appendItems(items(1, 3)));
    }
    // Three written plus one appended gives items 0 to 3.
    const QList<LocalLibraryItem> before = items(4);

    // The first load stops while it reads the files (at the journal's stamp) and lets a whole
    // write run meanwhile, if the store lets it: the files and what the load records of them
    // would then disagree.
    auto files = std::make_shared<FaultInjectingFileManager>();
    std::mutex mutex;
    std::condition_variable changed;
    bool loadPaused = false;
    bool wrote = false;
    bool wroteWhileLoading = false;
    std::thread::id readerThread;
    // On the reader thread, the first stat of the journal pauses the load for up to a second
    // awaiting a write; on any other thread, a stat of the library file marks that a write has
    // happened.
    files->beforeOperation(FileOperation::AttributesOfItem,
                           QStringLiteral("library-items.j"),
                           [&](const QString &path) {
                               std::unique_lock guard(mutex);
                               if (std::this_thread::get_id() == readerThread) {
                                   if (loadPaused || !path.endsWith(QStringLiteral(".journal")))
                                       return;
                                   loadPaused = true;
                                   changed.notify_all();
                                   changed.wait_for(
                                       guard, std::chrono::seconds(1), [&] { return wrote; });
                                   // Stays false when the wait timed out, i.e. when the store held
                                   // the write back until the load finished.
                                   wroteWhileLoading = wrote;
                               } else if (path.endsWith(QStringLiteral("/library-items.json"))) {
                                   wrote = true; // the writer stamps the files it wrote
                                   changed.notify_all();
                               }
                           });
    // The tested store uses the hook-carrying file manager for every file operation.
    const LocalLibraryCache cache = store(files);

    std::optional<QList<LocalLibraryItem>> seen;
    std::thread readerRun([&] {
        {
            // The id is set under the mutex so the hook reads it safely from the loading thread.
            const std::lock_guard guard(mutex);
            readerThread = std::this_thread::get_id();
        }
        if (reader == QLatin1String("read")) {
            seen = cache.readItems().value_or(QList<LocalLibraryItem>{});
        } else if (reader == QLatin1String("search")) {
            LocalLibrarySearchQuery everything;
            everything.duplicateVisibility = LocalLibraryDuplicateVisibility::Included;
            const Result<LocalLibrarySearchResult> found = cache.search(everything);
            seen = found ? found->items() : QList<LocalLibraryItem>{};
        } else {
            seen = cache.cachedRecords()
                       .map([](const auto &r) { return r.items(); })
                       .value_or(QList<LocalLibraryItem>{});
        }
    });
    {
        std::unique_lock guard(mutex);
        // The writer starts only once the load is paused inside the files.
        QVERIFY(changed.wait_for(guard, std::chrono::seconds(10), [&] { return loadPaused; }));
    }
    Result<void> write;
    // If the store serialises the first load with whole writes, this blocks until the reader
    // finishes.
    std::thread writerRun([&] { write = cache.writeItems(written); });
    readerRun.join();
    writerRun.join();

    PELLWICK_VERIFY_SUCCESS(write);
    QVERIFY2(!wroteWhileLoading, "the files were replaced while a first load read them");
    QVERIFY(seen);
    // A load may see the library before or after the write, but nothing mixed.
    QVERIFY2(*seen == before || *seen == written,
             qPrintable(QStringLiteral("a load saw %1 records").arg(seen->size())));
    QCOMPARE(cache.readItems().value(), written);
    QCOMPARE(reloaded(), written);
    // An append afterwards checks that the journal agrees with the file the write left.
    PELLWICK_VERIFY_SUCCESS(cache.appendItems(items(1, 30)));
    QCOMPARE(reloaded(), written + items(1, 30));
}

void LocalLibraryCacheTests::previewPaths_data()
{
    QTest::addColumn<QString>("canonicalFilename");
    QTest::addColumn<bool>("named");
    // An empty path leaves the item's preview unset, as for a failed preview.
    QTest::addColumn<QString>("relativePath"); // empty: preview failed
    QTest::addColumn<bool>("absolute");

    QTest::newRow("RAW name keeps its extension")
        << "2024-05-01_IMG_1.CR3" << true << "previews/2024-05-01_IMG_1.CR3.jpg" << true;
    QTest::newRow("name with a slash")
        << "../../etc/passwd" << false << "previews/../x.jpg" << false;
    // A bare ".." is refused as a file name.
    QTest::newRow("dot dot") << ".." << false << "previews/a/b.jpg" << false;
    QTest::newRow("empty name") << "" << false << "elsewhere/a.jpg" << false;
    QTest::newRow("failed preview") << "a.NEF" << true << "" << false;
}

void LocalLibraryCacheTests::previewPaths()
{
    QFETCH(QString, canonicalFilename);
    QFETCH(bool, named);
    QFETCH(QString, relativePath);
    QFETCH(bool, absolute);

    const LocalLibraryCache cache = store();
    // The preview URL is the root's previews folder plus the name and ".jpg", or nullopt for names
    // with a slash, "..", or an empty name.
    QCOMPARE(cache.previewURL(canonicalFilename),
             named ? std::optional(m_root + QStringLiteral("/previews/") + canonicalFilename
                                   + QStringLiteral(".jpg"))
                   : std::nullopt);
    LocalLibraryItem item = minimalLibraryItem(1);
    if (!relativePath.isEmpty())
        item.preview = LocalPreviewState::available(relativePath);
    // The absolute URL joins the root and the relative path only in the first row; paths leaving
    // the previews folder, nested below it or outside it give nullopt.
    QCOMPARE(cache.absolutePreviewURL(item),
             absolute ? std::optional(m_root + QLatin1Char('/') + relativePath) : std::nullopt);
}

// Runs the tests with a QCoreApplication, as nothing here needs a GUI.
QTEST_GUILESS_MAIN(LocalLibraryCacheTests)
#include "LocalLibraryCacheTests.moc"

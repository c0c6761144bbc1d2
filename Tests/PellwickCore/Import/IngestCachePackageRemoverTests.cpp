/*
 * Checks that IngestCachePackageRemover::removePackages drops the selected library records with
 * their Ingest Cache files and Staging Area folders, asking the backend to cancel an import only
 * where no kept record or finished staging holds its id. Each test starts from init's fresh
 * temporary folders. writeScene turns compact layout strings into records, cached files and
 * staging records; remover wires a LocalLibraryCache, StagingArea and IngestCache over them;
 * remainingLabels and stagedLabels read the outcome back as labels. The other cases inject
 * file-system faults, go through an HTTP test backend, or kill a child process at each operation
 * and check that a plain retry finishes.
 */
#include "PackageRemovalScene.h"

#include <PellwickCore/Backend/CurlFetch.h>
#include <PellwickCore/Backend/LibrarySessionClient.h>
#include <PellwickCore/Import/IngestCachePackageRemover.h>
#include <PellwickCore/Ingest/IngestCacheError.h>
#include <PellwickCore/Support/UuidText.h>

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <latch>
#include <thread>

#include <Support/BackendReplies.h>
#include <Support/ChildProcess.h>
#include <Support/FaultInjectingFileManager.h>
#include <Support/KillPoints.h>
#include <Support/LibraryFixtures.h>
#include <Support/TestBackend/TestBackend.h>
#include <Support/TestErrors.h>
#include <Support/TestFiles.h>

using namespace Pellwick;
using namespace Pellwick::Test;
using namespace Qt::StringLiterals;

namespace {

/// Answers cancels from a table of statuses by backend id (204 when not listed); records calls.
class ScriptedCancelling final : public VerifiedBackupImportCancelling
{
public:
    // Status to answer per backend id; an id with no entry answers 204 and counts as cancelled.
    QHash<qint64, int> statuses;
    // Mutable because the override is const; holds every requested id in call order, failed ones
    // included, for comparison with the expected calls.
    mutable QList<qint64> calls;

    // Records the id, then answers from statuses: 204 gives success and any other status gives the
    // unexpectedStatusError for it, e.g. statuses {200: 500} makes a call for 200 fail with status
    // 500 while a call for 7 succeeds.
    Result<void> cancelVerifiedBackupImport(const QString &token,
                                            qint64 libraryItemID,
                                            std::stop_token) const override
    {
        // Every caller in these tests passes "token", so this checks that the remover forwards the
        // token unchanged.
        Q_ASSERT(token == QStringLiteral("token"));
        calls.append(libraryItemID);
        const int status = statuses.value(libraryItemID, 204);
        if (status == 204)
            return {};
        return tl::unexpected<Error>(unexpectedStatusError(status));
    }
};

} // namespace

/// Library records given as "label status backendID|- package stagedFolder [meanwhile]":
/// package "raw", "raw+xmp", "none", "shared" (the RAW original of the record before it) or
/// "linked" (its RAW original and sidecar, named through a symbolic link to the cache);
/// stagedFolder "yes" or "no" (or a staging phase, see `writeScene`). A record marked "meanwhile"
/// (new, or a label's record changed) is stored by another writer holding the library's
/// exclusive access while the removal runs, from its first look at the Staging Area on. Every
/// label's files lie in the cache at "<label>/<label>.CR3" and ".xmp".
class IngestCachePackageRemoverTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before each test function and each data row, giving every case empty folders and no
    // records.
    void init();

    void removal_data();
    void removal();
    void failureLeavesTheRestForTheNextCall_data();
    void failureLeavesTheRestForTheNextCall();
    void cancelsOverHttp();
    void removalKilledAtAnyOperationCompletesOnRetry();

private:
    // Builds the scene from layouts as the class comment describes and returns every record,
    // meanwhile ones included; a repeated label replaces its earlier record in place.
    QList<LocalLibraryItem> writeScene(const QStringList &layouts);
    // Builds a remover whose library, Staging Area and cache all go through fileManager, so one
    // FaultInjectingFileManager can fail or watch any of them.
    IngestCachePackageRemover remover(std::shared_ptr<const VerifiedBackupImportCancelling> api,
                                      std::shared_ptr<const FileManager> fileManager
                                      = std::make_shared<LocalFileManager>()) const;
    // Builds a remover over the given library, taking its file manager for the Staging Area and
    // cache too; removal uses it so the remover and the meanwhile writer share one library object.
    IngestCachePackageRemover remover(std::shared_ptr<const VerifiedBackupImportCancelling> api,
                                      const LocalLibraryCache &library) const;
    // Labels of the records now stored in the library, in stored order; the read is expected to
    // succeed.
    QStringList remainingLabels() const;
    // Sorted labels of the records that the Staging Area folders' states name; a label staged
    // twice appears twice.
    QStringList stagedLabels() const;
    // Local ids of the records with these labels; a label with no record, such as "unknown", adds
    // nothing.
    QSet<QUuid> idsOf(const QStringList &labels) const;

    // Owns the per-test folder; replacing it in init removes the previous one with its contents.
    std::unique_ptr<QTemporaryDir> m_dir;
    // The cache, staging and library paths all lie inside m_dir.
    QString m_cache;
    QString m_staging;
    QString m_library;
    // The latest record per label, in order of first appearance, including records stored
    // meanwhile.
    QList<LocalLibraryItem> m_records;
    /// The records stored before the removal, when some are stored meanwhile.
    std::optional<QList<LocalLibraryItem>> m_recordsBefore;
};

void IngestCachePackageRemoverTests::init()
{
    m_dir = std::make_unique<QTemporaryDir>(
        killTestDirectoryTemplate(u"IngestCachePackageRemoverTests"_s));
    QVERIFY(m_dir->isValid());
    m_cache = m_dir->filePath(u"cache"_s);
    m_staging = m_dir->filePath(u"staging"_s);
    m_library = m_dir->filePath(u"library"_s);
    // Only the cache folder is created here; the staging and library paths are left to writeScene.
    QVERIFY(QDir().mkpath(m_cache));
    // Clearing both is needed because one fixture object serves every test and data row.
    m_records.clear();
    m_recordsBefore.reset();
}

QList<LocalLibraryItem> IngestCachePackageRemoverTests::writeScene(const QStringList &layouts)
{
    for (const QString &layout : layouts) {
        // The words are label, status, backend id or "-", package, staged folder and an optional
        // "meanwhile", e.g. "a needsAttention 7 raw+xmp yes".
        const QStringList words = layout.split(QLatin1Char(' '));
        const QString label = words.at(0);
        const bool meanwhile = words.size() > 5 && words.at(5) == u"meanwhile"_s;
        // The first meanwhile layout freezes the records so far as what the library holds before
        // the removal; later layouts still update m_records, which the writer in removal stores.
        if (meanwhile && !m_recordsBefore)
            m_recordsBefore = m_records;
        // A label seen before is a changed record, as in the rebuild case where "a staging"
        // becomes "a verifiedBackup ... meanwhile".
        const auto changed = std::find_if(m_records.begin(), m_records.end(), [&](const auto &r) {
            return r.originalFilename == label;
        });
        // n is the changed record's index, or the record count for a new label, so a changed
        // record is built from the same index as the record it replaces.
        const int n = static_cast<int>(changed - m_records.begin());
        LocalLibraryItem item = minimalLibraryItem(n);
        item.originalFilename = label;
        // The status word must be one libraryItemImportStatusFromRaw accepts, since its result is
        // dereferenced.
        item.importStatus = *libraryItemImportStatusFromRaw(words.at(1));
        // "-" leaves the record without a backend id, so no cancel is expected for it.
        if (words.at(2) != u"-"_s)
            item.backendLibraryItemID = words.at(2).toLongLong();
        // Extensionless path "<cache>/<label>/<label>", e.g. ".../cache/a/a", which the package
        // branches extend.
        const QString raw = m_cache + QLatin1Char('/') + label + QLatin1Char('/') + label;
        // Names the previous record's original and writes no file, so two records share one file;
        // a shared layout needs a record before it.
        if (words.at(3) == u"shared"_s) {
            item.ingestCacheOriginalURL = m_records.last().ingestCacheOriginalURL;
        } else if (words.at(3) == u"linked"_s) {
            const QString link = m_dir->filePath(u"cache-link"_s);
            QFile::link(m_cache, link);
            const LocalLibraryItem &before = m_records.last();
            item.ingestCacheOriginalURL = link + before.ingestCacheOriginalURL->mid(m_cache.size());
            item.ingestCacheSidecarURL = link + before.ingestCacheSidecarURL->mid(m_cache.size());
        } else if (words.at(3) == u"elsewhere"_s) { // in an old cache beside the cache
            // The file lies under "old cache" beside the cache root, outside it, which the removal
            // refuses with PackageOutsideActiveRoot.
            const QString old = m_dir->filePath(u"old cache/"_s) + label + QLatin1Char('/') + label;
            item.ingestCacheOriginalURL = old + u".CR3"_s;
            writeFile(old + u".CR3"_s, patternBytes(100, 1));
        } else if (words.at(3) != u"none"_s) {
            item.ingestCacheOriginalURL = raw + u".CR3"_s;
            writeFile(raw + u".CR3"_s, patternBytes(100, 1));
        }
        // Only raw+xmp adds a 10-byte sidecar beside the original.
        if (words.at(3) == u"raw+xmp"_s) {
            item.ingestCacheSidecarURL = raw + u".xmp"_s;
            writeFile(raw + u".xmp"_s, patternBytes(10, 2));
        }
        // "verifiedBackup" or "duplicate": one Staging Area folder whose whole record ended so
        // under the backend id (the library may have missed it); "yes" and "twice": one or two
        // folders of an import under way; "no": none.
        const int folders = words.at(4) == u"twice"_s ? 2 : words.at(4) == u"no"_s ? 0 : 1;
        // "yes" and "twice" stage in the Uploading phase; any other word is parsed as a phase, and
        // a word that is no phase gives no value and so writes no folder.
        const std::optional<StagedImportPhase> phase
            = words.at(4) == u"yes"_s || words.at(4) == u"twice"_s
                  ? std::optional(StagedImportPhase::Uploading)
                  : stagedImportPhaseFromRaw(words.at(4));
        // Each folder gets a fresh UUID name, a 100-byte file named after the label, and a state
        // record tying it to the item's local and backend ids and the chosen phase.
        for (int i = 0; i < folders && phase; ++i) {
            const QString folder = uuidText(QUuid::createUuid());
            writeFile(m_staging + QLatin1Char('/') + folder + u"/"_s + label + u".CR3"_s,
                      patternBytes(100, 1));
            StagedImportRecord record;
            record.localLibraryItemID = item.id;
            record.backendLibraryItemID = item.backendLibraryItemID;
            record.originalFilename = label + u".CR3"_s;
            record.canonicalFilename = record.originalFilename;
            record.contentHash = item.contentHash;
            record.byteCount = 100;
            // Matches the file written above, relative to the Staging Area root.
            record.stagedOriginalRelativePath = folder + u"/"_s + label + u".CR3"_s;
            record.phase = *phase;
            // A scene that cannot be written ends the run, so no case runs on a partial scene.
            if (!StagingArea(m_staging,
                             std::make_shared<LocalFileManager>(),
                             std::make_shared<SHA256ContentHasher>())
                     .writeRecord(record))
                qFatal("cannot write the staging record");
        }
        // Replacing in place keeps the changed record's position in m_records and so in the
        // expected label lists.
        if (changed != m_records.end())
            *changed = item;
        else
            m_records.append(item);
    }
    // With a meanwhile layout the library gets only the frozen records, e.g. "old" without "new";
    // the writer thread in removal stores the full list. Otherwise every record is written now.
    const LocalLibraryCache cache(m_library, std::make_shared<LocalFileManager>());
    if (!cache.writeItems(m_recordsBefore.value_or(m_records)))
        qFatal("cannot write the library");
    return m_records;
}

IngestCachePackageRemover
IngestCachePackageRemoverTests::remover(std::shared_ptr<const VerifiedBackupImportCancelling> api,
                                        std::shared_ptr<const FileManager> fileManager) const
{
    // One hasher serves the Staging Area and the cache; the library takes only the file manager.
    const auto hasher = std::make_shared<SHA256ContentHasher>();
    return IngestCachePackageRemover(LocalLibraryCache(m_library, fileManager),
                                     StagingArea(m_staging, fileManager, hasher),
                                     IngestCache(m_cache, fileManager, hasher),
                                     std::move(api));
}

IngestCachePackageRemover
IngestCachePackageRemoverTests::remover(std::shared_ptr<const VerifiedBackupImportCancelling> api,
                                        const LocalLibraryCache &library) const
{
    const auto hasher = std::make_shared<SHA256ContentHasher>();
    return IngestCachePackageRemover(library,
                                     StagingArea(m_staging, library.fileManager(), hasher),
                                     IngestCache(m_cache, library.fileManager(), hasher),
                                     std::move(api));
}

QStringList IngestCachePackageRemoverTests::remainingLabels() const
{
    QStringList labels;
    const LocalLibraryCache cache(m_library, std::make_shared<LocalFileManager>());
    const QList<LocalLibraryItem> items = cache.readItems().value();
    for (const LocalLibraryItem &item : items)
        labels.append(item.originalFilename);
    return labels;
}

QStringList IngestCachePackageRemoverTests::stagedLabels() const
{
    QStringList labels;
    // Each staging subfolder adds the label of the record its state file names; a state that
    // yields no id matches no record and adds nothing.
    for (const QString &folder : QDir(m_staging).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString state = m_staging + QLatin1Char('/') + folder + u"/import-state.json"_s;
        const std::optional<QUuid> id = StagingArea::localLibraryItemID(readFile(state));
        for (const LocalLibraryItem &item : m_records) {
            if (id == item.id)
                labels.append(item.originalFilename);
        }
    }
    // Sorted so the comparison ignores folder order, the folders being named by random UUIDs.
    labels.sort();
    return labels;
}

QSet<QUuid> IngestCachePackageRemoverTests::idsOf(const QStringList &labels) const
{
    QSet<QUuid> ids;
    for (const LocalLibraryItem &item : m_records) {
        if (labels.contains(item.originalFilename))
            ids.insert(item.id);
    }
    return ids;
}

void IngestCachePackageRemoverTests::removal_data()
{
    QTest::addColumn<QStringList>("layouts");
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QList<int>>("failingIDs"); // answered 404 for ids below 100, else 500
    QTest::addColumn<QStringList>("expectedRemoved");
    QTest::addColumn<QList<qint64>>("expectedCalls");
    QTest::addColumn<int>("expectedStatus"); // 0 for success, -1 refused as outside the cache

    // One record in each status, all staged except m; selecting them all in the second row removes
    // none, and neither does "unknown", which has no record.
    const QStringList others = texts({"v verifiedBackup 1 raw yes",
                                      "c cleanupPending 2 raw yes",
                                      "d duplicate 3 raw yes",
                                      "u uploading 4 raw+xmp yes",
                                      "w verifying 5 raw yes",
                                      "n staging - none yes",
                                      "m needsAttention 6 none no"});
    QTest::newRow("empty selection")
        << others << QStringList{} << QList<int>{} << QStringList{} << QList<qint64>{} << 0;
    QTest::newRow("items that do not qualify")
        << others << texts({"v", "c", "d", "u", "w", "n", "m", "unknown"}) << QList<int>{}
        << QStringList{} << QList<qint64>{} << 0;
    // Without a backend id there is nothing to cancel; unselected b keeps its record, files and
    // folder.
    QTest::newRow("ready item without backend id")
        << texts({"a staging - raw+xmp yes", "b staging - raw+xmp yes"}) << texts({"a"})
        << QList<int>{} << texts({"a"}) << QList<qint64>{} << 0;
    // 404 counts as already cancelled: a is removed and the call still succeeds.
    QTest::newRow("needs attention, backend answers 404")
        << texts({"a needsAttention 7 raw+xmp yes"}) << texts({"a"}) << QList<int>{7}
        << texts({"a"}) << QList<qint64>{7} << 0;
    // The 500 for b ends the call with that error after a is removed; c is never reached, so the
    // calls are 1 and 200 only.
    QTest::newRow("500 for the second of three") << texts(
        {"a staging 1 raw yes", "b needsAttention 200 raw+xmp yes", "c staging 3 raw+xmp yes"})
                                                 << texts({"a", "b", "c"}) << QList<int>{200}
                                                 << texts({"a"}) << QList<qint64>{1, 200} << 500;
    // A record with neither folder nor backend id is removed without any call.
    QTest::newRow("without Staging Area folder")
        << texts({"a needsAttention - raw+xmp no"}) << texts({"a"}) << QList<int>{} << texts({"a"})
        << QList<qint64>{} << 0;
    // No staging folder holds id 8 here, so only b's 9 is cancelled.
    QTest::newRow("backend id no staging of this machine holds (a rebuilt record): never cancelled")
        << texts({"a staging 8 raw+xmp no", "b needsAttention 9 raw yes"}) << texts({"a", "b"})
        << QList<int>{} << texts({"a", "b"}) << QList<qint64>{9} << 0;
    // A raw-only package with no sidecar is removed the same way.
    QTest::newRow("without sidecar")
        << texts({"a staging - raw yes", "b staging - raw yes"}) << texts({"a", "b"})
        << QList<int>{} << texts({"a", "b"}) << QList<qint64>{} << 0;
    // Both of a's folders go with a single call for 9; b's two folders, unselected, stay.
    QTest::newRow("staged twice: both stagings go")
        << texts({"a needsAttention 9 raw twice", "b staging - raw twice"}) << texts({"a"})
        << QList<int>{} << texts({"a"}) << QList<qint64>{9} << 0;
    // v is kept and holds 7, so a is removed without a call for 7, while b's 8 is cancelled.
    QTest::newRow("backend item a verified record holds: never cancelled")
        << texts({"v verifiedBackup 7 raw yes",
                  "a needsAttention 7 raw+xmp yes",
                  "b needsAttention 8 raw yes"})
        << texts({"a", "b"}) << QList<int>{} << texts({"a", "b"}) << QList<qint64>{8} << 0;
    // c holds 7 and d holds 9, neither selected, so a and b go with no calls.
    QTest::newRow("backend item a cleanup-pending or duplicate record holds: never cancelled")
        << texts({"c cleanupPending 7 raw yes",
                  "d duplicate 9 raw yes",
                  "a needsAttention 7 raw yes",
                  "b staging 9 raw yes"})
        << texts({"a", "b"}) << QList<int>{} << texts({"a", "b"}) << QList<qint64>{} << 0;
    // a's only folder ended verifiedBackup and b's ended duplicate, so 7 and 8 are left alone;
    // only c's 9 is cancelled.
    QTest::newRow("backend item a staging ended verified or duplicate under: never cancelled")
        << texts({"a needsAttention 7 raw verifiedBackup",
                  "b needsAttention 8 raw duplicate",
                  "c needsAttention 9 raw yes"})
        << texts({"a", "b", "c"}) << QList<int>{} << texts({"a", "b", "c"}) << QList<qint64>{9}
        << 0;
    // u also holds 7 and is kept, yet an uploading record does not stop the cancel; 7 is requested
    // once for each selected record.
    QTest::newRow("backend item only removed records hold: cancelled")
        << texts({"a needsAttention 7 raw yes", "b staging 7 raw yes", "u uploading 7 raw yes"})
        << texts({"a", "b"}) << QList<int>{} << texts({"a", "b"}) << QList<qint64>{7, 7} << 0;
    // old is removed but its original stays because new names it; old's sidecar goes.
    QTest::newRow("file another record still names")
        << texts({"old needsAttention - raw+xmp yes", "new staging - shared no"}) << texts({"old"})
        << QList<int>{} << texts({"old"}) << QList<qint64>{} << 0;
    // new names old's original and sidecar only through cache-link, so both files are matched by
    // their real paths and stay.
    QTest::newRow("file another record names through a symbolic link")
        << texts({"old needsAttention - raw+xmp yes", "new staging - linked no"}) << texts({"old"})
        << QList<int>{} << texts({"old"}) << QList<qint64>{} << 0;
    // new is stored only after the removal first looks at the Staging Area, yet its name must
    // still keep old's original.
    QTest::newRow("file a record stored meanwhile names (a reconciliation's)")
        << texts({"old staging - raw+xmp no", "new staging - shared no meanwhile"})
        << texts({"old"}) << QList<int>{} << texts({"old"}) << QList<qint64>{} << 0;
    // a becomes a verifiedBackup record meanwhile, so nothing is removed although a was selected.
    QTest::newRow("record linked meanwhile to its archived item (a rebuild's)")
        << texts({"a staging - raw+xmp no", "a verifiedBackup 7 raw+xmp no meanwhile"})
        << texts({"a"}) << QList<int>{} << QStringList{} << QList<qint64>{} << 0;
    // With every record naming the shared file selected, the file goes too; the order of
    // expectedRemoved does not matter, ids forming a set.
    QTest::newRow("both records of a shared file")
        << texts({"old needsAttention - raw yes", "new staging - shared yes"})
        << texts({"old", "new"}) << QList<int>{} << texts({"new", "old"}) << QList<qint64>{} << 0;
    // a's original lies outside the cache, so the call fails as -1 before any cancel or removal, b
    // included.
    QTest::newRow("package left in an old cache: refused before any import is cancelled")
        << texts({"a needsAttention 7 elsewhere yes", "b staging - raw yes"}) << texts({"a", "b"})
        << QList<int>{} << QStringList{} << QList<qint64>{} << -1;
}

void IngestCachePackageRemoverTests::removal()
{
    QFETCH(QStringList, layouts);
    QFETCH(QStringList, selected);
    QFETCH(QList<int>, failingIDs);
    QFETCH(QStringList, expectedRemoved);
    QFETCH(QList<qint64>, expectedCalls);
    QFETCH(int, expectedStatus);

    const QList<LocalLibraryItem> records = writeScene(layouts);
    const QMap<QString, QString> cacheBefore = fileManifest(m_cache);
    const QStringList stagedBefore = stagedLabels();
    // The cache's real path, against which each URL spelling is resolved below.
    const QString realCache = QFileInfo(m_cache).canonicalFilePath();
    QHash<QString, QString> cachePaths; // by each spelling, while the files are there
    // canonicalFilePath returns an empty string once a file is gone, so the mapping is taken
    // before the removal; e.g. ".../cache/old/old.CR3" and ".../cache-link/old/old.CR3" both map
    // to "old/old.CR3".
    for (const LocalLibraryItem &item : records)
        for (const auto &url : {item.ingestCacheOriginalURL, item.ingestCacheSidecarURL})
            if (url)
                cachePaths.insert(
                    *url, QDir(realCache).relativeFilePath(QFileInfo(*url).canonicalFilePath()));
    // Ids below 100 answer 404 and the rest 500, e.g. 7 gives 404 and 200 gives 500.
    auto api = std::make_shared<ScriptedCancelling>();
    for (const int id : failingIDs)
        api->statuses.insert(id, id < 100 ? 404 : 500);

    // No fault is armed; the manager serves only as a hook on the removal's file operations.
    const auto files = std::make_shared<FaultInjectingFileManager>();
    const LocalLibraryCache library(m_library, files);
    // holding opens once the writer has exclusive access; stored then lets it write.
    std::latch holding(1), stored(1);
    std::thread writer;
    // Only a scene with a meanwhile layout starts the writer, which holds the library's exclusive
    // access until stored opens and then stores every record, meanwhile ones included.
    if (m_recordsBefore) {
        writer = std::thread([&] {
            (void) library.withExclusiveAccess([&] {
                holding.count_down();
                stored.wait();
                return library.writeItemsLocked(m_records);
            });
        });
        // Waiting here makes sure the writer already holds access when the removal starts.
        holding.wait();
        // Fires before each FileExists on the staging path; the first firing clears
        // m_recordsBefore and releases the writer, later firings return at once.
        files->beforeOperation(FileOperation::FileExists, m_staging, [&](const QString &) {
            if (!std::exchange(m_recordsBefore, std::nullopt))
                return;
            stored.count_down();
        });
    }
    const Result<QSet<QUuid>> removed
        = remover(api, library).removePackages(idsOf(selected), u"token"_s);
    // If the hook never fired, the writer is released here so the join cannot wait forever.
    if (std::exchange(m_recordsBefore, std::nullopt))
        stored.count_down(); // the removal never looked
    if (writer.joinable())
        writer.join();
    // -1 expects PackageOutsideActiveRoot carried as an IngestCacheError.
    if (expectedStatus == -1) {
        QVERIFY(!removed);
        QVERIFY(removed.error().as<IngestCacheError>());
        QVERIFY(std::holds_alternative<IngestCacheError::PackageOutsideActiveRoot>(
            removed.error().as<IngestCacheError>()->value));
    } else if (expectedStatus) {
        // Any other nonzero status expects exactly the error the scripted cancel answered.
        QVERIFY(!removed);
        QCOMPARE(removed.error(), unexpectedStatusError(expectedStatus));
    } else {
        PELLWICK_VERIFY_SUCCESS(removed);
        QCOMPARE(*removed, idsOf(expectedRemoved));
    }
    // The cancel calls are compared in all three cases, so a refused call must have made none.
    QCOMPARE(api->calls, expectedCalls);

    // Removed items leave nothing behind but files other records still name; the rest is as it was.
    QSet<QString> stillNamed;
    // For each kept record, its label, its staged labels and the real paths of its files; removed
    // records add nothing.
    QStringList expectedRemaining, expectedStaged;
    for (const LocalLibraryItem &item : records) {
        if (expectedRemoved.contains(item.originalFilename))
            continue;
        expectedRemaining.append(item.originalFilename);
        // Matches every occurrence, so a kept label staged twice is expected twice.
        for (const QString &label : stagedBefore)
            if (label == item.originalFilename)
                expectedStaged.append(label);
        for (const auto &url : {item.ingestCacheOriginalURL, item.ingestCacheSidecarURL}) {
            if (url)
                stillNamed.insert(cachePaths.value(*url));
        }
    }
    // The expected cache is the earlier manifest narrowed to still-named files; every file only
    // removed records named must be gone.
    QMap<QString, QString> expectedCache;
    for (auto it = cacheBefore.cbegin(); it != cacheBefore.cend(); ++it) {
        if (stillNamed.contains(it.key()))
            expectedCache.insert(it.key(), it.value());
    }
    expectedStaged.sort();
    // Records keep their stored order, a changed record staying in its first position.
    QCOMPARE(remainingLabels(), expectedRemaining);
    QCOMPARE(stagedLabels(), expectedStaged);
    QCOMPARE(fileManifest(m_cache), expectedCache);
}

void IngestCachePackageRemoverTests::failureLeavesTheRestForTheNextCall_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<QString>("pathFragment");

    using F = FileOperation;
    QTest::newRow("Staging Area removal") << int(F::RemoveItem) << u"/b.CR3"_s;
    QTest::newRow("cache file removal") << int(F::RemoveItem) << u"cache/b/b.xmp"_s;
    // Neither stat nor lstat can tell whether the file is there: it is not known to be gone.
    QTest::newRow("cache file examination") << int(F::AttributesOfItem) << u"cache/b/b.xmp"_s;
    QTest::newRow("library write") << int(F::Write) << u"library-items"_s;
}

void IngestCachePackageRemoverTests::failureLeavesTheRestForTheNextCall()
{
    QFETCH(int, operation);
    QFETCH(QString, pathFragment);

    // a, b and c are selected and k is not; each has a staged folder and an original with sidecar.
    writeScene(texts({"a staging - raw+xmp yes",
                      "b staging - raw+xmp yes",
                      "c needsAttention - raw+xmp yes",
                      "k staging - raw+xmp yes"}));
    auto faults = std::make_shared<FaultInjectingFileManager>();
    if (operation == int(FileOperation::Write)) {
        // Only the second item's library write fails: armed once its cached files are gone.
        faults->beforeOperation(
            FileOperation::RemoveItem, u"cache/b/b.xmp"_s, [&](const QString &) {
                faults->failOperation(FileOperation::Write, EIO, pathFragment);
            });
    } else if (operation == int(FileOperation::AttributesOfItem)) {
        // Both the existence check and the attribute query of b's sidecar fail, so nothing shows
        // whether the file is gone.
        faults->failOperation(FileOperation::FileExists, EIO, pathFragment);
        faults->failOperation(FileOperation::AttributesOfItem, EIO, pathFragment);
    } else {
        faults->failOperation(FileOperation(operation), EIO, pathFragment);
    }
    const auto api = std::make_shared<ScriptedCancelling>();
    const QSet<QUuid> selected = idsOf(texts({"a", "b", "c"}));

    // Each case fails with EIO during b, after a is fully removed: a's record and cache folder are
    // gone, b, c and k keep their records, and c keeps its files and folder.
    const Result<QSet<QUuid>> failed = remover(api, faults).removePackages(selected, u"token"_s);
    QVERIFY(!failed);
    QVERIFY(failed.error().is<FileSystemError>());
    QCOMPARE(failed.error().as<FileSystemError>()->code, EIO);
    QCOMPARE(remainingLabels(), texts({"b", "c", "k"}));
    QVERIFY(QFileInfo::exists(m_cache + u"/c/c.CR3"_s));
    QVERIFY(QFileInfo::exists(m_cache + u"/k/k.CR3"_s));
    QVERIFY(!QFileInfo::exists(m_cache + u"/a"_s));
    QVERIFY(stagedLabels().contains(u"c"_s));

    // The next call finishes the partly removed item and removes the rest.
    const Result<QSet<QUuid>> retried = remover(api).removePackages(selected, u"token"_s);
    PELLWICK_VERIFY_SUCCESS(retried);
    QCOMPARE(*retried, idsOf(texts({"b", "c"})));
    QCOMPARE(remainingLabels(), texts({"k"}));
    QCOMPARE(stagedLabels(), texts({"k"}));
    // Only k's original and sidecar remain in the cache.
    QCOMPARE(fileManifest(m_cache).keys(), texts({"k/k.CR3", "k/k.xmp"}));
}

void IngestCachePackageRemoverTests::cancelsOverHttp()
{
    CurlFetch::initializeGlobally();
    TestBackend backend;
    TestBackend::Account newAccount;
    newAccount.email = u"ana@example.test"_s;
    newAccount.password = u"secret password"_s;
    const TestBackend::Account account = backend.addAccount(newAccount);
    const QString token = backend.issueToken(account.email);
    writeScene(texts({"a needsAttention 11 raw yes",
                      "b needsAttention 12 raw yes",
                      "c needsAttention 13 raw yes"}));
    // The cancel endpoint prefix, ending in "/" so the id follows directly, e.g.
    // ".../verified_backup_uploads/11".
    const QByteArray path
        = backend.baseURL().path().toUtf8() + "/api/library/verified_backup_uploads/";
    // The backend answers 204, 404 and 500 for a, b and c in turn.
    backend.injectFault("DELETE", path + "11", TestBackend::Fault::reply(204));
    backend.injectFault("DELETE", path + "12", TestBackend::Fault::reply(404));
    backend.injectFault("DELETE", path + "13", TestBackend::Fault::reply(500));
    const auto client = std::make_shared<LibrarySessionClient>(backend.baseURL(), CurlFetch());

    // The real client sends the cancels; the files go through the default LocalFileManager.
    const Result<QSet<QUuid>> removed
        = remover(client).removePackages(idsOf(texts({"a", "b", "c"})), token);
    // The 500 for c is the call's error; a and b are gone, 404 counting as cancelled.
    QVERIFY(!removed);
    QCOMPARE(removed.error(), unexpectedStatusError(500));
    QCOMPARE(remainingLabels(), texts({"c"}));
    QStringList deleted;
    // Each DELETE contributes its path after the prefix, so every id is checked to be requested
    // once and in order.
    for (const RecordedRequest &request : backend.requests()) {
        if (request.method == "DELETE") {
            deleted.append(QString::fromUtf8(request.path.mid(path.size())));
        }
    }
    QCOMPARE(deleted, texts({"11", "12", "13"}));
}

void IngestCachePackageRemoverTests::removalKilledAtAnyOperationCompletesOnRetry()
{
    const QString child = QStringLiteral(PELLWICK_PACKAGE_REMOVER_CRASH_CHILD);
    // Each run lives in its own "run-<n>" folder under m_dir, so scenes never share files.
    const auto scene = [&](int run) {
        PackageRemovalScene made{m_dir->filePath(u"run-"_s + QString::number(run))};
        made.write();
        return made;
    };
    // Run 0 is not killed and writes the number of file operations an uncut removal makes into
    // "operations".
    const PackageRemovalScene whole = scene(0);
    QCOMPARE(runChildProcess(child, {whole.root}).exitCode, 0);
    const int operations = readFile(whole.root + u"/operations"_s).toInt();
    QVERIFY(operations > 10);

    const auto hasher = std::make_shared<SHA256ContentHasher>();
    const auto fileManager = std::make_shared<LocalFileManager>();
    // A fresh scene per kill point, since a killed child leaves its scene partly removed.
    for (const int killAt : killPoints(operations)) {
        const PackageRemovalScene interrupted = scene(killAt);
        const QList<LocalLibraryItem> records = interrupted.records();
        // What must survive: the cache before the kill without the files of the two selected
        // packages, sel1 and sel2.
        const QMap<QString, QString> keptFiles = [&] {
            QMap<QString, QString> files = fileManifest(interrupted.cache());
            files.remove(u"b/sel1.CR3"_s);
            files.remove(u"b/sel1.xmp"_s);
            files.remove(u"b/sel2.CR3"_s);
            files.remove(u"b/sel2.xmp"_s);
            return files;
        }();
        const ChildRun run = runChildProcess(child, {interrupted.root, QString::number(killAt)});
        // The child must actually be killed at killAt, which the failure message names.
        QVERIFY2(run.killed, qPrintable(QString::number(killAt)));
        // No kept file may go, even in a half-done removal.
        for (const QString &kept : keptFiles.keys())
            QVERIFY2(QFileInfo::exists(interrupted.cache() + u"/"_s + kept), qPrintable(kept));

        // The retry uses plain managers and a stub that answers 204 to every cancel.
        const IngestCachePackageRemover retry(
            LocalLibraryCache(interrupted.library(), fileManager),
            StagingArea(interrupted.staging(), fileManager, hasher),
            IngestCache(interrupted.cache(), fileManager, hasher),
            std::make_shared<ScriptedCancelling>());
        const Result<QSet<QUuid>> removed
            = retry.removePackages(PackageRemovalScene::selectedIDs(), u"token"_s);
        PELLWICK_VERIFY_SUCCESS(removed);
        const LocalLibraryCache library(interrupted.library(), fileManager);
        // Only records 1 and 4 of the scene remain, in that order.
        QCOMPARE(library.readItems().value(), (QList{records.at(1), records.at(4)}));
        QCOMPARE(fileManifest(interrupted.cache()), keptFiles);
        // A kill between the record's removal and its folder's may leave an empty folder, which
        // recovery ignores; only the kept packages still have records.
        QStringList recorded;
        for (const QString &folder :
             QDir(interrupted.staging()).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (QFileInfo::exists(interrupted.staging() + u"/"_s + folder
                                  + u"/import-state.json"_s))
                recorded.append(folder);
        }
        QCOMPARE(recorded.size(), 2);
    }
}

QTEST_GUILESS_MAIN(IngestCachePackageRemoverTests)
#include "IngestCachePackageRemoverTests.moc"

/*
 * Qt Test cases for adding a scanned import review to the Ingest Cache through a view model that
 * ImportRoadFixture builds. Each test writes card folders, scans them into a review, awaits
 * addReviewToIngestCache, and then checks the user message, the stored library records, the files
 * in the cache, and that the card is unchanged. Faults come in through the fixture's file manager
 * (failOperation, beforeOperation hooks, loseDevice), through swapped hashers and capacity
 * functions, and through Gate objects that hold a worker at a directory creation so a second
 * action can run mid-copy. The data-driven tests carry AddCase, GuardCase or FaultCase values.
 * Hooks and faults are installed before fixture.make() or before the Add they target, and each
 * cache refresh is awaited by polling isIngestCacheRefreshRunning.
 */
#include "ImportRoadFixture.h"

#include <PellwickApp/Workflows/Import/ImportWorkflows.h>
#include <PellwickApp/Workflows/IngestCache/IngestCacheWorkflows.h>
#include <PellwickApp/Workflows/UserManagedIngestCacheRefreshWorker.h>
#include <PellwickCore/Library/LibraryPresentation.h>

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

#include <Support/ContentHasherFakes.h>
#include <Support/ImporterFakes.h>
#include <Support/LibraryFixtures.h>
#include <Support/LoopDiskImage.h>

using namespace Pellwick;
using namespace Pellwick::Test;
using namespace Qt::StringLiterals;

using Status = LibraryItemImportStatus;

namespace {

/// Fails hashes of paths containing `fragment` while `failing` is set; hashes the rest.
class SwitchableHasher final : public ContentHashing
{
public:
    // Keeps the path fragment that decides which hashes fail; every other path goes to the SHA-256
    // hasher held inside.
    explicit SwitchableHasher(QString fragment)
        : m_fragment(std::move(fragment))
    {}

    // A path is refused only while `failing` is set and the path contains the fragment; the error
    // is a FileSystemError for "open" with EACCES. Every other path, and every path once `failing`
    // is cleared, is hashed by the real hasher with the same stop token, so cancellation still
    // reaches it.
    Result<QString> contentHash(const QString &path, std::stop_token stop) const override
    {
        if (failing && path.contains(m_fragment))
            return failure(FileSystemError{u"open"_s, path, EACCES});
        return m_real.contentHash(path, stop);
    }

    // Atomic because workers read it off the main thread while the test flips it between two Adds;
    // the fault test sets it from unreadableCachedSidecar and clears it before the second Add.
    std::atomic<bool> failing = true;

private:
    QString m_fragment;
    // Gives real digests for every path that is not made to fail, so copy verification still
    // compares true content.
    SHA256ContentHasher m_real;
};

// Name of the file that marks an unfinished copy batch in the cache. One is expected after an Add
// cut short and none after a resumed Add; the batchUnreadableForRecords case hooks its removal.
const QString markerName = u".pellwick-copy-in-progress"_s;

} // namespace

// Each slot ending in _data fills the rows for the test slot of the same name, and QtTest runs
// that test once per row.
class AddToIngestCacheTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void addsEveryCopiedOriginal_data();
    void addsEveryCopiedOriginal();
    void guardsChangeNothing_data();
    void guardsChangeNothing();
    void failureKeepsTheReviewAndASecondAddCompletes_data();
    void failureKeepsTheReviewAndASecondAddCompletes();
    void addPressedTwiceCopiesOnce_data();
    void addPressedTwiceCopiesOnce();
    void reviewScannedDuringTheCopyIsKept();
    void refreshStartedJustBeforeAddIsNotApplied();
    void diskWorkStaysOffTheMainThread();
    void viewModelDestroyedDuringTheCopyLeavesTheBatchToResume();
};

// One scenario for addsEveryCopiedOriginal. The defaults describe one card with two RAW originals
// added once, which expects "Added 2 files to Ingest Cache" and cards × raws records.
struct AddCase
{
    // Number of card folders written, fixture.card(0) to card(cards - 1), all scanned together.
    int cards = 1;
    // RAW originals per card. When `waiting` is set, the card is first written with `waiting` RAWs
    // and rewritten with `raws` before the later Add.
    int raws = 2;
    /// Every card is named "EOS_DIGITAL".
    bool sameName = false;
    // Sets the default QLocale to German for the test; the message is still compared against the
    // same English text.
    bool german = false;
    /// A cached original is written to after its copy was verified, before its record is made.
    bool changedAfterCopy = false;
    /// This many of the card's RAW originals were added and archived before, their copies
    /// cleaned up.
    int archived = 0;
    // Status given to the first `archived` records before their copies are cleaned up. At the end,
    // a record counts as archived when its status is this one or Duplicate.
    LibraryItemImportStatus archivedAs = LibraryItemImportStatus::VerifiedBackup;
    /// A byte copy of IMG_0000.DNG, which has a sidecar, at this path below the card, with a
    /// sidecar of `copySidecar`'s bytes (the original's when empty).
    QString byteCopy = {};
    // Bytes of the byte copy's sidecar; when empty, the original sidecar's bytes are copied
    // instead.
    QByteArray copySidecar = {};
    /// The byte copy was archived as a duplicate of IMG_0000.DNG, the archive holding its sidecar's
    /// bytes under the name IMG_0000.xmp.
    bool copyArchivedAsDuplicate = false;
    /// The other way round: IMG_0000.DNG, first in the library, was archived as a duplicate of the
    /// byte copy, the archive holding its sidecar's bytes under the copy's sidecar name.
    bool originalArchivedAsDuplicate = false;
    /// The card is added again this many times, each saying `message`; with `rebuilt`, the
    /// library is rebuilt from the backend's items before the last time.
    int addedAgain = 1;
    // Only records with VerifiedBackup status are listed as backend items for the rebuild, so a
    // record archived as Duplicate drops out.
    bool rebuilt = false;
    /// The card was added before with this many RAW originals, which still wait in the cache.
    int waiting = 0;
    /// Before the card is added again, the cached IMG_0000.xmp is edited and the cache refreshed.
    bool editedSidecar = false;
    /// While the card is added again, the earlier cached IMG_0000.xmp is edited once its bytes
    /// were checked; the cache is refreshed after the Add.
    bool editedDuringAdd = false;
    /// Instead of the waiting card, another card is added.
    bool newCard = false;
    /// The waiting records name the cache through a symbolic link, the cache in use its folder.
    bool recordsThroughLink = false;
    /// The reverse: the cache in use is named through a symbolic link, the records name its
    /// folder.
    bool cacheThroughLink = false;
    /// The removal of the earlier copy fails after its IMG_0000.DNG; the cache is refreshed
    /// after the Add.
    bool cutRemoval = false;
    /// Before the card is added again, the waiting IMG_0000.DNG needs attention, a staged import
    /// naming it (its upload failed): it keeps needing attention.
    bool staged = false;
    // Expected importErrorMessage after every repeated Add and after the final Add.
    QString message = u"Added 2 files to Ingest Cache"_s;
    /// The records the library holds at the end; none: one per RAW original of the cards.
    int records = 0;
};

// Registers AddCase with the meta-type system so QTest::addColumn and QFETCH can carry it by
// value.
Q_DECLARE_METATYPE(AddCase)

void AddToIngestCacheTests::addsEveryCopiedOriginal_data()
{
    // The single column holds the whole scenario; each row sets only the fields it changes.
    QTest::addColumn<AddCase>("c");
    QTest::newRow("two packages from one card") << AddCase{};
    QTest::newRow("under a German locale") << AddCase{.german = true};
    QTest::newRow("two cards with one volume name")
        << AddCase{.cards = 2, .raws = 1, .sameName = true};
    // The cached IMG_0000.DNG is appended to after verification, so its record's hash matches the
    // cache copy and no longer matches the card file.
    QTest::newRow("a copy changed before its record") << AddCase{.changedAfterCopy = true};
    QTest::newRow("a card already archived") << AddCase{
        .archived = 2, .message = u"2 files already archived; nothing added to Ingest Cache"_s};
    QTest::newRow("a card archived as duplicates")
        << AddCase{.archived = 2,
                   .archivedAs = LibraryItemImportStatus::Duplicate,
                   .message = u"2 files already archived; nothing added to Ingest Cache"_s};
    // Of two RAWs, one is archived; the other still waits from the first Add, so its copy is
    // replaced.
    QTest::newRow("a card partly archived, the rest waiting")
        << AddCase{.archived = 1,
                   .message = u"1 file already archived; nothing added to Ingest Cache; 1 was "
                              u"already there; its copy was replaced."_s};
    // With one RAW that is already archived, the message reports one file in the singular.
    QTest::newRow("a card of one file already archived")
        << AddCase{.raws = 1,
                   .archived = 1,
                   .message = u"1 file already archived; nothing added to Ingest Cache"_s};
    // The copy's sidecar differs from the original's, so the pair counts as a third file and gets
    // its own record.
    QTest::newRow("a byte copy with a sidecar of its own")
        << AddCase{.byteCopy = u"DCIM/100TEST/IMG_0000_edit.DNG"_s,
                   .copySidecar = "<x:xmpmeta>edit</x:xmpmeta>",
                   .message = u"Added 3 files to Ingest Cache"_s,
                   .records = 3};
    // The copy lies in another folder with an equal sidecar; it is reported as already there, and
    // the record count stays at cards × raws, which is 2.
    QTest::newRow("a byte copy with an equal sidecar")
        << AddCase{.byteCopy = u"DCIM/101TEST/IMG_0000.DNG"_s,
                   .message = u"Added 2 files to Ingest Cache; 1 was already there; its copy was "
                              u"replaced."_s};
    // The card holds IMG_0000, IMG_0001 and the byte copy IMG_0005, all three archived, with the
    // copy pointed at the first record's backend id.
    QTest::newRow("an archived card added again, its byte copy a duplicate under other names")
        << AddCase{.archived = 3,
                   .byteCopy = u"DCIM/100TEST/IMG_0005.DNG"_s,
                   .copyArchivedAsDuplicate = true,
                   .message = u"3 files already archived; nothing added to Ingest Cache"_s,
                   .records = 3};
    // Three Adds run before the rebuild and one after it. The rebuild lists only VerifiedBackup
    // records, so the Duplicate record goes and 2 records remain.
    QTest::newRow("an archived card with twins under other names added again, then rebuilt")
        << AddCase{.archived = 3,
                   .byteCopy = u"DCIM/100TEST/IMG_0005.DNG"_s,
                   .originalArchivedAsDuplicate = true,
                   .addedAgain = 4,
                   .rebuilt = true,
                   .message = u"3 files already archived; nothing added to Ingest Cache"_s,
                   .records = 2};
    // The card first holds 2 RAWs that are added; rewritten with 3, the Add reports 1 new file and
    // 2 replaced copies.
    QTest::newRow("a card added again while it waits")
        << AddCase{.raws = 3,
                   .waiting = 2,
                   .message = u"Added 1 file to Ingest Cache; 2 were already there; their "
                              u"copies were replaced."_s,
                   .records = 3};
    // After the cached sidecar is edited and refreshed, the edited pair becomes a record of its
    // own, so 3 records remain where the card has 2 RAWs.
    QTest::newRow("a card added again after a cached sidecar was edited")
        << AddCase{.waiting = 2,
                   .editedSidecar = true,
                   .message = u"Added 1 file to Ingest Cache; 1 was already there; its copy was "
                              u"replaced."_s,
                   .records = 3};
    // The edit lands mid-Add, so one earlier copy is left in place, as the message reports.
    QTest::newRow("a waiting sidecar edited while the card is added again") << AddCase{
        .waiting = 2,
        .editedDuringAdd = true,
        .message = u"1 file was already in Ingest Cache; its copy was replaced; 1 was already "
                   u"there; its earlier copy was not removed."_s,
        .records = 3};
    // The waiting card's 2 records plus the new card's 2 give 4, with the default "Added 2 files"
    // message.
    QTest::newRow("a new card while the waiting records name the cache through a link")
        << AddCase{.waiting = 2, .newCard = true, .recordsThroughLink = true, .records = 4};
    QTest::newRow("a new card while the cache in use is named through a link")
        << AddCase{.waiting = 2, .newCard = true, .cacheThroughLink = true, .records = 4};
    // The first removal of a path containing 100TEST/IMG_0000.xmp fails with EIO, so one earlier
    // copy is reported as not removed.
    QTest::newRow("a waiting card added again, the earlier copy's removal cut before its sidecar")
        << AddCase{.waiting = 2,
                   .cutRemoval = true,
                   .message
                   = u"1 file was already in Ingest Cache; its copy was replaced; 1 was already "
                     u"there; its earlier copy was not removed."_s};
    // The staged record keeps NeedsAttention, and its earlier pair stays in the cache as 2 files
    // no record names.
    QTest::newRow("a waiting card added again while a staged import names one of its photos")
        << AddCase{.waiting = 2,
                   .staged = true,
                   .message = u"Added 1 file to Ingest Cache; 1 was already there; its copy was "
                              u"replaced."_s};
}

// Builds the scenario in stages (cards, optional byte copy, archived or waiting first Adds, edits
// and faults, repeated Adds, rebuild), then checks one final Add against the records, the cache
// contents and the card snapshots.
void AddToIngestCacheTests::addsEveryCopiedOriginal()
{
    QFETCH(AddCase, c);
    // Captures the current default locale; the scope guard below puts it back even when a QVERIFY
    // returns early.
    const QLocale previous;
    if (c.german)
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const auto restore = qScopeGuard([&] { QLocale::setDefault(previous); });
    ImportRoadFixture fixture;
    QList<ImportScanVolume> sources;
    QList<QMap<QString, QString>> before;
    for (int n = 0; n < c.cards; ++n) {
        // When `waiting` is set, the card starts with only `waiting` RAWs; the later branch
        // rewrites it with `raws` before the Add under test.
        writeCard(fixture.card(n), c.waiting > 0 ? c.waiting : c.raws, n + 1);
        // With sameName every source gets the volume name "EOS_DIGITAL"; otherwise an empty name
        // is passed.
        sources.append(folderSource(fixture.card(n), c.sameName ? u"EOS_DIGITAL"_s : QString()));
        // Snapshot of each card before any Add, compared at the end to show the Add never changes
        // a card.
        before.append(cardState(fixture.card(n)));
    }
    if (!c.byteCopy.isEmpty()) {
        const QString original = fixture.card(0) + u"/DCIM/100TEST/IMG_0000"_s;
        // chopped(4) drops ".DNG", so the RAW and its ".xmp" share one stem;
        // "DCIM/100TEST/IMG_0000_edit.DNG" becomes ".../IMG_0000_edit" plus each extension.
        const QString copy = fixture.card(0) + u'/' + c.byteCopy.chopped(4);
        writeFile(copy + u".DNG"_s, readFile(original + u".DNG"_s));
        writeFile(copy + u".xmp"_s,
                  c.copySidecar.isEmpty() ? readFile(original + u".xmp"_s) : c.copySidecar);
        // The card now holds the copy too, so its snapshot is taken again.
        before[0] = cardState(fixture.card(0));
    }
    // The hook runs before each listing whose path matches /DCIM/100TEST and appends only to a
    // copy inside /IngestCache/, never to the card's own file.
    if (c.changedAfterCopy)
        fixture.files->beforeOperation(
            FileOperation::EntriesOfDirectory, u"/DCIM/100TEST"_s, [](const QString &folder) {
                QFile file(folder + u"/IMG_0000.DNG"_s);
                if (folder.contains(u"/IngestCache/"_s) && file.open(QIODevice::Append))
                    file.write("changed");
            });
    const QString link = fixture.filePath(u"CacheLink"_s);
    // A symbolic link to the cache root, used as the second spelling of the same folder in the
    // link cases.
    if (c.recordsThroughLink || c.cacheThroughLink)
        QVERIFY(QFile::link(fixture.cacheRoot(), link));
    // Must be set before make() so the model's cache in use is the link path.
    if (c.cacheThroughLink)
        fixture.ingestCacheRoot = link;
    const auto model = fixture.make();
    // Maps each record marked archived to its cacheRelativePath, so the end can check that a later
    // Add leaves the record in its folder.
    QHash<QUuid, std::optional<QString>> archivedPlaces;
    if (c.archived > 0) {
        // A first Add creates the records that are then marked archived.
        QVERIFY(scan(*model, sources));
        QCoro::waitFor(model->importWorkflows().addReviewToIngestCache());
        QList<LocalLibraryItem> added = storedRecords(fixture.library);
        for (int n = 0; n < c.archived; ++n) {
            LocalLibraryItem &record = added[n];
            record.importStatus = c.archivedAs;
            archivedPlaces.insert(record.id, record.cacheRelativePath);
            // The archive fields mirror the cached sidecar's name, size and hash, so the archive
            // looks as if it holds that same sidecar.
            if (record.ingestCacheSidecarURL) {
                record.archiveSidecarFilename = lastPathComponent(*record.ingestCacheSidecarURL);
                record.archiveSidecarByteCount = QFileInfo(*record.ingestCacheSidecarURL).size();
                record.archiveSidecarContentHash = record.ingestCacheSidecarContentHash;
            }
            // Backend ids run 100, 101, and so on. A duplicate copy takes 100, the id given to the
            // first record in storage order.
            record.backendLibraryItemID = 100 + n;
            if (c.copyArchivedAsDuplicate && record.originalFilename == u"IMG_0005.DNG"_s) {
                record.importStatus = LibraryItemImportStatus::Duplicate;
                record.archiveSidecarFilename = u"IMG_0000.xmp"_s;
                record.backendLibraryItemID = 100;
            }
        }
        // The reverse case requires the first stored record to be IMG_0000.DNG, and gives it
        // IMG_0005's backend id.
        if (c.originalArchivedAsDuplicate) {
            LocalLibraryItem &first = added[0];
            QCOMPARE(first.originalFilename, u"IMG_0000.DNG"_s);
            first.importStatus = LibraryItemImportStatus::Duplicate;
            first.archiveSidecarFilename = u"IMG_0005.xmp"_s;
            for (const LocalLibraryItem &record : std::as_const(added)) {
                if (record.originalFilename == u"IMG_0005.DNG"_s)
                    first.backendLibraryItemID = record.backendLibraryItemID;
            }
        }
        // The changed records must be stored before the cleanup, which then removes the copies of
        // the archived records.
        QVERIFY(fixture.library.writeItems(added));
        QVERIFY(QCoro::waitFor(
            model->ingestCacheWorkflows().cleanupArchivedCachePackages(std::nullopt)));
    }
    if (c.waiting > 0) {
        // The first Add of the waiting card, made while it holds `waiting` RAWs.
        QVERIFY(scan(*model, sources));
        QCoro::waitFor(model->importWorkflows().addReviewToIngestCache());
        if (c.editedSidecar) {
            // Exactly one cached IMG_0000.xmp is expected before it is overwritten.
            const QStringList cached = filesNamed(fixture.cacheRoot(), u"IMG_0000.xmp"_s);
            QCOMPARE(cached.size(), 1);
            writeFile(cached.first(), "<x:xmpmeta>edited in the cache</x:xmpmeta>");
            model->ingestCacheWorkflows().scheduleUserManagedIngestCacheRefresh();
            // qWaitFor spins the event loop until the scheduled refresh reports it is no longer
            // running, or the wait times out.
            QVERIFY(QTest::qWaitFor(
                [&] { return !model->ingestCacheWorkflows().isIngestCacheRefreshRunning(); }));
            // The way out the inspector names: the edited pair is a photo of its own, ready, and
            // adding the card again brings back the card's own sidecar.
            QList<Status> statuses;
            for (const LocalLibraryItem &record : storedRecords(fixture.library)) {
                statuses.append(record.importStatus);
                if (record.importStatus == Status::NeedsAttention)
                    QVERIFY(LibraryPresentation::importAttentionReason(record, {})
                                ->contains(u"add the card again"_s));
            }
            // After the refresh the library holds three records in this order: the original
            // IMG_0000 needing attention, then two ready ones.
            QCOMPARE(
                statuses,
                (QList{Status::NeedsAttention, Status::LocalCacheReady, Status::LocalCacheReady}));
        }
        if (c.editedDuringAdd) {
            const QString sidecar = filesNamed(fixture.cacheRoot(), u"IMG_0000.xmp"_s).value(0);
            // The hook fires before the existence check of the cached IMG_0001.DNG. The shared
            // once_flag makes only the first call write, even when the hook's copies run on
            // several threads.
            fixture.files->beforeOperation(
                FileOperation::FileExists,
                filesNamed(fixture.cacheRoot(), u"IMG_0001.DNG"_s).value(0),
                [sidecar, once = std::make_shared<std::once_flag>()](const QString &) {
                    std::call_once(*once, [&] {
                        writeFile(sidecar, "<x:xmpmeta>edited in the cache</x:xmpmeta>");
                    });
                });
        }
        // Rewrites the stored cache URLs so that records and cache name the same folder through
        // different spellings, link or real path.
        if (c.recordsThroughLink || c.cacheThroughLink) {
            const QString inUse = c.cacheThroughLink ? link : fixture.cacheRoot();
            QList<LocalLibraryItem> respelled = storedRecords(fixture.library);
            for (LocalLibraryItem &record : respelled) {
                for (std::optional<QString> *url :
                     {&record.ingestCacheOriginalURL, &record.ingestCacheSidecarURL}) {
                    if (*url)
                        (*url)->replace(inUse, c.cacheThroughLink ? fixture.cacheRoot() : link);
                }
            }
            QVERIFY(fixture.library.writeItems(respelled));
        }
        if (c.staged) {
            // Marks the first stored record NeedsAttention and writes a staged import naming it,
            // with a copy of its cached original as the staged file.
            const LocalLibraryItem first = storedRecords(fixture.library).first();
            QVERIFY(fixture.library.updateImportStatus(first.id, Status::NeedsAttention));
            const StagingArea staging(fixture.filePath(u"StagingArea"_s),
                                      fixture.fileManager,
                                      std::make_shared<SHA256ContentHasher>());
            StagedImportRecord record;
            record.localLibraryItemID = first.id;
            record.contentHash = first.contentHash;
            record.stagedOriginalRelativePath = u"0E1F2A3B-0000-4000-8000-000000000001/A.DNG"_s;
            record.phase = StagedImportPhase::NeedsAttention;
            writeFile(staging.stagedOriginalURL(record), readFile(*first.ingestCacheOriginalURL));
            PELLWICK_VERIFY_SUCCESS(staging.writeRecord(record));
        }
        // The count 1 limits the fault to the first removal whose path contains the fragment.
        if (c.cutRemoval)
            fixture.files->failOperation(
                FileOperation::RemoveItem, EIO, u"100TEST/IMG_0000.xmp"_s, 1);
        // A new card replaces the sources, so the later scans cover card 1 only. Otherwise card 0
        // is rewritten with `raws` RAWs and snapshotted again.
        if (c.newCard) {
            writeCard(fixture.card(1), c.raws, 2);
            sources = {folderSource(fixture.card(1))};
        } else {
            writeCard(fixture.card(0), c.raws, 1);
            before[0] = cardState(fixture.card(0));
        }
    }
    // Runs addedAgain - 1 extra Adds, each of which must give `message`; the default of 1 runs
    // none.
    for (int n = 1; n < c.addedAgain; ++n) {
        QVERIFY(scan(*model, sources));
        QCoro::waitFor(model->importWorkflows().addReviewToIngestCache());
        QCOMPARE(model->importState().importErrorMessage(), c.message);
    }
    // Rebuilds the library from backend items made only of VerifiedBackup records.
    if (c.rebuilt) {
        QList<RemoteLibraryItem> listed;
        for (const LocalLibraryItem &record : storedRecords(fixture.library)) {
            if (record.importStatus == LibraryItemImportStatus::VerifiedBackup)
                listed.append(backendItem(record));
        }
        QVERIFY(fixture.library.rebuild(listed));
    }
    QVERIFY(scan(*model, sources));
    // The spy is created after the scan, so it counts only changes of the success flag caused by
    // the final Add.
    QSignalSpy flag(&model->importState(), &ImportState::isImportMessageSuccessChanged);

    QCoro::waitFor(model->importWorkflows().addReviewToIngestCache());

    QCOMPARE(model->importState().importErrorMessage(), c.message);
    QVERIFY(model->importState().isImportMessageSuccess());
    // Exactly one change, from not-success to success.
    QCOMPARE(flag.count(), 1);
    // On success the review is cleared, unlike the failure test, where it is kept.
    QVERIFY(!model->importState().importReviewState().review);
    QVERIFY(!model->importState().isImporting());
    QVERIFY(model->shellState().transferProgresses().isEmpty());
    // These two cases leave a pair to sort out, so a refresh runs before the records are read.
    if (c.editedDuringAdd || c.cutRemoval) {
        model->ingestCacheWorkflows().scheduleUserManagedIngestCacheRefresh();
        QVERIFY(QTest::qWaitFor(
            [&] { return !model->ingestCacheWorkflows().isIngestCacheRefreshRunning(); }));
    }
    const QList<LocalLibraryItem> records = storedRecords(fixture.library);
    // When `records` is 0, the count expected is one record per RAW across all cards.
    QCOMPARE(records.size(), c.records > 0 ? c.records : c.cards * c.raws);
    // Every cached file is one record's, a RAW original under that record's name, its sidecar
    // beside it: the cache holds each pair once.
    QSet<QString> cachedFiles;
    // Collects canonical paths of every cached DNG and xmp, so link spellings and real paths
    // compare equal.
    QDirIterator cached(
        fixture.cacheRoot(), {u"*.DNG"_s, u"*.xmp"_s}, QDir::Files, QDirIterator::Subdirectories);
    while (cached.hasNext())
        cachedFiles.insert(QFileInfo(cached.next()).canonicalFilePath());
    QSet<QString> named;
    for (const LocalLibraryItem &record : records) {
        if (!record.ingestCacheOriginalURL)
            continue;
        for (const std::optional<QString> &file :
             {record.ingestCacheOriginalURL, record.ingestCacheSidecarURL}) {
            // A missing file keeps its raw string, which cannot match a canonical cached path, so
            // the contains check below fails for it.
            if (file)
                named.insert(QFileInfo(*file).exists() ? QFileInfo(*file).canonicalFilePath()
                                                       : *file);
        }
        // The cached original keeps its original filename, and the sidecar shares its base name.
        QCOMPARE(QFileInfo(*record.ingestCacheOriginalURL).fileName(), record.originalFilename);
        if (record.ingestCacheSidecarURL)
            QCOMPARE(QFileInfo(*record.ingestCacheSidecarURL).completeBaseName(),
                     QFileInfo(*record.ingestCacheOriginalURL).completeBaseName());
    }
    // The earlier pair of a record needing attention stays where it was.
    QVERIFY(cachedFiles.contains(named));
    // Cached files that no record names: only the staged case leaves them, its earlier RAW and
    // sidecar.
    QCOMPARE(cachedFiles.size() - named.size(), c.staged ? 2 : 0);
    int archived = 0;
    for (const LocalLibraryItem &record : records) {
        // In the edited cases, the pair edited in the cache is the record without card evidence;
        // it is ready and keeps the edited sidecar bytes.
        if ((c.editedSidecar || c.editedDuringAdd)
            && !record.sourceMediaEvidence) { // the pair edited in the cache
            QCOMPARE(record.importStatus, LibraryItemImportStatus::LocalCacheReady);
            QCOMPARE(readFile(*record.ingestCacheSidecarURL),
                     QByteArray("<x:xmpmeta>edited in the cache</x:xmpmeta>"));
            continue;
        }
        // Archived records have no cached original, and their folder is the one saved in
        // archivedPlaces.
        if (record.importStatus == c.archivedAs
            || record.importStatus == LibraryItemImportStatus::Duplicate) {
            QVERIFY(!record.ingestCacheOriginalURL);
            // The new copy was only attached for its cleanup: the record stays in its folder.
            QCOMPARE(record.cacheRelativePath, archivedPlaces.value(record.id));
            ++archived;
            continue;
        }
        // Every other record is ready, except the staged IMG_0000, which still needs attention.
        QCOMPARE(record.importStatus,
                 c.staged && record.originalFilename == u"IMG_0000.DNG"_s
                     ? Status::NeedsAttention
                     : Status::LocalCacheReady);
        // The evidence leads to the card the file came from: the cards' files differ.
        QVERIFY(record.sourceMediaEvidence);
        const SourceMediaEvidence &evidence = *record.sourceMediaEvidence;
        // The record's hash always matches its cached copy. It matches the card file as well,
        // except for the IMG_0000 that was changed after its copy.
        QCOMPARE(referenceSha256(readFile(*record.ingestCacheOriginalURL)), record.contentHash);
        QCOMPARE(referenceSha256(readFile(evidence.sourceRootURL + u'/' + evidence.rawRelativePath))
                     == record.contentHash,
                 !c.changedAfterCopy || record.originalFilename != u"IMG_0000.DNG"_s);
    }
    // The rebuild keeps one record per backend item: the duplicate's goes.
    QCOMPARE(archived, c.rebuilt ? c.archived - 1 : c.archived);
    // Every card must match its snapshot, so no Add wrote to a source.
    for (int n = 0; n < c.cards; ++n)
        QCOMPARE(cardState(fixture.card(n)), before[n]);
}

// One precondition under which an Add must start nothing, emit nothing and write nothing.
struct GuardCase
{
    // Whether a scan produced a review before the Add.
    bool review = true;
    // Sets a pending migration from the cache root to "/elsewhere".
    bool movePending = false;
    // Passed to setIsMigratingIngestCache, which the test calls in every case.
    bool moveRunning = false;
    /// No cache root and no saved location: the first-run gate asks.
    bool firstRun = false;
    /// The cache root an empty folder, its location saved but no id remembered for it (as an
    /// earlier version's settings leave it): the same gate asks.
    bool noIdRemembered = false;
};

Q_DECLARE_METATYPE(GuardCase)

void AddToIngestCacheTests::guardsChangeNothing_data()
{
    // Each row turns on exactly one guard; review stays true in all rows except the first.
    QTest::addColumn<GuardCase>("c");
    QTest::newRow("no review") << GuardCase{.review = false};
    QTest::newRow("a move pending") << GuardCase{.movePending = true};
    QTest::newRow("a move running") << GuardCase{.moveRunning = true};
    QTest::newRow("the first-run gate asks") << GuardCase{.firstRun = true};
    QTest::newRow("an empty folder no id was remembered for") << GuardCase{.noIdRemembered = true};
}

// Sets up one guard, snapshots the cache, awaits the Add, then checks that no state signals fired
// and that records and files are untouched.
void AddToIngestCacheTests::guardsChangeNothing()
{
    QFETCH(GuardCase, c);
    ImportRoadFixture fixture;
    writeCard(fixture.card(0), 1);
    if (c.firstRun) {
        // With no cache folder and an empty location store, the first-run gate must ask for a
        // location.
        QDir(fixture.cacheRoot()).removeRecursively();
        fixture.locationStore = std::make_shared<InMemoryIngestCacheLocationStore>();
    }
    if (c.noIdRemembered) {
        // Recreates the cache root as an empty folder and saves its location in a fresh store that
        // holds no id for it.
        QDir(fixture.cacheRoot()).removeRecursively();
        QVERIFY(QDir().mkpath(fixture.cacheRoot()));
        auto forgetting = std::make_shared<InMemoryIngestCacheLocationStore>();
        QVERIFY(forgetting->save(fixture.cacheRoot()));
        fixture.locationStore = forgetting;
    }
    const auto model = fixture.make();
    if (c.review)
        QVERIFY(scan(*model, {folderSource(fixture.card(0))}));
    if (c.movePending)
        model->ingestCacheState().setPendingIngestCacheMigration(
            IngestCacheLocationStoring::PendingMigration{fixture.cacheRoot(), u"/elsewhere"_s});
    model->ingestCacheState().setIsMigratingIngestCache(c.moveRunning);
    // Zero emissions of either signal show the Add neither started importing nor set a message.
    QSignalSpy importing(&model->importState(), &ImportState::isImportingChanged);
    QSignalSpy message(&model->importState(), &ImportState::importErrorMessageChanged);
    const QMap<QString, QString> there = fileManifest(fixture.cacheRoot());

    QCoro::waitFor(model->importWorkflows().addReviewToIngestCache());

    QCOMPARE(importing.count(), 0);
    QCOMPARE(message.count(), 0);
    // The review survives when one existed; the Add does not consume it.
    QCOMPARE(model->importState().importReviewState().review.has_value(), c.review);
    // Only the two gate cases set initialIngestCacheCreation, naming the fixture's cache root.
    QCOMPARE(model->importState().initialIngestCacheCreation(),
             c.firstRun || c.noIdRemembered
                 ? std::optional(InitialIngestCacheCreation{fixture.cacheRoot()})
                 : std::nullopt);
    QVERIFY(storedRecords(fixture.library).isEmpty());
    QCOMPARE(fileManifest(fixture.cacheRoot()), there);
}

// One failure for the first Add. The test then undoes the fault and expects a second Add to add
// every file.
struct FaultCase
{
    // When set, the matching file operation fails with `code` at the `occurrence`-th path that
    // contains pathFragment.
    std::optional<FileOperation> operation = {};
    // errno value the failing operation reports, e.g. EIO or ENOSPC.
    int code = 0;
    /// Matched below the fixture's directory.
    QString pathFragment = {};
    /// The matching call that fails, from 1.
    int occurrence = 1;
    // RAW originals on the card; the second Add must end with this many records and cached DNGs.
    int raws = 2;
    /// The card was added before and waits in the cache: the failing Add is its second.
    bool waiting = false;
    /// A refresh of the cache runs between the two Adds.
    bool refreshed = false;
    /// That refresh takes the message back.
    bool refreshClears = false;
    /// That refresh leaves one copy of each pair in the cache.
    bool refreshRemovesCopies = false;
    // Makes the capacity function report 1024 bytes, which the message shows as "1 KB".
    bool tooLittleSpace = false;
    // Makes the hasher refuse files under /IngestCache/ until it is switched off before the second
    // Add.
    bool unreadableCachedSidecar = false;
    /// The first copy hashes unlike its source.
    bool hashMismatch = false;
    /// The cache's folder is the mount point of a drive, away for the failing Add and back for
    /// the second.
    bool driveAway = false;
    /// Mounted for the failing Add and unmounted (lazily) at its `driveLeavesAt`-th folder made
    /// for a copy, then back for the second.
    int driveLeavesAt = 0;
    /// Once the copy is done, its batch folder cannot be read by the records' step, as a drive
    /// gone after the Add's last check leaves it.
    bool batchUnreadableForRecords = false;
    /// The waiting card's records all need attention when the drive goes.
    bool waitingNeedAttention = false;
    /// The cache's drive is pulled out as the failing Add reads the cache's id (every operation
    /// there failing with EIO), and put back for the second.
    bool pulledOut = false;
    /// The same at the failing Add's `pulledOutAt`-th folder made for a copy.
    int pulledOutAt = 0;
    /// What the Ingest Cache's file system reports as free.
    std::optional<FileSystemSpace> space = {};
    /// "<cache>" and "<library>" stand for the fixture's folders.
    QString message = u"Ingest Cache copy verification failed."_s;
    /// The second Add's; none: both files added.
    QString addedMessage = {};
};

// Registers FaultCase so QFETCH can carry it.
Q_DECLARE_METATYPE(FaultCase)

void AddToIngestCacheTests::failureKeepsTheReviewAndASecondAddCompletes_data()
{
    QTest::addColumn<FaultCase>("c");
    // Shared expected text for failed library writes, with <library> replaced by the library root.
    const QString unsavedLibrary = u"Pellwick could not save the library in <library>: no space "
                                   u"left. The copies stay in the Ingest Cache; Refresh Cache "
                                   u"finds them again."_s;
    // This message is overwritten in the test with one computed from the review's total size.
    QTest::newRow("too little space") << FaultCase{
        .tooLittleSpace = true, .message = u"Ingest Cache needs 1 KB; 1 KB available."_s};
    QTest::newRow("EIO reading a source")
        << FaultCase{.operation = FileOperation::Read, .code = EIO, .pathFragment = u"/card0/"_s};
    QTest::newRow("ENOSPC writing a copy") << FaultCase{
        .operation = FileOperation::Write,
        .code = ENOSPC,
        .pathFragment = u"IMG_0000.DNG"_s,
        .message
        = u"No space left in <cache>. Free space there, then add to Ingest Cache again."_s};
    QTest::newRow("an immutable Ingest Cache")
        << FaultCase{.operation = FileOperation::CreateDirectory,
                     .code = EPERM,
                     .pathFragment = u"/IngestCache/"_s,
                     .message = u"<cache> cannot be written (not permitted). Ingest Cache "
                                u"location needs to be writable."_s};
    QTest::newRow("a copy's partial file refused")
        << FaultCase{.operation = FileOperation::CreateFile,
                     .code = EROFS,
                     .pathFragment = u".pellwick-partial"_s,
                     .message = u"<cache> cannot be written (read-only). Ingest Cache location "
                                u"needs to be writable."_s};
    // 196 << 20 is 196 × 1,048,576 bytes, which the message reports as "196 MB" free.
    QTest::newRow("a copy's partial file refused for want of file entries")
        << FaultCase{.operation = FileOperation::CreateFile,
                     .code = ENOSPC,
                     .pathFragment = u".pellwick-partial"_s,
                     .space = FileSystemSpace{196 << 20, 0, 4096},
                     .message = u"<cache> can hold no more files: its file system has no free file "
                                u"entries left (196 MB are free). Remove files there or choose "
                                u"another folder, then add to Ingest Cache again."_s};
    QTest::newRow("a copy hashing unlike its source") << FaultCase{.hashMismatch = true};
    // The fourth partial file fails, so three of the eight files were copied before the refresh
    // runs.
    QTest::newRow("ENOSPC after three files, a refresh between") << FaultCase{
        .operation = FileOperation::CreateFile,
        .code = ENOSPC,
        .pathFragment = u".pellwick-partial"_s,
        .occurrence = 4,
        .raws = 8,
        .refreshed = true,
        .message
        = u"No space left in <cache>. Free space there, then add to Ingest Cache again."_s};
    QTest::newRow("a failed library write") << FaultCase{.operation = FileOperation::Write,
                                                         .code = ENOSPC,
                                                         .pathFragment = u"/LocalLibraryCache/"_s,
                                                         .message = unsavedLibrary};
    QTest::newRow("a failed library write, then Refresh Cache") << FaultCase{
        .operation = FileOperation::Write,
        .code = ENOSPC,
        .pathFragment = u"/LocalLibraryCache/"_s,
        .refreshed = true,
        .refreshClears = true,
        .message = unsavedLibrary,
        // Refresh Cache made records of the copies: they were held already.
        .addedMessage = u"2 files were already in Ingest Cache; their copies were replaced."_s};
    // The fault is armed before the waiting card's first Add, so writes are counted across both
    // Adds.
    QTest::newRow("a failed library write while the card is added again") << FaultCase{
        .operation = FileOperation::Write,
        .code = ENOSPC,
        .pathFragment = u"/LocalLibraryCache/"_s,
        .occurrence = 3,
        .waiting = true,
        .message = unsavedLibrary,
        .addedMessage = u"2 files were already in Ingest Cache; their copies were replaced."_s};
    QTest::newRow("a failed library write while the card is added again, then Refresh Cache")
        << FaultCase{.operation = FileOperation::Write,
                     .code = ENOSPC,
                     .pathFragment = u"/LocalLibraryCache/"_s,
                     .occurrence = 3,
                     .waiting = true,
                     .refreshed = true,
                     .refreshClears = true,
                     .refreshRemovesCopies = true,
                     .message = unsavedLibrary,
                     .addedMessage
                     = u"2 files were already in Ingest Cache; their copies were replaced."_s};
    // The second move of a path containing IMG_0000.xmp fails, after its RAW has already moved.
    QTest::newRow("a waiting card added again, cut between a RAW and its sidecar, then Refresh")
        << FaultCase{.operation = FileOperation::MoveItem,
                     .code = EIO,
                     .pathFragment = u"IMG_0000.xmp"_s,
                     .occurrence = 2,
                     .waiting = true,
                     .refreshed = true,
                     .addedMessage
                     = u"2 files were already in Ingest Cache; their copies were replaced."_s};
    const QString away = u"Ingest Cache folder <cache> is not available: its drive may need "
                         u"connecting. Its photos stay in the library, and nothing is added to "
                         u"it until it is back."_s;
    QTest::newRow("a cache whose drive is away, then back") << FaultCase{
        .waiting = true,
        .refreshed = true,
        .driveAway = true,
        .message = away,
        .addedMessage = u"2 files were already in Ingest Cache; their copies were replaced."_s};
    // Eight RAWs, with the drive unmounted at the third folder made under /DCIM.
    QTest::newRow("a drive taken away in the middle of the add")
        << FaultCase{.raws = 8, .driveLeavesAt = 3, .message = away};
    QTest::newRow("a drive gone after the copy, before the records")
        << FaultCase{.batchUnreadableForRecords = true, .message = away};
    QTest::newRow("a drive pulled out as the add looks for the cache")
        << FaultCase{.pulledOut = true, .message = away};
    QTest::newRow("a drive pulled out in the middle of the add")
        << FaultCase{.raws = 8, .pulledOutAt = 3, .message = away};
    QTest::newRow("a cache whose records all need attention, its drive away") << FaultCase{
        .waiting = true,
        .driveAway = true,
        .waitingNeedAttention = true,
        .message = away,
        .addedMessage = u"2 files were already in Ingest Cache; their copies were replaced."_s};
    QTest::newRow("an unreadable cached sidecar") << FaultCase{
        .unreadableCachedSidecar = true, .message = u"Ingest Cache copy needs attention"_s};
}

// Installs the case's fault, runs one failing Add, and checks that nothing changed: message,
// review, records, card and, with a drive, an empty mount point. It then optionally refreshes,
// undoes the fault, runs a second Add and checks that every record is ready and plannable for
// import.
void AddToIngestCacheTests::failureKeepsTheReviewAndASecondAddCompletes()
{
    QFETCH(FaultCase, c);
    ImportRoadFixture fixture;
    writeCard(fixture.card(0), c.raws);
    const QMap<QString, QString> before = cardState(fixture.card(0));
    if (c.operation) {
        fixture.files->failOperation(*c.operation, c.code, c.pathFragment, c.occurrence);
        // The library is rebuilt over the faulty file manager, so library writes can fail too.
        fixture.library = LocalLibraryCache(fixture.libraryRoot(), fixture.files);
    }
    if (c.space)
        fixture.files->setAvailableSpace(u"/IngestCache/"_s, c.space);
    // Shared and atomic so the capacity function, which may run on another thread, sees the switch
    // made before the second Add.
    const auto spaceShort = std::make_shared<std::atomic<bool>>(c.tooLittleSpace);
    fixture.availableCapacity = [spaceShort](const QString &path) -> Result<qint64> {
        return *spaceShort ? Result<qint64>(1024) : IngestCache::systemAvailableCapacity(path);
    };
    const auto hasher = std::make_shared<SwitchableHasher>(u"/IngestCache/"_s);
    hasher->failing = c.unreadableCachedSidecar;
    fixture.workflowHasher = hasher;
    // Returns "a" then "b", so the source and its copy never hash alike and verification fails.
    if (c.hashMismatch) // the source, then its copy
        fixture.contentHasher
            = std::make_shared<ScriptedContentHasher>(QList<Result<QString>>{u"a"_s, u"b"_s});
    // Turns the placeholders into the fixture's real folders.
    c.message.replace(u"<cache>"_s, fixture.cacheRoot())
        .replace(u"<library>"_s, fixture.libraryRoot());
    std::unique_ptr<LoopDiskImage> drive;
    if (c.driveAway || c.driveLeavesAt > 0) {
        // The loop-disk drive is mounted at the cache root; the test is skipped when one cannot be
        // made.
        drive = fixture.mountCacheDrive();
        if (!drive)
            QSKIP("a drive needs the administrator and a loop device");
    }
    const auto model = fixture.make();
    if (c.waiting) {
        QVERIFY(scan(*model, {folderSource(fixture.card(0))}));
        QCoro::waitFor(model->importWorkflows().addReviewToIngestCache());
    }
    // In the waitingNeedAttention case, every waiting record is marked before the drive goes.
    for (const LocalLibraryItem &record : storedRecords(fixture.library)) {
        if (c.waitingNeedAttention)
            QVERIFY(fixture.library.updateImportStatus(record.id, Status::NeedsAttention));
    }
    // Records as they stand before the failing Add; after it they must be exactly these.
    const QList<LocalLibraryItem> waiting = storedRecords(fixture.library);
    if (drive && c.driveAway)
        QVERIFY(LoopDiskImage::unmountFrom(fixture.cacheRoot()));
    // Counts folders made under /DCIM. A zero case value never matches, because the count starts
    // at 1.
    std::atomic<int> madeForCopies = 0;
    if (c.driveLeavesAt > 0 || c.pulledOutAt > 0)
        fixture.files->beforeOperation(
            FileOperation::CreateDirectory, u"/DCIM"_s, [&](const QString &) {
                if (++madeForCopies == c.driveLeavesAt)
                    static_cast<void>(LoopDiskImage::unmountFrom(fixture.cacheRoot()));
                if (madeForCopies == c.pulledOutAt)
                    fixture.files->loseDevice(fixture.cacheRoot(), EIO, false);
            });
    // On the first removal of a marker, a single listing of the marker's parent folder is set to
    // fail with EIO, so the records step cannot read the batch.
    if (c.batchUnreadableForRecords)
        fixture.files->beforeOperation(
            FileOperation::RemoveItem,
            markerName,
            [&, once = std::make_shared<std::once_flag>()](const QString &marker) {
                std::call_once(*once, [&] {
                    fixture.files->failOperation(FileOperation::EntriesOfDirectory,
                                                 EIO,
                                                 u'/' + lastPathComponent(parentPath(marker)),
                                                 1);
                });
            });
    QCOMPARE(waiting.size(), c.waiting ? c.raws : 0);
    QVERIFY(scan(*model, {folderSource(fixture.card(0))}));
    // On the first open of the cache's identity file, every operation under the cache root starts
    // failing with EIO.
    if (c.pulledOut)
        fixture.files->beforeOperation(
            FileOperation::OpenForReading,
            IdentifiedFolder::identityFileName,
            [&, once = std::make_shared<std::once_flag>()](const QString &) {
                std::call_once(*once,
                               [&] { fixture.files->loseDevice(fixture.cacheRoot(), EIO, false); });
            });
    // Copied so the kept review can be compared after the failure.
    const ImportReview review = *model->importState().importReviewState().review;
    // The expected size text comes from review.totalSupportedBytes through the same byteText
    // formatting.
    if (c.tooLittleSpace)
        c.message = u"Ingest Cache ("_s + fixture.cacheRoot() + u") needs "_s
                    + LibraryPresentation::byteText(review.totalSupportedBytes())
                    + u"; 1 KB available. Free space there, then add to Ingest Cache again."_s;

    QCoro::waitFor(model->importWorkflows().addReviewToIngestCache());

    QCOMPARE(model->importState().importErrorMessage(), c.message);
    QVERIFY(!model->importState().isImportMessageSuccess());
    // A failing Add keeps the review, so the user can press Add again.
    QCOMPARE(model->importState().importReviewState().review, review);
    QVERIFY(!model->importState().isImporting());
    QVERIFY(model->shellState().transferProgresses().isEmpty());
    QCOMPARE(storedRecords(fixture.library), waiting);
    QCOMPARE(cardState(fixture.card(0)), before);
    // After a failed Add on the drive, nothing may be left beneath the mount point.
    if (drive) // nothing beneath the mount point
        QCOMPARE(fileManifest(fixture.cacheRoot()), (QMap<QString, QString>()));
    if (c.refreshed) {
        model->ingestCacheWorkflows().scheduleUserManagedIngestCacheRefresh();
        QVERIFY(QTest::qWaitFor(
            [&] { return !model->ingestCacheWorkflows().isIngestCacheRefreshRunning(); }));
        // The refresh takes the error message back only in refreshClears cases; with a drive, the
        // recovery message repeats it.
        QCOMPARE(model->importState().importErrorMessage(),
                 c.refreshClears ? std::nullopt : std::optional(c.message));
        if (drive)
            QCOMPARE(model->importState().importRecoveryMessage(), c.message);
        // Only one copy of each pair is left, so there are `raws` DNGs.
        if (c.refreshRemovesCopies)
            QCOMPARE(filesNamed(fixture.cacheRoot(), u"*.DNG"_s).size(), c.raws);
    }

    *spaceShort = false;
    // Undoes the hash and space faults before the second Add; a lost device is restored as well.
    hasher->failing = false;
    if (c.pulledOut || c.pulledOutAt > 0)
        fixture.files->restoreDevice(fixture.cacheRoot());
    if (drive) { // back: every record as it was, its card's evidence included, and one marked
                 // while its files were away is ready with them
        QVERIFY(drive->mountAt(fixture.cacheRoot()));
        // Remounting alone is not enough; the refresh must turn every waiting record, including
        // ones marked NeedsAttention, back to LocalCacheReady.
        model->ingestCacheWorkflows().scheduleUserManagedIngestCacheRefresh();
        QVERIFY(QTest::qWaitFor(
            [&] { return !model->ingestCacheWorkflows().isIngestCacheRefreshRunning(); }));
        QList<LocalLibraryItem> back = waiting;
        for (LocalLibraryItem &record : back)
            record = record.replacingImportStatus(Status::LocalCacheReady);
        QCOMPARE(storedRecords(fixture.library), back);
        QCOMPARE(model->importState().importRecoveryMessage(), std::nullopt);
    }
    QCoro::waitFor(model->importWorkflows().addReviewToIngestCache());

    // With no addedMessage, every RAW must be reported as added.
    QCOMPARE(model->importState().importErrorMessage(),
             c.addedMessage.isEmpty() ? u"Added %1 files to Ingest Cache"_s.arg(c.raws)
                                      : c.addedMessage);
    // Files copied by the failed Add may be copied again; their records are merged.
    const QList<LocalLibraryItem> records = storedRecords(fixture.library);
    QCOMPARE(records.size(), c.raws);
    QCOMPARE(cardState(fixture.card(0)), before);
    // The resumed batch kept what it held; a finished one was copied anew, and its earlier copy
    // went.
    QCOMPARE(filesNamed(fixture.cacheRoot(), u"*.DNG"_s).size(), c.raws);
    QSet<QUuid> ids;
    QSet<QString> named;
    for (const LocalLibraryItem &record : records) {
        QCOMPARE(record.importStatus, LibraryItemImportStatus::LocalCacheReady);
        ids.insert(record.id);
        // Each record names files of its own, there.
        QVERIFY(record.ingestCacheOriginalURL);
        for (const std::optional<QString> &file :
             {record.ingestCacheOriginalURL, record.ingestCacheSidecarURL}) {
            if (!file)
                continue;
            // Each named file exists, and no two records name the same file.
            QVERIFY(QFileInfo::exists(*file) && !named.contains(*file));
            named.insert(*file);
        }
    }
    // With a session set and all records selected, the import plan must include every record.
    model->sessionState().setSession(
        AuthenticatedLibrarySession{u"token"_s, LibraryUser{1, u"ana@example.test"_s, {}}, {}});
    model->libraryState().setSelectedLibraryItemIDs(ids);
    const std::optional<ImportWorkflows::SelectedImportPlan> plan
        = QCoro::waitFor(model->importWorkflows().selectedImportPlan());
    QVERIFY(plan);
    QCOMPARE(plan->items.size(), c.raws);
}

void AddToIngestCacheTests::addPressedTwiceCopiesOnce_data()
{
    QTest::addColumn<bool>("duringTheCopy");
    QTest::newRow("during the gate") << false;
    QTest::newRow("during the copy") << true;
}

// The first Add runs as an unawaited task while a second Add is awaited, either at once or while
// the first waits at the gate. The test then expects one set of copies and records.
void AddToIngestCacheTests::addPressedTwiceCopiesOnce()
{
    QFETCH(bool, duringTheCopy);
    ImportRoadFixture fixture;
    writeCard(fixture.card(0), 2);
    // Workers block in wait() until release(); the test polls arrived() to know a worker reached
    // the hook.
    Gate copying;
    if (duringTheCopy)
        fixture.files->beforeOperation(FileOperation::CreateDirectory,
                                       u"/IngestCache/"_s,
                                       [&](const QString &) { copying.wait(); });
    else
        copying.release();
    const auto model = fixture.make();
    QVERIFY(scan(*model, {folderSource(fixture.card(0))}));

    QCoro::Task<> first = model->importWorkflows().addReviewToIngestCache();
    if (duringTheCopy)
        QVERIFY(QTest::qWaitFor([&] { return copying.arrived() > 0; }));
    QCoro::waitFor(model->importWorkflows().addReviewToIngestCache());
    copying.release();
    QCoro::waitFor(std::move(first));

    QCOMPARE(model->importState().importErrorMessage(), u"Added 2 files to Ingest Cache"_s);
    QCOMPARE(filesNamed(fixture.cacheRoot(), u"*.DNG"_s).size(), 2);
    QCOMPARE(storedRecords(fixture.library).size(), 2);
}

// A scan made while a copy is held must survive the Add finishing: the Add reports the first
// card's 2 files, and the review of card 1 stays.
void AddToIngestCacheTests::reviewScannedDuringTheCopyIsKept()
{
    ImportRoadFixture fixture;
    writeCard(fixture.card(0), 2);
    writeCard(fixture.card(1), 1, 2);
    Gate copying;
    fixture.files->beforeOperation(FileOperation::CreateDirectory,
                                   u"/IngestCache/"_s,
                                   [&](const QString &) { copying.wait(); });
    const auto model = fixture.make();
    QVERIFY(scan(*model, {folderSource(fixture.card(0))}));

    QCoro::Task<> adding = model->importWorkflows().addReviewToIngestCache();
    QVERIFY(QTest::qWaitFor([&] { return copying.arrived() > 0; }));
    QVERIFY(scan(*model, {folderSource(fixture.card(1))}));
    const std::optional<ImportReview> scanned = model->importState().importReviewState().review;
    copying.release();
    QCoro::waitFor(std::move(adding));

    QCOMPARE(model->importState().importErrorMessage(), u"Added 2 files to Ingest Cache"_s);
    QVERIFY(scanned);
    QCOMPARE(model->importState().importReviewState().review, scanned);
}

// The worker takes the refresh generation value read before the Add. Reconciling after the Add
// must succeed without applying, leaving two ready records.
void AddToIngestCacheTests::refreshStartedJustBeforeAddIsNotApplied()
{
    ImportRoadFixture fixture;
    writeCard(fixture.card(0), 2);
    const auto model = fixture.make();
    QVERIFY(scan(*model, {folderSource(fixture.card(0))}));
    const UserManagedIngestCacheRefreshWorker refresh(
        model->ingestCacheWorkflows().ingestCache(),
        fixture.library,
        ImportReviewBuilder(std::make_shared<LocalFileManager>()),
        std::make_shared<FixedMetadataExtractor>(PhotoMetadata{}),
        model->ingestCacheWorkflows().ingestCacheRefreshGeneration(),
        model->ingestCacheWorkflows().ingestCacheRefreshGeneration()->value());

    QCoro::waitFor(model->importWorkflows().addReviewToIngestCache());
    const Result<IngestCacheReconciliation> reconciled = refresh.reconcile();

    QVERIFY(reconciled);
    QVERIFY(!reconciled->didApply);
    const QList<LocalLibraryItem> records = storedRecords(fixture.library);
    QCOMPARE(records.size(), 2);
    for (const LocalLibraryItem &record : records)
        QCOMPARE(record.importStatus, LibraryItemImportStatus::LocalCacheReady);
}

// Records the thread of every file operation and every hash during a scan and the first-run cache
// creation, and expects none of them on the test's main thread.
void AddToIngestCacheTests::diskWorkStaysOffTheMainThread()
{
    ImportRoadFixture fixture;
    writeCard(fixture.card(0), 2);
    // Without a cache root, the Add goes through createInitialIngestCache, which makes the folder.
    QDir(fixture.cacheRoot()).removeRecursively();
    QMutex mutex;
    QList<std::thread::id> threads;
    // Hooks each FileOperation value from 0 through Truncate with an empty path fragment.
    for (int operation = 0; operation <= int(FileOperation::Truncate); ++operation)
        fixture.files->beforeOperation(FileOperation(operation), {}, [&](const QString &) {
            // Hooks run on worker threads at the same time, so appends to the list are serialized.
            const QMutexLocker locker(&mutex);
            threads.append(std::this_thread::get_id());
        });
    const auto hasher = std::make_shared<CountingContentHasher>();
    fixture.contentHasher = hasher;
    const auto model = fixture.make();
    model->importWorkflows().scanFolder(fixture.card(0));
    QVERIFY(QTest::qWaitFor([&] { return !model->importState().isScanningImportSources(); }));

    QCoro::waitFor(model->importWorkflows().createInitialIngestCache(fixture.cacheRoot()));

    QCOMPARE(model->importState().importErrorMessage(), u"Added 2 files to Ingest Cache"_s);
    QVERIFY(!threads.isEmpty());
    QVERIFY(!threads.contains(std::this_thread::get_id()));
    QVERIFY(hasher->callCount() > 0);
    QVERIFY(!hasher->callingThreads().contains(std::this_thread::get_id()));
}

// Destroys the view model while a copy is held at the gate. The batch marker must stay with no
// records stored, and a new model's Add must resume to all 8 files and remove the marker.
void AddToIngestCacheTests::viewModelDestroyedDuringTheCopyLeavesTheBatchToResume()
{
    ImportRoadFixture fixture;
    writeCard(fixture.card(0), 8);
    Gate copying;
    fixture.files->beforeOperation(FileOperation::CreateDirectory,
                                   u"/IngestCache/"_s,
                                   [&](const QString &) { copying.wait(); });
    auto model = fixture.make();
    QVERIFY(scan(*model, {folderSource(fixture.card(0))}));
    QCoro::Task<> adding = model->importWorkflows().addReviewToIngestCache();
    QVERIFY(QTest::qWaitFor([&] { return copying.arrived() > 0; }));

    model.reset();
    copying.release();
    QCoro::waitFor(std::move(adding));
    // Waits for the pool's background jobs, so the checks below see the batch as the cut-short Add
    // left it.
    WorkflowPools::userInitiated().waitForDone();

    QCOMPARE(filesNamed(fixture.cacheRoot(), markerName).size(), 1);
    QVERIFY(storedRecords(fixture.library).isEmpty());

    model = fixture.make();
    QVERIFY(scan(*model, {folderSource(fixture.card(0))}));
    QCoro::waitFor(model->importWorkflows().addReviewToIngestCache());

    QCOMPARE(model->importState().importErrorMessage(), u"Added 8 files to Ingest Cache"_s);
    QVERIFY(filesNamed(fixture.cacheRoot(), markerName).isEmpty());
    QCOMPARE(filesNamed(fixture.cacheRoot(), u"*.DNG"_s).size(), 8);
    QCOMPARE(storedRecords(fixture.library).size(), 8);
}

// Runs the tests without a GUI application; the .moc include is needed because the Q_OBJECT class
// is declared in this .cpp file.
QTEST_GUILESS_MAIN(AddToIngestCacheTests)
#include "AddToIngestCacheTests.moc"

/*
 * Runs the archived-cache cleanup pass of the Ingest Cache workflows over a table of cases. Each
 * case seeds three packages into a CacheUpkeepFixture and sets up a failure, hook or edit on
 * package 0 before the pass. The test then checks which item IDs the pass reports removed and how
 * many stay pending. It also checks package 0's stored status and cache link, which RAW and
 * sidecar files remain, and that neither disk work nor hashing ran on the test's thread. Last, it
 * advances the fixture's manual timers by thirty seconds to let any scheduled retry run, and
 * checks that no hidden removal name is left behind.
 */
#include "CacheUpkeepFixture.h"

#include <PellwickApp/Workflows/IngestCache/IngestCacheWorkflows.h>
#include <PellwickCore/Ingest/IngestCacheError.h>

#include <cerrno>
#include <cstdio>

#include <Support/ContentHasherFakes.h>
#include <Support/TestErrors.h>

using namespace Pellwick;
using namespace Pellwick::Test;
using namespace Qt::StringLiterals;
using Status = LibraryItemImportStatus;

class CacheCleanupWorkflowTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanupAndRetry_data();
    void cleanupAndRetry();
};

// One row of the cleanup table. The defaults are three Verified Backup packages that are all
// removed with nothing pending, and each row overrides only the fields its scenario needs.
struct CleanupCase
{
    // Status package 0 is added with; firstAfter is the status its stored record must show once
    // the pass is over.
    Status first = Status::VerifiedBackup;
    /// Package 1 shares package 0's sidecar ("P0.xmp"), with this status, and names its files
    /// through a symbolic link to their folder when `throughLink`.
    std::optional<Status> sharing = {};
    bool throughLink = false;
    /// errno of a failing deletion of package 0, or of a failing library write (each once).
    int undeletable = 0;
    // When nonzero, the first pass must return an error and a second pass is run, which must then
    // produce the expected outcome.
    int libraryWriteFails = 0;
    /// The deletion of package 0 is cut while its RAW original is under its hidden name: the
    /// move back after the failing unlink fails too.
    bool cutWhileHidden = false;
    /// Done to package 0: "edit", "deleteRaw", "hashFails", "outside", "move" (pending before
    /// the pass, or before the retry when undeletable), or "saveSidecar" (an editor saves the
    /// sidecar by rename as its RAW original is about to go); or "away": the cache's folder,
    /// found there once, is away during the pass (an empty folder at its path), then back; or
    /// "pulledOut": its drive is pulled out (EIO) once the pass found it.
    QString change = {};
    // Indices into the three packages whose IDs must make up removedItemIDs exactly.
    QList<int> removed = {0, 1, 2};
    // Expected pendingCount; a nonzero value also requires a scheduled retry task after the pass.
    qint64 pending = 0;
    Status firstAfter = Status::VerifiedBackup;
    /// Package 0 keeps its link and its files.
    bool firstKept = false;
    /// Package 0's Staging Area folder, left by its import in this phase; none when unset.
    std::optional<StagedImportPhase> staged = {};
    bool stagedKept = false;
    /// The library is loaded anew before the pass, from files a killed process may not have
    /// flushed.
    bool reopened = false;
};

// Lets QTest::addColumn and QFETCH carry the struct as a test-data value.
Q_DECLARE_METATYPE(CleanupCase)

void CacheCleanupWorkflowTests::cleanupAndRetry_data()
{
    QTest::addColumn<CleanupCase>("c");
    // Base row: package 0's first RemoveItem fails with EBUSY, so only packages 1 and 2 go, one
    // package stays pending as CleanupPending, and package 0 keeps its cache link and files.
    const CleanupCase busy{.undeletable = EBUSY,
                           .removed = {1, 2},
                           .pending = 1,
                           .firstAfter = Status::CleanupPending,
                           .firstKept = true};
    // Each copy keeps busy's expectations and changes a single input below.
    CleanupCase denied = busy, duplicate = busy, moved = busy;
    denied.undeletable = EACCES;
    // A Duplicate that cannot be deleted must keep Duplicate as its status instead of becoming
    // CleanupPending.
    duplicate.first = duplicate.firstAfter = Status::Duplicate;
    // Because undeletable is set, the move is pended only after the first pass, just before the
    // retry, so the first pass still leaves package 0 pending.
    moved.change = u"move"_s;
    QTest::newRow("one undeletable package of three (EBUSY)") << busy;
    QTest::newRow("one undeletable package of three (EACCES)") << denied;
    QTest::newRow("an undeletable duplicate stays a duplicate") << duplicate;
    QTest::newRow("a move during the retry ends it") << moved;
    CleanupCase cut = busy;
    cut.undeletable = EIO;
    // The MoveItem that would give the RAW back its name fails with the same EIO, so both the
    // unlink and the move back fail.
    cut.cutWhileHidden = true;
    QTest::newRow("a deletion cut while a file is hidden leaves no hidden name") << cut;
    // A pending move before the pass blocks every removal: nothing is removed, nothing is pending,
    // and package 0 keeps its link.
    QTest::newRow("a pass during a pending move")
        << CleanupCase{.change = u"move"_s, .removed = {}, .firstKept = true};
    // The edited RAW no longer matches its recorded hash. Package 0 is not removed, yet its record
    // drops the cache link and goes back to VerifiedBackup while its files stay on disk.
    QTest::newRow("cleanup pending with an edited RAW")
        << CleanupCase{.first = Status::CleanupPending, .change = u"edit"_s, .removed = {1, 2}};
    // Hashing P0.DNG fails with EIO, which gives the same outcome as an edit: package 0 is
    // unlinked but its files stay.
    QTest::newRow("a hash failure") << CleanupCase{.change = u"hashFails"_s, .removed = {1, 2}};
    // Package 0 lives under "../out", beyond the cache root, so it is unlinked but never deleted.
    QTest::newRow("outside the active root")
        << CleanupCase{.change = u"outside"_s, .removed = {1, 2}};
    // Package 0's RAW is removed by hand before the pass; the default expectations still remove
    // all three packages, which takes the leftover sidecar with them.
    QTest::newRow("the leftover sidecar of a RAW deleted by hand")
        << CleanupCase{.change = u"deleteRaw"_s};
    // Both owners of "P0.xmp" are archived and removed, so the shared sidecar must be gone
    // afterwards.
    QTest::newRow("a shared sidecar goes with the last package")
        << CleanupCase{.sharing = Status::VerifiedBackup};
    // Package 1 still names "P0.xmp" and is not removed, so the sidecar must survive package 0's
    // removal.
    QTest::newRow("a shared sidecar stays for a package not archived")
        << CleanupCase{.sharing = Status::LocalCacheReady, .removed = {0, 2}};
    // Package 1 reaches the shared sidecar through the "l" link to "b", so the same file appears
    // under two paths.
    QTest::newRow("a shared sidecar stays for a package not archived naming it through a link")
        << CleanupCase{.sharing = Status::LocalCacheReady, .throughLink = true, .removed = {0, 2}};
    // The hook below replaces the sidecar just before package 0's RAW is removed. Package 0 must
    // not be reported removed, and the newly saved sidecar must stay.
    QTest::newRow("a sidecar saved anew between the check and the unlink stays")
        << CleanupCase{.change = u"saveSidecar"_s, .removed = {1, 2}};
    // The pass meets an empty folder at the cache's path: nothing is removed or pended, and
    // package 0 stays linked.
    QTest::newRow("a pass while the cache's drive is away")
        << CleanupCase{.change = u"away"_s, .removed = {}, .firstKept = true};
    // The pass must fail with an IngestCacheError, and every package stays CleanupPending with its
    // cache URL.
    QTest::newRow("a pass whose drive is pulled out once it is found keeps every package")
        << CleanupCase{.change = u"pulledOut"_s, .firstAfter = Status::CleanupPending};
    // The operation log must show a synchronize under the library root before the first removeItem
    // under the cache root.
    QTest::newRow("the library is flushed before anything is deleted")
        << CleanupCase{.reopened = true};
    // Package 0 starts CleanupPending; one write under the library fails, and the second pass
    // finishes all three removals.
    QTest::newRow("a library write failing mid-pass")
        << CleanupCase{.first = Status::CleanupPending, .libraryWriteFails = EIO};
    // A staged copy in the VerifiedBackup phase is expected to leave the Staging Area with its
    // package.
    QTest::newRow("the staged copies of a Verified Backup go")
        << CleanupCase{.staged = StagedImportPhase::VerifiedBackup};
    // A NeedsAttention record must remain in the Staging Area even though package 0 is removed.
    QTest::newRow("the staged copies of a package needing attention stay")
        << CleanupCase{.staged = StagedImportPhase::NeedsAttention, .stagedKept = true};
    // An undeletable package keeps its staged VerifiedBackup copy while it is still cached.
    CleanupCase busyStaged = busy;
    busyStaged.staged = StagedImportPhase::VerifiedBackup;
    busyStaged.stagedKept = true;
    QTest::newRow("the staged copies of a package still cached stay") << busyStaged;
}

void CacheCleanupWorkflowTests::cleanupAndRetry()
{
    QFETCH(CleanupCase, c);
    CacheUpkeepFixture fixture;
    // Records which threads hashed, so the test can check that hashing never ran on the test's
    // thread.
    const auto hasher = std::make_shared<CountingContentHasher>(true);
    fixture.contentHasher = hasher;
    // Package 0's hashing then fails with EIO; the counting hasher is still kept for the thread
    // check at the end.
    if (c.change == u"hashFails")
        fixture.contentHasher = std::make_shared<FailingContentHasher>(
            u"P0.DNG"_s, FileSystemError{u"open"_s, {}, EIO});
    // Package 0 goes under "../out" for the outside case, otherwise under "b". Package 1 names
    // "P0.xmp" when sharing is set. Through short-circuit evaluation, QFile::link runs only when
    // throughLink holds, and package 1 uses "l" only if that link was made.
    QList<LocalLibraryItem> items{
        fixture.addPackage(0, c.first, u"P%1.xmp"_s, c.change == u"outside" ? u"../out"_s : u"b"_s),
        fixture.addPackage(
            1,
            c.sharing.value_or(Status::VerifiedBackup),
            c.sharing ? u"P0.xmp"_s : u"P%1.xmp"_s,
            c.throughLink
                    && QFile::link(fixture.cacheRoot() + u"/b"_s, fixture.cacheRoot() + u"/l"_s)
                ? u"l"_s
                : u"b"_s),
        fixture.addPackage(2, Status::VerifiedBackup)};
    // Captured before the pass because the stored record may lose these URLs.
    const QString raw = *items[0].ingestCacheOriginalURL, sidecar = *items[0].ingestCacheSidecarURL;
    if (c.change == u"edit")
        writeFile(raw, "edited");
    if (c.change == u"deleteRaw")
        QFile::remove(raw);
    // Snapshots are taken after the edit or deletion, so later comparisons expect the edited
    // bytes.
    const QByteArray rawBefore = readFile(raw), sidecarBefore = readFile(sidecar);
    // RemoveItem of P0.DNG fails once with the row's errno; the retry then finds it deletable.
    if (c.undeletable)
        fixture.files->failOperation(FileOperation::RemoveItem, c.undeletable, u"P0.DNG"_s, 1);
    // Keyed by the RAW's full path, so only the move back from its hidden name fails.
    if (c.cutWhileHidden)
        fixture.files->failOperation(FileOperation::MoveItem, c.undeletable, raw, 1);
    const QByteArray savedSidecar = "<x:xmpmeta>saved</x:xmpmeta>";
    // Just before package 0's RAW is removed, a new sidecar is written to a temporary name and
    // renamed over the old one, so the pass faces a sidecar that changed after it was checked.
    if (c.change == u"saveSidecar")
        fixture.files->beforeOperation(
            FileOperation::RemoveItem, u"P0.DNG"_s, [&](const QString &) {
                writeFile(sidecar + u".saving"_s, savedSidecar);
                const QByteArray saving = QFile::encodeName(sidecar + u".saving"_s);
                QVERIFY(std::rename(saving.constData(), QFile::encodeName(sidecar).constData())
                        == 0);
            });
    // One write whose path contains the library folder fails; later writes succeed.
    if (c.libraryWriteFails)
        fixture.files->failOperation(
            FileOperation::Write, c.libraryWriteFails, u"/LocalLibraryCache/"_s, 1);
    // Uses a real SHA-256 hasher so the staged record's hashes can be checked against the bytes
    // written below.
    const StagingArea staging(fixture.filePath(u"StagingArea"_s),
                              fixture.fileManager,
                              std::make_shared<SHA256ContentHasher>());
    // Writes a staged copy of package 0's RAW plus its record in the row's phase, with package 0's
    // hashes. readRecoverableRecords at the end counts whether that record stayed.
    if (c.staged) {
        StagedImportRecord record;
        record.localLibraryItemID = items[0].id;
        record.contentHash = items[0].contentHash;
        record.stagedOriginalRelativePath = u"0E1F2A3B-0000-4000-8000-000000000001/P0.DNG"_s;
        record.sidecarContentHash = items[0].archiveSidecarContentHash;
        record.phase = *c.staged;
        writeFile(staging.stagedOriginalURL(record), rawBefore);
        PELLWICK_VERIFY_SUCCESS(staging.writeRecord(record));
    }
    // Log index taken before the reopen, so the ordering check looks only at operations from the
    // reload onward.
    const qsizetype reopenedAt = fixture.files->log().size();
    if (c.reopened)
        fixture.library = LocalLibraryCache(fixture.libraryRoot(), fixture.files);
    const auto model = fixture.make();
    // In the undeletable move case the move is pended only after the first pass, so it ends the
    // retry instead of blocking the pass.
    if (c.change == u"move" && !c.undeletable)
        fixture.pendMove(*model);
    const QString drive = fixture.cacheRoot() + u".drive"_s;
    // The folder is first found through holdIngestCacheFolder, then renamed aside and replaced by
    // an empty folder at the same path.
    if (c.change == u"away") {
        QFuture found = model->ingestCacheWorkflows().holdIngestCacheFolder();
        QVERIFY(found.result().value());
        QVERIFY(QDir().rename(fixture.cacheRoot(), drive) && QDir().mkdir(fixture.cacheRoot()));
    }
    // The cache's device is lost on the first attributes query of P0.DNG, after the pass has
    // already found the cache.
    if (c.change == u"pulledOut")
        fixture.files->beforeOperation(
            FileOperation::AttributesOfItem, u"P0.DNG"_s, [&](const QString &) {
                fixture.files->loseDevice(fixture.cacheRoot(), EIO, false);
            });
    // Reset so only disk work done on the test's thread during the pass and retry is counted.
    fixture.mainThreadDiskWork = 0;

    Result<IngestCacheWorkflows::ArchivedCacheCleanup> cleanup = fixture.cleanup(*model);
    // Puts the real folder back so the file checks below see the cache.
    if (c.change == u"away")
        QVERIFY(QDir().rmdir(fixture.cacheRoot()) && QDir().rename(drive, fixture.cacheRoot()));
    if (c.libraryWriteFails) {
        QVERIFY(!cleanup);
        cleanup = fixture.cleanup(*model); // the next pass finishes the work
    }
    // This case ends here, since its pass returns an error and has no result to check.
    if (c.change == u"pulledOut") { // told as the folder that left; every package kept pending
        QVERIFY(!cleanup && cleanup.error().as<IngestCacheError>());
        for (const LocalLibraryItem &item : items) {
            QCOMPARE(fixture.stored(item.id)->importStatus, c.firstAfter);
            QVERIFY(fixture.stored(item.id)->ingestCacheOriginalURL);
        }
        return;
    }

    QVERIFY(cleanup);
    QSet<QUuid> removed;
    for (const int n : c.removed)
        removed.insert(items[n].id);
    QCOMPARE(cleanup->removedItemIDs, removed);
    QCOMPARE(cleanup->pendingCount, c.pending);
    // Hands the pending count back so a retry task is scheduled only when something stayed.
    model->ingestCacheWorkflows().scheduleCacheCleanupRetryIfNeeded(cleanup->pendingCount);
    QCOMPARE(fixture.stored(items[0].id)->importStatus, c.firstAfter);
    QCOMPARE(fixture.stored(items[0].id)->ingestCacheOriginalURL.has_value(), c.firstKept);
    // Packages 1 and 2 keep their RAW exactly when they were not removed.
    for (int n = 1; n < 3; ++n) // a removed package leaves no file
        QCOMPARE(QFile::exists(*items[n].ingestCacheOriginalURL), !removed.contains(items[n].id));
    // The shared sidecar must survive while package 1, which names it, is still cached.
    const bool sidecarNeeded = c.sharing && !removed.contains(items[1].id);
    QCOMPARE(QFile::exists(sidecar), !removed.contains(items[0].id) || sidecarNeeded);
    const bool saved = c.change == u"saveSidecar";
    if (!removed.contains(items[0].id)) {
        // After a sidecar save the RAW has already been deleted, and after a cut deletion its
        // bytes are not compared.
        if (!saved && !c.cutWhileHidden)
            QCOMPARE(readFile(raw), rawBefore);
        QCOMPARE(readFile(sidecar), saved ? savedSidecar : sidecarBefore);
    }
    if (c.reopened) {
        const QStringList log = fixture.files->log().mid(reopenedAt);
        const auto flushed = std::find_if(log.cbegin(), log.cend(), [&](const QString &line) {
            return line.startsWith(u"synchronize"_s) && line.contains(fixture.libraryRoot());
        });
        const auto deleted = std::find_if(log.cbegin(), log.cend(), [&](const QString &line) {
            return line.startsWith(u"removeItem "_s) && line.contains(fixture.cacheRoot());
        });
        // If no synchronize line exists, flushed equals cend and cannot be before a found
        // deletion, so the check fails.
        QVERIFY(deleted != log.cend() && flushed < deleted);
    }
    QCOMPARE(fixture.mainThreadDiskWork.load(), 0);
    QVERIFY(!hasher->callingThreads().contains(std::this_thread::get_id()));
    // One recoverable record remains only when stagedKept; any other staged copy must have been
    // cleared.
    QCOMPARE(staging.readRecoverableRecords().value().records.size(), c.stagedKept ? 1 : 0);

    QCOMPARE(model->ingestCacheWorkflows().cacheCleanupRetryTask().has_value(), c.pending > 0);
    // Pending the move before the timers fire makes the retry end without deleting.
    if (c.change == u"move")
        fixture.pendMove(*model);
    // Fires the retry on the fixture's manual clock instead of waiting in real time; the wait
    // succeeds at once when no retry was scheduled.
    fixture.manualTimers.advance(std::chrono::seconds(30));
    QVERIFY(
        QTest::qWaitFor([&] { return !model->ingestCacheWorkflows().cacheCleanupRetryTask(); }));
    const bool retried = c.undeletable && c.change != u"move";
    // The RAW survives only if package 0 was not removed, not deleted by the retry, and not
    // removed during the sidecar save.
    QCOMPARE(QFile::exists(raw), !removed.contains(items[0].id) && !retried && !saved);
    const QStringList hidden
        = QDir(QFileInfo(raw).path())
              .entryList({u"*.pellwick-removing"_s}, QDir::Files | QDir::Hidden);
    QCOMPARE(hidden, QStringList());
    // After a successful retry the record must equal its original with its starting status and no
    // ingest cache package.
    if (retried) // as a first pass that could delete would have left it
        QCOMPARE(*fixture.stored(items[0].id),
                 items[0].replacingImportStatus(c.first).replacingIngestCachePackage(std::nullopt));
}

QTEST_GUILESS_MAIN(CacheCleanupWorkflowTests)
#include "CacheCleanupWorkflowTests.moc"

// The confirmed import over real HTTP: the production client, importer, Staging Area, store and
// Ingest Cache against the test backend and its object store on loopback.

#include "ConfirmedImportHarness.h"

#include <PellwickApp/Workflows/Import/ImportWorkflows.h>
#include <PellwickApp/Workflows/IngestCache/IngestCacheWorkflows.h>
#include <PellwickApp/Workflows/Restore/RestoreWorkflows.h>

#include <QRegularExpression>
#include <QSignalSpy>

#include <mutex>

using namespace Pellwick;
using namespace Pellwick::Test;
using namespace Qt::StringLiterals;
using Status = LibraryItemImportStatus;
using Fault = TestBackend::Fault;

namespace {

// The 409 body returned once for the first upload creation; its limit of 10 and remaining 0 show
// up in the expected message as "0 B of 10 B".
const QByteArray storageFullBody
    = R"({"error":"storage_full","storage":{"state":"storage_full","used_bytes":10,)"
      R"("limit_bytes":10,"remaining_bytes":0,"message":"Archive storage is full."}})";

// One row of the outcome table, with inputs first and expected outcomes after the marker. The
// defaults are two packages, a limit of 2^40 bytes (1 TiB) and both packages ending
// VerifiedBackup.
struct ImportCase
{
    int packages = 2;
    // Every RemoveItem of P0.DNG fails with EBUSY, with no count limit, so its cleanup stays
    // pending.
    bool undeletableFirst = false;
    // The finalize request of backend item 4 answers needs_attention instead of verifying it.
    bool secondNotVerified = false;
    // Upper bound of the account's storage entitlement; 100 bytes is too little for the
    // reservation.
    qint64 storageLimit = qint64(1) << 40;
    bool storageFullAtUpload = false;
    // The object store resets a PUT after its first 10 bytes.
    bool closedMidUpload = false;
    /// The kept connection closes once an upload request was read, before any reply.
    bool closedAfterUploadRequest = false;
    /// An Add to Ingest Cache is asked for while the import runs (at its first staging), or
    /// while it starts (at its source-media check) with a card holding package 0 again.
    enum class Add {
        None,
        WhileRunning,
        WhileStarting
    } added = Add::None;
    /// A refresh begun before the import (held at its listing) reconciles after package 1's
    /// sidecar was edited while the import holds package 0 at its staging.
    bool sidecarEditedUnderRefresh = false;
    /// The Restore page's library refresh gets the backend's items just before this request of
    /// the import ("METHOD path") and applies them once the import has ended.
    QByteArray listedBefore = {};
    // The German row expects the same message text as the default one.
    bool german = false;
    /// Package 1 holds package 0's RAW original, with a sidecar of its own.
    bool sameRawOtherSidecar = false;
    /// The selection also holds the id of a record that is gone.
    bool goneSelected = false;
    /// Writes in the Staging Area fail with ENOSPC.
    bool stagingAreaFull = false;
    /// A run cut at package 0's upload request left it staged and ready; the same selection is
    /// imported again.
    bool cutRunBefore = false;
    /// After the cut run, the Start Import confirmation, then a recovery (as a refresh starts
    /// one) that finishes package 0 before the run.
    bool recoveredBeforeRun = false;
    /// Refresh Library then succeeds: the import's message goes.
    bool refreshedAfter = false;
    /// The Start Import confirmation counted package 0 alone; the selection then gained package 1
    /// (a selected folder's, added meanwhile).
    bool selectionGrewAfterTheQuestion = false;
    /// The cache's drive is pulled out as the import first opens package 0's RAW original: every
    /// operation there fails with EIO.
    bool pulledOut = false;
    /// The same as the cleanup first removes package 0's RAW original, once both are archived.
    bool pulledOutAtCleanup = false;
    // Outcomes.
    QString message;
    // Expected isImportMessageSuccess.
    bool success = false;
    // Expected reservation releases; 0 when the reservation itself is refused.
    int releases = 1;
    // Expected stored status of each package, in record order.
    QList<Status> statuses = {Status::VerifiedBackup, Status::VerifiedBackup};
    /// Package folders left in the Staging Area.
    int stagedFolders = 0;
    /// Reads of the library's figures after the import.
    int libraryReads = 1;
};

} // namespace

Q_DECLARE_METATYPE(ImportCase)

class ConfirmedImportWorkflowTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:

    // Curl's global setup runs once, before any test creates an HTTP client.
    void initTestCase() { CurlFetch::initializeGlobally(); }

    // QtTest calls this after each row, so the German row's default locale does not leak into
    // later rows.
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    void canStartImport_data();
    void canStartImport();
    void outcome_data();
    void outcome();
    void secondStartDuringSourceMediaCheck();
    void recoveryWaitsForStartingImport();
    void closedWindowLeavesPackageResumable();
};

void ConfirmedImportWorkflowTests::canStartImport_data()
{
    QTest::addColumn<Status>("status");
    QTest::addColumn<bool>("expected");
    QTest::newRow("ready") << Status::LocalCacheReady << true;
    QTest::newRow("cleanup pending with a cached copy") << Status::CleanupPending << false;
}

// Only the status of an in-memory copy changes and the library is not written, so canStartImport
// judges the item passed in.
void ConfirmedImportWorkflowTests::canStartImport()
{
    QFETCH(Status, status);
    QFETCH(bool, expected);
    ConfirmedImportHarness h(1);
    LocalLibraryItem item = h.records[0];
    item.importStatus = status;
    QCOMPARE(h.model->importWorkflows().canStartImport(item), expected);
}

void ConfirmedImportWorkflowTests::outcome_data()
{
    QTest::addColumn<ImportCase>("c");
    // Base row: both packages archived and removed from the cache.
    const ImportCase archived{.message = u"2 files safely archived; cache cleanup complete"_s,
                              .success = true};
    QTest::newRow("two archived") << archived;
    // Streaming a row copies the case, so changing overlapped afterwards leaves the row already
    // added untouched.
    ImportCase overlapped = archived;
    overlapped.added = ImportCase::Add::WhileRunning;
    QTest::newRow("an Add to Ingest Cache during the import is refused") << overlapped;
    overlapped.added = ImportCase::Add::WhileStarting;
    QTest::newRow("an Add re-copying a selected package while the import starts is refused")
        << overlapped;
    ImportCase edited = archived;
    edited.sidecarEditedUnderRefresh = true;
    QTest::newRow("a refresh begun before the import, a planned sidecar edited") << edited;
    ImportCase listedBeforeCreation = archived;
    // The refresh's list is taken just before the import creates its upload items on the backend.
    listedBeforeCreation.listedBefore = "POST /api/library/verified_backup_uploads";
    QTest::newRow("a library refresh listing before the import made its items")
        << listedBeforeCreation;
    ImportCase listedBeforeVerification = archived;
    // The refresh's list is taken just before backend item 3's finalize, after the items exist but
    // before verification.
    listedBeforeVerification.listedBefore = "POST /api/library/verified_backup_uploads/3/finalize";
    QTest::newRow("a library refresh listing before the import verified its items")
        << listedBeforeVerification;
    ImportCase german = archived;
    german.german = true;
    QTest::newRow("two archived, German locale") << german;
    ImportCase goneSelected = archived;
    goneSelected.goneSelected = true;
    QTest::newRow("a selected record gone before the import") << goneSelected;
    // A single package that cannot be deleted is archived but stays CleanupPending, with its
    // staged folder left.
    QTest::newRow("an undeletable package")
        << ImportCase{.packages = 1,
                      .undeletableFirst = true,
                      .message = u"1 files safely archived; 1 cache cleanups will retry"_s,
                      .success = true,
                      .statuses = {Status::CleanupPending},
                      .stagedFolders = 1};
    // The cut run leaves package 0 staged; the rerun archives both, but package 0's cleanup stays
    // pending.
    QTest::newRow("a selected package a cut run left, resumed first, undeletable")
        << ImportCase{.undeletableFirst = true,
                      .cutRunBefore = true,
                      .message = u"2 files safely archived; 1 cache cleanups will retry"_s,
                      .success = true,
                      .statuses = {Status::CleanupPending, Status::VerifiedBackup},
                      .stagedFolders = 1};
    QTest::newRow("a confirmed package a recovery finished before the run")
        << ImportCase{.cutRunBefore = true,
                      .recoveredBeforeRun = true,
                      .message = u"2 files safely archived; cache cleanup complete"_s,
                      .success = true};
    // Only package 0, which the confirmation counted, is imported; package 1 stays
    // LocalCacheReady.
    QTest::newRow("a package selected after the question is not imported")
        << ImportCase{.selectionGrewAfterTheQuestion = true,
                      .message = u"1 files safely archived; cache cleanup complete"_s,
                      .success = true,
                      .statuses = {Status::VerifiedBackup, Status::LocalCacheReady}};
    // Package 1 stays NeedsAttention with one staged folder, and the message is not a success.
    QTest::newRow("one of two returned needing attention") << ImportCase{
        .secondNotVerified = true,
        .message = u"1 files safely archived; cache cleanup complete; 1 files need attention"_s,
        .statuses = {Status::VerifiedBackup, Status::NeedsAttention},
        .stagedFolders = 1};
    // Two packages with the same RAW bytes but different sidecars are archived as two photos.
    QTest::newRow("one RAW from two cards with different sidecars: two photos archived")
        << ImportCase{.sameRawOtherSidecar = true,
                      .message = u"2 files safely archived; cache cleanup complete"_s,
                      .success = true};
    // The 100-byte limit refuses the reservation: nothing is released or staged, and the library
    // is not read.
    QTest::newRow("storage full at the reservation") << ImportCase{
        .storageLimit = 100,
        .message = u"Archive storage is full. 100 B of 100 B archive capacity "
                   u"remains. Select fewer photos, or choose a plan with more room."_s,
        .releases = 0,
        .statuses = {Status::LocalCacheReady, Status::LocalCacheReady},
        .libraryReads = 0};
    // The first upload creation gets the 409 body: package 0 needs attention, package 1 is never
    // reached.
    QTest::newRow("storage full at the import") << ImportCase{
        .storageFullAtUpload = true,
        .message = u"Archive storage is full. 0 B of 10 B archive capacity "
                   u"remains. Select fewer photos, or choose a plan with more room."_s,
        .statuses = {Status::NeedsAttention, Status::LocalCacheReady},
        .stagedFolders = 1,
        .libraryReads = 0};
    // Every Staging Area write fails with ENOSPC; "<staging>" is replaced with the real path
    // before comparing.
    QTest::newRow("Staging Area full")
        << ImportCase{.stagingAreaFull = true,
                      .message = u"Import could not complete: no space left in the Staging Area "
                                 u"(<staging>). Keep source media and retry."_s,
                      .statuses = {Status::LocalCacheReady, Status::LocalCacheReady},
                      .libraryReads = 0};
    // No reply arrives for the first upload creation, so package 0 stays LocalCacheReady with its
    // staged folder kept.
    QTest::newRow("connection closed after an upload request")
        << ImportCase{.closedAfterUploadRequest = true,
                      .message = u"Connection failed. Check connection and retry."_s,
                      .statuses = {Status::LocalCacheReady, Status::LocalCacheReady},
                      .stagedFolders = 1,
                      .libraryReads = 0};
    // The same cut, followed by a successful library refresh that must clear the import's message.
    QTest::newRow("connection closed after an upload request, library refreshed")
        << ImportCase{.closedAfterUploadRequest = true,
                      .refreshedAfter = true,
                      .message = u"Connection failed. Check connection and retry."_s,
                      .statuses = {Status::LocalCacheReady, Status::LocalCacheReady},
                      .stagedFolders = 1,
                      .libraryReads = 0};
    // "<cache>" is replaced with the cache root before comparing.
    const QString pulledOut = u"Ingest Cache folder <cache> is not available: its drive may need "
                              u"connecting. Its photos stay in the library, and nothing is added "
                              u"to it until it is back."_s;
    QTest::newRow("the cache's drive pulled out during the import")
        << ImportCase{.pulledOut = true,
                      .message = pulledOut,
                      .statuses = {Status::LocalCacheReady, Status::LocalCacheReady},
                      .libraryReads = 0};
    // Both packages are archived, but the cleanup loses the drive, so both stay CleanupPending
    // with their staged folders.
    QTest::newRow("the cache's drive pulled out during the cleanup")
        << ImportCase{.pulledOutAtCleanup = true,
                      .message = pulledOut,
                      .statuses = {Status::CleanupPending, Status::CleanupPending},
                      .stagedFolders = 2,
                      .libraryReads = 0};
    // The reset mid-PUT leaves package 0 Uploading and package 1 untouched.
    QTest::newRow("connection closed mid-upload")
        << ImportCase{.closedMidUpload = true,
                      .message = u"Connection failed. Check connection and retry."_s,
                      .statuses = {Status::Uploading, Status::LocalCacheReady},
                      .stagedFolders = 1,
                      .libraryReads = 0};
}

void ConfirmedImportWorkflowTests::outcome()
{
    QFETCH(ImportCase, c);
    if (c.german)
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // A paid plan whose entitlement runs from 0 to the row's limit.
    UserLibrary account;
    account.paidPlan.status = PaidPlanStatus::Paid;
    account.paidPlan.storageEntitlement = {0, c.storageLimit};
    ConfirmedImportHarness h(c.packages, account);
    if (c.undeletableFirst)
        h.files->failOperation(FileOperation::RemoveItem, EBUSY, u"P0.DNG"_s);
    if (c.secondNotVerified) {
        h.backend.injectFault(
            "POST",
            "/api/library/verified_backup_uploads/4/finalize",
            Fault::reply(200, R"({"library_item":{"id":4,"import_status":"needs_attention"}})"));
    }
    if (c.storageFullAtUpload)
        h.backend.injectFault(
            "POST", "/api/library/verified_backup_uploads", Fault::reply(409, storageFullBody), 1);
    if (c.stagingAreaFull)
        h.files->failOperation(FileOperation::Write, ENOSPC, u"StagingArea"_s);
    if (c.closedMidUpload)
        h.backend.objectStore().setPutBehaviour({.resetAfterBytes = 10});
    // The same single unanswered upload creation provides the cut run for cutRunBefore.
    if (c.closedAfterUploadRequest || c.cutRunBefore)
        h.backend.injectFault(
            "POST", "/api/library/verified_backup_uploads", Fault::closeBeforeReply(), 1);
    // Package 1 gets package 0's RAW bytes and hash, and the library is rewritten. The counter is
    // reset so this setup write is not counted against the import.
    if (c.sameRawOtherSidecar) {
        writeFile(*h.records[1].ingestCacheOriginalURL, h.rawBytes[0]);
        h.rawBytes[1] = h.rawBytes[0];
        h.records[1].contentHash = h.records[0].contentHash;
        QVERIFY(h.library.writeItems(h.records));
        h.mainThreadDiskWork = 0;
    }
    QSet<QUuid> selected;
    for (const LocalLibraryItem &record : std::as_const(h.records))
        selected.insert(record.id);
    // Adds an id with no record; by the end the selection must be back to the real ids alone.
    if (c.goneSelected)
        h.model->libraryState().setSelectedLibraryItemIDs(selected + QSet{QUuid::createUuid()});
    // The cut run, and failed runs that leave the last package ready, log a critical message that
    // would otherwise fail the test.
    if (c.cutRunBefore || (!c.success && c.statuses.last() == Status::LocalCacheReady))
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(u"^Confirmed Import failed: "_s));
    // Request history is cleared after the cut run, so later request counts cover only the real
    // run.
    if (c.cutRunBefore) {
        h.startImport();
        h.backend.clearRequests();
    }
    // The confirmation counts both packages; the recovery then finishes package 0 before the run
    // starts.
    if (c.recoveredBeforeRun) {
        QCoro::waitFor(h.model->importWorkflows().requestSelectedImportConfirmation());
        QCOMPARE(h.imports().importSelectionConfirmation()->packageCount, 2);
        h.recover();
        QCOMPARE(h.statuses(), (QList<Status>{Status::VerifiedBackup, Status::LocalCacheReady}));
    }

    // Baseline for counting the library reads made by this run.
    const qsizetype readsBefore = h.backend.requestCount("GET", "/api/library");

    // Outlive the import: the file manager and the volume listing keep calling them.
    Gate staging;
    Gate request;  // an import's request, until a library refresh's list is made
    Gate listHeld; // that list, until the import has ended
    // Runs on every exit, including a failed check's early return, dropping the hook and opening
    // both gates so no backend thread stays blocked.
    const auto unhook = qScopeGuard([&] {
        h.backend.setRequestHook({});
        request.release();
        listHeld.release();
    });
    Gate listing;
    // Set by the first /IngestCache listing, so only the refresh's listing waits and later
    // listings pass.
    std::atomic<bool> listed = false;
    if (c.added != ImportCase::Add::None) {
        // A new card is written, and the import is held at its first import-state replace while
        // the Add is requested.
        if (c.added == ImportCase::Add::WhileRunning) {
            writeCard(h.card(0), 1);
            h.files->beforeOperation(FileOperation::ReplaceItem,
                                     u"import-state"_s,
                                     [&](const QString &) { staging.wait(); });
        } else {
            // Package 0's RAW and sidecar are copied onto a card. The model is rebuilt with gated
            // volumes so the import's source-media check stops at the listing.
            QVERIFY(QDir().mkpath(h.card(0) + u"/DCIM"_s));
            for (const std::optional<QString> &file :
                 {h.records[0].ingestCacheOriginalURL, h.records[0].ingestCacheSidecarURL})
                QVERIFY(QFile::copy(*file, h.card(0) + u"/DCIM/"_s + lastPathComponent(*file)));
            h.volumeProvider = std::make_shared<GatedVolumes>(listing);
            h.model = h.make();
            h.model->sessionState().setSession(AuthenticatedLibrarySession{h.token, {}, {}});
            h.selectAll();
            h.mainThreadDiskWork = 0;
        }
        QVERIFY(scan(*h.model, {folderSource(h.card(0))}));
        QCoro::Task<> importing = h.model->importWorkflows().startSelectedImports();
        // Waits until the import is held at either gate before asking for the Add.
        QVERIFY(QTest::qWaitFor([&] { return staging.arrived() + listing.arrived() > 0; }));
        QCoro::waitFor(h.model->importWorkflows().addReviewToIngestCache());
        // Read before the gates open, while the import is still running.
        const std::optional<QString> added = h.imports().importErrorMessage();
        staging.release();
        listing.release();
        QCoro::waitFor(std::move(importing));
        // The Add must not set an import error message.
        QCOMPARE(added, std::nullopt);
    } else if (c.sidecarEditedUnderRefresh) {
        // Only the refresh's listing waits; the import's own reconciliation lists after it.
        h.files->beforeOperation(FileOperation::EntriesOfDirectory, u"/IngestCache"_s, [&](auto) {
            if (!listed.exchange(true))
                listing.wait();
        });
        h.files->beforeOperation(FileOperation::ReplaceItem,
                                 u"import-state"_s,
                                 [&](const QString &) { staging.wait(); });
        // The refresh starts first and is held at its listing before the import runs.
        h.model->ingestCacheWorkflows().scheduleUserManagedIngestCacheRefresh();
        QVERIFY(QTest::qWaitFor([&] { return listing.arrived() > 0; }));
        QCoro::Task<> importing = h.model->importWorkflows().startSelectedImports();
        const bool held = QTest::qWaitFor([&] { return staging.arrived() > 0; });
        // Package 1's sidecar is edited while the import holds package 0, and the expected hash
        // follows the edit.
        writeFile(*h.records[1].ingestCacheSidecarURL, "<x:xmpmeta>edited</x:xmpmeta>");
        // The edit is what the archive must hold, and what must not stay behind in the cache.
        h.records[1].ingestCacheSidecarContentHash
            = referenceSha256("<x:xmpmeta>edited</x:xmpmeta>");
        listing.release();
        const bool reconciled = QTest::qWaitFor(
            [&] { return !h.model->ingestCacheWorkflows().isIngestCacheRefreshRunning(); });
        staging.release();
        QCoro::waitFor(std::move(importing));
        // Checked only after both gates are opened, so a failed wait cannot leave a thread
        // blocked.
        QVERIFY(held && reconciled);
    } else if (!c.listedBefore.isEmpty()) {
        // Before the listed request is applied, the first such request waits on request. Once
        // applied, the first "/library/items" request waits on listHeld. Every request is allowed
        // through.
        h.backend.setRequestHook(
            [&](const QByteArray &method, const QByteArray &path, bool applied) {
                if (!applied && method + ' ' + path == c.listedBefore && request.arrived() == 0)
                    request.wait();
                if (applied && path.endsWith("/library/items") && listHeld.arrived() == 0)
                    listHeld.wait();
                return true;
            });
        QCoro::Task<> importing = h.model->importWorkflows().startSelectedImports();
        QVERIFY(QTest::qWaitFor([&] { return request.arrived() > 0; }));
        QCoro::Task<> refreshing = h.model->restoreWorkflows().refreshLocalLibraryCacheForRestore();
        QVERIFY(QTest::qWaitFor([&] { return listHeld.arrived() > 0; }));
        // The import proceeds only after the refresh's list was made, and that list is applied
        // after the import ends.
        request.release();
        QCoro::waitFor(std::move(importing));
        listHeld.release();
        QCoro::waitFor(std::move(refreshing));
        // Applying the stale list must neither drop nor add records.
        QCOMPARE(storedRecords(h.library).size(), h.records.size());
    } else if (c.selectionGrewAfterTheQuestion) {
        // The confirmation is asked with package 0 alone; the selection then grows before the
        // start.
        h.model->libraryState().setSelectedLibraryItemIDs({h.records[0].id});
        QCoro::waitFor(h.model->importWorkflows().requestSelectedImportConfirmation());
        h.model->libraryState().setSelectedLibraryItemIDs(selected);
        h.startImport();
    } else {
        // The shared once_flag makes only the first matching operation lose the device, even
        // though the hook runs for every such operation.
        if (c.pulledOut || c.pulledOutAtCleanup)
            h.files->beforeOperation(
                c.pulledOut ? FileOperation::OpenForReading : FileOperation::RemoveItem,
                u"P0.DNG"_s,
                [&, once = std::make_shared<std::once_flag>()](const QString &) {
                    std::call_once(*once, [&] { h.files->loseDevice(h.cacheRoot(), EIO, false); });
                });
        h.startImport();
    }

    QCOMPARE(h.imports().importErrorMessage(),
             QString(c.message)
                 .replace(u"<staging>"_s, h.filePath(u"StagingArea"_s))
                 .replace(u"<cache>"_s, h.cacheRoot()));
    QCOMPARE(h.stagedFolders().size(), c.stagedFolders);
    // Library reads made by this run alone.
    QCOMPARE(h.backend.requestCount("GET", "/api/library") - readsBefore, c.libraryReads);
    QCOMPARE(h.imports().isImportMessageSuccess(), c.success);
    QCOMPARE(h.statuses(), c.statuses);
    // Exactly one reservation per run, and none left open on the backend.
    QCOMPARE(h.reservations(), 1);
    QCOMPARE(h.releases(), c.releases);
    QVERIFY(h.backend.reservationIDs(h.email).isEmpty());
    QVERIFY(!h.imports().isImporting());
    QVERIFY(h.model->shellState().transferProgresses().isEmpty());
    const QString problem = h.problemWithArchive();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(h.mainThreadWork(), 0);
    // The records stay, archived or not: only the id of a record that is gone leaves.
    QCOMPARE(h.model->libraryState().selectedLibraryItemIDs(), selected);
    // Only a package archived as it is cached leaves the cache; the others stay named.
    for (qsizetype n = 0; n < c.statuses.size(); ++n) {
        // A package that is not VerifiedBackup must still have its sidecar on disk and named in
        // its record.
        const bool kept = c.statuses[n] != Status::VerifiedBackup;
        QCOMPARE(QFile::exists(*h.records[n].ingestCacheSidecarURL), kept);
        QCOMPARE(h.stored(h.records[n].id)->ingestCacheSidecarURL.has_value(), kept);
    }
    if (c.refreshedAfter) {
        QCoro::waitFor(h.model->sessionWorkflows().refreshLibrary());
        QTRY_VERIFY(!h.imports().importErrorMessage());
    }
    if (!c.success || c.selectionGrewAfterTheQuestion)
        return;
    // Refreshes find every package in its record: nothing comes back to be imported again.
    const qsizetype recordCount = storedRecords(h.library).size();
    const qsizetype requestCount = h.backend.requests().size();
    for (int refresh = 0; refresh < 2; ++refresh) {
        h.model->ingestCacheWorkflows().scheduleUserManagedIngestCacheRefresh();
        QVERIFY(QTest::qWaitFor(
            [&] { return !h.model->ingestCacheWorkflows().isIngestCacheRefreshRunning(); }));
    }
    QSet<QUuid> ready;
    for (const LocalLibraryItem &record : storedRecords(h.library)) {
        if (record.importStatus == Status::LocalCacheReady)
            ready.insert(record.id);
    }
    h.model->libraryState().setSelectedLibraryItemIDs(ready);
    h.startImport();
    QCOMPARE(storedRecords(h.library).size(), recordCount);
    QCOMPARE(h.backend.requests().size(), requestCount);
}

// A second start while the first is held at its source-media listing must not make a second
// reservation.
void ConfirmedImportWorkflowTests::secondStartDuringSourceMediaCheck()
{
    ConfirmedImportHarness h(1);
    Gate listing;
    h.volumeProvider = std::make_shared<GatedVolumes>(listing);
    h.model = h.make();
    h.model->sessionState().setSession(AuthenticatedLibrarySession{h.token, {}, {}});
    h.selectAll();
    QCoro::Task<> first = h.model->importWorkflows().startSelectedImports();
    QVERIFY(QTest::qWaitFor([&] { return listing.arrived() > 0; }));
    h.startImport();
    listing.release();
    QCoro::waitFor(std::move(first));
    QCOMPARE(h.reservations(), 1);
    QCOMPARE(h.statuses(), QList<Status>{Status::VerifiedBackup});
}

void ConfirmedImportWorkflowTests::recoveryWaitsForStartingImport()
{
    ConfirmedImportHarness h(1);
    Gate listing;
    h.volumeProvider = std::make_shared<GatedVolumes>(listing);
    h.model = h.make();
    h.model->sessionState().setSession(AuthenticatedLibrarySession{h.token, {}, {}});
    h.selectAll();
    QSignalSpy recovering(&h.imports(), &ImportState::isRecoveringInterruptedImportsChanged);
    QCoro::Task<> first = h.model->importWorkflows().startSelectedImports();
    QVERIFY(QTest::qWaitFor([&] { return listing.arrived() > 0; }));
    // Recovery and the confirmation request are asked while the start is held; neither shows a
    // confirmation, and no recovery signal fires.
    h.recover();
    QCOMPARE(h.imports().importSelectionConfirmation(), std::nullopt);
    QCoro::waitFor(h.model->importWorkflows().requestSelectedImportConfirmation());
    QCOMPARE(h.imports().importSelectionConfirmation(), std::nullopt);
    listing.release();
    QCoro::waitFor(std::move(first));
    QCOMPARE(recovering.count(), 0);
    QCOMPARE(h.statuses(), QList<Status>{Status::VerifiedBackup});
}

void ConfirmedImportWorkflowTests::closedWindowLeavesPackageResumable()
{
    ConfirmedImportHarness h(1);
    std::atomic<bool> closed = false;
    // On the first import-state replace, the worker blocks until the main thread has destroyed the
    // model, which stands in for closing the window mid-import.
    h.files->beforeOperation(FileOperation::ReplaceItem, u"import-state"_s, [&](const QString &) {
        if (!closed.exchange(true))
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [&] { h.model.reset(); },
                Qt::BlockingQueuedConnection);
    });
    QCoro::Task<> run = h.model->importWorkflows().startSelectedImports();
    QVERIFY(QTest::qWaitFor([&] { return !h.model; }));
    // Waits up to 60 000 ms (60 s) for the abandoned import's work to finish before checking what
    // it left.
    QVERIFY(WorkflowPools::userInitiated().waitForDone(60'000));
    QCOMPARE(h.releases(), 1);
    // The package must not have become VerifiedBackup, and its cached RAW stays so it can be
    // resumed.
    QVERIFY(h.statuses() != QList<Status>{Status::VerifiedBackup});
    QVERIFY(QFile::exists(*h.records[0].ingestCacheOriginalURL));
}

QTEST_GUILESS_MAIN(ConfirmedImportWorkflowTests)
#include "ConfirmedImportWorkflowTests.moc"

/*
 * Checks the two steps before a Confirmed Import of selected library items: the confirmation
 * counting packages, bytes and remaining storage, and the plan that rechecks the selected files in
 * the Ingest Cache. Each plan row sets up three items on a paid plan with 10000 bytes of storage.
 * It then changes one thing: an edited RAW, an unknown id, a cache move, no session, a record
 * outside the cache, a cut run, or the cache's folder going away. Hooks on the fault-injecting
 * file manager act as the plan's check tests whether the second package's files exist. The row
 * then compares the confirmation, plan, error text, selection and statuses.
 */
#include "ConfirmedImportHarness.h"

#include <PellwickApp/Workflows/Import/ImportWorkflows.h>

#include <QRegularExpression>

using namespace Pellwick;
using namespace Pellwick::Test;
using namespace Qt::StringLiterals;
using Status = LibraryItemImportStatus;

namespace {

// Expected when a selected item's files differ from its record, or when an id names no record.
const QString changedText
    = u"Selected cache files changed or are missing; Import needs attention"_s;

// One plan row: set-up switches, then outcomes; a nullopt outcome means no message or no
// confirmation is expected.
struct PlanCase
{
    bool editSecondRaw = false;
    bool selectUnknownID = false;
    bool movePending = false;
    bool moveRunning = false;
    bool signedOut = false;
    bool secondOutsideCache = false; ///< its package lies in a folder that is no longer the cache
    /// While the plan's check looks for the second package, its record is re-pointed to a copy
    /// in another folder and the files it named are deleted, as an Add of its card again does.
    bool secondRepointedDuringCheck = false;
    /// A run was cut in the first package's upload; the other two are selected.
    bool cutRunBefore = false;
    /// The cache's folder is away: an empty folder at its path, as an unmounted drive leaves.
    bool cacheAway = false;
    /// So it becomes while the plan's check looks for the second package.
    bool cacheAwayDuringCheck = false;
    /// So it is from the check's look for the second RAW original to the one for its sidecar.
    bool cacheAwayAndBackDuringCheck = false;
    // Bytes used of the account's 10000; the default leaves 10000 − 1000 = 9000 remaining.
    qint64 usedBytes = 1000;
    // Outcomes.
    bool plan = false;
    std::optional<QString> message = std::nullopt;
    qsizetype selectedAfter = 3;
    QList<Status> statuses
        = {Status::LocalCacheReady, Status::LocalCacheReady, Status::LocalCacheReady};
    // Remaining bytes the confirmation should show; nullopt means no confirmation at all.
    std::optional<qint64> confirmedRemaining = std::nullopt;
    /// Packages the run carries on besides the selection.
    int resumed = 0;
};

} // namespace

Q_DECLARE_METATYPE(PlanCase)

class ImportSelectionPlanTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:

    void initTestCase() { CurlFetch::initializeGlobally(); }

    void plan_data();
    void plan();
};

void ImportSelectionPlanTests::plan_data()
{
    QTest::addColumn<PlanCase>("c");
    QTest::newRow("unchanged") << PlanCase{.plan = true, .confirmedRemaining = 9000};
    // 20000 used of 10000 would give −10000; the confirmation shows 0 instead.
    QTest::newRow("remaining never below 0")
        << PlanCase{.usedBytes = 20000, .plan = true, .confirmedRemaining = 0};
    // The confirmation is still made, counting the RAW at its edited size; the plan then refuses,
    // drops that item from the selection and marks it NeedsAttention.
    QTest::newRow("one of three RAWs edited") << PlanCase{
        .editSecondRaw = true,
        .message = changedText,
        .selectedAfter = 2,
        .statuses = {Status::LocalCacheReady, Status::NeedsAttention, Status::LocalCacheReady},
        .confirmedRemaining = 9000};
    // A preset confirmation is cleared and the whole selection is emptied.
    QTest::newRow("an id naming no record")
        << PlanCase{.selectUnknownID = true, .message = changedText, .selectedAfter = 0};
    // A running or pending move, or no session, gives no confirmation, plan or message, and leaves
    // the selection as it was.
    QTest::newRow("move running") << PlanCase{.moveRunning = true};
    QTest::newRow("move pending") << PlanCase{.movePending = true};
    QTest::newRow("signed out") << PlanCase{.signedOut = true};
    // The package outside the cache is left out of the plan; the other two go ahead.
    QTest::newRow("one package outside the active cache")
        << PlanCase{.secondOutsideCache = true, .plan = true, .confirmedRemaining = 9000};
    // The plan carries the record as the library holds it after the re-pointing.
    QTest::newRow("a record re-pointed while it is checked")
        << PlanCase{.secondRepointedDuringCheck = true, .plan = true, .confirmedRemaining = 9000};
    QTest::newRow("the cache's drive away")
        << PlanCase{.cacheAway = true,
                    .message = u"Ingest Cache folder <cache> is not available: its drive may need "
                               u"connecting. Its photos stay in the library, and nothing is "
                               u"added to it until it is back."_s};
    // The confirmation is made before the drive leaves, so it stays; the plan is refused with the
    // unavailable-folder text.
    QTest::newRow("the cache's drive taken away while the files are checked")
        << PlanCase{.cacheAwayDuringCheck = true,
                    .message = u"Ingest Cache folder <cache> is not available: its drive may need "
                               u"connecting. Its photos stay in the library, and nothing is "
                               u"added to it until it is back."_s,
                    .confirmedRemaining = 9000};
    // When the cache is away only between the DNG's check and the sidecar's, the plan is still
    // made, with no message.
    QTest::newRow("the cache's drive away and back while the files are checked")
        << PlanCase{.cacheAwayAndBackDuringCheck = true, .plan = true, .confirmedRemaining = 9000};
    // The first package, left Uploading by the cut run, counts in the confirmation as resumed but
    // not in the plan's items; the run's error text remains.
    QTest::newRow("a package a cut run left, not selected") << PlanCase{
        .cutRunBefore = true,
        .plan = true,
        .message = u"Connection failed. Check connection and retry."_s,
        .selectedAfter = 2,
        .statuses = {Status::Uploading, Status::LocalCacheReady, Status::LocalCacheReady},
        .confirmedRemaining = 9000,
        .resumed = 1};
}

void ImportSelectionPlanTests::plan()
{
    QFETCH(PlanCase, c);
    UserLibrary account;
    account.paidPlan.status = PaidPlanStatus::Paid;
    account.paidPlan.storageEntitlement = {c.usedBytes, 10000};
    // Three items, all LocalCacheReady and all selected; records[1] has its files under b/.
    ConfirmedImportHarness h(3, account);
    ImportState &imports = h.imports();
    if (c.editSecondRaw)
        writeFile(*h.records[1].ingestCacheOriginalURL, "edited");
    if (c.selectUnknownID) {
        QSet<QUuid> selection = h.model->libraryState().selectedLibraryItemIDs();
        selection.insert(QUuid::createUuid());
        h.model->libraryState().setSelectedLibraryItemIDs(selection);
        imports.setImportSelectionConfirmation(ImportSelectionConfirmation{1, 1, 1});
    }
    if (c.movePending)
        h.pendMove(*h.model);
    h.model->ingestCacheState().setIsMigratingIngestCache(c.moveRunning);
    if (c.signedOut)
        h.model->sessionState().setSession(std::nullopt);
    // Items the plan should hold, trimmed below where a row leaves one out.
    QList<LocalLibraryItem> planned = h.records;
    if (c.secondOutsideCache) {
        LocalLibraryItem &moved = h.records[1];
        // Copies both files into Old/, outside the cache, then points the record at the copies and
        // saves it.
        for (std::optional<QString> *url :
             {&moved.ingestCacheOriginalURL, &moved.ingestCacheSidecarURL}) {
            const QString old = h.dir.filePath(u"Old/"_s + QFileInfo(**url).fileName());
            writeFile(old, readFile(**url));
            *url = old;
        }
        QVERIFY(h.library.writeItems(h.records));
        planned.removeAt(1);
        // Keeps the setup's library write out of the final main-thread check.
        h.mainThreadDiskWork = 0;
    }

    if (c.cutRunBefore) {
        h.backend.objectStore().setPutBehaviour({.resetAfterBytes = 10});
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(u"^Confirmed Import failed: "_s));
        // A reset after 10 bytes cuts this run during the first package's upload; the selection
        // then moves to the other two.
        h.model->libraryState().setSelectedLibraryItemIDs({h.records[0].id, h.records[1].id});
        h.startImport();
        h.model->libraryState().setSelectedLibraryItemIDs({h.records[1].id, h.records[2].id});
        planned.removeFirst();
    }

    if (c.cacheAway) {
        // Moves the cache aside and leaves an empty folder at its path, as an unmounted drive
        // does.
        QVERIFY(QDir().rename(h.cacheRoot(), h.dir.filePath(u"Unmounted"_s)));
        QVERIFY(QDir().mkpath(h.cacheRoot()));
        c.message->replace(u"<cache>"_s, h.cacheRoot());
    }
    // The confirmation is requested before any hook below is set, so those hooks affect only the
    // plan.
    QCoro::waitFor(h.model->importWorkflows().requestSelectedImportConfirmation());
    const std::optional<ImportSelectionConfirmation> confirmation
        = imports.importSelectionConfirmation();
    QCOMPARE(confirmation.has_value(), c.confirmedRemaining.has_value());
    if (confirmation) {
        // The button counts what the dialog counts.
        QCOMPARE(confirmation->packageCount,
                 h.model->importWorkflows().selectedImportItems().size() + c.resumed);
        QCOMPARE(confirmation->packageCount, planned.size() + c.resumed);
        // Each package is taken as 4096 + 24 = 4120 bytes; three give 12360, and with the edited
        // RAW, 12360 + 6 − 4096 = 8270.
        QCOMPARE(confirmation->byteCount,
                 (planned.size() + c.resumed) * (4096 + 24) + (c.editSecondRaw ? 6 - 4096 : 0));
        QCOMPARE(confirmation->remainingByteCount, *c.confirmedRemaining);
    }

    // Set by the first call of whichever hook a row installs, so each hook acts only once even if
    // the check tests the file again.
    std::atomic<bool> repointed = false;
    const LocalLibraryItem before = h.records[1];
    if (c.secondRepointedDuringCheck) {
        LocalLibraryItem &moved = h.records[1];
        for (std::optional<QString> *url :
             {&moved.ingestCacheOriginalURL, &moved.ingestCacheSidecarURL})
            **url = h.cacheRoot() + u"/c/"_s + QFileInfo(**url).fileName();
        // The expected plan holds the record at its new path under c/.
        planned[1] = moved;
        // Before the check first tests the second RAW, this copies its files to c/, saves the
        // re-pointed record and deletes the old files.
        h.files->beforeOperation(FileOperation::FileExists, u"b/P1.DNG"_s, [&](const QString &) {
            if (repointed.exchange(true))
                return;
            writeFile(*moved.ingestCacheOriginalURL, readFile(*before.ingestCacheOriginalURL));
            writeFile(*moved.ingestCacheSidecarURL, readFile(*before.ingestCacheSidecarURL));
            if (!h.library.writeItems(h.records))
                qFatal("the library refused the re-pointed record");
            QFile::remove(*before.ingestCacheOriginalURL);
            QFile::remove(*before.ingestCacheSidecarURL);
        });
    }
    if (c.cacheAwayDuringCheck) {
        c.message->replace(u"<cache>"_s, h.cacheRoot());
        // At the check's first test of the second RAW, moves the cache aside, leaving an empty
        // folder at its path.
        h.files->beforeOperation(FileOperation::FileExists, u"b/P1.DNG"_s, [&](const QString &) {
            if (repointed.exchange(true))
                return;
            if (!QDir().rename(h.cacheRoot(), h.dir.filePath(u"Unmounted"_s))
                || !QDir().mkpath(h.cacheRoot()))
                qFatal("the cache's folder could not be taken away");
        });
    }
    // True while the cache is aside, so the sidecar's hook restores it only then.
    std::atomic<bool> away = false;
    if (c.cacheAwayAndBackDuringCheck) {
        const QString aside = h.dir.filePath(u"Unmounted"_s);
        h.files->beforeOperation(
            FileOperation::FileExists, u"b/P1.DNG"_s, [&, aside](const QString &) {
                if (!repointed.exchange(true))
                    away = QDir().rename(h.cacheRoot(), aside) && QDir().mkpath(h.cacheRoot());
            });
        h.files->beforeOperation(
            FileOperation::FileExists, u"b/P1.xmp"_s, [&, aside](const QString &) {
                // Before the sidecar is tested, removes the empty folder and renames the cache
                // back.
                if (away.exchange(false)
                    && !(QDir().rmdir(h.cacheRoot()) && QDir().rename(aside, h.cacheRoot())))
                    qFatal("the cache's folder could not be put back");
            });
    }
    const std::optional<ImportWorkflows::SelectedImportPlan> plan
        = QCoro::waitFor(h.model->importWorkflows().selectedImportPlan());
    // A hook fired exactly when one was installed, showing that the check did test b/P1.DNG.
    QCOMPARE(repointed.load(),
             c.secondRepointedDuringCheck || c.cacheAwayDuringCheck
                 || c.cacheAwayAndBackDuringCheck);
    QCOMPARE(plan.has_value(), c.plan);
    if (plan) {
        QCOMPARE(plan->token, h.token);
        // The plan's items and review follow the selection only; a resumed package is not among
        // them.
        QCOMPARE(plan->items, planned);
        QCOMPARE(plan->review.items.size(), planned.size());
    }
    QCOMPARE(imports.importErrorMessage(), c.message);
    // Only the changed-file and unknown-id rows narrow the selection.
    QCOMPARE(h.model->libraryState().selectedLibraryItemIDs().size(), c.selectedAfter);
    QCOMPARE(h.statuses(), c.statuses);
    QCOMPARE(h.mainThreadWork(), 0);
}

QTEST_GUILESS_MAIN(ImportSelectionPlanTests)
#include "ImportSelectionPlanTests.moc"

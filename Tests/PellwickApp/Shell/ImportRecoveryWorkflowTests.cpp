/*
 * Drives the recovery of Confirmed Imports left unfinished and checks each recovery text it
 * publishes, in order. Each texts row first builds a state: a package already archived whose cache
 * copy can't be removed, an upload cut by a reset connection, or a full library disk. It then
 * recovers in one of three ways: a direct recover, restoring a remembered session, or the next
 * Start Import. Afterwards it checks the first item's status, that the recovering flag rose and
 * fell only when an upload was cut, one reservation and one release, and no main-thread work. A
 * second test shows that a Start made while recovery runs returns at once.
 */
#include "ConfirmedImportHarness.h"

#include <PellwickApp/Workflows/Import/ImportWorkflows.h>
#include <PellwickApp/Workflows/Session/SessionWorkflows.h>

#include <QRegularExpression>
#include <QSignalSpy>

#include <mutex>

using namespace Pellwick;
using namespace Pellwick::Test;
using namespace Qt::StringLiterals;
using Status = LibraryItemImportStatus;
using PutBehaviour = TestObjectStore::PutBehaviour;

namespace {

// The first text published whenever a cut upload is recovered; rows expect it before either the
// clear ("") or a restored earlier text.
const QString recovering = u"Recovering interrupted Import"_s;

// One row of texts: set-up switches first, then the outcomes compared; each switch's default
// leaves its part of the set-up out.
struct RecoveryCase
{
    // A full import runs first, so the package is already archived when recovery starts.
    bool archived = false;
    // Removing P0.DNG from the cache fails with EBUSY, so the archived package stays
    // CleanupPending.
    bool undeletable = false;
    // Later writes under /LocalLibraryCache/ fail with EIO, so the recovery cannot record its
    // cleanup.
    bool libraryWriteFails = false;
    // The put behaviour for the import's uploads; a reset after 10 bytes cuts the upload and
    // leaves the item Uploading.
    std::optional<PutBehaviour> interruptedBy = std::nullopt;
    /// The import's library write so numbered (from 1) finds the disk full.
    int importWriteFailing = 0;
    /// Recovered by the next Start Import, with no new sign-in or launch.
    bool byNextStartImport = false;
    // The harness gets a second item, which is marked NeedsAttention before recovery.
    bool otherNeedsAttention = false;
    /// Shown before the recovery, for another cause.
    QString earlierMessage = {};
    bool german = false;
    /// Relaunched: the session is restored from the stored token, with no sign-in.
    bool restoredSession = false;
    /// The cache's drive is pulled out as the recovery first reads the cache's id.
    bool pulledOut = false;
    // Outcomes: every text published, none as "".
    QStringList messages = {};
    Status status = Status::VerifiedBackup;
};

} // namespace

Q_DECLARE_METATYPE(RecoveryCase)

class ImportRecoveryWorkflowTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:

    void initTestCase() { CurlFetch::initializeGlobally(); }

    // Restores the C locale a german row sets, so later rows compare texts in C.
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    void texts_data();
    void texts();
    void startDuringRecoveryReturnsAtOnce();
};

void ImportRecoveryWorkflowTests::texts_data()
{
    QTest::addColumn<RecoveryCase>("c");
    QTest::newRow("all Verified Backups") << RecoveryCase{.archived = true};
    QTest::newRow("undeletable archived package")
        << RecoveryCase{.archived = true,
                        .undeletable = true,
                        .messages = {u"Archive verified; cache cleanup will retry"_s},
                        .status = Status::CleanupPending};
    // With removal and library writes both failing, the reconciliation text comes first, then the
    // cleanup text.
    QTest::newRow("cleanup fails")
        << RecoveryCase{.archived = true,
                        .undeletable = true,
                        .libraryWriteFails = true,
                        .messages = {u"Ingest Cache reconciliation needs attention"_s,
                                     u"Archive verified; cache cleanup needs attention"_s},
                        .status = Status::CleanupPending};
    // The drive is lost once, at the first open of the identity file; <cache> is replaced by the
    // cache root when compared.
    QTest::newRow("cleanup pending, the cache's drive pulled out")
        << RecoveryCase{.archived = true,
                        .undeletable = true,
                        .pulledOut = true,
                        .messages = {u"Ingest Cache folder <cache> is not available: its drive "
                                     u"may need connecting. Its photos stay in the library, and "
                                     u"nothing is added to it until it is back."_s},
                        .status = Status::CleanupPending};
    // QString() stands for the message being cleared (nullopt) once recovery is done.
    QTest::newRow("left uploading by a closed connection") << RecoveryCase{
        .interruptedBy = PutBehaviour{.resetAfterBytes = 10}, .messages = {recovering, QString()}};
    QTest::newRow("left uploading, then a relaunch with the remembered session")
        << RecoveryCase{.interruptedBy = PutBehaviour{.resetAfterBytes = 10},
                        .restoredSession = true,
                        .messages = {recovering, QString()}};
    QTest::newRow("left uploading, another item needing attention")
        << RecoveryCase{.interruptedBy = PutBehaviour{.resetAfterBytes = 10},
                        .otherNeedsAttention = true,
                        .messages = {recovering, QString()}};
    // The earlier text is published again once recovery ends, in place of the clear.
    QTest::newRow("left uploading, changed cache files told before")
        << RecoveryCase{.interruptedBy = PutBehaviour{.resetAfterBytes = 10},
                        .otherNeedsAttention = true,
                        .earlierMessage = u"Changed Ingest Cache files need attention"_s,
                        .messages = {recovering, u"Changed Ingest Cache files need attention"_s}};
    // The import's fourth library write fails with ENOSPC, cutting it mid-upload; the next Start
    // Import then does the recovery.
    QTest::newRow("left uploading by a full library disk, then Start Import") << RecoveryCase{
        .importWriteFailing = 4, .byNextStartImport = true, .messages = {recovering, QString()}};
}

void ImportRecoveryWorkflowTests::texts()
{
    QFETCH(RecoveryCase, c);
    if (c.german)
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // records[1] is the item marked NeedsAttention below.
    ConfirmedImportHarness h(c.otherNeedsAttention ? 2 : 1);
    if (c.undeletable)
        h.files->failOperation(
            FileOperation::RemoveItem, EBUSY, u"P0.DNG"_s, c.libraryWriteFails ? 1 : 0);
    if (c.archived)
        h.startImport();
    // Only these cases leave an item Uploading, so only they make the recovering flag change.
    const bool interrupted = c.interruptedBy || c.importWriteFailing > 0;
    if (interrupted) {
        h.backend.objectStore().setPutBehaviour(c.interruptedBy.value_or(PutBehaviour{}));
        if (c.importWriteFailing > 0)
            h.files->failOperation(
                FileOperation::Write, ENOSPC, u"/LocalLibraryCache/"_s, c.importWriteFailing);
        // The cut run logs a critical message; ignoring it keeps QTest from failing the row.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(u"^Confirmed Import failed: "_s));
        h.startImport();
        // Clearing the put behaviour and releasing stalls lets the recovery's upload go through in
        // full.
        h.backend.objectStore().setPutBehaviour({});
        h.backend.objectStore().releaseStalls();
        if (c.interruptedBy)
            QCOMPARE(h.imports().importErrorMessage(),
                     u"Connection failed. Check connection and retry."_s);
        // The cut run must leave the first item Uploading, or there would be nothing to recover.
        QCOMPARE(h.statuses().first(), Status::Uploading);
    }
    if (c.otherNeedsAttention) {
        QVERIFY(h.library.updateImportStatus(h.records[1].id, Status::NeedsAttention));
        // Zeroes the count so the final main-thread check leaves out the setup's own status write.
        h.mainThreadDiskWork = 0;
    }
    if (c.libraryWriteFails)
        h.files->failOperation(FileOperation::Write, EIO, u"/LocalLibraryCache/"_s);
    if (c.restoredSession) {
        // A new model stands for a relaunch; the saved token lets restoreRememberedSession sign in
        // with no sign-in step.
        h.model = h.make();
        h.tokenStore->save(h.token);
    }
    if (!c.earlierMessage.isEmpty())
        h.imports().setImportRecoveryMessage(c.earlierMessage);
    // The once_flag is held in a shared_ptr, so every copy of the callback shares it and the drive
    // is lost only on the first read.
    if (c.pulledOut)
        h.files->beforeOperation(
            FileOperation::OpenForReading,
            IdentifiedFolder::identityFileName,
            [&, once = std::make_shared<std::once_flag>()](const QString &) {
                std::call_once(*once, [&] { h.files->loseDevice(h.cacheRoot(), EIO, false); });
            });
    QStringList messages = {};
    // Records each published text, a cleared one as "", so the list keeps both order and clears.
    QObject::connect(&h.imports(), &ImportState::importRecoveryMessageChanged, [&] {
        messages.append(h.imports().importRecoveryMessage().value_or(QString()));
    });
    QSignalSpy recoveringFlag(&h.imports(), &ImportState::isRecoveringInterruptedImportsChanged);

    if (c.restoredSession) {
        QCoro::waitFor(h.model->sessionWorkflows().restoreRememberedSession());
        // Restoring can return before recovery ends; the flag's second change (on, then off) marks
        // its end.
        QVERIFY(QTest::qWaitFor([&] { return recoveringFlag.count() == 2; }));
    } else if (c.byNextStartImport) {
        h.startImport();
    } else {
        h.recover();
    }

    QCOMPARE(messages, c.messages.replaceInStrings(u"<cache>"_s, h.cacheRoot()));
    // Two changes, on then off, when an upload was cut; none when there was nothing to recover.
    QCOMPARE(recoveringFlag.count(), interrupted ? 2 : 0);
    QVERIFY(!h.imports().isRecoveringInterruptedImports());
    QCOMPARE(h.statuses().first(), c.status);
    // Across the whole row, the cut run and the recovery included, there is one reservation and
    // one release.
    QCOMPARE(h.reservations(), 1);
    QCOMPARE(h.releases(), 1);
    const QString problem = h.problemWithArchive();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY(h.model->shellState().transferProgresses().isEmpty());
    QCOMPARE(h.mainThreadWork(), 0);
}

void ImportRecoveryWorkflowTests::startDuringRecoveryReturnsAtOnce()
{
    ConfirmedImportHarness h(1);
    h.backend.objectStore().setPutBehaviour({.resetAfterBytes = 10});
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(u"^Confirmed Import failed: "_s));
    h.startImport();
    // A stall after 10 bytes keeps the recovery running, so the Start arrives while it is still
    // going.
    h.backend.objectStore().setPutBehaviour({.stallAfterBytes = 10});
    QCoro::Task<> recovery = h.model->importWorkflows().recoverInterruptedImports();
    QVERIFY(QTest::qWaitFor([&] { return h.imports().isRecoveringInterruptedImports(); }));
    QCoro::Task<> start = h.model->importWorkflows().startSelectedImports();
    // The Start's task is already done, so it neither waits for nor joins the running recovery.
    QVERIFY(start.isReady());
    h.backend.objectStore().setPutBehaviour({});
    h.backend.objectStore().releaseStalls();
    QCoro::waitFor(std::move(recovery));
    // The Start made no reservation of its own.
    QCOMPARE(h.reservations(), 1);
}

QTEST_GUILESS_MAIN(ImportRecoveryWorkflowTests)
#include "ImportRecoveryWorkflowTests.moc"

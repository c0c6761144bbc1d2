/*
 * Drives ImportReviewPanelView through page fixtures that hold import, ingest-cache and shell
 * state, a scripted folder chooser and a record of operation calls. Table-driven rows set those
 * states and check the confirm button, footer texts, status items and alerts. They also check that
 * the inspector and the status strip hold equal presentations. Other tests cover the width at
 * which the inspector replaces the status strip, header buttons that start scans only while the
 * page exists, the Ingest Cache creation prompt, and one end-to-end import through real view-model
 * objects.
 */
#include "../Shell/ImportRoadFixture.h"
#include "ImportReviewPageFixture.h"
#include "KeyboardNavigation.h"
#include "PageInspection.h"

#include <PellwickApp/Views/ImportReview/ImportReviewFooter.h>
#include <PellwickApp/Views/ImportReview/ImportReviewInspector.h>
#include <PellwickApp/Views/ImportReview/ImportReviewTable.h>
#include <PellwickApp/Views/ImportReview/ImportReviewTableModel.h>
#include <PellwickApp/Views/Kit/FoldingBox.h>
#include <PellwickApp/Views/Kit/PellwickControlStyles.h>
#include <PellwickApp/Workflows/Import/ImportWorkflows.h>

#include <QListView>
#include <QMessageBox>
#include <QSignalSpy>

#include <Support/ImportReviewSamples.h>

using namespace Pellwick;
using namespace Pellwick::Test;
using namespace Qt::StringLiterals;

namespace {

// Footer help expected while no review is loaded, and again after a finished import clears the
// review.
const QString noReviewHelp
    = u"Choose a folder or insert removable media to copy files into Ingest Cache."_s;
const QString reviewHelp = u"Add to Ingest Cache copies every supported RAW Original and paired "
                           u"Sidecar. It does not use Archive Storage."_s;

// A review with one supported RAW file, which is enough to enable confirming.
ImportReview supported()
{
    return sampleReview({sampleItem(SampleKind::Supported, u"IMG_0001.CR3"_s)});
}

/// Evidence of a file copied from the card `uuid` mounted at `root`.
SourceMediaEvidence cardEvidence(const QString &root, const QString &uuid)
{
    SourceMediaEvidence evidence;
    evidence.sourceRootURL = root;
    evidence.sourceIdentity = ImportSourceIdentity::volume(uuid);
    return evidence;
}

using Page = ImportReviewPageFixture;

// One state row: the fields up to changedMedia set the page's states, and the rest are
// expectations. The defaults describe an idle page with a supported review that can be confirmed.
struct StateCase
{
    std::optional<ImportReview> review = supported();
    bool isImporting = false;
    bool isStartingImport = false;
    bool hasProgress = false;
    bool isMigrating = false;
    std::optional<QString> migrationMessage{};
    bool isRecovering = false;
    bool isScanning = false;
    std::optional<QString> importMessage{};
    bool isSuccess = false;
    /// A source-media check found this source changed.
    std::optional<SourceMediaEvidence> changedMedia{};
    // Expected:
    bool canConfirm = true;
    // Expected footer texts joined with "|": the help or status line, then the button title.
    QString footer = reviewHelp + u"|Add to Ingest Cache"_s;
    // Expected value of the second status item.
    QString importValue = u"Idle"_s;
    bool migrationAlert = false;
    // System image of the last alert, or empty when no alert is expected.
    QString lastAlertSymbol{};
};

// One creation-prompt row: the button or gesture used, the folder the chooser answers with (if
// any), and the operation calls expected.
struct PromptCase
{
    QString pressed;
    std::optional<QString> chosen{};
    QStringList calls{};
};

} // namespace

class ImportReviewPanelViewTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:

    void initTestCase() { PellwickControlStyles::install(); }

    void stateIsShown_data()
    {
        QTest::addColumn<StateCase>("row");
        QTest::newRow("no review") << StateCase{.review = std::nullopt,
                                                .canConfirm = false,
                                                .footer = noReviewHelp + u"|Add to Ingest Cache"_s};
        QTest::newRow("supported review") << StateCase{};
        // Nothing in this review can be imported, so confirming is off and the unpaired sidecar
        // raises an attention alert.
        QTest::newRow("only excluded or unpaired") << StateCase{
            .review = sampleReview({sampleItem(SampleKind::Excluded, u"A.JPG"_s),
                                    sampleItem(SampleKind::UnpairedSidecar, u"B.xmp"_s)}),
            .canConfirm = false,
            .lastAlertSymbol = u"exclamationmark.triangle"_s};
        // While transfer progress rows exist, the import item stays "Idle"; only without rows does
        // it read "Importing".
        QTest::newRow("importing with rows")
            << StateCase{.isImporting = true, .hasProgress = true, .canConfirm = false};
        QTest::newRow("importing without rows")
            << StateCase{.isImporting = true, .canConfirm = false, .importValue = u"Importing"_s};
        QTest::newRow("import starting") << StateCase{
            .isStartingImport = true, .canConfirm = false, .importValue = u"Importing"_s};
        QTest::newRow("migration with message")
            << StateCase{.isMigrating = true,
                         .migrationMessage = u"Moving Ingest Cache"_s,
                         .canConfirm = false,
                         .migrationAlert = true};
        // Migration blocks confirming even without a message, but the migration alert appears only
        // with one.
        QTest::newRow("migration without message")
            << StateCase{.isMigrating = true, .canConfirm = false};
        // Scanning alone leaves confirming enabled.
        QTest::newRow("scanning") << StateCase{.isScanning = true};
        // Recovery replaces the footer help with its status line but leaves confirming enabled.
        QTest::newRow("recovering") << StateCase{
            .isRecovering = true, .footer = u"Recovering interrupted Import|Add to Ingest Cache"_s};
        QTest::newRow("success text is no error")
            << StateCase{.importMessage = u"Added 3 files to Ingest Cache"_s,
                         .isSuccess = true,
                         .lastAlertSymbol = u"checkmark.circle"_s};
        // Evidence for a different card leaves the page as in the default row: no alert and
        // confirming enabled.
        QTest::newRow("another card's source-media change")
            << StateCase{.changedMedia = cardEvidence(u"/media/OTHER"_s, u"OTHER-UUID"_s)};
    }

    void stateIsShown()
    {
        QFETCH(StateCase, row);
        Page page;
        // At 1000 pixels wide the inspector is the visible status view.
        page.view->resize(1000, 700);
        page.setReview(row.review);
        page.importState.setIsImporting(row.isImporting);
        page.importState.setIsStartingImport(row.isStartingImport);
        page.importState.setIsScanningImportSources(row.isScanning);
        page.importState.setIsRecoveringInterruptedImports(row.isRecovering);
        // The success path dereferences importMessage, so success rows must set it. Otherwise the
        // optional is passed as it stands, and rows without one expect no alert.
        if (row.isSuccess)
            page.importState.setImportSuccessMessage(*row.importMessage);
        else
            page.importState.setImportErrorMessage(row.importMessage);
        if (row.hasProgress)
            page.shellState.setTransferProgresses({TransferProgress{}});
        page.cacheState.setIsMigratingIngestCache(row.isMigrating);
        page.cacheState.setIngestCacheMigrationMessage(row.migrationMessage);
        if (row.changedMedia)
            page.importState.setSourceMediaChangedMessage(u"Source media changed"_s,
                                                          {*row.changedMedia});

        QCOMPARE(shownControl(*page.view, u"importReview.confirm"_s)->isEnabled(), row.canConfirm);
        QCOMPARE(shownTexts(*page.view->footer()).join(u'|'), row.footer);
        // items[0] is expected to read "Idle" in every row.
        const ImportReviewStatusPresentation &shown = page.view->inspector()->presentation();
        QCOMPARE(shown.items[0].value, u"Idle"_s);
        QCOMPARE(shown.items[1].value, row.importValue);
        // The status strip must hold exactly the inspector's presentation, even while it is
        // hidden.
        QCOMPARE(page.view->statusStrip()->presentation(), shown);
        // isVisibleTo judges visibility relative to the view, so this check works without showing
        // the page.
        QCOMPARE(page.view->findChild<QWidget *>(u"importReview.migrationAlert"_s)
                     ->isVisibleTo(page.view.get()),
                 row.migrationAlert);
        QCOMPARE(page.view->inspector()->shownAlerts().size(), shown.alerts.size());
        QCOMPARE(shown.alerts.isEmpty() ? QString() : shown.alerts.last().systemImage,
                 row.lastAlertSymbol);
        if (row.isSuccess)
            QCOMPARE(shown.alerts.last().tone, LibraryPresentationTone::Positive);
    }

    void layoutFollowsTheWidthAndKeepsTheRows()
    {
        Page page;
        page.setReview(supported());
        // A model reset would mean a relayout rebuilt the rows; the count must stay at zero.
        QSignalSpy resets(page.view->table()->model(), &QAbstractItemModel::modelReset);
        page.view->show();
        QVERIFY(QTest::qWaitForWindowActive(page.view.get()));
        page.view->table()->list()->setFocus();
        // Crosses the 1000-pixel threshold both ways: at 1000 or more the inspector shows and the
        // status strip hides, and below it the reverse.
        for (const int width : {999, 1000, 999}) {
            page.view->resize(width, 700);
            QTRY_COMPARE(page.view->inspector()->isVisible(), width >= 1000);
            QCOMPARE(page.view->statusStrip()->isVisible(), width < 1000);
            if (width >= 1000) {
                // 280 for the inspector plus at least 720 for the table fill the 1000-pixel width.
                QCOMPARE(page.view->inspector()->width(), 280);
                QVERIFY(page.view->table()->width() >= 720);
            }
            // Swapping the side view must not move focus off the list.
            QCOMPARE(QApplication::focusWidget(), page.view->table()->list());
            // Each header and footer control must be reachable by keyboard focus, and walking the
            // chain must leave focus on the list.
            const QList<QWidget *> reached = focusChain(*page.view);
            for (const QString &id : {u"importReview.rescan"_s,
                                      u"importReview.chooseFolder"_s,
                                      u"importReview.confirm"_s})
                QVERIFY(reached.contains(shownControl(*page.view, id)));
            QCOMPARE(QApplication::focusWidget(), page.view->table()->list());
        }
        QCOMPARE(resets.size(), 0);
        page.view->footer()->resize(300, 120); // the button moves under the message
        // The fold is polled with a timeout rather than checked at once after the resize.
        QTRY_VERIFY(page.view->footer()->bar()->isFolded());
    }

    void headerButtonsStartTheirScans()
    {
        Page page;
        page.view->resize(1100, 700);
        page.view->show();
        // Rescan starts a scan at once, while choose folder only asks the chooser.
        click(*page.view, u"importReview.rescan"_s);
        click(*page.view, u"importReview.chooseFolder"_s);
        // A cancelled folder choice starts no scan.
        page.chooser.cancel();
        click(*page.view, u"importReview.chooseFolder"_s);
        page.view.reset(); // answered after the page is gone
        page.chooser.answer(u"/media/LATE"_s);
        // Neither the cancelled choice nor the answer arriving after the view is destroyed starts
        // a scan, so only the rescan is recorded.
        QCOMPARE(page.operations.calls, QStringList{u"scanAllRemovableVolumes"_s});
    }

    void creationPrompt_data()
    {
        QTest::addColumn<PromptCase>("row");
        // The prompt is updated to /home/b while open, so Create Here must use the newest
        // location.
        QTest::newRow("create here at the newest location") << PromptCase{
            .pressed = u"createHere"_s, .calls = {u"createInitialIngestCache:/home/b/Ingest"_s}};
        QTest::newRow("existing folder chosen")
            << PromptCase{.pressed = u"chooseExistingFolder"_s,
                          .chosen = u"/data/cache"_s,
                          .calls = {u"chooseInitialIngestCache:/data/cache"_s}};
        // With no chosen folder the chooser is cancelled and no call is made.
        QTest::newRow("existing folder cancelled")
            << PromptCase{.pressed = u"chooseExistingFolder"_s};
        QTest::newRow("cancel") << PromptCase{.pressed = u"cancel"_s};
        QTest::newRow("escape") << PromptCase{.pressed = u"escape"_s};
        QTest::newRow("closed") << PromptCase{.pressed = u"close"_s};
    }

    void creationPrompt()
    {
        QFETCH(PromptCase, row);
        Page page;
        page.view->show();
        // Two creation requests arrive while the page is shown. The second must update the one
        // open box rather than open another.
        page.importState.setInitialIngestCacheCreation(
            InitialIngestCacheCreation{u"/home/a/Ingest"_s});
        QMessageBox *box = page.view->creationPrompt();
        QTRY_VERIFY(box->isVisible());
        page.importState.setInitialIngestCacheCreation(
            InitialIngestCacheCreation{u"/home/b/Ingest"_s});
        QCOMPARE(page.view->findChildren<QMessageBox *>().size(), 1);
        // The box text names the second location, which shows it was updated in place.
        QCOMPARE(shownTexts(*box).join(u'|'),
                 u"Create Ingest Cache?|Create Here|Choose Existing Folder|Cancel|Ingest Cache "
                 u"has not been created. Choose where to keep local copies before importing.\n\n"
                 u"Create Here keeps them in /home/b/Ingest."_s);
        // Returns a prompt button's x position, used to check the buttons' left-to-right order.
        const auto left = [box](const QString &button) {
            return shownControl(*box, u"importReview.createIngestCache."_s + button)->x();
        };
        QVERIFY(left(u"createHere"_s) < left(u"chooseExistingFolder"_s));
        QVERIFY(left(u"chooseExistingFolder"_s) < left(u"cancel"_s));
        if (row.pressed == u"escape")
            QTest::keyClick(box, Qt::Key_Escape);
        else if (row.pressed == u"close")
            box->close();
        else
            click(*box, u"importReview.createIngestCache."_s + row.pressed);
        QVERIFY(!box->isVisible());
        // Each way of leaving the box clears the pending creation request, before any chooser
        // answer.
        QVERIFY(!page.importState.initialIngestCacheCreation());
        // Only "Choose Existing Folder" asks the chooser, whose prompt must read "Use Folder". Its
        // answer or cancellation then decides the call.
        if (!page.chooser.asked.isEmpty()) {
            QCOMPARE(page.chooser.asked.first().prompt, u"Use Folder"_s);
            row.chosen ? page.chooser.answer(*row.chosen) : page.chooser.cancel();
        }
        QCOMPARE(page.operations.calls, row.calls);
        // The request stays cleared after the chooser has been answered.
        QVERIFY(!page.importState.initialIngestCacheCreation());
    }

    // End to end: a card written by writeCard with a count of 2, matching the two files the
    // success message reports, is chosen, scanned and confirmed through the real view model.
    void scansAFolderAndAddsItThroughTheViewModel()
    {
        ImportRoadFixture fixture;
        writeCard(fixture.card(1), 2);
        const auto model = fixture.make();
        ScriptedFolderChooser chooser;
        ImportReviewPanelView view(model->importState(),
                                   model->ingestCacheState(),
                                   model->shellState(),
                                   model->importWorkflows(),
                                   chooser);
        view.resize(1100, 700);
        view.show();
        click(view, u"importReview.chooseFolder"_s);
        chooser.answer(fixture.card(1));
        // Confirming is polled until the scanned review enables it.
        QTRY_VERIFY(shownControl(view, u"importReview.confirm"_s)->isEnabled());
        click(view, u"importReview.confirm"_s);
        // The import counts as finished once a positive alert is the last alert.
        QTRY_VERIFY(!view.inspector()->presentation().alerts.isEmpty()
                    && view.inspector()->presentation().alerts.last().tone
                           == LibraryPresentationTone::Positive);
        QCOMPARE(view.inspector()->presentation().alerts.last().text,
                 u"Added 2 files to Ingest Cache"_s);
        // After the import the footer returns to the no-review help, showing that the review was
        // cleared.
        QCOMPARE(shownTexts(*view.footer()).first(), noReviewHelp);
    }
};

QTEST_MAIN(ImportReviewPanelViewTests)
#include "ImportReviewPanelViewTests.moc"

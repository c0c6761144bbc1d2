/*
 * Tests RestoreView against recording operations and a scripted folder chooser. It covers the
 * enabled buttons and task identifier for each request state, the confirmation dialogs and the
 * calls they lead to, which folder the destination chooser opens in, the filename-conflict prompt,
 * and the refresh timer driven by manual timers. Most tests build a Page, which owns the states
 * the view reads, then change a state and read the view through the PageInspection helpers. The
 * last test runs a whole restore through RestoreHarness instead, so the request, refresh and
 * transfer reach a test backend and files land in a destination folder.
 */
#include "../Shell/RestoreHarness.h"
#include "KeyboardNavigation.h"
#include "PageInspection.h"
#include "ScriptedFolderChooser.h"

#include <PellwickApp/Shell/State/LibraryState.h>
#include <PellwickApp/Shell/State/RestoreState.h>
#include <PellwickApp/Shell/State/SessionState.h>
#include <PellwickApp/Stores/RestoreDestinationStore.h>
#include <PellwickApp/Views/Kit/PellwickControlStyles.h>
#include <PellwickApp/Views/Restore/RestoreDialogs.h>
#include <PellwickApp/Views/Restore/RestoreView.h>

#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include <Support/LibraryFixtures.h>
#include <Support/RecordingOperations.h>
#include <Support/RestoreFixtures.h>

using namespace Pellwick;
using namespace Pellwick::Test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

using Status = RestoreRequestStatus;

namespace {

/// The page over its own states, recorder, chooser and timers.
struct Page
{
    RestoreState restore;
    SessionState session;
    LibraryState library;
    RecordingRestoreOperations operations;
    ScriptedFolderChooser chooser;
    // Nothing fires until advance moves the clock, which refreshFollowsTheRequestWhileShown relies
    // on to trace each tick.
    ManualTimers timers;
    // Declared last because members are built in declaration order and the view is built from
    // every member above it.
    RestoreView view{restore,
                     session,
                     library,
                     operations,
                     chooser,
                     RestoreDestinationStore::nonPersistent(),
                     timers.factory()};

    void setRequest(std::optional<Status> status)
    {
        // An empty status clears the active request; otherwise the restoreRequest fixture with
        // that status becomes active.
        restore.setActiveRestoreRequest(status ? std::optional(restoreRequest(*status))
                                               : std::nullopt);
    }

    /// Selects one item per archive byte count.
    void select(const QList<std::optional<qint64>> &sizes)
    {
        for (const std::optional<qint64> &size : sizes) {
            // IDs count up from one across calls, so select({1, 2}) gives items 1 and 2; an empty
            // size leaves that item's archive byte count unknown.
            operations.selected.append(minimalLibraryItem(int(operations.selected.size()) + 1));
            operations.selected.last().archiveByteCount = size;
        }
        // Called only after operations.selected is filled, so whatever the view reads in reaction
        // already finds the new items.
        library.setSelectedLibraryItemIDs({});
    }
};

// One row of buttonsFollowTheState; the defaults describe a Ready request with no transfer
// running.
struct StateCase
{
    std::optional<Status> status = Status::Ready;
    QList<std::optional<qint64>> sizes = {};
    bool transferActive = false;
    bool paused = false;
    // The expected RestoreView::restoreTaskID of the active request, which is "0-none" when there
    // is no request.
    QString taskID = u"42-ready"_s;
    QString enabled = u"0110"_s; ///< request, refresh, transfer, pause
    QString transferTitle = u"Start Restore Transfer"_s;
    /// The page's size, when it is shown: every action then lies whole in view.
    QSize size = {};
};

// One row of actionsAndDialogs: the button to press, the confirmation it should open, if any, and
// the single operation call it must lead to.
struct DialogCase
{
    QString press;
    std::optional<Status> status = Status::NeedsAttention;
    RestoreSelectionSummary summary = {};
    QString title = {}; ///< none: no dialog
    QString message = {};
    QString button = {};
    // A destructive confirmation is styled as such and puts first focus on Cancel; otherwise first
    // focus is on the confirm button.
    bool destructive = true;
    QString call;
};

} // namespace

// Lets QTest carry these structs in its data columns.
Q_DECLARE_METATYPE(StateCase)
Q_DECLARE_METATYPE(DialogCase)

class RestoreViewTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:

    void initTestCase() { PellwickControlStyles::install(); }

    void buttonsFollowTheState_data()
    {
        QTest::addColumn<StateCase>("c");
        // With neither a request nor a selection, only refresh is enabled.
        const StateCase none{.status = std::nullopt, .taskID = u"0-none"_s, .enabled = u"0100"_s};
        QTest::newRow("nothing") << none;
        const StateCase selection{
            .status = std::nullopt, .sizes = {1, 2}, .taskID = u"0-none"_s, .enabled = u"1100"_s};
        QTest::newRow("selection") << selection;
        // Values are positional, in the order of the struct's fields; one unknown archive size
        // disables the request button even though items are selected.
        QTest::newRow("a size missing") << StateCase{
            selection.status, {1, std::nullopt}, false, false, selection.taskID, none.enabled};
        // Items are selected, but an active request keeps the request button disabled.
        QTest::newRow("preparing") << StateCase{.status = Status::Preparing,
                                                .sizes = {1},
                                                .taskID = u"42-preparing"_s,
                                                .enabled = u"0100"_s};
        QTest::newRow("needs attention") << StateCase{.status = Status::NeedsAttention,
                                                      .taskID = u"42-needs_attention"_s,
                                                      .enabled = u"0100"_s};
        QTest::newRow("ready") << StateCase{};
        // A running transfer disables starting another one and enables pause.
        QTest::newRow("transferring") << StateCase{.transferActive = true, .enabled = u"0101"_s};
        // A paused transfer makes the start button read Continue, with the same buttons enabled as
        // in the Ready row.
        QTest::newRow("paused") << StateCase{.paused = true,
                                             .transferTitle = u"Continue Restore Transfer"_s};
        // What a window of 900 × 560 leaves the page beside the sidebar, under the toolbar and
        // the status region.
        QTest::newRow("ready, in a window of 900 × 560") << StateCase{.size = {679, 448}};
    }

    void buttonsFollowTheState()
    {
        QFETCH(StateCase, c);
        Page page;
        page.select(c.sizes);
        page.setRequest(c.status);
        page.restore.setIsRestoreTransferActive(c.transferActive);
        page.restore.setHasPausedRestoreTransfer(c.paused);
        // The identifier joins the request with its status, as in "42-needs_attention" for that
        // fixture, and is "0-none" without a request.
        QCOMPARE(RestoreView::restoreTaskID(page.restore.activeRestoreRequest()), c.taskID);
        QString enabled;
        // Builds one character per control, in the column order of StateCase::enabled; Pause is
        // found by its button text.
        for (const QString &name : {u"restore.request-selected"_s,
                                    u"restore.refresh-request"_s,
                                    u"restore.start-transfer"_s,
                                    u"Pause Restore Transfer"_s})
            enabled += shownControl(page.view, name)->isEnabled() ? u'1' : u'0';
        QCOMPARE(enabled, c.enabled);
        QCOMPARE(page.view.findChild<QPushButton *>(u"restore.start-transfer"_s)->text(),
                 c.transferTitle);
        // Every push button, enabled or not, must take Tab focus.
        for (QPushButton *button : page.view.findChildren<QPushButton *>())
            QVERIFY(button->focusPolicy() & Qt::TabFocus); // reachable when enabled
        // Only the row with a size is shown on screen; the other rows are checked without showing
        // the view.
        if (c.size.isEmpty())
            return;
        page.view.resize(c.size);
        page.view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page.view));
        // Retried until the layout has placed the buttons after the first show; each must lie
        // uncut inside the 679 × 448 page.
        for (const QString &name : {u"restore.request-selected"_s,
                                    u"restore.refresh-request"_s,
                                    u"restore.start-transfer"_s,
                                    u"Pause Restore Transfer"_s})
            QTRY_VERIFY2(isWhollyShown(*shownControl(page.view, name), page.view),
                         qPrintable(name));
    }

    void actionsAndDialogs_data()
    {
        QTest::addColumn<DialogCase>("c");
        // One item, 2048 bytes and one filename: the title names the count, and the message gives
        // 2048 bytes as 2 KB before the names.
        const DialogCase restore{.press = u"restore.request-selected"_s,
                                 .status = std::nullopt,
                                 .summary = {1, 2048, {u"IMG_1.CR3"_s}, {}},
                                 .title = u"Restore 1 RAW Original?"_s,
                                 .message = u"2 KB. IMG_1.CR3"_s,
                                 .button = u"Start Restore Request"_s,
                                 .destructive = false,
                                 .call = u"requestRestoreForSelection"_s};
        QTest::newRow("restore one") << restore;
        DialogCase two = restore;
        // 1536 bytes reads as 1.5 KB, and two files make the title plural.
        two.summary = {2, 1536, {u"A.CR3"_s, u"B.CR3"_s}, {}};
        two.title = u"Restore 2 RAW Originals?"_s;
        two.message = u"1.5 KB. A.CR3, B.CR3"_s;
        QTest::newRow("restore two, a size missing") << two;
        DialogCase many = restore; // the buttons stay on the screen
        // Ten thousand names in one message must still leave the dialog under 480 pixels high with
        // both buttons inside it; zero bytes reads as 0 B.
        many.summary = {10'000, 0, QStringList(10'000, u"IMG_0001.CR3"_s), {}};
        many.title = u"Restore 10000 RAW Originals?"_s;
        many.message = u"0 B. "_s + many.summary.filenames.join(u", "_s);
        QTest::newRow("restore 10000") << many;
        QTest::newRow("rebuild") << DialogCase{
            .press = u"restore.rebuild-local-library-cache"_s,
            .title = u"Rebuild Local Library Cache?"_s,
            .message = u"This replaces cached records linked to Backend API Library records. "
                       u"Unfinished local Imports stay. Cached Previews may need to regenerate."_s,
            .button = u"Rebuild Cache"_s,
            .call = u"rebuildLocalLibraryCache"_s};
        QTest::newRow("stop, on this computer") << DialogCase{
            .press = u"restore.cancel-request"_s,
            .title = u"Stop Restore in Pellwick?"_s,
            .message
            = u"Pellwick will stop tracking this Restore Request and discard incomplete local "
              u"Restore Transfer artifacts. Managed Archive Storage preparation may continue and "
              u"may still incur provider charges. Files already verified on this computer will "
              u"remain. Restore Allowance is not refunded after Ready."_s,
            .button = u"Stop Restore"_s,
            .call = u"cancelActiveRestoreRequest"_s};
        // No title, so pause acts at once without a confirmation.
        QTest::newRow("pause") << DialogCase{.press = u"Pause Restore Transfer"_s,
                                             .call = u"pauseActiveRestoreTransfer"_s};
    }

    void actionsAndDialogs()
    {
        QFETCH(DialogCase, c);
        Page page;
        page.select({1});
        page.setRequest(c.status);
        page.operations.summary = c.summary;
        // A running transfer and a pending rebuild make the pause and rebuild buttons pressable
        // alongside the selected item.
        page.restore.setIsRestoreTransferActive(true);
        page.restore.setNeedsLocalLibraryCacheRebuild(true);
        click(page.view, c.press);
        RestoreConfirmationDialog *dialog = page.view.confirmation();
        QCOMPARE(dialog != nullptr, !c.title.isEmpty());
        if (dialog) {
            // The title must also be the first text the dialog shows.
            QVERIFY(dialog->windowTitle() == c.title && shownTexts(*dialog).startsWith(c.title));
            QCOMPARE(dialog->message()->toPlainText(), c.message);
            QCOMPARE(dialog->confirmButton()->text(), c.button);
            QCOMPARE(PellwickControlStyles::buttonRole(*dialog->confirmButton())
                         == PellwickButtonRole::Destructive,
                     c.destructive);
            QVERIFY(QTest::qWaitForWindowActive(dialog));
            // The first focus is the default button, never the message.
            QCOMPARE(QApplication::focusWidget(),
                     c.destructive ? dialog->cancelButton() : dialog->confirmButton());
            // Keeps the buttons on screen even in the 10,000-name row.
            QVERIFY(dialog->height() < 480);
            const QList<QWidget *> chain = focusChain(*dialog);
            for (QPushButton *button : {dialog->confirmButton(), dialog->cancelButton()})
                QVERIFY(chain.contains(button) && dialog->rect().contains(button->geometry()));
            // Cancelling must close the dialog without any call; the press is then repeated and
            // confirmed.
            dialog->cancelButton()->click(); // only closes
            QTRY_VERIFY(!page.view.confirmation());
            QCOMPARE(page.operations.calls, QStringList());
            click(page.view, c.press);
            page.view.confirmation()->confirmButton()->click();
        }
        // For the pause row, this call comes straight from the first click.
        QCOMPARE(page.operations.calls, QStringList{c.call});
    }

    void foldersSavedIntoAreRemembered()
    {
        Page page;
        page.setRequest(Status::Ready);
        click(page.view, u"restore.start-transfer"_s);
        // QList::value gives a default question when none was asked, so a missing question fails
        // the comparisons below instead of crashing.
        const FolderQuestion first = page.chooser.asked.value(0);
        QCOMPARE(first.prompt, u"Choose Destination"_s);
        QCOMPARE(first.message, u"Choose where to save the restored RAW Originals."_s);
        // Nothing remembered: the default folder.
        QVERIFY(first.startFolder == u"/restored-by-default"_s && first.allowsNewFolders);
        // Records each change of the remembered destination into the same call list, so its order
        // against restoreReadyItems is checked too.
        QObject::connect(
            page.view.destinationStore(), &RestoreDestinationStore::lastDestinationChanged, [&] {
                page.operations.calls.append(u"record:"_s
                                             + *page.view.destinationStore()->lastDestination());
            });
        // Answering starts the transfer, and the call carries the chosen folder.
        page.chooser.answer(u"/photos/restored"_s);
        // Only a completed destination is remembered; the next answer gets no completion, so the
        // store keeps this one.
        page.restore.setLastCompletedRestoreDestination(u"/photos/restored"_s); // the run saved
        click(page.view, u"restore.start-transfer"_s);
        QCOMPARE(page.chooser.asked.value(1).startFolder, u"/photos/restored"_s);
        page.chooser.answer(u"/photos/refused"_s); // the run saves nothing there
        click(page.view, u"restore.start-transfer"_s);
        QCOMPARE(page.chooser.asked.value(2).startFolder, u"/photos/restored"_s);
        page.chooser.cancel();
        // A transfer an earlier run left unfinished continues where it saves.
        page.restore.setUnfinishedRestoreDestination(u"/photos/unfinished"_s);
        // The unfinished destination takes precedence over the remembered /photos/restored.
        click(page.view, u"restore.start-transfer"_s);
        QCOMPARE(page.chooser.asked.value(3).startFolder, u"/photos/unfinished"_s);
        page.chooser.cancel();
        // The two cancelled questions add nothing, and only the first folder was recorded.
        QCOMPARE(page.operations.calls,
                 QStringList({u"restoreReadyItems:/photos/restored:0"_s,
                              u"record:/photos/restored"_s,
                              u"restoreReadyItems:/photos/refused:0"_s}));
    }

    void filenamePrompt_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("refusal"); ///< empty: handed to the view model
        // How the prompt is closed: by the view model clearing the conflict, by the Cancel button,
        // or by the Escape key.
        QTest::addColumn<QString>("close");
        QTest::addColumn<QString>("existing");
        const QString dots = u"A filename cannot be \".\" or \"..\"."_s;
        const QString shortName = u"IMG_1.CR3"_s;
        // Surrounding spaces stay in what is handed on, as the expected call shows, while " . " is
        // refused like "." because the check looks at the trimmed text.
        QTest::newRow("a name, accepted")
            << u" Chosen.CR3 "_s << QString() << u"accepted"_s << shortName;
        QTest::newRow("a slash, then cancel")
            << u" a/b "_s << u"A filename cannot contain \"/\"."_s << u"Cancel"_s << shortName;
        QTest::newRow("\"..\", then escape") << u".."_s << dots << u"escape"_s << shortName;
        QTest::newRow("\".\", then accepted") << u" . "_s << dots << u"accepted"_s << shortName;
        QTest::newRow("blank") << u"  "_s << u"Enter a filename."_s << u"Cancel"_s << shortName;
        // A long existing name makes the message wrap, so the height check below then covers a
        // label with several lines.
        QTest::newRow("a wrapped message, then a refusal")
            << u"a/b"_s << u"A filename cannot contain \"/\"."_s << u"Cancel"_s
            << u"20250602-100100_pw-1_img_0001_6b2541f99b97.dng"_s;
    }

    void filenamePrompt()
    {
        QFETCH(QString, typed);
        QFETCH(QString, refusal);
        QFETCH(QString, close);
        QFETCH(QString, existing);
        Page page;
        // Setting a conflict makes the view open its prompt; the 7 is passed back in the resolve
        // call.
        page.restore.setRestoreFilenameConflict(RestoreFilenameConflict{7, u"/d"_s, existing});
        RestoreFilenamePrompt &prompt = *page.view.filenamePrompt();
        QVERIFY(QTest::qWaitForWindowActive(&prompt));
        QCOMPARE(shownTexts(prompt).join(u'|'),
                 u"Choose a different filename|"_s + existing
                     + u" already exists at the destination.|Filename|Restore|Cancel"_s);
        QCOMPARE(focusChain(prompt).size(), 3);
        QTest::keyClicks(prompt.field(), typed);
        // Pressing Restore either hands the typed name on or shows the refusal; in neither case
        // does it close the prompt.
        click(prompt, u"Restore"_s);
        // The conflict stays until the view model clears it, and so does the prompt.
        QCOMPARE(page.operations.calls,
                 refusal.isEmpty() ? QStringList{u"resolveRestoreFilenameConflict:7:"_s + typed}
                                   : QStringList());
        QVERIFY(prompt.isVisible() && prompt.field()->text() == typed);
        QCOMPARE(prompt.refusalLabel()->isVisible(), !refusal.isEmpty());
        QCOMPARE(prompt.refusalLabel()->text(), refusal);
        for (const QLabel *label : {prompt.messageLabel(), prompt.refusalLabel()}) {
            // A label shorter than its height for its width would cut off lines of a wrapped
            // message.
            if (label->isVisible()) // never squeezed, inside the dialog
                QTRY_VERIFY(label->height() >= label->heightForWidth(label->width())
                            && prompt.rect().contains(label->geometry()));
        }
        // The accepted case closes the prompt by clearing the conflict, as the view model would;
        // the other cases close from the prompt, which must then clear the conflict itself.
        if (close == u"accepted")
            page.restore.setRestoreFilenameConflict(std::nullopt);
        else if (close == u"escape")
            QTest::keyClick(&prompt, Qt::Key_Escape);
        else
            click(prompt, close);
        QVERIFY(!prompt.isVisible() && !page.restore.restoreFilenameConflict());
        // Closing adds no call: only an accepted name is handed on.
        QCOMPARE(page.operations.calls.size(), refusal.isEmpty() ? 1 : 0);
    }

    void refreshFollowsTheRequestWhileShown()
    {
        Page page;
        page.view.show();
        // The first refresh is due 1000 ms after the view is shown.
        page.timers.advance(999ms);
        QCOMPARE(page.operations.calls, QStringList());
        page.timers.advance(1ms);
        // Without a request, each tick refreshes the cache and looks for an active request.
        QCOMPARE(page.operations.calls,
                 QStringList(
                     {u"refreshLocalLibraryCacheForRestore"_s, u"refreshActiveRestoreRequest"_s}));
        // Changing the request restarts the countdown: Preparing is set at 1000 ms and Ready at
        // 1500 ms, so the next tick comes at 2500 ms. A tick left over from Preparing would have
        // landed at 2000 ms, inside the 999 ms checked next.
        page.setRequest(Status::Preparing);
        page.timers.advance(500ms);
        page.setRequest(Status::Ready); // the preparing key's expiry never fires
        page.timers.advance(999ms);
        QCOMPARE(page.operations.calls.size(), 2);
        page.timers.advance(1ms);
        QCOMPARE(page.operations.calls.value(2), u"refreshLocalLibraryCacheForRestore"_s);
        QCOMPARE(page.operations.calls.size(), 3); // a request is held: no look-up
        page.setRequest(std::nullopt);
        // Once hidden, the view schedules no refresh, so two more seconds add no call.
        page.view.hide();
        page.timers.advance(2s);
        QCOMPARE(page.operations.calls.size(), 3);
    }

    void restoreThroughTheViewModel()
    {
        // A 2000-byte RAW file and its 560-byte sidecar make 2560 bytes, which the confirmation
        // shows as 2.5 KB.
        RestoreHarness h({{{u"IMG_0001.CR3"_s, QByteArray(2000, 'r')},
                           TestBackend::ArchivedFile{u"IMG_0001.xmp"_s, QByteArray(560, 's')}}});
        ScriptedFolderChooser chooser;
        RestoreView view(h.restore(),
                         h.model->sessionState(),
                         h.model->libraryState(),
                         h.model->restoreWorkflows(),
                         chooser,
                         RestoreDestinationStore::nonPersistent(),
                         h.timers.factory());
        h.selectAll();
        click(view, u"restore.request-selected"_s);
        QVERIFY(view.confirmation()->message()->toPlainText().startsWith(u"2.5 KB. "_s));
        view.confirmation()->confirmButton()->click();
        // The request is made asynchronously, hence the retry.
        QTRY_VERIFY(h.restore().activeRestoreRequest());
        // The size the confirmation named, sidecar included.
        QCOMPARE(view.findChild<QLabel *>(u"restore.summary.request-size"_s)->text(), u"2.5 KB"_s);
        // The backend marks the request Ready, but the view only sees it after the refresh.
        h.backend.setRestoreRequestStatus(h.restore().activeRestoreRequest()->id, Status::Ready);
        click(view, u"restore.refresh-request"_s);
        QTRY_VERIFY(view.findChild<QPushButton *>(u"restore.start-transfer"_s)->isEnabled());
        click(view, u"restore.start-transfer"_s);
        // The configured folder, created for the chooser to start in.
        QTRY_COMPARE(chooser.asked.value(0).startFolder, h.destination());
        // The destination must already exist when the chooser is asked.
        QVERIFY(QFileInfo(h.destination()).isDir());
        chooser.answer(h.destination());
        // Every archived file, sidecar included, must land in the destination with matching
        // hashes.
        QTRY_COMPARE(fileManifest(h.destination()), h.archivedHashes());
    }
};

QTEST_MAIN(RestoreViewTests)
#include "RestoreViewTests.moc"

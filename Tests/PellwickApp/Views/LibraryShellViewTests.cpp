/*
 * Drives the main shell window through ShellWindowFixture: sessions, backend status and mount
 * proposals are pushed into the view model's states, and the tests read back which toolbar, page,
 * banner or sheet is shown. Calls the window makes to its backend are checked through
 * fixture.recorded, which logs operation names and supplies the checkout and portal links. A link
 * opener and a folder chooser are swapped in, so no browser or native dialog opens. Several tests
 * save a grab of the window at its minimum size. The last test uses a temporary settings file to
 * show that the folder to scan outlives a window.
 */
#include "ShellWindowFixture.h"

#include <PellwickApp/Shell/State/ImportState.h>
#include <PellwickApp/Stores/ScanFolderStore.h>
#include <PellwickApp/Views/ImportReview/ImportReviewStatusStrip.h>
#include <PellwickApp/Views/ImportReview/ImportReviewTable.h>
#include <PellwickApp/Views/Kit/BackendStatusToolbarItem.h>
#include <PellwickApp/Views/Kit/ToolbarIconButton.h>
#include <PellwickApp/Views/Library/LocalLibraryCacheView.h>
#include <PellwickApp/Views/Shell/MountProposalBanner.h>
#include <PellwickApp/Views/Shell/SharedPageStatusRegion.h>
#include <PellwickApp/Views/Shell/SidebarView.h>

#include <QAccessible>
#include <QDialog>
#include <QListView>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>

#include <Support/ImportReviewSamples.h>

using namespace Pellwick;
using namespace Qt::StringLiterals;
using namespace Pellwick::Test;

using Status = LibraryShellViewModel::Status;

namespace {

/// The titles of the toolbar's items after its spacer: the status text, then the buttons.
QStringList toolbarItems(const QToolBar &toolbar)
{
    QStringList items;
    // Actions are walked in toolbar order, and only the status item and icon buttons add text.
    // Other widgets, and actions without a widget (for which widgetForAction returns null), add
    // nothing.
    for (QAction *action : toolbar.actions()) {
        QWidget *widget = toolbar.widgetForAction(action);
        if (auto *status = qobject_cast<BackendStatusToolbarItem *>(widget))
            items.append(status->text());
        else if (auto *button = qobject_cast<ToolbarIconButton *>(widget))
            items.append(button->title());
    }
    return items;
}

/// Counts the close events its watched object receives.
struct CloseEvents : QObject
{
    int count = 0;

    // Returning false leaves the event to the window, so the filter counts without stopping the
    // close.
    bool eventFilter(QObject * /*watched*/, QEvent *event) override
    {
        count += event->type() == QEvent::Close ? 1 : 0;
        return false;
    }
};

} // namespace

class LibraryShellViewTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void toolbarAndPageBySession_data();
    void toolbarAndPageBySession();
    void statusFollowsTheViewModel_data();
    void statusFollowsTheViewModel();
    void pagesAndRegionBySection_data();
    void pagesAndRegionBySection();
    void libraryPageShowsRestore();
    void changePasswordSheetIsPresentedAndCleared();
    void reviewAcceptsThenSwitches();
    void dismissDeclinesAndStays();
    void onlyWebLinksAreOpened_data();
    void onlyWebLinksAreOpened();
    void windowHasItsTitleAndMinimumSize();
    void quitKeyClosesTheWindow();
    void filterPopoverStaysInsideTheWindow_data();
    void filterPopoverStaysInsideTheWindow();
    void importReviewShowsSixRowsAtTheDefaultSize_data();
    void importReviewShowsSixRowsAtTheDefaultSize();
    void folderToScanIsRememberedAcrossPagesAndStarts_data();
    void folderToScanIsRememberedAcrossPagesAndStarts();
};

void LibraryShellViewTests::toolbarAndPageBySession_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("page");

    // Signed in, the toolbar carries the status text and four buttons; signed out, only the status
    // and Refresh.
    QTest::newRow("signed in") << true
                               << QStringList{u"Checking backend"_s,
                                              u"Refresh Library"_s,
                                              u"Buy Paid Plan"_s,
                                              u"Manage Billing"_s,
                                              u"Change Password"_s}
                               << u"signed-in"_s;
    QTest::newRow("signed out") << false << QStringList{u"Checking backend"_s, u"Refresh"_s}
                                << u"page.signedOut"_s;
}

void LibraryShellViewTests::toolbarAndPageBySession()
{
    QFETCH(bool, signedIn);
    QFETCH(QStringList, items);
    QFETCH(QString, page);

    ShellWindowFixture fixture;
    // In and out again: the shell follows every change.
    fixture.viewModel().sessionState().setSession(signedInSession());
    fixture.viewModel().sessionState().setSession(std::nullopt);
    // Signed-out rows stop on nullopt, while signed-in rows sign in a second time.
    if (signedIn)
        fixture.viewModel().sessionState().setSession(signedInSession());

    // Both toolbars exist at once, and the session decides which one is hidden.
    auto *shown = fixture.find<QToolBar>(signedIn ? QStringLiteral("toolbar.signed-in")
                                                  : QStringLiteral("toolbar.signed-out"));
    auto *hidden = fixture.find<QToolBar>(signedIn ? QStringLiteral("toolbar.signed-out")
                                                   : QStringLiteral("toolbar.signed-in"));
    QVERIFY(!shown->isHidden());
    QVERIFY(hidden->isHidden());
    QCOMPARE(toolbarItems(*shown), items);
    for (ToolbarIconButton *button : shown->findChildren<ToolbarIconButton *>())
        QVERIFY(button->isEnabled());
    if (signedIn)
        QVERIFY(shown->findChild<ToolbarIconButton *>(QStringLiteral("change-password.open")));
    // The shell stack is found through the signed-in shell's parent. Its current widget is either
    // that shell or the signed-out page.
    auto *shells = qobject_cast<QStackedWidget *>(
        fixture.find<QWidget>(QStringLiteral("signed-in"))->parentWidget());
    QCOMPARE(shells->currentWidget()->objectName(), page);
    // The sidebar is there in both shells.
    QVERIFY(!fixture.window->sidebar()->isHidden());
    // Grabs are taken at the window's minimum size.
    fixture.window->resize(1120, 720);
    saveGrab(*fixture.window,
             signedIn ? QStringLiteral("signed-in-overview")
                      : QStringLiteral("signed-out-checking"));
}

void LibraryShellViewTests::statusFollowsTheViewModel_data()
{
    QTest::addColumn<Status>("status");
    QTest::addColumn<QString>("text");

    QTest::newRow("checking") << Status::Checking << u"Checking backend"_s;
    QTest::newRow("reachable") << Status::Reachable << u"Backend reachable"_s;
    QTest::newRow("unreachable") << Status::Unreachable << u"Backend unreachable"_s;
}

void LibraryShellViewTests::statusFollowsTheViewModel()
{
    QFETCH(Status, status);
    QFETCH(QString, text);

    ShellWindowFixture fixture;
    // Reachable is set first, so even the Checking row is a change back rather than the initial
    // text.
    fixture.viewModel().shellState().setStatus(Status::Reachable);
    fixture.viewModel().shellState().setStatus(status);
    // Every status item in the window must agree. For accessibility the name stays fixed while the
    // value carries the status, and with no children the item is read as a single element.
    for (BackendStatusToolbarItem *item :
         fixture.window->findChildren<BackendStatusToolbarItem *>()) {
        QCOMPARE(item->text(), text);
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(item);
        QCOMPARE(accessible->text(QAccessible::Name), u"Backend API"_s);
        QCOMPARE(accessible->text(QAccessible::Value), text);
        QCOMPARE(accessible->childCount(), 0);
    }
    if (status == Status::Unreachable) {
        fixture.window->resize(1120, 720);
        saveGrab(*fixture.window, QStringLiteral("signed-out-unreachable"));
    }
}

void LibraryShellViewTests::pagesAndRegionBySection_data()
{
    QTest::addColumn<ShellSection>("section");
    QTest::addColumn<QString>("page");
    QTest::addColumn<bool>("hasRegion");

    // Import review is the only section without the shared status region.
    QTest::newRow("overview") << ShellSection::Overview << u"page.overview"_s << true;
    QTest::newRow("import review") << ShellSection::ImportReview << u"page.importReview"_s << false;
    QTest::newRow("new import") << ShellSection::NewImport << u"page.newImport"_s << true;
    QTest::newRow("library") << ShellSection::LocalLibraryCache << u"page.localLibraryCache"_s
                             << true;
    QTest::newRow("restore") << ShellSection::Restore << u"page.restore"_s << true;
}

void LibraryShellViewTests::pagesAndRegionBySection()
{
    QFETCH(ShellSection, section);
    QFETCH(QString, page);
    QFETCH(bool, hasRegion);

    ShellWindowFixture fixture;
    fixture.viewModel().sessionState().setSession(signedInSession());
    // Leaving import review first makes every row except import review itself a real switch, so
    // the region's visibility is set by the change.
    fixture.window->setCurrentSection(ShellSection::ImportReview);
    fixture.window->setCurrentSection(section);
    QCOMPARE(fixture.window->currentSection(), section);
    // The page stack is found through the overview page's parent.
    auto *pages = qobject_cast<QStackedWidget *>(
        fixture.find<QWidget>(QStringLiteral("page.overview"))->parentWidget());
    QCOMPARE(pages->currentWidget()->objectName(), page);
    QCOMPARE(!fixture.window->statusRegion()->isHidden(), hasRegion);
    // The sidebar selection follows the section set on the window.
    QCOMPARE(fixture.window->sidebar()->selectedSection(), section);
    fixture.window->resize(1120, 720);
    // The grab is named after the section's raw value.
    saveGrab(*fixture.window, QStringLiteral("signed-in-") + toRaw(section));
}

void LibraryShellViewTests::libraryPageShowsRestore()
{
    ShellWindowFixture fixture;
    fixture.viewModel().sessionState().setSession(signedInSession());
    fixture.window->setCurrentSection(ShellSection::LocalLibraryCache);
    // The library page's showRestore signal alone moves the shell to Restore.
    Q_EMIT fixture.find<LocalLibraryCacheView>(u"page.localLibraryCache"_s)->showRestore();
    QCOMPARE(fixture.window->currentSection(), ShellSection::Restore);
}

void LibraryShellViewTests::changePasswordSheetIsPresentedAndCleared()
{
    ShellWindowFixture fixture;
    fixture.viewModel().sessionState().setSession(signedInSession());
    fixture.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(fixture.window.get()));
    auto *sheet = fixture.find<QDialog>(QStringLiteral("change-password.sheet"));
    QVERIFY(!sheet->isVisible());

    // The flag is set as soon as the button is clicked, but the sheet becomes visible only after
    // events are processed, hence the retry.
    fixture.find<ToolbarIconButton>(QStringLiteral("change-password.open"))->click();
    QVERIFY(fixture.window->isChangingPassword());
    QTRY_VERIFY(sheet->isVisible());
    // Window modality blocks only this window, as a sheet does.
    QCOMPARE(sheet->windowModality(), Qt::WindowModal);
    QVERIFY(sheet->findChild<QWidget *>(QStringLiteral("change-password")));

    // Rejecting also clears the flag on the window.
    sheet->reject(); // closed by the user
    QVERIFY(!fixture.window->isChangingPassword());
    QVERIFY(!sheet->isVisible());

    // The setter drives the sheet both ways: hiding is immediate, while showing needs the event
    // loop.
    fixture.window->setChangingPassword(true);
    QTRY_VERIFY(sheet->isVisible());
    fixture.window->setChangingPassword(false);
    QVERIFY(!sheet->isVisible());
}

void LibraryShellViewTests::reviewAcceptsThenSwitches()
{
    ShellWindowFixture fixture;
    fixture.viewModel().sessionState().setSession(signedInSession());
    // A proposal with one medium labelled CARD, which the banner names.
    fixture.viewModel().shellState().setMountProposal(
        MountProposal{{{QStringLiteral("CARD"), QStringLiteral("/media/card"), std::nullopt}}});
    QVERIFY(!fixture.window->statusRegion()->banner()->isHidden());
    QCOMPARE(fixture.window->statusRegion()->banner()->message(),
             QStringLiteral("New media detected: CARD"));
    fixture.window->resize(1120, 720);
    saveGrab(*fixture.window, QStringLiteral("signed-in-banner"));

    // Review accepts through the backend, then opens import review, which has no status region.
    fixture.find<QPushButton>(QStringLiteral("mount-proposal.review"))->click();
    QCOMPARE(fixture.recorded->calls, QStringList{QStringLiteral("acceptMountProposal")});
    QCOMPARE(fixture.window->currentSection(), ShellSection::ImportReview);
    QVERIFY(fixture.window->statusRegion()->isHidden());
}

void LibraryShellViewTests::dismissDeclinesAndStays()
{
    ShellWindowFixture fixture;
    fixture.viewModel().sessionState().setSession(signedInSession());
    // Even an empty proposal shows the banner with its buttons.
    fixture.viewModel().shellState().setMountProposal(MountProposal{});
    fixture.find<QPushButton>(QStringLiteral("mount-proposal.not-now"))->click();
    // Not now records the dismissal and leaves the section unchanged; the banner hides only once
    // the proposal is cleared from the state.
    QCOMPARE(fixture.recorded->calls, QStringList{QStringLiteral("dismissMountProposal")});
    QCOMPARE(fixture.window->currentSection(), ShellSection::Overview);
    fixture.viewModel().shellState().setMountProposal(std::nullopt);
    QVERIFY(fixture.window->statusRegion()->banner()->isHidden());
}

// A row with an empty opened column expects nothing to be opened. Across the rows, only https with
// a host and no user info is opened. An upper-case scheme is accepted and arrives lower-cased, and
// the encoded query of the first row reaches the opener unchanged.
void LibraryShellViewTests::onlyWebLinksAreOpened_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<std::optional<QString>>("link");
    // opened holds the expected URL in fully encoded form.
    QTest::addColumn<QString>("opened");

    const auto some = [](const QString &text) { return std::optional<QString>(text); };
    QTest::newRow("checkout https")
        << u"toolbar.buy-paid-plan"_s << some(u"https://pay.example.test/c/1?sig=a%2Fb"_s)
        << u"https://pay.example.test/c/1?sig=a%2Fb"_s;
    QTest::newRow("portal http") << u"toolbar.manage-billing"_s
                                 << some(u"http://billing.example.test/p"_s) << u""_s;
    QTest::newRow("user info") << u"toolbar.buy-paid-plan"_s
                               << some(u"https://pay.example.test@evil.example.test/c"_s) << u""_s;
    QTest::newRow("upper-case scheme")
        << u"toolbar.manage-billing"_s << some(u"HTTPS://billing.example.test/p"_s)
        << u"https://billing.example.test/p"_s;
    QTest::newRow("no link") << u"toolbar.buy-paid-plan"_s << std::optional<QString>() << u""_s;
    QTest::newRow("file") << u"toolbar.buy-paid-plan"_s << some(u"file:///etc/passwd"_s) << u""_s;
    QTest::newRow("javascript") << u"toolbar.manage-billing"_s << some(u"javascript:alert(1)"_s)
                                << u""_s;
    QTest::newRow("custom handler")
        << u"toolbar.buy-paid-plan"_s << some(u"ssh://host/x"_s) << u""_s;
    QTest::newRow("relative") << u"toolbar.buy-paid-plan"_s << some(u"/checkout"_s) << u""_s;
    QTest::newRow("no host") << u"toolbar.manage-billing"_s << some(u"https:///path"_s) << u""_s;
    QTest::newRow("empty") << u"toolbar.manage-billing"_s << some(u""_s) << u""_s;
}

void LibraryShellViewTests::onlyWebLinksAreOpened()
{
    QFETCH(QString, button);
    QFETCH(std::optional<QString>, link);
    QFETCH(QString, opened);

    ShellWindowFixture fixture;
    fixture.viewModel().sessionState().setSession(signedInSession());
    // Both links get the row's value, so the row works with either button.
    fixture.recorded->checkoutURL = link;
    fixture.recorded->customerPortalURL = link;
    QStringList openedURLs;
    // The opener records the fully encoded URL instead of launching a browser.
    fixture.window->setURLOpener([&openedURLs](const QUrl &url) {
        openedURLs.append(url.toString(QUrl::FullyEncoded));
        return true;
    });
    fixture.find<ToolbarIconButton>(button)->click();
    // The recorded call shows which link the button asked for.
    const QString operation = button == QLatin1String("toolbar.buy-paid-plan")
                                  ? QStringLiteral("checkoutURL")
                                  : QStringLiteral("customerPortalURL");
    QCOMPARE(fixture.recorded->calls, QStringList{operation});
    if (opened.isEmpty()) {
        // Give the task its turn; nothing may be opened.
        QTest::qWait(20);
        QVERIFY(openedURLs.isEmpty());
    } else {
        // The link is opened after the click returns, so the positive case retries.
        QTRY_COMPARE(openedURLs, QStringList{opened});
    }
}

void LibraryShellViewTests::windowHasItsTitleAndMinimumSize()
{
    ShellWindowFixture fixture;
    QCOMPARE(fixture.window->windowTitle(), QStringLiteral("Pellwick"));
    // Resizing below the minimum is refused. The sidebar keeps between 220 and 300 pixels, even in
    // a window far wider.
    QCOMPARE(fixture.window->minimumSize(), QSize(1120, 720));
    fixture.window->resize(400, 300);
    QVERIFY(fixture.window->width() >= 1120);
    QVERIFY(fixture.window->height() >= 720);
    QVERIFY(fixture.window->sidebar()->minimumWidth() >= 220);
    QVERIFY(fixture.window->sidebar()->maximumWidth() <= 300);
    fixture.window->resize(2400, 1400);
    fixture.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(fixture.window.get()));
    QVERIFY(fixture.window->sidebar()->width() <= 300);
}

void LibraryShellViewTests::quitKeyClosesTheWindow()
{
    ShellWindowFixture fixture;
    fixture.viewModel().sessionState().setSession(signedInSession());
    fixture.window->show();
    QVERIFY(QTest::qWaitForWindowActive(fixture.window.get()));
    // A close event, as the window's close button sends: closing the last window is what ends
    // the application's event loop.
    CloseEvents closes;
    fixture.window->installEventFilter(&closes);
    // Ctrl+Q must produce exactly one close event and leave the window hidden.
    QTest::keyClick(fixture.window.get(), Qt::Key_Q, Qt::ControlModifier);
    QCOMPARE(closes.count, 1);
    QVERIFY(!fixture.window->isVisible());
}

void LibraryShellViewTests::filterPopoverStaysInsideTheWindow_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("default size") << QSize(1120, 720);
    QTest::newRow("wide") << QSize(1600, 1000);
}

void LibraryShellViewTests::filterPopoverStaysInsideTheWindow()
{
    QFETCH(QSize, size);
    // The fixture opens on the library page, where the filters button lives.
    ShellWindowFixture fixture(ShellSection::LocalLibraryCache);
    fixture.viewModel().sessionState().setSession(signedInSession());
    fixture.window->resize(size);
    fixture.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(fixture.window.get()));
    fixture.find<QPushButton>(u"local-library-cache.filters"_s)->click();
    auto *popover = fixture.find<QWidget>(u"local-library-cache.filter-popover"_s);
    QTRY_VERIFY(popover->isVisible());
    // The window's rectangle is built in screen coordinates from its mapped origin, so it can be
    // compared with the popover's geometry. The failure message prints that geometry.
    const QRect window(fixture.window->mapToGlobal(QPoint(0, 0)), fixture.window->size());
    QVERIFY2(window.contains(popover->geometry()),
             qPrintable(u"%1,%2 %3x%4"_s.arg(popover->x())
                            .arg(popover->y())
                            .arg(popover->width())
                            .arg(popover->height())));
    // The popover is hidden before the fixture is destroyed.
    popover->hide();
}

void LibraryShellViewTests::importReviewShowsSixRowsAtTheDefaultSize_data()
{
    QTest::addColumn<SampleKind>("fourth");
    // Only an unpaired sidecar as the fourth item raises an alert in the status strip.
    QTest::newRow("one alert strip") << SampleKind::UnpairedSidecar;
    QTest::newRow("no alert strip") << SampleKind::Supported;
}

void LibraryShellViewTests::importReviewShowsSixRowsAtTheDefaultSize()
{
    QFETCH(SampleKind, fourth);
    ShellWindowFixture fixture(ShellSection::ImportReview);
    fixture.viewModel().sessionState().setSession(signedInSession());
    QList<ImportReviewItem> items;
    // Eight items, all supported except the fourth, which the row chooses.
    for (int n = 1; n <= 8; ++n)
        items.append(sampleItem(n == 4 ? fourth : SampleKind::Supported, u"IMG_%1.CR3"_s.arg(n)));
    ImportReviewState state;
    state.review = sampleReview(items);
    fixture.viewModel().importState().setImportReviewState(state);
    fixture.window->resize(1120, 720);
    fixture.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(fixture.window.get()));
    QCOMPARE(fixture.window->findChild<ImportReviewStatusStrip *>()->shownAlerts().size(),
             fourth == SampleKind::UnpairedSidecar ? 1 : 0);
    QListView *rows = fixture.find<ImportReviewTable>(u"importReview.table"_s)->list();
    // The sixth row, divider included, lies inside the viewport once the layout has settled.
    const QRect sixth = rows->visualRect(rows->model()->index(5, 0));
    QTRY_VERIFY2(sixth.bottom() < rows->viewport()->height(),
                 qPrintable(u"viewport %1"_s.arg(rows->viewport()->height())));
    saveGrab(*fixture.window, u"signed-in-import-review-rows"_s);
}

void LibraryShellViewTests::folderToScanIsRememberedAcrossPagesAndStarts_data()
{
    QTest::addColumn<ShellSection>("chosenOn");
    QTest::addColumn<bool>("restarts");
    QTest::addColumn<ShellSection>("askedOn");
    // One row stays in one window, while the other restarts between choosing and asking.
    QTest::newRow("chosen on New Import, asked on Import Review")
        << ShellSection::NewImport << false << ShellSection::ImportReview;
    QTest::newRow("chosen on Import Review, asked on New Import after a restart")
        << ShellSection::ImportReview << true << ShellSection::NewImport;
}

void LibraryShellViewTests::folderToScanIsRememberedAcrossPagesAndStarts()
{
    QFETCH(ShellSection, chosenOn);
    QFETCH(bool, restarts);
    QFETCH(ShellSection, askedOn);

    // The temporary directory holds the chosen folder and the settings file, and both are removed
    // when the test ends.
    QTemporaryDir dir;
    const QString chosen = dir.filePath(u"Shoot"_s);
    QVERIFY(QDir().mkpath(chosen));
    // Every start builds a new fixture whose ScanFolderStore uses the same settings file, so a
    // later start can read what an earlier one saved.
    const auto start = [&dir] {
        auto fixture = std::make_unique<ShellWindowFixture>(
            ShellSection::Overview,
            std::make_shared<ScanFolderStore>(std::make_unique<QSettings>(
                dir.filePath(u"settings.ini"_s), QSettings::IniFormat)));
        fixture->viewModel().sessionState().setSession(signedInSession());
        return fixture;
    };
    // The two pages name their choose-folder buttons in different styles.
    const auto chosenBy = [](ShellSection section) {
        return section == ShellSection::NewImport ? u"new-import.choose-folder"_s
                                                  : u"importReview.chooseFolder"_s;
    };
    // One chooser is shared across both windows, so asked counts the requests of both.
    const auto chooser = std::make_shared<ScriptedFolderChooser>();
    std::unique_ptr<ShellWindowFixture> fixture = start();
    fixture->window->setFolderChooser(chooser);
    fixture->window->setCurrentSection(chosenOn);
    fixture->find<QAbstractButton>(chosenBy(chosenOn))->click();
    chooser->answer(chosen);
    // Waits until the scan of the chosen folder ends before asking again or restarting.
    QTRY_VERIFY(!fixture->viewModel().importState().isScanningImportSources());
    if (restarts) {
        // The first window is destroyed before the second is built, so the second can learn the
        // folder only through the settings file.
        fixture.reset();
        fixture = start();
        fixture->window->setFolderChooser(chooser);
    }
    fixture->window->setCurrentSection(askedOn);
    fixture->find<QAbstractButton>(chosenBy(askedOn))->click();
    // The second request must start in the folder chosen by the first.
    QCOMPARE(chooser->asked.size(), 2);
    QCOMPARE(chooser->asked.constLast().startFolder, chosen);
    // Cancelling answers the pending second request.
    chooser->cancel();
}

QTEST_MAIN(LibraryShellViewTests)
#include "LibraryShellViewTests.moc"

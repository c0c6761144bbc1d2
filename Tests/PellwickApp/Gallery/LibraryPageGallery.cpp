/*
 * Builds the entries for the Library and Overview pages. Each picture gets a `PageSeams` made with
 * `new`, which is filled either by a `prepare` callback or directly. The seams are handed to the
 * page they back and then parented to it, so they are freed together with the page. The Library
 * page is shown on its own at 1100 × 720, inside the default window with 300 items, with its
 * filter popover drawn into the window, and with the status region proposing while work runs. The
 * Overview page is shown for three plan states at two widths.
 */
#include "../Views/FinderTreeSamples.h"
#include "../Views/LibraryPageSeams.h"
#include "Gallery.h"

#include <PellwickApp/Shell/State/RestoreState.h>
#include <PellwickApp/Shell/State/SessionState.h>
#include <PellwickApp/Shell/State/ShellState.h>
#include <PellwickApp/Views/Library/LocalLibraryCacheView.h>
#include <PellwickApp/Views/Library/LocalLibraryToolbar.h>
#include <PellwickApp/Views/Overview/LibraryOverviewView.h>

#include <QFrame>
#include <QPixmap>

#include <functional>

namespace Pellwick::Gallery {

using namespace Qt::StringLiterals;

namespace {

// A decimal gigabyte, so 3 * gigabyte is 3'000'000'000 bytes rather than a power of two.
constexpr qint64 gigabyte = 1'000'000'000;

/// The states and recorders behind one picture, owned by the page shown.
class PageSeams final
    : public QObject
    , public Test::LibraryPageSeams
{
public:
    // Added beside the states and recorders of `LibraryPageSeams`; the Overview page takes its
    // session, restore and shell states from here.
    SessionState session;
    RestoreState restore;
    ShellState shell;
};

std::unique_ptr<QWidget> libraryPage(const std::function<void(PageSeams &)> &prepare)
{
    auto *seams = new PageSeams;
    // The tree starts as an empty list, so a `prepare` that leaves it alone gives a library with
    // no items.
    seams->libraryOperations.tree = QList<LocalLibraryTreeNode>();
    // `prepare` runs before the page is built from the seams, so the page starts from the prepared
    // states.
    prepare(*seams);
    auto page = std::make_unique<LocalLibraryCacheView>(seams->toolbarSeams());
    // Once parented to the page, the seams and the states the page was given live exactly as long
    // as the page that is returned.
    seams->setParent(page.get());
    page->setFixedSize(1100, 720);
    return page;
}

/// The Library page with 300 items as the window shows it at its default size.
std::unique_ptr<QWidget> libraryWindow()
{
    // 300 content nodes, each holding the one item with the same number n.
    return inDefaultWindow(libraryPage([](PageSeams &s) {
                               QList<LocalLibraryTreeNode> tree;
                               for (int n = 1; n <= 300; ++n)
                                   tree.append(Test::finderContent(n, {Test::finderItem(n)}));
                               s.libraryOperations.tree = tree;
                           }),
                           ShellSection::LocalLibraryCache);
}

/// The Library page in the window; with `showsFilters` its filter popover is open, drawn where it
/// opens.
std::unique_ptr<QWidget> libraryInWindow(bool showsFilters)
{
    std::unique_ptr<QWidget> window = libraryWindow();
    if (showsFilters) {
        // A grab lays the whole window out, as showing it would.
        [[maybe_unused]] const QPixmap laidOut = window->grab();
        auto *toolbar = window->findChild<LocalLibraryToolbar *>();
        toolbar->showFilters();
        QFrame *popover = toolbar->filterPopover();
        // The popover is a popup window, so its position is global; subtracting the window's
        // global origin gives its place in the window. For example, a popover at (840, 96) with
        // the window at (40, 40) moves to (800, 56).
        const QPoint at = popover->pos() - window->mapToGlobal(QPoint(0, 0));
        // Reparented with the plain `Qt::Widget` flag, the popover becomes a child of the window,
        // so grabbing the window draws it.
        popover->setParent(window.get(), Qt::Widget);
        popover->setAutoFillBackground(true); // a popup window paints its own background
        popover->move(at);
        // Reparenting hides a widget in Qt, so it has to be shown again to appear.
        popover->show();
    }
    return window;
}

// The quotas and allowances are fixed in decimal gigabytes, so only `status` and `width` change
// between the three Overview pictures.
std::unique_ptr<QWidget> overview(PaidPlanStatus status, int width)
{
    auto *seams = new PageSeams;
    UserLibrary library;
    library.id = 12345;
    library.trialQuota = {3 * gigabyte, 5 * gigabyte};
    library.paidPlan.status = status;
    library.paidPlan.storageEntitlement = {120 * gigabyte, 1000 * gigabyte};
    library.paidPlan.restoreAllowance = {8 * gigabyte, 100 * gigabyte};
    seams->session.setSession(AuthenticatedLibrarySession{
        u"token"_s, {7, u"ana@example.com"_s, u"Ana Kowalski"_s}, library});
    // The page is given references into the seams, which the `setParent` below ties to the page's
    // lifetime.
    auto page
        = std::make_unique<LibraryOverviewView>(LibraryOverviewView::States{seams->session,
                                                                            seams->imports,
                                                                            seams->restore,
                                                                            seams->shell,
                                                                            seams->library,
                                                                            seams->ingestCache});
    seams->setParent(page.get());
    // The height is fixed at 900; the narrow picture is 420 wide and the wide ones are 1100.
    page->setFixedSize(width, 900);
    return page;
}

} // namespace

QList<Entry> pageEntries()
{
    return {
        {u"page.library.empty"_s, [] { return libraryPage([](PageSeams &) {}); }},
        {u"page.library.items"_s,
         [] {
             // The same 300-item tree as `libraryWindow`, but with the page on its own at 1100 ×
             // 720.
             return libraryPage([](PageSeams &s) {
                 QList<LocalLibraryTreeNode> tree;
                 for (int n = 1; n <= 300; ++n)
                     tree.append(Test::finderContent(n, {Test::finderItem(n)}));
                 s.libraryOperations.tree = tree;
             });
         }},
        {u"page.library.migration-message"_s,
         [] {
             return libraryPage([](PageSeams &s) {
                 s.ingestCache.setIngestCacheMigrationMessage(
                     u"Ingest Cache move is ready to resume until verification completes."_s);
             });
         }},
        {u"page.library.migration-failure"_s,
         [] {
             return libraryPage([](PageSeams &s) {
                 s.ingestCache.setIngestCacheMigrationFailure(
                     u"No space left in /media/ext/Pellwick Ingest Cache. Free space or choose "
                     u"another folder, then move again. The current Ingest Cache stays in use."_s);
             });
         }},
        {u"page.library.inspected"_s,
         [] {
             // A flat tree with item 1 set as the inspected item.
             return libraryPage([](PageSeams &s) {
                 s.libraryOperations.tree = Test::finderFlatTree();
                 s.libraryOperations.inspectedItem = Test::finderItem(1);
             });
         }},
        {u"page.library.unreadable"_s,
         [] {
             return libraryPage([](PageSeams &s) {
                 s.library.setLibraryReadErrorMessage(u"The library could not be read."_s);
             });
         }},
        {u"window.library"_s, [] { return libraryInWindow(false); }},
        {u"window.library.filter-popover"_s, [] { return libraryInWindow(true); }},
        {u"window.library.banner-while-importing"_s,
         [] {
             // An upload with 26'214'400 of 1'677'721'600 bytes done, at package 1 of 64.
             return proposingWhileRunning(libraryWindow(),
                                          runningWork(u"Import to Archive"_s,
                                                      TransferProgressPhase::Uploading,
                                                      u"IMG_0001.CR3"_s,
                                                      26'214'400,
                                                      1'677'721'600,
                                                      1,
                                                      64));
         }},
        {u"window.library.banner-while-moving-cache"_s,
         [] {
             // A copy with 4'294'967'296 of 12'884'901'888 bytes done, which is a third; the
             // package counts stay at their default of 0.
             return proposingWhileRunning(libraryWindow(),
                                          runningWork(u"Move Ingest Cache"_s,
                                                      TransferProgressPhase::Copying,
                                                      u"IMG_0412.CR3"_s,
                                                      4'294'967'296,
                                                      12'884'901'888));
         }},
        {u"page.overview.trial.narrow"_s, [] { return overview(PaidPlanStatus::Trial, 420); }},
        {u"page.overview.paid.wide"_s, [] { return overview(PaidPlanStatus::Paid, 1100); }},
        {u"page.overview.expired.wide"_s, [] { return overview(PaidPlanStatus::Expired, 1100); }},
    };
}

} // namespace Pellwick::Gallery

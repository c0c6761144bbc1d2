/*
 * Assembles the main window: a sidebar, and a stack that swaps a signed-out page for a signed-in
 * column holding the shared status region above a page stack in ShellSection order. Two toolbars,
 * one per sign-in state, each carry their own backend status item. The window takes the view model
 * as its child. Its states drive updateShell(), the status toolbars and the region. m_reactions
 * holds the workflow pointers that start-up, activation, refresh buttons and volume events call,
 * and setReactionOperations() can replace them. Start-up runs once, on the first show. Each
 * coroutine checks a QPointer after each await, because the window can close while one is
 * suspended.
 */
#include "LibraryShellWindow.h"

#include <PellwickApp/Shell/CacheNavigationPerformanceProbe.h>
#include <PellwickApp/Shell/LibraryShellViewModel.h>
#include <PellwickApp/Stores/RestoreDestinationStore.h>
#include <PellwickApp/Views/ImportReview/ImportReviewPanelView.h>
#include <PellwickApp/Views/Kit/BackendStatusToolbarItem.h>
#include <PellwickApp/Views/Kit/PageControls.h>
#include <PellwickApp/Views/Kit/PellwickAppIcon.h>
#include <PellwickApp/Views/Kit/ToolbarIconButton.h>
#include <PellwickApp/Views/Library/LocalLibraryCacheView.h>
#include <PellwickApp/Views/NewImport/NewImportView.h>
#include <PellwickApp/Views/Overview/LibraryOverviewView.h>
#include <PellwickApp/Views/Restore/RestoreView.h>
#include <PellwickApp/Views/Session/ChangePasswordView.h>
#include <PellwickApp/Views/Session/SignedOutView.h>
#include <PellwickApp/Views/Shell/SharedPageStatusRegion.h>
#include <PellwickApp/Views/Shell/SidebarView.h>
#include <PellwickApp/Workflows/Import/ImportWorkflows.h>
#include <PellwickApp/Workflows/IngestCache/IngestCacheWorkflows.h>
#include <PellwickApp/Workflows/Library/LibraryWorkflows.h>
#include <PellwickApp/Workflows/Restore/RestoreWorkflows.h>
#include <PellwickApp/Workflows/Session/SessionWorkflows.h>

#include <QAction>
#include <QDesktopServices>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QPointer>
#include <QStackedWidget>
#include <QToolBar>
#include <QVBoxLayout>

namespace Pellwick {

namespace {

/// The backend status as the toolbar shows it: its text with an orange, green or red dot.
void showBackendStatus(BackendStatusToolbarItem &item, ShellStatus status)
{
    // The initial value is the dot used if status matches none of the cases below.
    LibraryPresentationTone dot = LibraryPresentationTone::Active;
    switch (status) {
    case ShellStatus::Checking:
        dot = LibraryPresentationTone::Active;
        break;
    case ShellStatus::Reachable:
        dot = LibraryPresentationTone::Positive;
        break;
    case ShellStatus::Unreachable:
        dot = LibraryPresentationTone::Danger;
        break;
    }
    // The label is the status's raw text; only the dot tone is chosen here.
    item.setStatus(LibraryShellViewModel::toRaw(status), dot);
}

} // namespace

// The view model must be non-null. By default m_reactions points at the view model's own five
// workflows, and the URL opener hands links to QDesktopServices.
LibraryShellWindow::LibraryShellWindow(LibraryShellViewModel *viewModel,
                                       std::unique_ptr<RestoreDestinationStore> restoreDestinations,
                                       std::shared_ptr<ScanFolderStoring> scanFolders,
                                       ShellSection initialSection,
                                       QWidget *parent)
    : QMainWindow(parent)
    , m_viewModel(viewModel)
    , m_reactions{&viewModel->sessionWorkflows(),
                  &viewModel->importWorkflows(),
                  &viewModel->ingestCacheWorkflows(),
                  &viewModel->restoreWorkflows(),
                  &viewModel->libraryWorkflows()}
    , m_selectedSection(initialSection)
    , m_urlOpener([](const QUrl &url) { return QDesktopServices::openUrl(url); })
    , m_scanFolderChooser(m_folderChooser, std::move(scanFolders))
{
    Q_ASSERT(m_viewModel);
    // Reparenting makes the window own the view model, so Qt deletes it with the window.
    m_viewModel->setParent(this);
    setObjectName(QStringLiteral("library-shell"));
    setWindowTitle(ShellWindowTitle::value());
    PellwickAppIcon::applyWindowIcon(*this);
    setMinimumSize(1120, 720);

    auto *central = new QWidget(this);
    auto *row = new QHBoxLayout(central);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The sidebar stays visible in both sign-in states; only the stack to its right changes.
    m_sidebar = new SidebarView(central);
    row->addWidget(m_sidebar);
    auto *divider = new QFrame(central);
    divider->setObjectName(QStringLiteral("sidebar-divider"));
    divider->setFrameShape(QFrame::VLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setStyleSheet(QStringLiteral("color: palette(mid);"));
    row->addWidget(divider);

    // Holds the signed-out page and the signed-in column; updateShell() chooses between them and
    // may replace the signed-out page.
    m_shells = new QStackedWidget(central);
    m_signedOutPage
        = new SignedOutView(m_viewModel->sessionState(), m_viewModel->sessionWorkflows(), m_shells);
    m_signedInColumn = new QWidget(m_shells);
    m_signedInColumn->setObjectName(QStringLiteral("signed-in"));
    auto *column = new QVBoxLayout(m_signedInColumn);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_region = new SharedPageStatusRegion(m_signedInColumn);
    column->addWidget(m_region);
    m_pages = new QStackedWidget(m_signedInColumn);
    // In case order of ShellSection.
    m_pages->addWidget(new LibraryOverviewView({m_viewModel->sessionState(),
                                                m_viewModel->importState(),
                                                m_viewModel->restoreState(),
                                                m_viewModel->shellState(),
                                                m_viewModel->libraryState(),
                                                m_viewModel->ingestCacheState()},
                                               m_pages));
    // updatePage() uses int(ShellSection) as the stack index, so these five addWidget calls must
    // keep the enum's order.
    m_pages->addWidget(new ImportReviewPanelView(m_viewModel->importState(),
                                                 m_viewModel->ingestCacheState(),
                                                 m_viewModel->shellState(),
                                                 m_viewModel->importWorkflows(),
                                                 m_scanFolderChooser,
                                                 m_pages));
    m_pages->addWidget(newImportContent(
        m_viewModel->importWorkflows(),
        m_scanFolderChooser,
        [this](ShellSection section) { setCurrentSection(section); },
        m_pages));
    // Kept in a local so its showRestore signal can be connected below.
    auto *library = new LocalLibraryCacheView({m_viewModel->libraryState(),
                                               m_viewModel->importState(),
                                               m_viewModel->ingestCacheState(),
                                               m_viewModel->libraryWorkflows(),
                                               m_viewModel->importWorkflows(),
                                               m_viewModel->ingestCacheWorkflows(),
                                               m_viewModel->restoreWorkflows(),
                                               m_folderChooser},
                                              m_viewModel->singleShotTimers(),
                                              m_pages);
    m_pages->addWidget(library);
    // The restore page takes ownership of the destination store passed to the window.
    auto *restore = new RestoreView(m_viewModel->restoreState(),
                                    m_viewModel->sessionState(),
                                    m_viewModel->libraryState(),
                                    m_viewModel->restoreWorkflows(),
                                    m_folderChooser,
                                    std::move(restoreDestinations),
                                    m_viewModel->singleShotTimers(),
                                    m_pages);
    m_pages->addWidget(restore);
    column->addWidget(m_pages, 1);
    m_shells->addWidget(m_signedOutPage);
    m_shells->addWidget(m_signedInColumn);
    row->addWidget(m_shells, 1);
    setCentralWidget(central);

    // makeToolbar also stores the toolbar's status item in m_signedInStatus through its reference
    // parameter.
    m_signedInToolbar = makeToolbar(QStringLiteral("toolbar.signed-in"), m_signedInStatus);
    // Each button gets its object name as an id and is appended after the toolbar's spacer and
    // status item.
    const auto addButton = [this](const QString &title, const QString &symbol, const QString &id) {
        auto *button = new ToolbarIconButton(title, symbol, m_signedInToolbar);
        button->setObjectName(id);
        m_signedInToolbar->addWidget(button);
        return button;
    };
    connect(addButton(QStringLiteral("Refresh Library"),
                      QStringLiteral("arrow.clockwise"),
                      QStringLiteral("toolbar.refresh-library")),
            &QToolButton::clicked,
            this,
            [this] { refreshLibrary(); });
    connect(addButton(QStringLiteral("Buy Paid Plan"),
                      QStringLiteral("creditcard"),
                      QStringLiteral("toolbar.buy-paid-plan")),
            &QToolButton::clicked,
            this,
            [this] { openCheckout(); });
    connect(addButton(QStringLiteral("Manage Billing"),
                      QStringLiteral("person.crop.circle.badge.gearshape"),
                      QStringLiteral("toolbar.manage-billing")),
            &QToolButton::clicked,
            this,
            [this] { openCustomerPortal(); });
    connect(addButton(QStringLiteral("Change Password"),
                      QStringLiteral("key"),
                      QStringLiteral("change-password.open")),
            &QToolButton::clicked,
            this,
            [this] { setChangingPassword(true); });

    // Signed out, the only action is a backend status check.
    m_signedOutToolbar = makeToolbar(QStringLiteral("toolbar.signed-out"), m_signedOutStatus);
    auto *refresh = new ToolbarIconButton(
        QStringLiteral("Refresh"), QStringLiteral("arrow.clockwise"), m_signedOutToolbar);
    refresh->setObjectName(QStringLiteral("toolbar.refresh"));
    m_signedOutToolbar->addWidget(refresh);
    connect(refresh, &QToolButton::clicked, this, [this] { refreshStatus(); });

    // Quitting from the keyboard closes the window as its close button does, so the same orderly
    // end follows (main's). A desktop without a platform theme binds no Quit key: Ctrl+Q is the
    // one Linux desktops use.
    auto *quit = new QAction(QStringLiteral("Quit"), this);
    quit->setObjectName(QStringLiteral("window.quit"));
    QList<QKeySequence> quitKeys = QKeySequence::keyBindings(QKeySequence::Quit);
    if (quitKeys.isEmpty())
        quitKeys.append(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcuts(quitKeys);
    // An application-wide shortcut also works while another window of the app, such as the
    // password sheet, has focus.
    quit->setShortcutContext(Qt::ApplicationShortcut);
    connect(quit, &QAction::triggered, this, &QWidget::close);
    addAction(quit);

    // The sheet is built once and reused; setChangingPassword() opens it and rejects it.
    m_changePasswordSheet = new QDialog(this);
    m_changePasswordSheet->setObjectName(QStringLiteral("change-password.sheet"));
    m_changePasswordSheet->setWindowTitle(QStringLiteral("Change Password"));
    m_changePasswordSheet->setWindowModality(Qt::WindowModal);
    auto *sheetLayout = new QVBoxLayout(m_changePasswordSheet);
    sheetLayout->setContentsMargins(0, 0, 0, 0);
    // SetFixedSize sizes the sheet to its form and stops the user from resizing it.
    sheetLayout->setSizeConstraint(QLayout::SetFixedSize);
    auto *changePassword = new ChangePasswordView(
        m_viewModel->sessionState(), m_viewModel->sessionWorkflows(), m_changePasswordSheet);
    sheetLayout->addWidget(changePassword);
    // Both the form's dismiss and the sheet's finished signal clear the flag; the flag check in
    // setChangingPassword() makes the second call do nothing.
    connect(changePassword, &ChangePasswordView::dismissRequested, this, [this] {
        setChangingPassword(false);
    });
    connect(
        m_changePasswordSheet, &QDialog::finished, this, [this] { setChangingPassword(false); });

    connect(m_sidebar, &SidebarView::sectionChosen, this, &LibraryShellWindow::setCurrentSection);
    // The library and restore pages switch pages through the window, so the sidebar and the probe
    // stay in step.
    connect(library, &LocalLibraryCacheView::showRestore, this, [this] {
        setCurrentSection(ShellSection::Restore);
    });
    connect(restore, &RestoreView::showLocalLibraryCacheRequested, this, [this] {
        setCurrentSection(ShellSection::LocalLibraryCache);
    });
    connect(m_region,
            &SharedPageStatusRegion::reviewRequested,
            this,
            &LibraryShellWindow::reviewMountProposal);
    // Dismissals go through m_reactions, so replaced reaction operations receive them too.
    connect(m_region, &SharedPageStatusRegion::dismissRequested, this, [this] {
        m_reactions.imports->dismissMountProposal();
    });

    LibraryShellViewModel *model = m_viewModel;
    connect(&model->sessionState(),
            &SessionState::sessionChanged,
            this,
            &LibraryShellWindow::updateShell);
    // Both toolbars are updated, so the hidden one is already current when the sign-in state
    // flips.
    connect(&model->shellState(), &ShellState::statusChanged, this, [this] {
        showBackendStatus(*m_signedInStatus, m_viewModel->shellState().status());
        showBackendStatus(*m_signedOutStatus, m_viewModel->shellState().status());
    });
    connect(&model->shellState(), &ShellState::mountProposalChanged, this, [this] {
        m_region->setProposal(m_viewModel->shellState().mountProposal());
    });
    connect(&model->shellState(), &ShellState::transferProgressesChanged, this, [this] {
        m_region->setProgresses(m_viewModel->shellState().transferProgresses());
    });

    // Initial sync with the current states before any signal has fired.
    showBackendStatus(*m_signedInStatus, model->shellState().status());
    showBackendStatus(*m_signedOutStatus, model->shellState().status());
    m_region->setProposal(model->shellState().mountProposal());
    m_region->setProgresses(model->shellState().transferProgresses());
    m_sidebar->setSelectedSection(m_selectedSection);
    updateShell();
    updatePage();
}

LibraryShellWindow::~LibraryShellWindow()
{
    // The sheet empties its form as it closes, while the view model is still there.
    setChangingPassword(false);
    // Closing stops a running restore transfer as paused; the view model goes with the window,
    // so results still on their way are dropped.
    m_viewModel->restoreWorkflows().pauseActiveRestoreTransfer();
}

// Builds a fixed toolbar: it cannot move or float, and its toggle action is disabled so it cannot
// be hidden. The expanding spacer pushes the status item to the far end.
QToolBar *LibraryShellWindow::makeToolbar(const QString &name, BackendStatusToolbarItem *&status)
{
    auto *toolbar = new QToolBar(this);
    toolbar->setObjectName(name);
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    toolbar->setIconSize(QSize(20, 20));
    toolbar->toggleViewAction()->setEnabled(false);
    auto *spacer = new QWidget(toolbar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(spacer);
    status = new BackendStatusToolbarItem(toolbar);
    toolbar->addWidget(status);
    addToolBar(Qt::TopToolBarArea, toolbar);
    return toolbar;
}

void LibraryShellWindow::setCurrentSection(ShellSection section)
{
    // The page is updated even when the section is unchanged; only a real move to the library
    // cache starts a navigation probe.
    const bool changed = section != m_selectedSection;
    m_selectedSection = section;
    m_sidebar->setSelectedSection(section);
    updatePage();
    if (changed && section == ShellSection::LocalLibraryCache)
        CacheNavigationPerformanceProbe::startNavigation();
}

// The flag stops repeated calls. Closing rejects the sheet only if it is visible; that reject
// emits finished, which calls here again with false and returns at once.
void LibraryShellWindow::setChangingPassword(bool changing)
{
    if (m_isChangingPassword == changing)
        return;
    m_isChangingPassword = changing;
    if (changing)
        m_changePasswordSheet->open();
    else if (m_changePasswordSheet->isVisible())
        m_changePasswordSheet->reject();
}

void LibraryShellWindow::setURLOpener(URLOpener opener)
{
    m_urlOpener = std::move(opener);
}

// The pages were given m_folderChooser by reference, so swapping its target changes the chooser
// they use from their next call on.
void LibraryShellWindow::setFolderChooser(std::shared_ptr<FolderChooser> chooser)
{
    Q_ASSERT(chooser);
    m_folderChooser.target = std::move(chooser);
}

// No link gives no URL; otherwise SessionWorkflows decides whether the billing link may be opened.
std::optional<QUrl> LibraryShellWindow::openableURL(const std::optional<QString> &link)
{
    return link ? SessionWorkflows::openableBillingLink(*link) : std::nullopt;
}

void LibraryShellWindow::updateShell()
{
    const bool signedIn = m_viewModel->sessionState().session().has_value();
    if (!signedIn) {
        // Signing out also closes the password sheet.
        setChangingPassword(false);
        // Every fall-back starts a new page with the sign-in form; a change of the session
        // while already signed out (a sign-in empties it before it applies its answer) keeps
        // the page and the form the user chose.
        if (m_shells->currentWidget() == m_signedInColumn) {
            QWidget *fresh = new SignedOutView(
                m_viewModel->sessionState(), m_viewModel->sessionWorkflows(), m_shells);
            // The new page takes the old page's index, so the signed-out and signed-in indices
            // stay the same.
            m_shells->insertWidget(m_shells->indexOf(m_signedOutPage), fresh);
            m_shells->removeWidget(m_signedOutPage);
            // deleteLater defers deletion to the event loop, so an old page whose own signal led
            // here is not deleted while its handler is still running.
            m_signedOutPage->deleteLater();
            m_signedOutPage = fresh;
        }
    }
    // Read before switching, because the focused widget may sit in the shell that is about to be
    // hidden.
    QWidget *const focused = focusWidget();
    const bool focusInShell = focused && m_shells->isAncestorOf(focused);
    QWidget *const shell = signedIn ? m_signedInColumn : m_signedOutPage;
    const bool switched = m_shells->currentWidget() != shell;
    m_shells->setCurrentWidget(shell);
    // The focus leaves the shell that went away for the first control of the page now shown,
    // or of the sidebar when the page has none.
    if (switched && focusInShell) {
        QWidget *control = PageControls::firstControl(*shell);
        if (!control)
            control = PageControls::firstControl(*m_sidebar);
        if (control)
            control->setFocus(Qt::OtherFocusReason);
    }
    // Only one toolbar shows at a time, matching the shown shell.
    m_signedInToolbar->setVisible(signedIn);
    m_signedOutToolbar->setVisible(!signedIn);
}

void LibraryShellWindow::updatePage()
{
    m_pages->setCurrentIndex(int(m_selectedSection));
    // The shared status region is hidden only on the import review page.
    m_region->setVisible(m_selectedSection != ShellSection::ImportReview);
}

void LibraryShellWindow::setReactionOperations(const ReactionOperations &operations)
{
    // All five workflow pointers must be set; the reactions call them without null checks.
    Q_ASSERT(operations.session && operations.imports && operations.ingestCache
             && operations.restore && operations.library);
    m_reactions = operations;
}

void LibraryShellWindow::reviewMountProposal()
{
    // The proposal is accepted before the review page is shown.
    m_reactions.imports->acceptMountProposal();
    setCurrentSection(ShellSection::ImportReview);
}

void LibraryShellWindow::volumeMounted(const std::optional<QString> &url)
{
    // Mounted volumes are offered as import sources only while signed in; unmounts are always
    // passed on.
    if (m_viewModel->sessionState().session())
        m_reactions.imports->receiveMountedImportSource(url);
}

void LibraryShellWindow::volumeUnmounted(const std::optional<QString> &url)
{
    m_reactions.imports->receiveUnmountedImportSource(url);
}

void LibraryShellWindow::applicationBecameActive()
{
    runActivation();
}

// Going inactive clears the workflow's active flag and stops restore polling; runActivation()
// turns both back on with the current request.
void LibraryShellWindow::applicationResignedActive()
{
    m_reactions.restore->setApplicationActive(false);
    m_reactions.restore->cancelRestorePolling();
}

void LibraryShellWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Show events repeat, for example after minimising; m_hasStarted limits start-up to the first
    // one.
    if (m_hasStarted)
        return;
    m_hasStarted = true;
    runStartup();
}

QCoro::Task<> LibraryShellWindow::runStartup()
{
    const QPointer<LibraryShellWindow> self(this);
    // Side by side with the three steps: a data folder that cannot take a file is named before
    // the first Add or restore finds it, and a slow disk holds no sign-in.
    QCoro::Task<> folders = m_reactions.library->checkDataFolders();
    // The session steps run in order: the backend check, then the remembered session, then the
    // active restore request. Each is followed by a check that the window still exists.
    co_await m_reactions.session->refresh();
    if (!self)
        co_return;
    co_await m_reactions.session->restoreRememberedSession();
    if (!self)
        co_return;
    co_await m_reactions.restore->refreshActiveRestoreRequest();
    if (!self)
        co_return;
    // The folder check started first is awaited last; startupFinished is emitted only if the
    // window survived every step.
    co_await std::move(folders);
    if (self)
        Q_EMIT startupFinished();
}

QCoro::Task<> LibraryShellWindow::runActivation()
{
    const QPointer<LibraryShellWindow> self(this);
    // The active flag is set and polling resumes for the request already held, before any await.
    m_reactions.restore->setApplicationActive(true);
    const std::optional<RestoreRequest> request
        = m_viewModel->restoreState().activeRestoreRequest();
    m_reactions.restore->updateRestorePolling(request);
    m_reactions.ingestCache->scheduleUserManagedIngestCacheRefresh();
    // The remaining steps run in order: source media safety, the session's verification, then the
    // active restore request.
    co_await m_reactions.imports->refreshSourceMediaSafetyNow();
    if (!self)
        co_return;
    co_await m_reactions.session->refreshVerification();
    if (!self)
        co_return;
    co_await m_reactions.restore->refreshActiveRestoreRequest();
    if (self)
        Q_EMIT activationFinished();
}

QCoro::Task<> LibraryShellWindow::refreshLibrary()
{
    // The backend is checked again with the library, side by side: a backend stopped since the
    // last check must not stay shown as reachable.
    // The data folders are checked again as well: a folder made writable since clears its line.
    QCoro::Task<> check = m_reactions.session->refresh();
    QCoro::Task<> folders = m_reactions.library->checkDataFolders();
    // Members are read only before the first suspension; after it, only the local tasks are
    // awaited.
    co_await m_reactions.session->refreshLibrary();
    co_await std::move(check);
    co_await std::move(folders);
}

QCoro::Task<> LibraryShellWindow::refreshStatus()
{
    const QPointer<LibraryShellWindow> self(this);
    co_await m_reactions.session->refresh();
    // The check may have restored the stored session: the start-up's step after that follows.
    if (self)
        co_await m_reactions.restore->refreshActiveRestoreRequest();
}

QCoro::Task<> LibraryShellWindow::openCheckout()
{
    const QPointer<LibraryShellWindow> self(this);
    // The link is fetched first; it is opened only if the window is still there.
    const std::optional<QString> link = co_await m_reactions.session->checkoutURL();
    if (self)
        open(link);
}

QCoro::Task<> LibraryShellWindow::openCustomerPortal()
{
    const QPointer<LibraryShellWindow> self(this);
    const std::optional<QString> link = co_await m_reactions.session->customerPortalURL();
    if (self)
        open(link);
}

void LibraryShellWindow::open(const std::optional<QString> &link)
{
    // A missing or unopenable link does nothing; otherwise the current URL opener gets the URL.
    const std::optional<QUrl> url = openableURL(link);
    if (url)
        m_urlOpener(*url);
}

} // namespace Pellwick

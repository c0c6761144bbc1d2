/*
 * Builds and drives the restore page: a scrolling column with a header of four action buttons, and
 * a folding box that holds the request summary beside the selected-items panel. Any watched
 * restore, session or library signal re-runs update(). update() reads a fresh RestorePageState,
 * derives a RestorePresentation from it, sets the buttons and summary, and re-lists the panel only
 * when its items or request changed. Confirmations open one dialog at a time, and an accepted
 * answer calls the matching RestoreOperations method. The filename prompt opens and closes with
 * the state's filename conflict. A delayed refresh starts when the page is shown or the request's
 * task ID changes, and a generation counter stops runs that have gone stale.
 */
#include "RestoreView.h"

#include <PellwickApp/Shell/Operations/RestoreOperations.h>
#include <PellwickApp/Shell/State/LibraryState.h>
#include <PellwickApp/Shell/State/RestoreState.h>
#include <PellwickApp/Shell/State/SessionState.h>
#include <PellwickApp/Stores/RestoreDestinationStore.h>
#include <PellwickApp/Views/Kit/FolderChooser.h>
#include <PellwickApp/Views/Kit/FoldingBox.h>
#include <PellwickApp/Views/Kit/PageControls.h>
#include <PellwickApp/Views/Kit/PageHeader.h>
#include <PellwickApp/Views/Kit/PellwickControlStyles.h>
#include <PellwickApp/Views/Kit/SymbolIcons.h>
#include <PellwickApp/Views/Restore/RestoreDialogs.h>
#include <PellwickApp/Views/Restore/RestoreRequestSummary.h>
#include <PellwickApp/Views/Restore/RestoreSelectedItemsPanel.h>

#include <QHBoxLayout>
#include <QHash>
#include <QList>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <utility>

namespace Pellwick {

namespace {

// Pixel sizes for the page column, the gaps between its parts, and the widest the request summary
// card may grow.
constexpr int pageMaximumWidth = 980;
constexpr int pageSpacing = 20;
constexpr int requestPanelMaximumWidth = 340;
// How long after the page appears, or after the active request's ID or status changes, the cache
// and request refresh waits before it runs.
constexpr std::chrono::milliseconds refreshDelay{1000};

// Makes a compact kit button whose icon is the named symbol drawn in white, parented to the given
// widget.
QPushButton *actionButton(const QString &text, const QString &symbol, QWidget *parent)
{
    QPushButton *button = PageControls::compactButton(text, parent);
    // Kit buttons, primary and secondary, draw light labels.
    button->setIcon(SymbolIcons::icon(symbol, Qt::white));
    return button;
}

} // namespace

// The states, operations and chooser are held by reference and must outlive the page. The page
// owns the destination store, and uses the library state only for its signal connections.
RestoreView::RestoreView(RestoreState &restore,
                         SessionState &session,
                         LibraryState &library,
                         RestoreOperations &operations,
                         FolderChooser &chooser,
                         std::unique_ptr<RestoreDestinationStore> destinations,
                         const SingleShotTimerFactory &timers,
                         QWidget *parent)
    : PageBackground(parent)
    , m_restore(restore)
    , m_session(session)
    , m_operations(operations)
    , m_chooser(chooser)
    , m_destinationStore(std::move(destinations))
{
    // The store is used without further checks when recording and reading destinations.
    Q_ASSERT(m_destinationStore);
    setObjectName(QStringLiteral("page.restore"));
    // The callback reads m_refreshGeneration when the timer fires, so refresh() compares against
    // the generation current at that moment; a restart or hide during its first await stops the
    // run there.
    m_refreshTimer = timers([this] { refresh(m_refreshGeneration); });

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    auto *content = new QWidget(scroll);
    content->setAutoFillBackground(false);
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    auto *leading = new QHBoxLayout;
    auto *page = new QWidget(content);
    page->setMaximumWidth(pageMaximumWidth);
    // The page takes the width up to its maximum; the stretch only what is left beyond it.
    leading->addWidget(page, 1);
    leading->addStretch(0);
    contentLayout->addLayout(leading);
    contentLayout->addStretch(1);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, pageSpacing);
    column->setSpacing(pageSpacing);

    auto *header = new PageHeader(QStringLiteral("Restore"),
                                  QStringLiteral("Request RAW Originals from Managed Archive "
                                                 "Storage, then save them when preparation is "
                                                 "ready."),
                                  true,
                                  false,
                                  page);
    // The action buttons sit in the header's action bar with stretch 1, so the folding box can
    // wrap them over the header's width.
    header->actionBar()->addWidget(makeActions(header), 1);
    column->addWidget(header);

    auto *workflow = new FoldingBox({pageSpacing, Qt::AlignTop}, {pageSpacing, {}}, page);
    workflow->setContentsMargins(pageSpacing, 0, pageSpacing, 0);
    m_summary = new RestoreRequestSummary(workflow);
    m_panel = new RestoreSelectedItemsPanel(workflow);
    // Both grow with the width; the card stops at its maximum.
    workflow->add(m_summary, {.stretch = 1, .rowMaximumWidth = requestPanelMaximumWidth});
    workflow->add(m_panel, {.stretch = 1});
    column->addWidget(workflow);
    scroll->setWidget(content);

    // One prompt lives as long as the page; followConflict() opens and rejects it rather than
    // creating new ones.
    m_prompt = new RestoreFilenamePrompt(restore, this);

    connect(m_summary, &RestoreRequestSummary::cancelRestoreRequested, this, [this] {
        present(Confirmation::Stop);
    });
    connect(m_summary, &RestoreRequestSummary::rebuildLocalLibraryCacheRequested, this, [this] {
        present(Confirmation::Rebuild);
    });
    connect(m_summary, &RestoreRequestSummary::retryPreparationRequested, this, [this] {
        m_operations.retryActiveRestorePreparation();
    });
    connect(m_panel,
            &RestoreSelectedItemsPanel::showLocalLibraryCacheRequested,
            this,
            &RestoreView::showLocalLibraryCacheRequested);
    connect(m_prompt, &RestoreFilenamePrompt::restoreRequested, this, [this] {
        // The name as typed at the press, which the prompt accepted; trimming is the
        // operation's. The prompt stays open until the conflict is cleared.
        const std::optional<RestoreFilenameConflict> conflict = m_restore.restoreFilenameConflict();
        const QString filename = m_restore.restoreConflictFilename();
        // Only a conflict still held is resolved; the operation gets both the conflict and the
        // name read back from the state.
        if (conflict)
            m_operations.resolveRestoreFilenameConflict(*conflict, filename);
    });
    connect(m_prompt, &QDialog::finished, this, [this] {
        // "Cancel", Escape and closing dismiss the conflict.
        if (m_restore.restoreFilenameConflict())
            m_restore.setRestoreFilenameConflict(std::nullopt);
    });

    // Each restore-state signal listed here only needs to re-run update(); a new signal that
    // affects the page's buttons or summary is added to this list.
    for (void (RestoreState::*changed)() : {&RestoreState::activeRestoreRequestChanged,
                                            &RestoreState::restoreMessageChanged,
                                            &RestoreState::restoreErrorMessageChanged,
                                            &RestoreState::needsLocalLibraryCacheRebuildChanged,
                                            &RestoreState::lastCompletedRestoreDestinationChanged,
                                            &RestoreState::isRestoreTransferActiveChanged,
                                            &RestoreState::isCancellingRestoreChanged,
                                            &RestoreState::hasPausedRestoreTransferChanged})
        connect(&restore, changed, this, &RestoreView::update);
    connect(&session, &SessionState::sessionChanged, this, &RestoreView::update);
    connect(&library, &LibraryState::selectedLibraryItemIDsChanged, this, &RestoreView::update);
    connect(&library, &LibraryState::localLibraryItemsRevisionChanged, this, &RestoreView::update);
    // The prompt follows the conflict rather than update(), so button and summary changes never
    // reopen or close it.
    connect(&restore,
            &RestoreState::restoreFilenameConflictChanged,
            this,
            &RestoreView::followConflict);
    // The next chooser starts where a restore saved, never in a folder the run refused.
    connect(&restore, &RestoreState::lastCompletedRestoreDestinationChanged, this, [this] {
        // Only a set destination is recorded; the signal clearing it leaves the stored folder as
        // it was.
        if (const std::optional<QString> &folder = m_restore.lastCompletedRestoreDestination())
            m_destinationStore->record(*folder);
    });
    // Syncs the buttons, summary, panel and prompt with the current state before any signal
    // arrives.
    update();
    followConflict();
}

RestoreView::~RestoreView()
{
    // The states may go first: a prompt closed by its destruction must not write to them.
    m_prompt->disconnect(this);
}

QWidget *RestoreView::makeActions(QWidget *parent)
{
    // The box lays the buttons out left-aligned and wraps them when the header is narrow.
    auto *actions
        = new FoldingBox({10, Qt::AlignLeft | Qt::AlignVCenter}, {8, Qt::AlignLeft}, parent);
    m_request = actionButton(
        QStringLiteral("Review Restore Request"), QStringLiteral("arrow.down.circle"), actions);
    PellwickControlStyles::pellwickPrimaryButton(*m_request);
    PageControls::identify(*m_request, QStringLiteral("restore.request-selected"));
    m_refresh = actionButton(
        QStringLiteral("Refresh Restore"), QStringLiteral("arrow.clockwise"), actions);
    PageControls::identify(*m_refresh, QStringLiteral("restore.refresh-request"));
    // The transfer button starts without text; update() gives it availability.transferTitle.
    m_transfer = actionButton(QString(), QStringLiteral("square.and.arrow.down"), actions);
    PageControls::identify(*m_transfer, QStringLiteral("restore.start-transfer"));
    m_pause = actionButton(
        QStringLiteral("Pause Restore Transfer"), QStringLiteral("pause.circle"), actions);
    for (QPushButton *button : {m_request, m_refresh, m_transfer, m_pause})
        actions->add(button);

    connect(m_request, &QPushButton::clicked, this, [this] { present(Confirmation::Restore); });
    connect(m_refresh, &QPushButton::clicked, this, [this] {
        m_operations.refreshActiveRestoreRequest();
    });
    connect(m_transfer, &QPushButton::clicked, this, [this] { chooseDestination(); });
    connect(m_pause, &QPushButton::clicked, this, [this] {
        m_operations.pauseActiveRestoreTransfer();
    });
    return actions;
}

// Builds a key that changes whenever the active request's id or status changes: a request with id
// 42 gives "42-" followed by its raw status, and no request gives "0-none".
QString RestoreView::restoreTaskID(const std::optional<RestoreRequest> &request)
{
    return request ? QString::number(request->id) + QLatin1Char('-') + toRaw(request->status)
                   : QStringLiteral("0-none");
}

// Rebuilds the page from the states. It is reached from the constructor and every connected
// signal, so it can run many times in a row.
void RestoreView::update()
{
    const RestorePageState state = RestorePageState::read(m_restore, m_session, m_operations);
    const RestorePresentation presentation = RestorePresentation::derive(state);
    const RestoreActionAvailability &availability = presentation.actionAvailability;
    const QList<LocalLibraryItem> &selected = state.selectedRestoreItems;
    // True when every selected item has a known archive size. std::all_of is true for an empty
    // selection, which is why the request button also checks isEmpty.
    const bool sized
        = std::all_of(selected.cbegin(), selected.cend(), [](const LocalLibraryItem &item) {
              return item.archiveByteCount.has_value();
          });
    m_request->setEnabled(availability.canCreateRestoreRequest && !selected.isEmpty() && sized);
    m_refresh->setEnabled(availability.canRefreshRestoreRequest);
    m_transfer->setText(availability.transferTitle);
    m_transfer->setEnabled(availability.canStartRestoreTransfer);
    // Pause follows the live transfer flag, not the derived availability.
    m_pause->setEnabled(state.isRestoreTransferActive);
    m_summary->apply(presentation.summary);
    // Listing thousands of items again only when they changed.
    if (state.restoreWorkflowItems != m_state.restoreWorkflowItems
        || state.activeRestoreRequest != m_state.activeRestoreRequest || !m_hasListed) {
        m_panel->setItems(state.restoreWorkflowItems, state.activeRestoreRequest);
        m_hasListed = true;
    }
    // Kept only for the comparison on the next update.
    m_state = state;

    const QString taskID = restoreTaskID(state.activeRestoreRequest);
    if (taskID != m_taskID) {
        m_taskID = taskID;
        // While hidden, no timer starts; the next showEvent restarts the refresh with the newest
        // task ID anyway.
        if (m_isShown)
            restartRefresh();
    }
}

void RestoreView::present(Confirmation which)
{
    // While a confirmation dialog is still referenced, further presses are ignored.
    if (m_confirmation)
        return;
    RestoreConfirmation confirmation;
    // The photos the question names: the request holds these, whatever the selection gains
    // before the answer.
    QSet<QUuid> named;
    switch (which) {
    case Confirmation::Restore: {
        // The summary is taken when the question is asked, so the dialog text and the IDs the
        // request uses come from the same moment.
        const RestoreSelectionSummary summary = m_operations.restoreSelectionSummary();
        confirmation = RestoreConfirmation::restore(summary);
        named = summary.itemIDs;
        break;
    }
    case Confirmation::Rebuild:
        confirmation = RestoreConfirmation::rebuild();
        break;
    case Confirmation::Stop:
        confirmation = RestoreConfirmation::stop();
        break;
    }
    // The dialog owns a copy of the confirmation; the accept handler captures which one and the
    // named IDs by value.
    m_confirmation = new RestoreConfirmationDialog(confirmation, this);
    // The dialog is the page's child: one answered after the page is gone cannot arrive.
    connect(m_confirmation, &QDialog::accepted, this, [this, which, named] {
        switch (which) {
        case Confirmation::Restore:
            // The captured IDs, not the live selection, go to the request.
            m_operations.requestRestoreForSelection(named);
            break;
        case Confirmation::Rebuild:
            m_operations.rebuildLocalLibraryCache();
            break;
        case Confirmation::Stop:
            m_operations.cancelActiveRestoreRequest();
            break;
        }
    });
    // open() shows the dialog window-modally and returns at once; the answer arrives through the
    // accepted signal.
    m_confirmation->open();
}

QCoro::Task<> RestoreView::chooseDestination()
{
    // The coroutine can resume after the page is deleted; self turns null then, and every later
    // step checks it.
    const QPointer<RestoreView> self(this);
    // A second press while the default folder is still being fetched does nothing.
    if (m_isPreparingChooser)
        co_return;
    // Where an unfinished transfer saves, else where the last one saved, else the default folder.
    std::optional<QString> start = m_restore.unfinishedRestoreDestination();
    if (!start)
        start = m_destinationStore->lastDestination();
    if (!start) {
        m_isPreparingChooser = true;
        start = co_await m_operations.defaultRestoreDestination();
        if (!self)
            co_return;
        m_isPreparingChooser = false;
    }
    const FolderQuestion question{
        .prompt = QStringLiteral("Choose Destination"),
        .message = QStringLiteral("Choose where to save the restored RAW Originals."),
        .startFolder = start.value_or(QString()),
        .allowsNewFolders = true,
    };
    // The callback can run after the page is gone, hence the captured guard; a null folder means
    // none was chosen and nothing is restored.
    m_chooser.chooseFolder(window(), question, [self](std::optional<QString> folder) {
        if (!self || !folder)
            return;
        const QHash<qint64, QString> canonicalFilenames;
        self->m_operations.restoreReadyItems(*folder, canonicalFilenames);
    });
}

// Keeps the prompt's visibility matched to the conflict. reject() emits finished, whose handler
// finds no conflict and writes nothing, so the two never loop.
void RestoreView::followConflict()
{
    const bool held = m_restore.restoreFilenameConflict().has_value();
    if (held && !m_prompt->isVisible())
        m_prompt->open();
    else if (!held && m_prompt->isVisible())
        m_prompt->reject();
}

void RestoreView::restartRefresh()
{
    // Raising the generation makes any refresh still waiting on its first await stop before the
    // request refresh.
    ++m_refreshGeneration;
    m_refreshTimer->start(refreshDelay);
}

QCoro::Task<> RestoreView::refresh(quint64 generation)
{
    const QPointer<RestoreView> self(this);
    co_await m_operations.refreshLocalLibraryCacheForRestore();
    // A request held now stays current through the view model's polling.
    if (!self || generation != m_refreshGeneration || m_restore.activeRestoreRequest())
        co_return;
    co_await m_operations.refreshActiveRestoreRequest();
}

void RestoreView::showEvent(QShowEvent *event)
{
    PageBackground::showEvent(event);
    // Spontaneous show events come from the window system, for example when the window is
    // restored; only the page's own show, as when the stack switches to it, starts a refresh, and
    // m_isShown stops repeats.
    if (event->spontaneous() || m_isShown)
        return;
    m_isShown = true;
    restartRefresh();
}

void RestoreView::hideEvent(QHideEvent *event)
{
    PageBackground::hideEvent(event);
    // Mirrors showEvent: only a non-spontaneous hide of a shown page stops the timer.
    if (event->spontaneous() || !m_isShown)
        return;
    m_isShown = false;
    // Raising the generation also stops a refresh that is already between its two awaits.
    ++m_refreshGeneration;
    m_refreshTimer->stop();
}

} // namespace Pellwick

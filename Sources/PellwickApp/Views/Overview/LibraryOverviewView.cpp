/*
 * Builds the Overview page: a scrolling column holding the header, a read-error strip, a grid of
 * the four account panels and the system status panel below the grid. The constructor creates
 * every widget once and wires the six state objects' signals to three refresh methods. It then
 * runs each refresh so the page starts filled. updateSession writes the session's plan figures
 * into the meters, badge and header, updateStatus rebuilds the status panel from a fresh snapshot
 * of all six states, and updateReadError shows or hides the strip. Viewport resizes reach
 * layOutGrid through the event filter, which moves panels only when the column count changes.
 */
#include "LibraryOverviewView.h"

#include <PellwickApp/Shell/State/ImportState.h>
#include <PellwickApp/Shell/State/IngestCacheState.h>
#include <PellwickApp/Shell/State/LibraryState.h>
#include <PellwickApp/Shell/State/RestoreState.h>
#include <PellwickApp/Shell/State/SessionState.h>
#include <PellwickApp/Shell/State/ShellState.h>
#include <PellwickApp/Views/Kit/AlertStrip.h>
#include <PellwickApp/Views/Kit/PageHeader.h>
#include <PellwickApp/Views/Kit/PellwickTheme.h>
#include <PellwickApp/Views/Kit/StatusBadge.h>
#include <PellwickApp/Views/Kit/UtilityPanel.h>
#include <PellwickApp/Views/Overview/SystemStatusPanel.h>
#include <PellwickCore/Backend/EntitlementState.h>
#include <PellwickCore/Library/LibraryPresentation.h>

#include <QEvent>
#include <QFont>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace Pellwick {

namespace {

// Resolution of the progress bars: values run from 0 to 1000, so a fraction is shown to the
// nearest tenth of a percent.
constexpr int meterSteps = 1000;

// Makes a label owned by parent in the theme's secondary colour; callers set its text, font and
// wrapping.
QLabel *secondaryText(QWidget *parent)
{
    auto *label = new QLabel(parent);
    PellwickTheme::setTextColour(*label, PellwickTheme::secondaryLabel());
    return label;
}

// Object name of each card's panel; the meter's children append ".meter" and ".usage" to it.
QString cardID(LibraryDashboardCard card)
{
    switch (card) {
    case LibraryDashboardCard::StorageEntitlement:
        return QStringLiteral("overview.storage-entitlement");
    case LibraryDashboardCard::TrialQuota:
        return QStringLiteral("overview.trial-quota");
    case LibraryDashboardCard::PaidPlanStatus:
        return QStringLiteral("overview.paid-plan-status");
    case LibraryDashboardCard::RestoreAllowance:
        return QStringLiteral("overview.restore-allowance");
    case LibraryDashboardCard::SystemStatus:
        // SystemStatus breaks out to the shared return below, which also answers for any value
        // outside the listed enumerators, so every path returns a name.
        break;
    }
    return QStringLiteral("overview.system-status");
}

} // namespace

// Built once on first call; the order matches the order in which the constructor appends panels to
// m_panels, which is the grid's row-major order.
const QList<LibraryDashboardCard> &LibraryOverviewView::summaryGrid()
{
    static const QList<LibraryDashboardCard> cards{LibraryDashboardCard::StorageEntitlement,
                                                   LibraryDashboardCard::TrialQuota,
                                                   LibraryDashboardCard::PaidPlanStatus,
                                                   LibraryDashboardCard::RestoreAllowance};
    return cards;
}

// A user without a display name gets the email twice, e.g. "x - x - Library #7".
QString LibraryOverviewView::headerDetail(const AuthenticatedLibrarySession &session)
{
    const LibraryUser &user = session.user;
    return user.displayName.value_or(user.email) + QStringLiteral(" - ") + user.email
           + QStringLiteral(" - Library #") + QString::number(session.library.id);
}

// A row of n columns needs n*300 + (n-1)*10 plus 20 of padding on each side, so adding one spacing
// before dividing by 310 counts whole columns: 650 gives 620 / 310 = 2, while 649 gives 619 / 310
// = 1. Widths under 340, zero and negative ones included, divide to 0 and are raised to one
// column.
int LibraryOverviewView::columnCount(int contentWidth)
{
    const int available = contentWidth - 2 * gridPadding + gridSpacing;
    return std::max(1, available / (minimumColumnWidth + gridSpacing));
}

LibraryOverviewView::LibraryOverviewView(States states, QWidget *parent)
    : PageBackground(parent)
    , m_states(states)
{
    setObjectName(QStringLiteral("page.overview"));
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // Resizable content follows the viewport's width, and with the horizontal bar off the grid
    // must fit that width, which is what columnCount measures.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    page->addWidget(m_scroll);

    m_content = new QWidget(m_scroll);
    m_content->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(m_content);
    // Only a bottom margin here; the grid and status row add gridPadding on their sides
    // themselves, so the header and alert strip span the full width.
    column->setContentsMargins(0, 0, 0, gridPadding);
    column->setSpacing(14);
    m_header = new PageHeader(QStringLiteral("Library"), {}, false, false, m_content);
    column->addWidget(m_header);
    m_readError = new AlertStrip(
        {}, QStringLiteral("exclamationmark.triangle"), LibraryPresentationTone::Danger, m_content);
    m_readError->setObjectName(QStringLiteral("overview.read-error"));
    column->addWidget(m_readError);

    m_grid = new QGridLayout;
    m_grid->setContentsMargins(gridPadding, 0, gridPadding, 0);
    m_grid->setSpacing(gridSpacing);
    column->addLayout(m_grid);
    m_storage = addMeter(LibraryDashboardCard::StorageEntitlement,
                         QStringLiteral("Storage Entitlement"),
                         QStringLiteral("externaldrive.connected.to.line.below"));
    m_trialQuota = addMeter(LibraryDashboardCard::TrialQuota,
                            QStringLiteral("Trial Quota"),
                            QStringLiteral("gauge.with.dots.needle.33percent"));
    // The plan card is built inline rather than through addMeter because it shows a badge and a
    // detail line instead of a bar; appending it between the meters keeps it third in m_panels.
    auto *plan = new UtilityPanel(
        QStringLiteral("Paid Plan Status"), QStringLiteral("creditcard"), m_content);
    plan->setObjectName(cardID(LibraryDashboardCard::PaidPlanStatus));
    m_planBadge = new StatusBadge({}, LibraryPresentationTone::Secondary, plan);
    m_planBadge->setObjectName(QStringLiteral("overview.paid-plan-status.badge"));
    plan->contentLayout()->addWidget(m_planBadge, 0, Qt::AlignLeft);
    m_planDetail = secondaryText(plan);
    m_planDetail->setObjectName(QStringLiteral("overview.paid-plan-status.detail"));
    m_planDetail->setFont(PellwickTheme::font(PellwickTheme::TextStyle::Caption));
    m_planDetail->setWordWrap(true);
    // Caps the detail at two lines of its font, so a long plan description is cut off instead of
    // growing the card.
    m_planDetail->setMaximumHeight(2 * m_planDetail->fontMetrics().lineSpacing());
    plan->contentLayout()->addWidget(m_planDetail);
    m_panels.append(plan);
    m_restoreAllowance = addMeter(LibraryDashboardCard::RestoreAllowance,
                                  QStringLiteral("Restore Allowance"),
                                  QStringLiteral("arrow.down.doc"));

    m_systemStatus = new SystemStatusPanel(m_content);
    auto *statusRow = new QVBoxLayout;
    statusRow->setContentsMargins(gridPadding, 0, gridPadding, 0);
    statusRow->addWidget(m_systemStatus);
    column->addLayout(statusRow);
    column->addStretch(1);
    m_scroll->setWidget(m_content);
    // Viewport resizes arrive through eventFilter, which relays them to layOutGrid.
    m_scroll->viewport()->installEventFilter(this);

    // A session change refreshes both the meters and the status panel, since the snapshot reads
    // the paid plan's storage figures from the session for its capacity row.
    connect(&states.session, &SessionState::sessionChanged, this, [this] {
        updateSession();
        updateStatus();
    });
    // Every import, restore, cache, transfer, session-error and data-folder signal below leads to
    // the same full rebuild of the status snapshot rather than a per-field update.
    for (auto signal : {&ImportState::isScanningImportSourcesChanged,
                        &ImportState::isImportingChanged,
                        &ImportState::isRecoveringInterruptedImportsChanged,
                        &ImportState::importErrorMessageChanged,
                        &ImportState::isImportMessageSuccessChanged,
                        &ImportState::importRecoveryMessageChanged})
        connect(&states.imports, signal, this, &LibraryOverviewView::updateStatus);
    for (auto signal : {&RestoreState::restoreMessageChanged,
                        &RestoreState::activeRestoreRequestChanged,
                        &RestoreState::restoreErrorMessageChanged})
        connect(&states.restore, signal, this, &LibraryOverviewView::updateStatus);
    for (auto signal : {&IngestCacheState::pendingIngestCacheMigrationChanged,
                        &IngestCacheState::isMigratingIngestCacheChanged})
        connect(&states.ingestCache, signal, this, &LibraryOverviewView::updateStatus);
    connect(&states.shell,
            &ShellState::transferProgressesChanged,
            this,
            &LibraryOverviewView::updateStatus);
    connect(&states.session,
            &SessionState::errorMessageChanged,
            this,
            &LibraryOverviewView::updateStatus);
    connect(&states.library,
            &LibraryState::dataFolderErrorMessageChanged,
            this,
            &LibraryOverviewView::updateStatus);
    connect(&states.library,
            &LibraryState::libraryReadErrorMessageChanged,
            this,
            &LibraryOverviewView::updateReadError);
    // Runs each refresh once so the page is complete before any signal fires; m_columns starts at
    // 0 and columnCount never returns 0, so this first layOutGrid always places the panels.
    layOutGrid(m_scroll->viewport()->width());
    updateSession();
    updateStatus();
    updateReadError();
}

// Creates a titled panel holding a bar over a wrapping usage label and appends it to m_panels for
// the grid. The returned pointers are children of that panel, which the page's content widget
// owns.
LibraryOverviewView::Meter LibraryOverviewView::addMeter(LibraryDashboardCard card,
                                                         const QString &title,
                                                         const QString &symbol)
{
    auto *panel = new UtilityPanel(title, symbol, m_content);
    panel->setObjectName(cardID(card));
    Meter meter;
    meter.bar = new QProgressBar(panel);
    meter.bar->setObjectName(cardID(card) + QStringLiteral(".meter"));
    meter.bar->setRange(0, meterSteps);
    // The bar shows no percentage text; the usage label carries the figures, and the accessible
    // name gives the bar its card's title.
    meter.bar->setTextVisible(false);
    meter.bar->setAccessibleName(title);
    panel->contentLayout()->addWidget(meter.bar);
    meter.usage = secondaryText(panel);
    meter.usage->setObjectName(cardID(card) + QStringLiteral(".usage"));
    meter.usage->setWordWrap(true);
    panel->contentLayout()->addWidget(meter.usage);
    m_panels.append(panel);
    return meter;
}

bool LibraryOverviewView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize)
        layOutGrid(m_scroll->viewport()->width());
    return PageBackground::eventFilter(watched, event);
}

void LibraryOverviewView::layOutGrid(int contentWidth)
{
    const int columns = columnCount(contentWidth);
    // Skipping equal counts avoids removing and re-adding every panel on each pixel of a resize.
    if (columns == m_columns)
        return;
    m_columns = columns;
    // All panels leave the grid first, so re-adding cannot leave one at an old cell.
    for (QWidget *panel : std::as_const(m_panels))
        m_grid->removeWidget(panel);
    // Row-major placement: with 4 panels and 3 columns they land at (0,0), (0,1), (0,2) and (1,0).
    for (int index = 0; index < m_panels.size(); ++index)
        m_grid->addWidget(m_panels.at(index), index / columns, index % columns);
    // Columns in use stretch equally; the rest, up to the panel count, are reset to 0 so a stretch
    // left by a wider layout does not reserve empty space.
    for (int column = 0; column < int(m_panels.size()); ++column)
        m_grid->setColumnStretch(column, column < columns ? 1 : 0);
}

void LibraryOverviewView::updateSession()
{
    // With no session every figure comes from a default-constructed UserLibrary and the header
    // description is emptied.
    const std::optional<AuthenticatedLibrarySession> &session = m_states.session.session();
    const UserLibrary library = session ? session->library : UserLibrary();
    m_header->setDescription(session ? headerDetail(*session) : QString());

    // The fraction is scaled to the bar's steps and rounded: 0.25 becomes 250 of 1000.
    const auto showMeter = [](const Meter &meter, qint64 used, qint64 limit, const QString &unit) {
        meter.bar->setValue(
            int(std::lround(LibraryPresentation::progressFraction(used, limit) * meterSteps)));
        meter.usage->setText(LibraryPresentation::byteProgressText(used, limit, unit));
    };
    const PaidPlanState &plan = library.paidPlan;
    showMeter(m_storage,
              plan.storageEntitlement.usedBytes,
              plan.storageEntitlement.limitBytes,
              QStringLiteral("Managed Archive Storage"));
    showMeter(m_trialQuota,
              library.trialQuota.usedBytes,
              library.trialQuota.limitBytes,
              QStringLiteral("used"));
    // The restore meter's wording follows the plan status: Trial counts restores against the trial
    // quota, any other status against the plan year.
    showMeter(m_restoreAllowance,
              plan.restoreAllowance.usedBytes,
              plan.restoreAllowance.limitBytes,
              plan.status == PaidPlanStatus::Trial ? QStringLiteral("restored under Trial Quota")
                                                   : QStringLiteral("restored this plan year"));
    // Only the Paid status earns the positive badge; every other status, Trial included, shows the
    // secondary one.
    const bool paid = plan.status == PaidPlanStatus::Paid;
    m_planBadge->setText(paid ? QStringLiteral("$249/year active")
                              : QStringLiteral("No active Paid Plan"));
    m_planBadge->setTone(paid ? LibraryPresentationTone::Positive
                              : LibraryPresentationTone::Secondary);
    m_planDetail->setText(LibraryPresentation::paidPlanDetail(plan));
}

void LibraryOverviewView::updateStatus()
{
    // Reads all six states afresh each time, so the order in which their signals fire does not
    // matter.
    m_systemStatus->setSnapshot(SystemStatusSnapshot::read(m_states.session,
                                                           m_states.imports,
                                                           m_states.restore,
                                                           m_states.shell,
                                                           m_states.library,
                                                           m_states.ingestCache));
}

void LibraryOverviewView::updateReadError()
{
    const QString &message = m_states.library.libraryReadErrorMessage();
    m_readError->setAlert(
        message, QStringLiteral("exclamationmark.triangle"), LibraryPresentationTone::Danger);
    // The message is set even when empty and visibility alone decides, so an empty message hides
    // the strip and any text shows it.
    m_readError->setVisible(!message.isEmpty());
}

} // namespace Pellwick

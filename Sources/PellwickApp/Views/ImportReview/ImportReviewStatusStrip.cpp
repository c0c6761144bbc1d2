/*
 * Turns the Import Review's status inputs into a presentation (four status cells and up to three
 * alerts) with a pure function, and draws that presentation in a strip widget. setInputs rebuilds
 * the presentation on each call but redraws only when it differs from the one last shown. The grid
 * places its title and the four cells on one row when the width allows, else the title above two
 * rows of two; resizeEvent picks the arrangement. The alerts sit in a scroll area whose height is
 * fitted to the shown alerts, capped at alertRegionMaximumHeight, and which is hidden while no
 * alert shows.
 */
#include "ImportReviewStatusStrip.h"

#include <PellwickApp/Views/Kit/AlertStrip.h>
#include <PellwickApp/Views/Kit/BusySpinner.h>
#include <PellwickApp/Views/Kit/PellwickTheme.h>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QStyle>

#include <algorithm>

namespace Pellwick {

using namespace Qt::StringLiterals;

namespace {

using Tone = LibraryPresentationTone;
using Theme = PellwickTheme;

// Work that is not running reads "Idle" in the secondary tone; running work shows `value` in the
// active tone and sets isActive, which present uses to show that cell's spinner.
ImportReviewStatusItem runningItem(const QString &title, const QString &value, bool isActive)
{
    return {
        title, isActive ? value : u"Idle"_s, isActive ? Tone::Active : Tone::Secondary, isActive};
}

/// A caption label of at most two lines, cut after the second.
QLabel *twoLineLabel(QWidget *parent)
{
    // The cap is measured from the font the label has when made, so wrapped text past the second
    // line is clipped instead of making the cell taller.
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setMaximumHeight(2 * label->fontMetrics().lineSpacing());
    return label;
}

} // namespace

// The fourth cell is never active and takes the attention tone unless its text is exactly "None".
// Alerts are appended in a fixed order (attention warning, recovery message, import message), and
// showStatusAlerts fills the strips in that same order.
ImportReviewStatusPresentation importReviewStatusPresentation(const ImportReviewStatusInputs &in)
{
    const QString attention = LibraryPresentation::importReviewNeedsAttentionText(in.review);
    ImportReviewStatusPresentation presentation{
        .items = {{
            runningItem(u"Scanning progress"_s, u"Scanning"_s, in.isScanning),
            runningItem(u"Import progress"_s, u"Importing"_s, in.isImporting),
            runningItem(
                u"Restart Reconciliation"_s, u"Recovering interrupted Import"_s, in.isRecovering),
            {u"Needs Attention"_s,
             attention,
             attention == u"None"_s ? Tone::Secondary : Tone::Attention,
             false},
        }},
        .alerts = {},
    };
    if (const auto warning = LibraryPresentation::importReviewNeedsAttentionWarningText(in.review))
        presentation.alerts.append({*warning, u"exclamationmark.triangle"_s, Tone::Attention});
    // One recovery message takes two looks: while recovery runs it reads as progress (active tone,
    // circular arrows); once recovery has stopped, the same text is shown as a danger.
    if (in.recoveryMessage) {
        presentation.alerts.append(
            in.isRecovering ? ImportReviewStatusAlert{*in.recoveryMessage,
                                                      u"arrow.triangle.2.circlepath"_s,
                                                      Tone::Active}
                            : ImportReviewStatusAlert{
                                *in.recoveryMessage, u"exclamationmark.triangle"_s, Tone::Danger});
    }
    // A sentence both fields hold (a cache folder that is away) is one alert, not two.
    if (in.importErrorMessage && in.importErrorMessage != in.recoveryMessage) {
        // The import message becomes a positive alert when isImportMessageSuccess is set and a
        // danger alert otherwise, whatever the field's name says.
        presentation.alerts.append(in.isImportMessageSuccess
                                       ? ImportReviewStatusAlert{*in.importErrorMessage,
                                                                 u"checkmark.circle"_s,
                                                                 Tone::Positive}
                                       : ImportReviewStatusAlert{*in.importErrorMessage,
                                                                 u"exclamationmark.triangle"_s,
                                                                 Tone::Danger});
    }
    return presentation;
}

// Strip i shows alert i. Strips past the alert count are hidden but keep their old text, and
// alerts past the third are not shown. Example: two alerts make strips 0 and 1 visible and hide
// strip 2.
void showStatusAlerts(const std::array<AlertStrip *, 3> &strips,
                      const QList<ImportReviewStatusAlert> &alerts)
{
    for (qsizetype index = 0; index < qsizetype(strips.size()); ++index) {
        AlertStrip *strip = strips[std::size_t(index)];
        if (index < alerts.size()) {
            const ImportReviewStatusAlert &shown = alerts[index];
            strip->setAlert(shown.text, shown.systemImage, shown.tone);
        }
        strip->setVisible(index < alerts.size());
    }
}

// isHidden reports only an explicit hide, so this lists what showStatusAlerts chose even before
// the strip itself is on screen.
QList<AlertStrip *> shownStatusAlerts(const std::array<AlertStrip *, 3> &strips)
{
    QList<AlertStrip *> shown;
    for (AlertStrip *strip : strips) {
        if (!strip->isHidden())
            shown.append(strip);
    }
    return shown;
}

ImportReviewStatusStrip::ImportReviewStatusStrip(QWidget *parent)
    : QWidget(parent)
    , m_alertRegion(new QScrollArea(this))
{
    // Set before the cells are built, so their labels inherit the caption font, and the value font
    // copied from font() below is the caption font at Medium weight.
    setFont(Theme::font(Theme::TextStyle::Caption));
    auto *column = new QVBoxLayout(this);

    m_title = new QLabel(u"Status"_s, this);
    m_title->setObjectName(u"importReview.status"_s);
    m_title->setFont(Theme::font(Theme::TextStyle::Headline));

    m_grid = new QGridLayout;
    m_grid->setHorizontalSpacing(16);
    m_grid->setVerticalSpacing(10);
    // Each cell stacks a row (spinner, then a two-line title) above a two-line value label.
    for (Cell &parts : m_cells) {
        parts.cell = new QWidget(this);
        auto *stack = new QVBoxLayout(parts.cell);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(3);
        auto *titleRow = new QHBoxLayout;
        titleRow->setSpacing(5);
        parts.spinner = new BusySpinner(parts.cell);
        parts.title = twoLineLabel(parts.cell);
        Theme::setTextColour(*parts.title, Theme::secondaryLabel());
        titleRow->addWidget(parts.spinner, 0, Qt::AlignVCenter);
        titleRow->addWidget(parts.title, 1);
        stack->addLayout(titleRow);
        QFont valueFont = font();
        valueFont.setWeight(QFont::Medium);
        parts.value = twoLineLabel(parts.cell);
        parts.value->setFont(valueFont);
        stack->addWidget(parts.value);
    }
    column->addLayout(m_grid);
    // The grid is still empty here, so arrangeGrid builds the two-row arrangement whatever
    // m_isOneRow holds.
    arrangeGrid(false);

    // A Maximum vertical policy keeps the strip from growing taller than its hint when its parent
    // has room to spare.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    m_alertRegion->setObjectName(u"importReview.alertRegion"_s);
    m_alertRegion->setFrameShape(QFrame::NoFrame);
    m_alertRegion->setWidgetResizable(true);
    // With no horizontal scroll bar, alert text wraps to the region's width; only the height
    // scrolls, once the alerts pass the cap.
    m_alertRegion->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_alertRegion->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_alertRegion->viewport()->setAutoFillBackground(false);
    auto *alerts = new QWidget;
    alerts->setAutoFillBackground(false);
    auto *alertColumn = new QVBoxLayout(alerts);
    alertColumn->setContentsMargins(0, 0, 0, 0);
    alertColumn->setSpacing(8);
    // Exactly three strips are made once and reused by every presentation. The trailing stretch
    // keeps them packed at the top.
    for (AlertStrip *&alert : m_alerts) {
        alert = new AlertStrip({}, u"exclamationmark.triangle"_s, Tone::Danger, alerts);
        alertColumn->addWidget(alert);
    }
    alertColumn->addStretch(1);
    m_alertRegion->setWidget(alerts);
    column->addWidget(m_alertRegion);

    auto *guidance = new QLabel(u"Confirming Import starts staging, upload, and Verified Backup "
                                u"checks. Pellwick never deletes source media."_s,
                                this);
    guidance->setWordWrap(true);
    Theme::setTextColour(*guidance, Theme::secondaryLabel());
    column->addWidget(guidance);

    // Presenting default inputs shows every running cell as "Idle" and also sets m_presentation,
    // which setInputs compares against.
    present(importReviewStatusPresentation({}));
}

void ImportReviewStatusStrip::setInputs(const ImportReviewStatusInputs &inputs)
{
    ImportReviewStatusPresentation presentation = importReviewStatusPresentation(inputs);
    // An equal presentation changes nothing on screen, so the relabel and the alert refit are
    // skipped.
    if (presentation != m_presentation)
        present(presentation);
}

QList<AlertStrip *> ImportReviewStatusStrip::shownAlerts() const
{
    return shownStatusAlerts(m_alerts);
}

void ImportReviewStatusStrip::present(const ImportReviewStatusPresentation &presentation)
{
    m_presentation = presentation;
    for (std::size_t index = 0; index < m_cells.size(); ++index) {
        // Items are indexed by cell position, so a presentation must hold at least as many items
        // as there are cells.
        const ImportReviewStatusItem &item = presentation.items[index];
        const Cell &cell = m_cells[index];
        cell.spinner->setVisible(item.isActive);
        cell.title->setText(item.title);
        cell.value->setText(item.value);
        Theme::setTextColour(*cell.value, Theme::toneColour(item.tone));
    }
    // The alert region is fitted after the strips are shown or hidden, because fitAlertRegion
    // measures the alert column and checks which strips are visible.
    showStatusAlerts(m_alerts, presentation.alerts);
    fitAlertRegion();
}

void ImportReviewStatusStrip::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const QMargins margins = layout()->contentsMargins();
    // The layout's margins are taken off the contents rect to get the width the grid really gets.
    const int width = contentsRect().width() - margins.left() - margins.right();
    // Example with a title hint of 50 pixels, spacing 16 and, say, cells of 120: one row needs 50
    // + 4 × (120 + 16) = 594 pixels of inner width.
    const int oneRow = m_title->sizeHint().width()
                       + int(m_cells.size()) * (cellMinimumWidth + m_grid->horizontalSpacing());
    arrangeGrid(width >= oneRow);
    fitAlertRegion();
}

void ImportReviewStatusStrip::arrangeGrid(bool oneRow)
{
    // Re-placing the same arrangement would only churn the layout. A grid with no widgets yet must
    // still be built, whatever the flag holds.
    if (m_grid->count() > 0 && oneRow == m_isOneRow)
        return;
    m_isOneRow = oneRow;
    // The one-row arrangement is the short one: it also takes less room above and below.
    layout()->setContentsMargins(16, oneRow ? 10 : 16, 16, oneRow ? 10 : 16);
    layout()->setSpacing(oneRow ? 8 : 10);
    // Every widget is taken out first, so each lands in exactly one grid position when it is added
    // again.
    m_grid->removeWidget(m_title);
    for (const Cell &parts : m_cells)
        m_grid->removeWidget(parts.cell);
    // One row: the title, then the four cells. Else the title above two rows of two.
    for (int column = 0; column <= int(m_cells.size()); ++column) {
        // One row: column 0 holds the title and takes no stretch, and columns 1 to 4 hold cells.
        // Two rows: columns 0 and 1 hold cells, and the unused columns 2 to 4 get no width and no
        // stretch.
        const bool isCell = oneRow ? column >= 1 : column <= 1;
        m_grid->setColumnMinimumWidth(column, isCell ? cellMinimumWidth : 0);
        m_grid->setColumnStretch(column, isCell ? 1 : 0);
    }
    m_grid->addWidget(m_title, 0, 0, 1, oneRow ? 1 : 2, Qt::AlignLeft | Qt::AlignTop);
    for (std::size_t index = 0; index < m_cells.size(); ++index) {
        // Two rows: cell index 3 lands at row 1 + 3/2 = 2, column 3 % 2 = 1, under the title's
        // row.
        const int row = oneRow ? 0 : 1 + int(index / 2);
        const int column = oneRow ? 1 + int(index) : int(index % 2);
        m_grid->addWidget(m_cells[index].cell, row, column, Qt::AlignTop);
    }
}

void ImportReviewStatusStrip::fitAlertRegion()
{
    QWidget *alerts = m_alertRegion->widget();
    // Measured as if the scroll bar were there, so a region at its maximum needs no second pass.
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    const QMargins margins = layout()->contentsMargins();
    const int width
        = std::max(0, contentsRect().width() - margins.left() - margins.right() - scrollBar);
    // A wrapping alert column reports its height for a given width; without that, its size hint is
    // used.
    const int wanted = alerts->layout()->hasHeightForWidth()
                           ? alerts->layout()->totalHeightForWidth(width)
                           : alerts->sizeHint().height();
    // Past the cap, the region stops growing and its vertical scroll bar appears.
    m_alertRegion->setFixedHeight(std::min(wanted, alertRegionMaximumHeight));
    // Hiding an empty region keeps the column from spending spacing on it.
    m_alertRegion->setVisible(!shownAlerts().isEmpty());
}

void ImportReviewStatusStrip::paintEvent(QPaintEvent * /*event*/)
{
    // The strip paints its own background across its whole rect, behind the cells and the
    // transparent alert viewport.
    QPainter(this).fillRect(rect(), Theme::controlBackground());
}

} // namespace Pellwick

/*
 * Draws a page header: the brand mark and a bold title, a wrapping description, an optional action
 * bar and an optional status region. setCompact switches between two arrangements. The full one
 * gives the action bar its own row under the title block and the status region a fixed height. The
 * compact one puts the action bar in the title row and sizes the status region to its content,
 * capped at statusRegionHeight. While compact, the header refits the region whenever it is resized
 * or the status widget asks for a new layout.
 */
#include "PageHeader.h"

#include <PellwickApp/Views/Kit/PellwickBrandMark.h>
#include <PellwickApp/Views/Kit/PellwickTheme.h>

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>

#include <algorithm>

namespace Pellwick {

// A plain-text title in bold, beside a brand mark of the fixed title size, both centred
// vertically.
PageHeaderTitle::PageHeaderTitle(const QString &title, QWidget *parent)
    : QWidget(parent)
    , m_title(new QLabel(title, this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto *mark = new PellwickBrandMark(this);
    mark->setFixedSize(PellwickBrandMark::titleSize, PellwickBrandMark::titleSize);
    row->addWidget(mark, 0, Qt::AlignVCenter);
    m_title->setObjectName(QStringLiteral("page-header.title"));
    m_title->setTextFormat(Qt::PlainText);
    QFont font = PellwickTheme::font(PellwickTheme::TextStyle::Title);
    font.setBold(true);
    m_title->setFont(font);
    row->addWidget(m_title, 1, Qt::AlignVCenter);
}

void PageHeaderTitle::setTitle(const QString &title)
{
    m_title->setText(title);
}

QString PageHeaderTitle::title() const
{
    return m_title->text();
}

PageHeader::PageHeader(const QString &title,
                       const QString &description,
                       bool hasActionBar,
                       bool hasStatusRegion,
                       QWidget *parent)
    : QWidget(parent)
    , m_description(new QLabel(description, this))
{
    setObjectName(QStringLiteral("page-header"));
    // As high as its content at its width, and no higher: actions folded into a column at a
    // narrow width make it taller than its hint, which is measured on one row.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    m_column = new QVBoxLayout(this);
    m_titleBlock = new QVBoxLayout;
    m_titleRow = new QHBoxLayout;
    m_titleRow->setSpacing(24);
    m_titleRow->addWidget(new PageHeaderTitle(title, this));
    m_titleBlock->addLayout(m_titleRow);
    m_description->setObjectName(QStringLiteral("page-header.description"));
    m_description->setTextFormat(Qt::PlainText);
    m_description->setWordWrap(true);
    PellwickTheme::setTextColour(*m_description, PellwickTheme::secondaryLabel());
    m_titleBlock->addWidget(m_description);
    m_column->addLayout(m_titleBlock);
    if (hasActionBar) {
        // The action bar is made here but placed by setCompact, which puts it in either the column
        // or the title row.
        m_actionBar = new QWidget(this);
        m_actionBar->setObjectName(QStringLiteral("page-header.actions"));
        m_actions = new QHBoxLayout(m_actionBar);
        m_actions->setContentsMargins(0, 0, 0, 0);
        m_actions->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }
    if (hasStatusRegion) {
        m_status = new QScrollArea(this);
        m_status->setObjectName(QStringLiteral("page-header.status"));
        m_status->setFrameShape(QFrame::NoFrame);
        m_status->setWidgetResizable(true);
        m_status->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_status->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // It shows no scroll bars and holds nothing to act on: no stop of the focus chain.
        m_status->setFocusPolicy(Qt::NoFocus);
        m_status->viewport()->setAutoFillBackground(false);
        m_column->addWidget(m_status);
    }
    m_isCompact = true; // so that the full arrangement is applied now
    // The flag set just above makes this call differ from the stored state, so margins, spacing
    // and placement are all applied.
    PageHeader::setCompact(false);
}

void PageHeader::setCompact(bool compact)
{
    if (compact == m_isCompact)
        return;
    m_isCompact = compact;
    // The bottom padding stands above the 2-pt rule.
    m_column->setContentsMargins(20, compact ? 12 : 20, 20, compact ? 14 : 22);
    m_column->setSpacing(compact ? 8 : 12);
    m_titleBlock->setSpacing(compact ? 2 : 6);
    if (m_actionBar) {
        // The full arrangement holds the bar's row at minimumActionBarHeight even while it is
        // empty; the compact one lets it shrink.
        m_actionBar->setMinimumHeight(compact ? 0 : minimumActionBarHeight);
        // The bar is taken out of both layouts, since only one of them holds it. Index 1 then puts
        // it right after the title block and before any status region.
        m_column->removeWidget(m_actionBar);
        m_titleRow->removeWidget(m_actionBar);
        if (compact)
            m_titleRow->addWidget(m_actionBar, 1);
        else
            m_column->insertWidget(1, m_actionBar);
    }
    if (m_status) {
        // Compact fits the region to its content; full gives it the fixed statusRegionHeight.
        if (compact)
            fitStatusRegion();
        else
            m_status->setFixedHeight(statusRegionHeight);
    }
}

void PageHeader::setDescription(const QString &description)
{
    m_description->setText(description);
}

void PageHeader::setStatus(QWidget *status)
{
    // The header takes ownership of `status`; without a status region the widget is deleted at
    // once.
    if (!m_status) {
        delete status;
        return;
    }
    // takeWidget hands back the previous status widget, which is deleted here.
    delete m_status->takeWidget();
    m_status->setWidget(status);
    // After setWidget, which turns the fill on: the status stands on the header's own colour.
    status->setAutoFillBackground(false);
    // The filter lets a change in the status widget's content refit the region while compact.
    status->installEventFilter(this);
    fitStatusRegion();
}

bool PageHeader::eventFilter(QObject *watched, QEvent *event)
{
    if (m_status && watched == m_status->widget() && event->type() == QEvent::LayoutRequest)
        fitStatusRegion();
    return QWidget::eventFilter(watched, event);
}

void PageHeader::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitStatusRegion();
}

void PageHeader::fitStatusRegion()
{
    QWidget *status = m_status ? m_status->widget() : nullptr;
    // The full arrangement keeps its fixed height, so only a compact header with a status widget
    // is fitted.
    if (!m_isCompact || !status)
        return;
    const QMargins margins = m_column->contentsMargins();
    const int width = std::max(0, contentsRect().width() - margins.left() - margins.right());
    const int wanted
        = status->hasHeightForWidth() ? status->heightForWidth(width) : status->sizeHint().height();
    // Example with, say, a cap of 64: content wanting 40 pixels gets 40, and content wanting 90
    // gets 64 and is cut off, since its scroll bars are off.
    m_status->setFixedHeight(std::min(wanted, statusRegionHeight));
}

void PageHeader::paintEvent(QPaintEvent * /*event*/)
{
    QPainter painter(this);
    // The background is graphite at 72% opacity, with a 2-pixel accent rule along the bottom edge.
    painter.fillRect(rect(), PellwickTheme::withOpacity(PellwickTheme::graphite(), 0.72));
    painter.fillRect(QRect(0, height() - 2, width(), 2), PellwickTheme::accent());
}

} // namespace Pellwick

/*
 * Builds the top of the import review page: a binary byte-count formatter, a pair of actions
 * (Rescan, Choose Folder), and the header that shows the scanned source. The actions exist twice,
 * as a row of buttons and as items of an overflow menu, both emitting the same signals, which the
 * header re-emits. The header holds a review and a scanning flag; each setter stores its value and
 * calls updateSourceStatus, which rewrites the description, title, badge and counts from both. Its
 * status region is a two-page stack, the source summary and transfer progress rows, switched by
 * setProgresses.
 */
#include "ImportReviewHeader.h"

#include <PellwickApp/Views/Kit/ElidedLabel.h>
#include <PellwickApp/Views/Kit/FoldingBox.h>
#include <PellwickApp/Views/Kit/PellwickControlStyles.h>
#include <PellwickApp/Views/Kit/PellwickTheme.h>
#include <PellwickApp/Views/Kit/StatusBadge.h>
#include <PellwickApp/Views/Kit/SymbolIcons.h>
#include <PellwickApp/Views/Kit/TransferProgressRows.h>
#include <PellwickCore/Library/LibraryPresentation.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>

#include <array>

namespace Pellwick {

using namespace Qt::StringLiterals;

QString binaryByteCountText(qint64 byteCount)
{
    // Zero and negative counts both read as "Zero KB".
    if (byteCount <= 0)
        return u"Zero KB"_s;
    if (byteCount == 1)
        return u"1 byte"_s;
    if (byteCount < 1024)
        return QString::number(byteCount) + u" bytes"_s;

    struct Unit
    {
        const char16_t *name;
        int decimals;
    };

    // Units step by 1024; decimals is how many fraction digits each may show, so KB is always
    // whole.
    static constexpr std::array<Unit, 5> units{
        {{u"KB", 0}, {u"MB", 1}, {u"GB", 2}, {u"TB", 2}, {u"PB", 2}}};
    qint64 unitBytes = 1024;
    // Tries each unit from KB upward and returns at the first whose rounded value stays below 1024
    // of it.
    for (std::size_t index = 0;; ++index, unitBytes *= 1024) {
        const Unit &unit = units[index];
        // scale is 10 to the unit's decimals: 1 for KB, 10 for MB, 100 for GB and above.
        qint64 scale = 1;
        for (int digit = 0; digit < unit.decimals; ++digit)
            scale *= 10;
        // Integer rounding, half away from zero: no binary fraction decides a boundary.
        const qint64 whole = byteCount / unitBytes;
        const qint64 rest = byteCount % unitBytes;
        // The value in hundredths (or tenths) of the unit, rounded half up. For 1,572,864 bytes in
        // MB: whole 1, rest 524,288, scale 10, giving 10 + 11,534,336 / 2,097,152 = 10 + 5 = 15,
        // shown as "1.5 MB".
        const qint64 scaled = whole * scale + (2 * rest * scale + unitBytes) / (2 * unitBytes);
        // A value that rounds up to 1024 moves to the next unit: 1,048,575 bytes rounds to 1024 KB
        // and is shown as "1 MB". PB, the last unit, keeps any value however large.
        if (scaled >= 1024 * scale && index + 1 < units.size())
            continue;
        QString text = QString::number(scaled / scale);
        // Only a non-zero fraction is written. It is zero-padded to the unit's decimals first, so
        // 5 hundredths reads ".05", then trailing zeros are dropped, so 1.50 GB reads "1.5 GB".
        if (const qint64 fraction = scaled % scale; fraction != 0) {
            QString digits = QString::number(fraction).rightJustified(unit.decimals, u'0');
            while (digits.endsWith(u'0'))
                digits.chop(1);
            text += u'.' + digits;
        }
        return text + u' ' + QString::fromUtf16(unit.name);
    }
}

namespace {

// A compact button with a symbol icon; `id` becomes its object name.
QPushButton *actionButton(const QString &title, const QString &symbol, const QString &id)
{
    auto *button = new QPushButton(SymbolIcons::icon(symbol), title);
    button->setObjectName(id);
    PellwickControlStyles::compactActionButton(*button);
    PellwickControlStyles::compactActionButtonLabel(*button);
    return button;
}

} // namespace

// Each action yields both a button in the full row and an item in the menu, connected to the same
// signal, so either form requests the same thing.
ImportReviewHeaderActions::ImportReviewHeaderActions(QWidget *parent)
    : QWidget(parent)
{
    struct Action
    {
        QString title;
        QString symbol;
        QString id;
        void (ImportReviewHeaderActions::*signal)();
    };

    const std::array<Action, 2> actions{{
        {u"Rescan"_s,
         u"arrow.clockwise"_s,
         u"importReview.rescan"_s,
         &ImportReviewHeaderActions::rescanRequested},
        {u"Choose Folder"_s,
         u"folder"_s,
         u"importReview.chooseFolder"_s,
         &ImportReviewHeaderActions::chooseFolderRequested},
    }};

    auto *full = new QWidget;
    auto *row = new QHBoxLayout(full);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto *menuButton = actionButton(u"Import Actions"_s, u"ellipsis.circle"_s, {});
    menuButton->setObjectName(u"importReview.actionsMenu"_s);
    // Parented to the menu button, so the menu goes with it.
    m_menu = new QMenu(menuButton);
    for (const Action &action : actions) {
        QPushButton *button = actionButton(action.title, action.symbol, action.id);
        connect(button, &QPushButton::clicked, this, action.signal);
        row->addWidget(button);
        QAction *item = m_menu->addAction(SymbolIcons::icon(action.symbol), action.title);
        item->setObjectName(action.id);
        connect(item, &QAction::triggered, this, action.signal);
    }
    row->addStretch(1);
    menuButton->setMenu(m_menu);
    auto *folded = new QWidget;
    auto *foldedRow = new QHBoxLayout(folded);
    foldedRow->setContentsMargins(0, 0, 0, 0);
    foldedRow->addWidget(menuButton);
    foldedRow->addStretch(1);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The full row and the single menu button are handed to FoldingBox::alternating, which decides
    // which of them is on show.
    m_bar = FoldingBox::alternating(full, folded, this);
    layout->addWidget(m_bar);
}

// The description starts as the detail for no review; updateSourceStatus rewrites it whenever the
// review or the scanning flag changes.
ImportReviewHeader::ImportReviewHeader(QWidget *parent)
    : PageHeader(u"Add to Ingest Cache"_s,
                 LibraryPresentation::importReviewSourceDetail({}),
                 true,
                 true,
                 parent)
    , m_actions(new ImportReviewHeaderActions(this))
    , m_status(new QStackedWidget)
    , m_sourceTitle(new ElidedLabel)
    , m_badge(new StatusBadge({}, LibraryPresentationTone::Secondary))
    , m_count(new QLabel)
    , m_bytes(new QLabel)
    , m_progressRows(new TransferProgressRows)
{
    // The actions take the spare width of the action bar (stretch 1).
    actionBar()->addWidget(m_actions, 1);
    connect(m_actions,
            &ImportReviewHeaderActions::rescanRequested,
            this,
            &ImportReviewHeader::rescanRequested);
    connect(m_actions,
            &ImportReviewHeaderActions::chooseFolderRequested,
            this,
            &ImportReviewHeader::chooseFolderRequested);

    auto *source = new QWidget;
    m_source = new QVBoxLayout(source);
    m_source->setContentsMargins(0, 0, 0, 0);
    m_source->setSpacing(8);
    m_sourceTitle->setObjectName(u"importReview.sourceTitle"_s);
    m_sourceTitle->setFont(PellwickTheme::font(PellwickTheme::TextStyle::Headline));
    m_source->addWidget(m_sourceTitle);
    auto *summary = new QWidget;
    summary->setObjectName(u"importReview.scanSummary"_s);
    // Beside the title (compact), the badge and the counts keep their words: a long source name
    // gives way.
    summary->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    auto *row = new QHBoxLayout(summary);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(m_badge);
    // Both count labels take plain text, so a figure is never read as markup.
    for (QLabel *label : {m_count, m_bytes}) {
        label->setTextFormat(Qt::PlainText);
        label->setFont(PellwickTheme::font(PellwickTheme::TextStyle::Callout));
        PellwickTheme::setTextColour(*label, PellwickTheme::secondaryLabel());
        row->addWidget(label);
    }
    row->addStretch(1);
    m_source->addWidget(summary);
    // Page 0 of the status stack is the source summary, page 1 the progress rows; showStatusPage
    // relies on this order.
    m_status->addWidget(source);
    m_status->addWidget(m_progressRows);
    setStatus(m_status);
    // Switching through showStatusPage also sets the hidden progress page to ask for no room.
    showStatusPage(0);
    // Fills the texts for no review and no scan before any state arrives.
    updateSourceStatus();
}

void ImportReviewHeader::setReview(const std::optional<ImportReview> &review)
{
    m_review = review;
    updateSourceStatus();
}

void ImportReviewHeader::setScanning(bool isScanning)
{
    m_isScanning = isScanning;
    updateSourceStatus();
}

void ImportReviewHeader::setProgresses(const QList<TransferProgress> &progresses)
{
    m_progressRows->setProgresses(progresses);
    // Any progress shows the rows in place of the source summary; an empty list brings the summary
    // back.
    showStatusPage(progresses.isEmpty() ? 0 : 1);
}

void ImportReviewHeader::setCompact(bool compact)
{
    PageHeader::setCompact(compact);
    // Compact puts the badge and counts beside the title, with wider spacing, instead of beneath
    // it.
    m_source->setDirection(compact ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    m_source->setSpacing(compact ? 16 : 8);
}

void ImportReviewHeader::showStatusPage(int index)
{
    // The status region is as tall as what it shows: a page out of sight asks for no room.
    for (int page = 0; page < m_status->count(); ++page) {
        const auto policy = page == index ? QSizePolicy::Preferred : QSizePolicy::Ignored;
        m_status->widget(page)->setSizePolicy(policy, policy);
    }
    m_status->setCurrentIndex(index);
    // The stack's size hint changes with the policies, so the surrounding layout is told to
    // recompute its height.
    m_status->updateGeometry();
}

void ImportReviewHeader::updateSourceStatus()
{
    setDescription(LibraryPresentation::importReviewSourceDetail(m_review));
    m_sourceTitle->setText(LibraryPresentation::importReviewSourceTitle(m_review));
    // Scanning outranks the review, so a rescan over an existing review shows "Scanning", not
    // "Scan Complete".
    if (m_isScanning) {
        m_badge->setText(u"Scanning"_s);
        m_badge->setTone(LibraryPresentationTone::Active);
    } else if (!m_review) {
        m_badge->setText(u"No source"_s);
        m_badge->setTone(LibraryPresentationTone::Secondary);
    } else {
        m_badge->setText(u"Scan Complete"_s);
        m_badge->setTone(LibraryPresentationTone::Positive);
    }
    // The word stays plural for one, as everywhere on this page.
    m_count->setText(QString::number(m_review ? m_review->candidateCount() : 0)
                     + u" RAW Originals"_s);
    // With no review the text is "0 bytes", not the "Zero KB" that binaryByteCountText gives for a
    // review totalling nothing.
    m_bytes->setText(m_review ? binaryByteCountText(m_review->totalSupportedBytes())
                              : u"0 bytes"_s);
}

} // namespace Pellwick

/*
 * Builds a catalogue of named widget factories for the user interface kit, status widgets and
 * window shell, then renders each one to an image file in a light or dark appearance. Each Entry
 * pairs a name with a make function that returns a freshly built widget as a unique_ptr; the
 * widget is owned by that pointer until a layout takes it over through release. render sets the
 * application palette with applyAppearance, wraps every widget in a padded PageBackground and
 * saves a grab named after the entry and the appearance. inDefaultWindow places a page inside a
 * fixed-size main window with toolbar, sidebar and shared status region, and proposingWhileRunning
 * later finds that region to show a mount proposal beside running work.
 */
#include "Gallery.h"

#include "../Views/SaveGrab.h"

#include <PellwickApp/Views/Kit/AlertStrip.h>
#include <PellwickApp/Views/Kit/BackendStatusToolbarItem.h>
#include <PellwickApp/Views/Kit/BusySpinner.h>
#include <PellwickApp/Views/Kit/ElidedLabel.h>
#include <PellwickApp/Views/Kit/EmptyStateView.h>
#include <PellwickApp/Views/Kit/FoldingBox.h>
#include <PellwickApp/Views/Kit/PageBackground.h>
#include <PellwickApp/Views/Kit/PageHeader.h>
#include <PellwickApp/Views/Kit/PellwickAppIcon.h>
#include <PellwickApp/Views/Kit/PellwickBrandMark.h>
#include <PellwickApp/Views/Kit/PellwickControlStyles.h>
#include <PellwickApp/Views/Kit/PellwickSelect.h>
#include <PellwickApp/Views/Kit/ProgressStatusLine.h>
#include <PellwickApp/Views/Kit/StatusBadge.h>
#include <PellwickApp/Views/Kit/StatusLine.h>
#include <PellwickApp/Views/Kit/SymbolIcons.h>
#include <PellwickApp/Views/Kit/ToolbarIconButton.h>
#include <PellwickApp/Views/Kit/TransferProgressRows.h>
#include <PellwickApp/Views/Kit/UtilityPanel.h>
#include <PellwickApp/Views/Shell/SharedPageStatusRegion.h>
#include <PellwickApp/Views/Shell/SidebarView.h>

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPainter>
#include <QPushButton>
#include <QToolBar>
#include <QVBoxLayout>

namespace Pellwick::Gallery {

using namespace Qt::StringLiterals;

namespace {

using Appearance = PellwickTheme::Appearance;

// Makes a push button styled by kind and role; the defaults give an enabled button with no role,
// and the disabled variants pass none explicitly so they can set enabled to false.
std::unique_ptr<QWidget> button(const QString &text,
                                PellwickButtonKind kind,
                                PellwickButtonRole role = PellwickButtonRole::None,
                                bool enabled = true)
{
    auto widget = std::make_unique<QPushButton>(text);
    PellwickControlStyles::setButtonKind(*widget, kind);
    PellwickControlStyles::setButtonRole(*widget, role);
    widget->setEnabled(enabled);
    return widget;
}

// Expects the widget to be a QPushButton, as button() returns, because the cast is unchecked;
// setDown gives the pressed look without any click or signal.
std::unique_ptr<QWidget> pressed(std::unique_ptr<QWidget> widget)
{
    static_cast<QPushButton *>(widget.get())->setDown(true);
    return widget;
}

// The icon is always tinted with the dark appearance label colour, whatever appearance is being
// rendered; label adds the labelled compact styling on top of the plain compact styling.
std::unique_ptr<QWidget> compact(const QString &text, bool label, const QString &symbol = {})
{
    auto widget = std::make_unique<QPushButton>(text);
    // An empty symbol, as in the plain compact entry, leaves a text-only button.
    if (!symbol.isEmpty())
        widget->setIcon(SymbolIcons::icon(symbol, PellwickTheme::label(Appearance::Dark)));
    PellwickControlStyles::compactActionButton(*widget);
    if (label)
        PellwickControlStyles::compactActionButtonLabel(*widget);
    return widget;
}

std::unique_ptr<QWidget>
selectorLabel(const QString &title, const QString &symbol, const QString &value)
{
    // Title, symbol and value may each be empty; the selector entries use this to show a bare
    // title, a title with a value, and a title with symbol and value.
    auto widget = std::make_unique<PellwickMenuSelectorLabel>(title, symbol);
    widget->setValue(value);
    return widget;
}

// Lays out every known symbol as icon and caption pairs, three pairs per row, so the grid has six
// columns.
std::unique_ptr<QWidget> symbolSheet()
{
    auto sheet = std::make_unique<QWidget>();
    auto *grid = new QGridLayout(sheet.get());
    QStringList names = SymbolIcons::symbolNames();
    // A name outside the symbol list is appended so the sheet also shows what pixmap returns for
    // an unknown symbol.
    names.append(QStringLiteral("no.such.symbol"));
    const QColor colour = PellwickTheme::label();
    for (qsizetype index = 0; index < names.size(); ++index) {
        auto *icon = new QLabel(sheet.get());
        icon->setPixmap(SymbolIcons::pixmap(names[index], colour, 20, 1.0));
        auto *caption = new QLabel(names[index], sheet.get());
        caption->setFont(PellwickTheme::font(PellwickTheme::TextStyle::Caption2));
        // Index 4 lands on row 1 with icon in column 2 and caption in column 3; index 5 takes
        // columns 4 and 5 of the same row.
        const int row = int(index / 3);
        const int column = int(index % 3) * 2;
        grid->addWidget(icon, row, column);
        grid->addWidget(caption, row, column + 1);
    }
    return sheet;
}

// Built once as a function-local static and returned by reference, so every caller sees the same
// list; its order fixes the order of the swatches and of the per-tone badge, alert and status-line
// entries.
const QList<std::pair<QString, LibraryPresentationTone>> &tones()
{
    static const QList<std::pair<QString, LibraryPresentationTone>> all{
        {u"positive"_s, LibraryPresentationTone::Positive},
        {u"active"_s, LibraryPresentationTone::Active},
        {u"attention"_s, LibraryPresentationTone::Attention},
        {u"danger"_s, LibraryPresentationTone::Danger},
        {u"primary"_s, LibraryPresentationTone::Primary},
        {u"secondary"_s, LibraryPresentationTone::Secondary},
    };
    return all;
}

// Writes each tone name in its own tone colour by setting the label palette's WindowText role,
// which QLabel uses for its text.
std::unique_ptr<QWidget> toneSwatches()
{
    auto sheet = std::make_unique<QWidget>();
    auto *column = new QVBoxLayout(sheet.get());
    for (const auto &[text, tone] : tones()) {
        auto *label = new QLabel(text, sheet.get());
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, PellwickTheme::toneColour(tone));
        label->setPalette(palette);
        column->addWidget(label);
    }
    return sheet;
}

// One label per text style, each showing the style's name in that style; the monospaced sample is
// a file name so its fixed-width digits can be checked.
std::unique_ptr<QWidget> textStyles()
{
    auto sheet = std::make_unique<QWidget>();
    auto *column = new QVBoxLayout(sheet.get());
    const QList<std::pair<QString, PellwickTheme::TextStyle>> styles{
        {QStringLiteral("Title"), PellwickTheme::TextStyle::Title},
        {QStringLiteral("Headline"), PellwickTheme::TextStyle::Headline},
        {QStringLiteral("Body"), PellwickTheme::TextStyle::Body},
        {QStringLiteral("Callout"), PellwickTheme::TextStyle::Callout},
        {QStringLiteral("Subheadline"), PellwickTheme::TextStyle::Subheadline},
        {QStringLiteral("Footnote"), PellwickTheme::TextStyle::Footnote},
        {QStringLiteral("Caption"), PellwickTheme::TextStyle::Caption},
        {QStringLiteral("Caption 2"), PellwickTheme::TextStyle::Caption2},
        {QStringLiteral("Monospaced IMG_0001.CR3"), PellwickTheme::TextStyle::Monospaced},
    };
    for (const auto &[text, style] : styles) {
        auto *label = new QLabel(text, sheet.get());
        label->setFont(PellwickTheme::font(style));
        column->addWidget(label);
    }
    return sheet;
}

// The brand mark is fixed to the given size; the entries use 28 and 96 pixel squares.
std::unique_ptr<QWidget> brandMark(const QSize &size)
{
    auto mark = std::make_unique<PellwickBrandMark>();
    mark->setFixedSize(size);
    return mark;
}

std::unique_ptr<QWidget> fallbackBrandMark()
{
    // A widget that draws the fallback whatever the resources hold.
    class Fallback final : public QWidget
    {
    protected:
        void paintEvent(QPaintEvent * /*event*/) override
        {
            QPainter painter(this);
            // Paints over the whole widget rectangle, so the drawing scales with the fixed size
            // set below.
            PellwickBrandMark::paintFallback(painter, rect());
        }
    };

    auto mark = std::make_unique<Fallback>();
    mark->setFixedSize(PellwickBrandMark::titleSize, PellwickBrandMark::titleSize);
    return mark;
}

// PageBackground has no content of its own, so a fixed 320 by 200 size gives the grab a visible
// area.
std::unique_ptr<QWidget> pageBackground()
{
    auto page = std::make_unique<PageBackground>();
    page->setFixedSize(320, 200);
    return page;
}

/// `widget` at `width`, its height as its layout asks.
std::unique_ptr<QWidget> atWidth(std::unique_ptr<QWidget> widget, int width)
{
    // Widgets that wrap text report a height for the given width; others fall back to the height
    // of their size hint. Fixing both sizes stops the surrounding layout from stretching or
    // shrinking the widget.
    const int height
        = widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
    widget->setFixedSize(width, height);
    return widget;
}

/// The shared status region offering one new medium named `name`, as wide as the window at its
/// minimum size shows it.
std::unique_ptr<QWidget> statusRegion(const QString &name)
{
    auto region = std::make_unique<SharedPageStatusRegion>();
    // One candidate whose mount path is the name appended to /media/, so a long name also
    // lengthens the path.
    region->setProposal(MountProposal{{{name, u"/media/"_s + name, std::nullopt}}});
    region->setFixedWidth(899);
    return region;
}

// Sample work: 1610612736 of 4294967296 bytes (1.5 GiB of 4 GiB), 3 of 40 packages, and a current
// file 12582912 of 26214400 bytes (12 MiB of 25 MiB). Only the Preparing phase also gets detail
// text.
TransferProgress progressIn(TransferProgressPhase phase)
{
    TransferProgress progress = runningWork(
        u"Import to Archive"_s, phase, u"IMG_0001.CR3"_s, 1610612736, 4294967296, 3, 40);
    progress.currentFileCompletedByteCount = 12582912;
    progress.currentFileTotalByteCount = 26214400;
    if (phase == TransferProgressPhase::Preparing)
        progress.detail = u"in about 4 hours"_s;
    return progress;
}

// Rows are laid out at 520 pixels with the height their layout asks for.
std::unique_ptr<QWidget> progressRows(const QList<TransferProgress> &progresses)
{
    auto rows = std::make_unique<TransferProgressRows>();
    rows->setProgresses(progresses);
    return atWidth(std::move(rows), 520);
}

// actions adds a primary-styled button and a plain button to the header's action bar; status adds
// rows for a copying and a verifying transfer. The header is rendered 640 pixels wide.
std::unique_ptr<QWidget> header(bool actions, bool status)
{
    auto widget = std::make_unique<PageHeader>(
        u"Add to Ingest Cache"_s,
        u"Select an Import Source. Pellwick copies it locally before any Archive Storage work."_s,
        actions,
        status);
    if (actions) {
        auto *primary = new QPushButton(u"Scan Removable Media"_s);
        PellwickControlStyles::pellwickPrimaryButton(*primary);
        widget->actionBar()->addWidget(primary);
        widget->actionBar()->addWidget(new QPushButton(u"Choose Folder"_s));
    }
    if (status) {
        auto rows = std::make_unique<TransferProgressRows>();
        rows->setProgresses({progressIn(TransferProgressPhase::Copying),
                             progressIn(TransferProgressPhase::Verifying)});
        // release stops the unique_ptr from deleting the rows when this block ends.
        widget->setStatus(rows.release());
    }
    return atWidth(std::move(widget), 640);
}

// Builds two versions of one bar: a full row with message, Rescan and Add buttons, and a folded
// column that keeps only the message and the Add button. The entries render it at 520 and at 240
// pixels, named full and folded.
std::unique_ptr<QWidget> adaptiveBar(int width)
{
    auto *full = new QWidget;
    auto *row = new QHBoxLayout(full);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new QLabel(u"3 items need attention"_s));
    row->addWidget(new QPushButton(u"Rescan"_s));
    row->addWidget(new QPushButton(u"Add to Ingest Cache"_s));
    auto *folded = new QWidget;
    auto *column = new QVBoxLayout(folded);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new QLabel(u"3 items need attention"_s));
    column->addWidget(new QPushButton(u"Add to Ingest Cache"_s), 0, Qt::AlignLeft);
    return atWidth(std::unique_ptr<QWidget>(FoldingBox::alternating(full, folded)), width);
}

// A toolbar status item preset with text and tone, used for the checking, reachable and
// unreachable entries.
std::unique_ptr<QWidget> backendStatus(const QString &text, LibraryPresentationTone tone)
{
    auto item = std::make_unique<BackendStatusToolbarItem>();
    item->setStatus(text, tone);
    return item;
}

} // namespace

// A fixed list of status widgets, followed by generated entries: one progress-rows entry per
// transfer phase (seven) and a badge, alert strip and status line for each tone (eighteen). Entry
// names become file names in render, so two entries with the same name would produce the same file
// name.
QList<Entry> statusEntries()
{
    using Phase = TransferProgressPhase;
    QList<Entry> entries{
        {u"kit.page-header-title"_s,
         [] { return std::make_unique<PageHeaderTitle>(u"Restore"_s); }},
        {u"kit.page-header.plain"_s, [] { return header(false, false); }},
        {u"kit.page-header.actions"_s, [] { return header(true, false); }},
        {u"kit.page-header.status"_s, [] { return header(false, true); }},
        {u"kit.page-header.actions-status"_s, [] { return header(true, true); }},
        {u"kit.utility-panel"_s,
         [] {
             auto panel = std::make_unique<UtilityPanel>(u"System Status"_s, u"server.rack"_s);
             panel->contentLayout()->addWidget(
                 new QLabel(u"No active work, warnings, or errors"_s));
             return atWidth(std::move(panel), 320);
         }},
        {u"kit.badge.shrunk"_s,
         [] {
             auto badge = std::make_unique<StatusBadge>(u"Needs Attention in Archive"_s,
                                                        LibraryPresentationTone::Attention);
             // Six pixels narrower than the badge asks for shows a slight squeeze.
             badge->setFixedWidth(badge->sizeHint().width() - 6);
             return badge;
         }},
        {u"kit.badge.cut"_s,
         [] {
             auto badge = std::make_unique<StatusBadge>(u"Needs Attention in Archive"_s,
                                                        LibraryPresentationTone::Attention);
             // Sixty pixels narrower shows a badge whose text cannot fit.
             badge->setFixedWidth(badge->sizeHint().width() - 60);
             return badge;
         }},
        {u"kit.status-line.long-title"_s,
         [] {
             return atWidth(std::make_unique<StatusLine>(
                                u"Source media safety of this import source"_s,
                                u"Safe to erase: every file is verified in the archive"_s,
                                LibraryPresentationTone::Positive),
                            320);
         }},
        {u"kit.backend-status.checking"_s,
         [] { return backendStatus(u"Checking backend"_s, LibraryPresentationTone::Active); }},
        {u"kit.backend-status.reachable"_s,
         [] { return backendStatus(u"Backend reachable"_s, LibraryPresentationTone::Positive); }},
        {u"kit.backend-status.unreachable"_s,
         [] { return backendStatus(u"Backend unreachable"_s, LibraryPresentationTone::Danger); }},
        {u"kit.toolbar-icon-button"_s,
         [] {
             return std::make_unique<ToolbarIconButton>(u"Refresh Library"_s, u"arrow.clockwise"_s);
         }},
        {u"kit.elided-label.one-line"_s,
         [] {
             auto label = std::make_unique<ElidedLabel>(
                 u"2026-06-01_Wedding_Ceremony_Second_Shooter_IMG_0001.CR3"_s);
             // A fixed 180 pixel width is far too narrow for the file name, so the label must
             // elide it on its single line.
             label->setFixedWidth(180);
             return label;
         }},
        {u"kit.elided-label.two-lines"_s,
         [] {
             // The second argument allows two lines; with a monospaced font and 220 pixels the
             // long path still does not fit.
             auto label = std::make_unique<ElidedLabel>(
                 u"/media/card/DCIM/100CANON/2026-06-01_Wedding_Ceremony_Second_Shooter_IMG_0001.CR3"_s,
                 2);
             label->setFont(PellwickTheme::font(PellwickTheme::TextStyle::Monospaced));
             label->setFixedWidth(220);
             return label;
         }},
        {u"kit.adaptive-bar.full"_s, [] { return adaptiveBar(520); }},
        {u"kit.adaptive-bar.folded"_s, [] { return adaptiveBar(240); }},
        {u"kit.empty-state"_s,
         [] {
             return atWidth(std::make_unique<EmptyStateView>(
                                u"photo.on.rectangle.angled"_s,
                                u"No supported RAW Originals found"_s,
                                u"Choose another folder or insert a card with RAW Originals."_s),
                            360);
         }},
        {u"kit.empty-state.button"_s,
         [] {
             auto view = std::make_unique<EmptyStateView>(
                 u"folder"_s, u"No Ingest Cache"_s, u"Choose where Pellwick keeps copies."_s);
             view->addButton(u"Choose Folder"_s);
             return atWidth(std::move(view), 360);
         }},
        {u"kit.busy-spinner"_s, [] { return std::make_unique<BusySpinner>(); }},
        {u"kit.progress-status-line.active"_s,
         [] {
             return atWidth(std::make_unique<ProgressStatusLine>(u"Import"_s,
                                                                 u"Uploading 3 of 40 packages"_s,
                                                                 LibraryPresentationTone::Active,
                                                                 true),
                            320);
         }},
        {u"kit.progress-status-line.idle"_s,
         [] {
             return atWidth(
                 std::make_unique<ProgressStatusLine>(
                     u"Import"_s, u"Verified"_s, LibraryPresentationTone::Positive, false),
                 320);
         }},
        {u"shell.status-region.banner"_s, [] { return statusRegion(u"EOS_DIGITAL"_s); }},
        {u"shell.status-region.banner-long-name"_s,
         [] {
             return statusRegion(
                 u"Wedding_Ceremony_Second_Shooter_Card_B_Afternoon_Session_2026-06-01"_s);
         }},
        {u"kit.progress-rows.copying-total-zero"_s,
         [] {
             // Starts from a copying transfer, then removes the current file and its byte count
             // and zeroes the byte and package totals, giving the zero-total case the entry name
             // refers to.
             TransferProgress progress = progressIn(TransferProgressPhase::Copying);
             progress.currentFilename.reset();
             progress.currentFileCompletedByteCount.reset();
             progress.totalByteCount = 0;
             progress.completedByteCount = 0;
             progress.totalPackageCount = 0;
             return progressRows({progress});
         }},
    };
    const QList<std::pair<QString, Phase>> phases{
        {u"preparing"_s, Phase::Preparing},
        {u"staging"_s, Phase::Staging},
        {u"copying"_s, Phase::Copying},
        {u"uploading"_s, Phase::Uploading},
        {u"downloading"_s, Phase::Downloading},
        {u"assembling"_s, Phase::Assembling},
        {u"verifying"_s, Phase::Verifying},
    };
    // The phase is captured by value because the lambda runs later, in render, after this local
    // list is gone.
    for (const auto &[phaseName, phase] : phases) {
        entries.append({u"kit.progress-rows."_s + phaseName,
                        [phase] { return progressRows({progressIn(phase)}); }});
    }
    for (const auto &[toneName, tone] : tones()) {
        // The tone name serves both as the entry suffix and as the badge text, and is copied into
        // the lambda with the tone.
        entries.append({u"kit.badge."_s + toneName, [tone, toneName] {
                            return std::make_unique<StatusBadge>(toneName, tone);
                        }});
        // Every tone gets the same message and warning symbol at 360 pixels, so only the tone
        // differs between these images.
        entries.append({u"kit.alert-strip."_s + toneName, [tone] {
                            return atWidth(std::make_unique<AlertStrip>(
                                               u"The Ingest Cache moved. Pellwick checks every "
                                               u"copy before it uses the new folder."_s,
                                               u"exclamationmark.triangle"_s,
                                               tone),
                                           360);
                        }});
        // Same text for every tone at 280 pixels, so the images differ only in colour.
        entries.append(
            {u"kit.status-line."_s + toneName, [tone] {
                 return atWidth(
                     std::make_unique<StatusLine>(u"Archive"_s, u"3 of 40 packages"_s, tone), 280);
             }});
    }
    return entries;
}

QList<Entry> kitEntries()
{
    // Short local aliases; the lambdas below capture them by value with [=].
    const auto primary = PellwickButtonKind::Primary;
    const auto secondary = PellwickButtonKind::Secondary;
    const auto destructive = PellwickButtonRole::Destructive;
    const auto cancel = PellwickButtonRole::Cancel;
    const auto none = PellwickButtonRole::None;
    const QList<Entry> entries{
        {u"kit.button.primary"_s, [=] { return button(u"Start Restore"_s, primary); }},
        {u"kit.button.primary-disabled"_s,
         [=] { return button(u"Start Restore"_s, primary, none, false); }},
        {u"kit.button.primary-pressed"_s,
         [=] { return pressed(button(u"Start Restore"_s, primary)); }},
        {u"kit.button.secondary"_s, [=] { return button(u"Choose Folder"_s, secondary); }},
        {u"kit.button.secondary-disabled"_s,
         [=] { return button(u"Choose Folder"_s, secondary, none, false); }},
        {u"kit.button.secondary-pressed"_s,
         [=] { return pressed(button(u"Choose Folder"_s, secondary)); }},
        {u"kit.button.destructive"_s,
         [=] { return button(u"Delete Cache"_s, secondary, destructive); }},
        {u"kit.button.destructive-disabled"_s,
         [=] { return button(u"Delete Cache"_s, secondary, destructive, false); }},
        {u"kit.button.cancel"_s, [=] { return button(u"Cancel"_s, secondary, cancel); }},
        {u"kit.button.compact"_s, [] { return compact(u"Rescan"_s, false); }},
        {u"kit.button.compact-label"_s,
         [] { return compact(u"Rescan"_s, true, u"arrow.clockwise"_s); }},
        {u"kit.button.compact-label-long"_s,
         [] { return compact(u"Reveal Restore Destination in Folder"_s, true, u"folder"_s); }},
        {u"kit.selector.title"_s, [] { return selectorLabel(u"Status"_s, {}, {}); }},
        {u"kit.selector.value"_s, [] { return selectorLabel(u"Status"_s, {}, u"Verified"_s); }},
        {u"kit.selector.symbol"_s,
         [] { return selectorLabel(u"Ingest Cache"_s, u"folder"_s, u"Photos 2026"_s); }},
        {u"kit.selector.disabled"_s,
         [] {
             auto widget = selectorLabel(u"Status"_s, {}, u"All"_s);
             widget->setEnabled(false);
             return widget;
         }},
        {u"kit.symbols"_s, [] { return symbolSheet(); }},
        {u"kit.tones"_s, [] { return toneSwatches(); }},
        {u"kit.text-styles"_s, [] { return textStyles(); }},
        {u"kit.brand-mark"_s, [] { return brandMark(QSize(28, 28)); }},
        {u"kit.brand-mark-large"_s, [] { return brandMark(QSize(96, 96)); }},
        {u"kit.brand-mark-fallback"_s, [] { return fallbackBrandMark(); }},
        {u"kit.page-background"_s, [] { return pageBackground(); }},
    };
    // The kit entries come first and the other lists follow in this fixed order, which is the
    // order render writes them.
    return entries + statusEntries() + importReviewEntries() + libraryEntries() + toolbarEntries()
           + pageEntries();
}

// Gives the suffix used in file names; a value outside the two cases falls through to the final
// return and is named light.
QString name(Appearance appearance)
{
    switch (appearance) {
    case Appearance::Light:
        return QStringLiteral("light");
    case Appearance::Dark:
        return QStringLiteral("dark");
    }
    return QStringLiteral("light");
}

// Replaces the application palette with one built from the theme for the given appearance; render
// calls it before building any entry so new widgets take these colours.
void applyAppearance(Appearance appearance)
{
    QPalette palette = QApplication::style()->standardPalette();
    const QColor label = PellwickTheme::label(appearance);
    // The palette's texts are opaque: the label colour over the window.
    const QColor window = PellwickTheme::graphite(appearance);
    // Composites a possibly translucent colour over the window colour into an opaque one. For a
    // red channel of 1.0 at alpha 0.25 over a window red of 0.2: 1.0 × 0.25 + 0.2 × 0.75 = 0.4.
    const auto over = [&window](const QColor &colour) {
        const qreal alpha = colour.alphaF();
        return QColor::fromRgbF(colour.redF() * alpha + window.redF() * (1 - alpha),
                                colour.greenF() * alpha + window.greenF() * (1 - alpha),
                                colour.blueF() * alpha + window.blueF() * (1 - alpha));
    };
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, over(label));
    palette.setColor(QPalette::Base, PellwickTheme::controlBackground(appearance));
    palette.setColor(QPalette::AlternateBase, PellwickTheme::windowBackground(appearance));
    palette.setColor(QPalette::Text, over(label));
    palette.setColor(QPalette::Button, PellwickTheme::controlBackground(appearance));
    palette.setColor(QPalette::ButtonText, over(label));
    // Placeholder and disabled text use the secondary label colour, flattened over the window the
    // same way.
    palette.setColor(QPalette::PlaceholderText, over(PellwickTheme::secondaryLabel(appearance)));
    palette.setColor(QPalette::Highlight, PellwickTheme::accent());
    palette.setColor(
        QPalette::Disabled, QPalette::WindowText, over(PellwickTheme::secondaryLabel(appearance)));
    palette.setColor(
        QPalette::Disabled, QPalette::Text, over(PellwickTheme::secondaryLabel(appearance)));
    QApplication::setPalette(palette);
}

std::unique_ptr<QWidget> inDefaultWindow(std::unique_ptr<QWidget> page, ShellSection section)
{
    // Toolbar with a stretching spacer first, so the backend status and the four icon buttons sit
    // at its right end.
    auto window = std::make_unique<QMainWindow>(nullptr, Qt::Widget);
    auto *toolbar = new QToolBar(window.get());
    toolbar->setMovable(false);
    toolbar->setIconSize(QSize(20, 20));
    auto *spacer = new QWidget(toolbar);
    // The expanding horizontal policy makes the spacer take all free toolbar width.
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(spacer);
    auto *status = new BackendStatusToolbarItem(toolbar);
    status->setStatus(u"Backend reachable"_s, LibraryPresentationTone::Positive);
    toolbar->addWidget(status);
    for (const auto &[title, symbol] :
         {std::pair{u"Refresh Library"_s, u"arrow.clockwise"_s},
          std::pair{u"Buy Paid Plan"_s, u"creditcard"_s},
          std::pair{u"Manage Billing"_s, u"person.crop.circle.badge.gearshape"_s},
          std::pair{u"Change Password"_s, u"key"_s}})
        toolbar->addWidget(new ToolbarIconButton(title, symbol, toolbar));
    window->addToolBar(Qt::TopToolBarArea, toolbar);

    // Central area: sidebar, a plain one-pixel vertical divider in the palette's mid colour, then
    // a column holding the status region and the page.
    auto *central = new QWidget(window.get());
    auto *row = new QHBoxLayout(central);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto *sidebar = new SidebarView(central);
    sidebar->setSelectedSection(section);
    row->addWidget(sidebar);
    auto *divider = new QFrame(central);
    divider->setFrameShape(QFrame::VLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setStyleSheet(u"color: palette(mid);"_s);
    row->addWidget(divider);
    auto *column = new QVBoxLayout;
    column->setSpacing(0);
    // Import review pages get no shared status region; every other section has one above the page.
    if (section != ShellSection::ImportReview)
        column->addWidget(new SharedPageStatusRegion(central));
    // Clears any fixed size set by atWidth or by an entry, so the page can fill the column that
    // stretch factor 1 gives it.
    page->setMinimumSize(0, 0);
    page->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    column->addWidget(page.release(), 1);
    row->addLayout(column, 1);
    window->setCentralWidget(central);
    // The whole window is pinned to 1120 by 720 so the page is shown at one known size.
    window->setFixedSize(1120, 720);
    return window;
}

// Fills a progress record from the arguments; each call draws a new random id, so two records made
// from the same values still have distinct ids. Fields not set here keep their defaults.
TransferProgress runningWork(const QString &operation,
                             TransferProgressPhase phase,
                             const QString &file,
                             qint64 done,
                             qint64 total,
                             qint64 packagesDone,
                             qint64 packages)
{
    TransferProgress progress;
    progress.id = QUuid::createUuid();
    progress.operationName = operation;
    progress.phase = phase;
    progress.currentFilename = file;
    progress.completedByteCount = done;
    progress.totalByteCount = total;
    progress.completedPackageCount = packagesDone;
    progress.totalPackageCount = packages;
    return progress;
}

// The window must contain a SharedPageStatusRegion, as inDefaultWindow builds for any section
// except import review; the region then shows one mount proposal alongside the given running work.
std::unique_ptr<QWidget> proposingWhileRunning(std::unique_ptr<QWidget> window,
                                               const TransferProgress &running)
{
    auto *region = window->findChild<SharedPageStatusRegion *>();
    region->setProposal(MountProposal{{{u"EOS_DIGITAL"_s, u"/media/EOS_DIGITAL"_s, std::nullopt}}});
    region->setProgresses({running});
    return window;
}

QStringList render(const QList<Entry> &entries, Appearance appearance, const QString &folder)
{
    applyAppearance(appearance);
    QStringList written;
    for (const Entry &entry : entries) {
        // A new frame for every entry; it lives on the stack, so leaving the loop body destroys it
        // together with the component the layout parented to it.
        PageBackground frame;
        auto *layout = new QVBoxLayout(&frame);
        layout->setContentsMargins(16, 16, 16, 16);
        std::unique_ptr<QWidget> component = entry.make();
        // Top-left alignment keeps the component at its own size rather than letting the frame's
        // layout stretch it.
        layout->addWidget(component.release(), 0, Qt::AlignLeft | Qt::AlignTop);
        // Sizes the frame to the component plus the 16 pixel margins on each side before it is
        // grabbed.
        frame.adjustSize();
        // For example kit.button.primary rendered dark is saved as kit.button.primary.dark; only
        // grabs that saveGrab reports as written are listed, with the .png suffix added.
        const QString file = entry.name + QLatin1Char('.') + name(appearance);
        if (Test::saveGrab(frame, file, folder))
            written.append(file + QStringLiteral(".png"));
    }
    return written;
}

// Draws the fallback brand mark onto a transparent square of the given size and saves it as PNG,
// returning whether the save succeeded.
bool writeApplicationIcon(const QString &path, int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    PellwickBrandMark::paintFallback(painter, QRectF(0, 0, size, size));
    // The painter is ended before saving so all its drawing is complete in the image.
    painter.end();
    return image.save(path, "PNG");
}

} // namespace Pellwick::Gallery

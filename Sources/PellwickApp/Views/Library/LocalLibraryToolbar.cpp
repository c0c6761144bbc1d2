/*
 * Builds the Library page's top band and keeps it in step with the library, import and ingest
 * cache state objects. The constructor lays out the header with the cache menu, a folding box
 * holding the search group and the action group, the migration message and alert, and the "Filters
 * active" strip, then creates the dialogs. Buttons and dialogs act only through the operations
 * objects or by setting and clearing values on the state objects. State signals then drive the
 * update and show methods, which enable buttons, sync text, and present or dismiss each dialog by
 * whether its optional value is set. Each button checks its rule again when clicked, so a stale
 * enabled state does nothing.
 */
#include "LocalLibraryToolbar.h"

#include <PellwickApp/Feedback/ImportFeedback.h>
#include <PellwickApp/Feedback/IngestCacheFeedback.h>
#include <PellwickApp/Shell/Operations/ImportOperations.h>
#include <PellwickApp/Shell/Operations/IngestCacheOperations.h>
#include <PellwickApp/Shell/Operations/LibraryOperations.h>
#include <PellwickApp/Shell/Operations/RestoreOperations.h>
#include <PellwickApp/Shell/RunningWork.h>
#include <PellwickApp/Shell/State/ImportState.h>
#include <PellwickApp/Shell/State/IngestCacheState.h>
#include <PellwickApp/Shell/State/LibraryState.h>
#include <PellwickApp/Views/Kit/AlertStrip.h>
#include <PellwickApp/Views/Kit/FoldingBox.h>
#include <PellwickApp/Views/Kit/PageHeader.h>
#include <PellwickApp/Views/Kit/PellwickControlStyles.h>
#include <PellwickApp/Views/Kit/PellwickTheme.h>
#include <PellwickApp/Views/Kit/SymbolIcons.h>
#include <PellwickApp/Views/Library/ConfirmationDialog.h>
#include <PellwickApp/Views/Library/IngestCacheMenu.h>
#include <PellwickApp/Views/Library/LocalLibraryFilterBar.h>
#include <PellwickApp/Views/Library/OldCacheConflictList.h>
#include <PellwickCore/Library/LibraryPresentation.h>
#include <PellwickCore/Library/LocalLibraryItem.h>

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

namespace Pellwick {

using namespace Qt::StringLiterals;

namespace {

// Side margin shared by the header, every padded row and the popover's width and position in
// showFilters, so they all line up on one edge.
constexpr int horizontalPadding = 20;

/// The filename search: at least 180 wide, ideally 280, at most 360.
class SearchField final : public QLineEdit
{
public:
    // Width may move between 180 and 360 as the layout allows, because the horizontal policy is
    // Preferred, while the height stays fixed.
    explicit SearchField(QWidget *parent)
        : QLineEdit(parent)
    {
        setMinimumWidth(180);
        setMaximumWidth(360);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    // Only the width is chosen here; the height comes from QLineEdit, so it still follows the font
    // and style.
    QSize sizeHint() const override { return {280, QLineEdit::sizeHint().height()}; }
};

// The button is parented, so Qt owns and deletes it; the object name is the stable id used for the
// toolbar's widgets.
QPushButton *actionButton(const QString &title,
                          const QString &symbol,
                          const QString &id,
                          PellwickButtonKind kind,
                          QWidget *parent)
{
    auto *button = new QPushButton(SymbolIcons::icon(symbol), title, parent);
    button->setObjectName(id);
    PellwickControlStyles::setButtonKind(*button, kind);
    PellwickControlStyles::compactActionButton(*button);
    return button;
}

// Wraps the widgets in one group with no margins and 8 between them, vertically centred and
// without stretch, so FoldingBox can place each group as a whole.
QWidget *row(const QList<QWidget *> &widgets, QWidget *parent)
{
    auto *group = new QWidget(parent);
    auto *layout = new QHBoxLayout(group);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    for (QWidget *widget : widgets)
        layout->addWidget(widget, 0, Qt::AlignVCenter);
    return group;
}

/// "<count> <kind>packages", in the singular for one: "1 package", "2 cache packages".
QString packages(qint64 count, const QString &kind = {})
{
    // The kind is put straight before the noun, so it must end in a space, as "cache " does. Only
    // a count of exactly 1 is singular: 2 with "cache " gives "2 cache packages", and 0 gives "0
    // packages".
    return QString::number(count) + u' ' + kind + (count == 1 ? u"package"_s : u"packages"_s);
}

} // namespace

// Passes no kind, so the count reads as plain packages. The byte figures go through
// LibraryPresentation::byteText, so their units match the rest of the page.
QString
LocalLibraryToolbar::importConfirmationMessage(const ImportSelectionConfirmation &confirmation)
{
    return packages(confirmation.packageCount) + u", "_s
           + LibraryPresentation::byteText(confirmation.byteCount) + u". "_s
           + LibraryPresentation::byteText(confirmation.remainingByteCount)
           + u" archive capacity remains."_s;
}

// The order of steps matters. The cache menu exists before addDialogs connects to its signals, the
// groups exist before the parts list is padded, and the update calls come last so the widgets show
// the state before any signal arrives.
LocalLibraryToolbar::LocalLibraryToolbar(Seams seams, QWidget *parent)
    : QWidget(parent)
    , m_seams(seams)
{
    setObjectName(u"local-library-cache.toolbar"_s);
    // The menu gets only the seams it needs; library state and the library and restore operations
    // stay with the toolbar.
    m_cacheMenu = new IngestCacheMenu({m_seams.ingestCache,
                                       m_seams.imports,
                                       m_seams.ingestCacheOperations,
                                       m_seams.importOperations,
                                       m_seams.folderChooser},
                                      this);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(horizontalPadding, 20, horizontalPadding, 0);
    header->addWidget(new PageHeaderTitle(u"Library"_s, this));
    header->addStretch(1);
    header->addWidget(m_cacheMenu);

    // Holds two groups, search and actions, with a 12-wide gap between them, so they sit on one
    // row or wrap to two as the width allows.
    m_controls = new FoldingBox({.spacing = 10, .alignment = Qt::AlignLeft | Qt::AlignVCenter},
                                {.spacing = 8, .alignment = Qt::AlignLeft},
                                this);
    m_controls->setGroupGap(12);
    m_controls->add(searchGroup());
    m_controls->add(actionGroup());

    // Plain text, so a message that happens to look like markup is shown as it is; word wrap keeps
    // a long path or reason inside the band.
    m_migrationMessage = new QLabel(this);
    m_migrationMessage->setObjectName(u"local-library-cache.migration-message"_s);
    m_migrationMessage->setTextFormat(Qt::PlainText);
    m_migrationMessage->setWordWrap(true);
    m_migrationMessage->setFont(PellwickTheme::font(PellwickTheme::TextStyle::Subheadline));
    PellwickTheme::setTextColour(*m_migrationMessage, PellwickTheme::secondaryLabel());
    // Starts empty; updateMigrationMessage fills it and shows it only for a failure.
    m_migrationAlert = new AlertStrip(
        {}, u"exclamationmark.triangle"_s, LibraryPresentationTone::Attention, this);
    m_migrationAlert->setObjectName(u"local-library-cache.migration-alert"_s);

    m_filtersStrip = new QWidget(this);
    m_filtersStrip->setObjectName(u"local-library-cache.filters-active"_s);
    auto *active = new QLabel(u"Filters active"_s, m_filtersStrip);
    active->setFont(PellwickTheme::font(PellwickTheme::TextStyle::Caption));
    PellwickTheme::setTextColour(*active, PellwickTheme::secondaryLabel());
    auto *clear = new QPushButton(u"Clear"_s, m_filtersStrip);
    clear->setObjectName(u"local-library-cache.clear-filters"_s);
    clear->setFlat(true);
    clear->setCursor(Qt::PointingHandCursor);
    PellwickControlStyles::setButtonKind(*clear, PellwickButtonKind::Plain);
    PellwickTheme::setTextColour(*clear, PellwickTheme::accent());
    // Checks again that a filter is active, so a click on a strip that is about to hide does not
    // reset the filters a second time.
    connect(clear, &QPushButton::clicked, this, [this] {
        if (m_seams.libraryOperations.hasActiveLocalLibraryFilters())
            m_seams.libraryOperations.resetLocalLibraryFilters();
    });
    auto *strip = new QHBoxLayout(m_filtersStrip);
    strip->setContentsMargins(0, 0, 0, 0);
    strip->setSpacing(8);
    strip->addWidget(active);
    strip->addWidget(clear);
    strip->addStretch(1);

    // The header comes first. Each other part is wrapped in its own horizontal layout with the
    // shared side padding, so the column itself adds only the 20 at the bottom.
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 20);
    column->setSpacing(10);
    column->addLayout(header);
    const QList<QWidget *> parts{m_controls, m_migrationMessage, m_migrationAlert, m_filtersStrip};
    for (QWidget *part : parts) {
        auto *padded = new QHBoxLayout;
        padded->setContentsMargins(horizontalPadding, 0, horizontalPadding, 0);
        padded->addWidget(part);
        column->addLayout(padded);
    }

    // Needs m_cacheMenu, since two of its connections listen to the menu's signals.
    addDialogs();

    // These are the inputs that canStartImport, canRestore and canRemove read: the selection, the
    // items, the import flags, and the cache move flags and root. Each change re-evaluates all
    // three buttons.
    for (auto signal :
         {&LibraryState::selectedLibraryItemIDsChanged, &LibraryState::localLibraryItemsChanged})
        connect(&m_seams.library, signal, this, &LocalLibraryToolbar::updateActions);
    for (auto signal : {&ImportState::isImportingChanged,
                        &ImportState::isStartingImportChanged,
                        &ImportState::isRecoveringInterruptedImportsChanged})
        connect(&m_seams.imports, signal, this, &LocalLibraryToolbar::updateActions);
    for (auto signal : {&IngestCacheState::isMigratingIngestCacheChanged,
                        &IngestCacheState::pendingIngestCacheMigrationChanged})
        connect(&m_seams.ingestCache, signal, this, &LocalLibraryToolbar::updateActions);
    connect(&m_seams.ingestCache,
            &IngestCacheState::ingestCacheRootChanged,
            this,
            &LocalLibraryToolbar::updateActions);
    // The migration message has its own handler, because it decides between the plain label and
    // the alert and has no effect on the buttons.
    connect(&m_seams.ingestCache,
            &IngestCacheState::ingestCacheMigrationMessageChanged,
            this,
            &LocalLibraryToolbar::updateMigrationMessage);
    // Any filter change, the search text included, re-syncs the search field and the "Filters
    // active" strip.
    for (auto signal : {&LibraryState::localLibrarySearchTextChanged,
                        &LibraryState::localLibraryCaptureTimeFilterChanged,
                        &LibraryState::localLibraryCaptureLocationFilterChanged,
                        &LibraryState::localLibraryImportStatusFilterChanged,
                        &LibraryState::localLibraryIngestSourceFilterChanged,
                        &LibraryState::localLibraryDuplicateVisibilityChanged})
        connect(&m_seams.library, signal, this, &LocalLibraryToolbar::updateFilterState);
    updateActions();
    updateFilterState();
    updateMigrationMessage();
}

QWidget *LocalLibraryToolbar::searchGroup()
{
    m_search = new SearchField(this);
    m_search->setObjectName(u"local-library-cache.search"_s);
    m_search->setPlaceholderText(u"Search filenames"_s);
    m_search->setAccessibleName(u"Search filenames"_s);
    m_search->setClearButtonEnabled(true);
    // textEdited fires only for the user's own edits, not for setText, so updateFilterState
    // writing the state's text back into the field does not set the state again.
    connect(m_search, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_seams.library.setLocalLibrarySearchText(text);
    });

    m_filters = actionButton(u"Filters"_s,
                             u"line.3.horizontal.decrease.circle"_s,
                             u"local-library-cache.filters"_s,
                             PellwickButtonKind::Secondary,
                             this);
    connect(m_filters, &QPushButton::clicked, this, &LocalLibraryToolbar::showFilters);

    // A Qt::Popup frame closes itself when the user clicks outside it; it is parented to the
    // toolbar, which owns it.
    m_filterPopover = new QFrame(this, Qt::Popup);
    m_filterPopover->setObjectName(u"local-library-cache.filter-popover"_s);
    m_filterPopover->setFrameShape(QFrame::StyledPanel);
    m_filterPopover->setMinimumWidth(360);
    m_filterBar
        = new LocalLibraryFilterBar(m_seams.library, m_seams.libraryOperations, m_filterPopover);
    auto *popoverLayout = new QVBoxLayout(m_filterPopover);
    popoverLayout->addWidget(m_filterBar);
    return row({m_search, m_filters}, this);
}

QWidget *LocalLibraryToolbar::actionGroup()
{
    m_startImport = actionButton(u"Start Import"_s,
                                 u"arrow.up.circle"_s,
                                 u"local-library-cache.start-import"_s,
                                 PellwickButtonKind::Primary,
                                 this);
    // Does not start the import. It asks for a confirmation value, and that value's change signal
    // brings up showImportConfirmation.
    connect(m_startImport, &QPushButton::clicked, this, [this] {
        if (canStartImport())
            m_seams.importOperations.requestSelectedImportConfirmation();
    });
    m_restoreSelected = actionButton(u"Restore Selected"_s,
                                     u"arrow.down.circle"_s,
                                     u"local-library-cache.restore-selected"_s,
                                     PellwickButtonKind::Primary,
                                     this);
    // The toolbar does no restoring itself; it only signals the shell, and only when every
    // selected item can be restored.
    connect(m_restoreSelected, &QPushButton::clicked, this, [this] {
        if (canRestore())
            Q_EMIT restoreRequested();
    });
    m_removeSelected = actionButton(u"Remove from Cache"_s,
                                    u"trash"_s,
                                    u"local-library-cache.remove-selected"_s,
                                    PellwickButtonKind::Plain,
                                    this);
    // Like Start Import, this only requests a confirmation; showRemovalConfirmation presents it
    // once the value is set.
    connect(m_removeSelected, &QPushButton::clicked, this, [this] {
        if (canRemove())
            m_seams.ingestCacheOperations.requestSelectedIngestCacheRemovalConfirmation();
    });
    return row({m_startImport, m_restoreSelected, m_removeSelected}, this);
}

void LocalLibraryToolbar::addDialogs()
{
    m_importConfirmation = new ConfirmationDialog(
        u"Reserve Capacity and Start Import"_s, PellwickButtonRole::None, this);
    m_importConfirmation->setObjectName(u"local-library-cache.import-confirmation"_s);
    // Clearing the value fires importSelectionConfirmationChanged, and showImportConfirmation then
    // dismisses the dialog, so state and dialog never disagree.
    connect(m_importConfirmation, &QDialog::rejected, this, [this] {
        m_seams.imports.setImportSelectionConfirmation(std::nullopt);
    });
    connect(m_importConfirmation, &ConfirmationDialog::confirmed, this, [this] {
        const std::optional<ImportSelectionConfirmation> confirmed
            = m_seams.imports.importSelectionConfirmation();
        // Cleared first, so the dialog cannot be confirmed twice while the import prepares.
        m_seams.imports.setImportSelectionConfirmation(std::nullopt);
        // The action button is hidden for a selection over capacity. This check also keeps a
        // confirm from starting such an import, or one whose value was already cleared.
        if (confirmed && !confirmed->exceedsRemainingCapacity())
            m_seams.importOperations.startSelectedImports();
    });
    connect(&m_seams.imports,
            &ImportState::importSelectionConfirmationChanged,
            this,
            &LocalLibraryToolbar::showImportConfirmation);

    // Unlike the other dialogs, no state value drives this one. It is shown on the menu's request
    // and tracked by m_confirmsOldCacheDeletion, which each outcome sets back to false.
    m_oldCacheDeletion
        = new ConfirmationDialog(u"Delete Old Cache"_s, PellwickButtonRole::Destructive, this);
    m_oldCacheDeletion->setObjectName(u"local-library-cache.old-cache-deletion"_s);
    m_oldCacheDeletion->setTitle(u"Delete old Ingest Cache?"_s);
    m_oldCacheDeletion->setMessage(u"Pellwick will delete the old cache only after verifying every "
                                   u"remaining file exists in the active cache."_s);
    connect(m_oldCacheDeletion, &QDialog::rejected, this, [this] {
        m_confirmsOldCacheDeletion = false;
    });
    // The flag is cleared before the deletion is asked for, so confirmsOldCacheDeletion is already
    // false while the deletion runs.
    connect(m_oldCacheDeletion, &ConfirmationDialog::confirmed, this, [this] {
        m_confirmsOldCacheDeletion = false;
        m_seams.ingestCacheOperations.deleteRetainedIngestCache();
    });
    connect(m_cacheMenu, &IngestCacheMenu::oldCacheDeletionRequested, this, [this] {
        m_confirmsOldCacheDeletion = true;
        m_oldCacheDeletion->present();
    });

    // Driven by the state's removal confirmation value; the destructive role marks the action as
    // one that cannot be undone.
    m_removalConfirmation = new ConfirmationDialog(
        u"Remove from Ingest Cache"_s, PellwickButtonRole::Destructive, this);
    m_removalConfirmation->setObjectName(u"local-library-cache.removal-confirmation"_s);
    connect(m_removalConfirmation, &QDialog::rejected, this, [this] {
        m_seams.ingestCache.setIngestCacheRemovalConfirmation(std::nullopt);
    });
    connect(m_removalConfirmation, &ConfirmationDialog::confirmed, this, [this] {
        // The removal acts on what was confirmed, so the value is taken before it is cleared.
        const std::optional<IngestCacheRemovalConfirmation> confirmed
            = m_seams.ingestCache.ingestCacheRemovalConfirmation();
        m_seams.ingestCache.setIngestCacheRemovalConfirmation(std::nullopt);
        // Removal runs only on a value that was present when confirmed, and it is passed as that
        // copy rather than read again.
        if (confirmed)
            m_seams.ingestCacheOperations.removeSelectedIngestCachePackages(*confirmed);
    });
    connect(&m_seams.ingestCache,
            &IngestCacheState::ingestCacheRemovalConfirmationChanged,
            this,
            &LocalLibraryToolbar::showRemovalConfirmation);

    // Asks whether to start a new cache while the active one is unavailable; its title and action
    // text come from IngestCacheFeedback.
    m_newCacheConfirmation = new ConfirmationDialog(
        IngestCacheFeedback::newCacheActionTitle(), PellwickButtonRole::None, this);
    m_newCacheConfirmation->setObjectName(u"local-library-cache.new-cache-confirmation"_s);
    m_newCacheConfirmation->setTitle(IngestCacheFeedback::newCacheQuestionTitle());
    connect(m_newCacheConfirmation, &QDialog::rejected, this, [this] {
        m_seams.ingestCache.setNewIngestCacheConfirmation(std::nullopt);
    });
    connect(m_newCacheConfirmation, &ConfirmationDialog::confirmed, this, [this] {
        // Cleared first, so the dialog cannot be confirmed twice.
        const std::optional<NewIngestCacheConfirmation> confirmed
            = m_seams.ingestCache.newIngestCacheConfirmation();
        m_seams.ingestCache.setNewIngestCacheConfirmation(std::nullopt);
        // Starts only when a value was set; a second confirm finds it already cleared.
        if (confirmed)
            m_seams.ingestCacheOperations.startNewIngestCache(*confirmed);
    });
    connect(&m_seams.ingestCache,
            &IngestCacheState::newIngestCacheConfirmationChanged,
            this,
            &LocalLibraryToolbar::showNewCacheConfirmation);

    m_missingOldCacheForgetting = new ConfirmationDialog(
        IngestCacheFeedback::forgetMissingAction(), PellwickButtonRole::None, this);
    m_missingOldCacheForgetting->setObjectName(u"local-library-cache.missing-old-cache"_s);
    connect(m_missingOldCacheForgetting, &QDialog::rejected, this, [this] {
        m_seams.ingestCache.setRetainedIngestCacheForgetConfirmation(std::nullopt);
    });
    // Unlike the other value-driven dialogs, this handler neither reads nor clears the state's
    // value; it only calls the forget operation, which takes no argument.
    connect(m_missingOldCacheForgetting, &ConfirmationDialog::confirmed, this, [this] {
        m_seams.ingestCacheOperations.forgetMissingRetainedIngestCache();
    });
    connect(&m_seams.ingestCache,
            &IngestCacheState::retainedIngestCacheForgetConfirmationChanged,
            this,
            &LocalLibraryToolbar::showMissingOldCacheForgetting);

    // Opened only when a check started from the cache menu reports conflicts to resolve.
    m_conflictList
        = new OldCacheConflictList(m_seams.ingestCache, m_seams.ingestCacheOperations, this);
    connect(m_cacheMenu,
            &IngestCacheMenu::oldCacheConflictsFound,
            m_conflictList,
            &OldCacheConflictList::present);

    // A value already set when the toolbar is built is presented at once, not only on its next
    // change.
    showImportConfirmation();
    showRemovalConfirmation();
    showNewCacheConfirmation();
    showMissingOldCacheForgetting();
}

// With no value the message is emptied and the dialog dismissed. Otherwise the message is built
// from the new root, the unavailable root and the waiting count.
void LocalLibraryToolbar::showNewCacheConfirmation()
{
    const std::optional<NewIngestCacheConfirmation> &confirmation
        = m_seams.ingestCache.newIngestCacheConfirmation();
    m_newCacheConfirmation->setMessage(
        confirmation ? IngestCacheFeedback::newCacheQuestionMessage(
            confirmation->newRoot, confirmation->unavailableRoot, confirmation->waitingCount)
                     : QString());
    if (confirmation)
        m_newCacheConfirmation->present();
    else
        m_newCacheConfirmation->dismiss();
}

// For a selection over capacity the title and message change, the action button is hidden, and
// Cancel becomes the default button, reading "Close". A selection that fits shows the count and
// byte summary with a default action.
void LocalLibraryToolbar::showImportConfirmation()
{
    const std::optional<ImportSelectionConfirmation> &confirmation
        = m_seams.imports.importSelectionConfirmation();
    // A selection the archive has no room for is told so, with a way on, and not offered.
    const bool fits = !confirmation || !confirmation->exceedsRemainingCapacity();
    m_importConfirmation->setTitle(fits ? u"Start Import?"_s
                                        : ImportFeedback::selectionOverCapacityTitle());
    m_importConfirmation->setMessage(
        !confirmation ? QString()
        : fits        ? importConfirmationMessage(*confirmation)
                      : ImportFeedback::selectionOverCapacityMessage(confirmation->packageCount,
                                                              confirmation->byteCount,
                                                              confirmation->remainingByteCount));
    // Hidden rather than disabled, so a selection over capacity offers only the way out.
    m_importConfirmation->actionButton()->setVisible(fits);
    m_importConfirmation->actionButton()->setDefault(fits);
    m_importConfirmation->cancelButton()->setDefault(!fits);
    m_importConfirmation->cancelButton()->setText(fits ? u"Cancel"_s : u"Close"_s);
    if (confirmation)
        m_importConfirmation->present();
    else
        m_importConfirmation->dismiss();
}

// The texts are built even when there is no value, from a count and size of 0, while the dialog is
// dismissed. A count of 1 reads "Remove 1 cache package?".
void LocalLibraryToolbar::showRemovalConfirmation()
{
    const std::optional<IngestCacheRemovalConfirmation> &confirmation
        = m_seams.ingestCache.ingestCacheRemovalConfirmation();
    m_removalConfirmation->setTitle(
        u"Remove "_s + packages(confirmation ? confirmation->packageCount : 0, u"cache "_s)
        + u"?"_s);
    m_removalConfirmation->setMessage(
        u"This permanently removes "_s
        + LibraryPresentation::byteText(confirmation ? confirmation->byteCount : 0)
        + u" from Ingest Cache. Online Archive files cannot be removed here."_s);
    if (confirmation)
        m_removalConfirmation->present();
    else
        m_removalConfirmation->dismiss();
}

// The optional string feeds both title and message, with an empty string when unset; its presence
// alone decides whether the dialog is shown.
void LocalLibraryToolbar::showMissingOldCacheForgetting()
{
    const std::optional<QString> &missing
        = m_seams.ingestCache.retainedIngestCacheForgetConfirmation();
    m_missingOldCacheForgetting->setTitle(
        IngestCacheFeedback::forgetMissingTitle(missing.value_or(QString())));
    m_missingOldCacheForgetting->setMessage(
        IngestCacheFeedback::forgetMissingText(missing.value_or(QString())));
    if (missing)
        m_missingOldCacheForgetting->present();
    else
        m_missingOldCacheForgetting->dismiss();
}

// Sizes the popover to fit the window. For example, with a window 800 wide the available width is
// 760; a size hint of 900 is cut to 760, and the floor of 360 or the minimum size hint wins when
// the window is narrower. When the toolbar is its own window, the size hint is used without a
// window limit.
void LocalLibraryToolbar::showFilters()
{
    if (m_filterPopover->isVisible())
        return;
    // As wide as one row of filters when the window allows, else the two-row arrangement.
    const int available = window() != this ? window()->width() - 2 * horizontalPadding
                                           : m_filterPopover->sizeHint().width();
    const int width = std::max({360,
                                m_filterPopover->minimumSizeHint().width(),
                                std::min(m_filterPopover->sizeHint().width(), available)});
    m_filterPopover->resize(width, m_filterPopover->heightForWidth(width));
    // Under the Filters button, moved left as far as it takes to end inside the window.
    QPoint at = m_filters->mapToGlobal(QPoint(0, m_filters->height()));
    if (window() != this) {
        const QRect inside(window()->mapToGlobal(QPoint(0, 0)), window()->size());
        at.setX(std::max(inside.left() + horizontalPadding,
                         std::min(at.x(), inside.right() + 1 - horizontalPadding - width)));
    }
    m_filterPopover->move(at);
    m_filterPopover->show();
}

bool LocalLibraryToolbar::showsFilters() const
{
    return m_filterPopover->isVisible();
}

bool LocalLibraryToolbar::canStartImport() const
{
    // The rule its confirmation and its action follow: a button enabled while they refuse
    // would do nothing, without a word.
    return !m_seams.importOperations.selectedImportItems().isEmpty()
           && !RunningWork::of(m_seams.imports, m_seams.ingestCache)
                   .excludes(Work::ConfirmedImport);
}

// No running-work rule applies here. Every selected item must have an archive byte count, and an
// empty selection yields false.
bool LocalLibraryToolbar::canRestore() const
{
    const QList<LocalLibraryItem> items = m_seams.restoreOperations.selectedRestoreItems();
    return !items.isEmpty() && std::all_of(items.cbegin(), items.cend(), [](const auto &item) {
        return item.archiveByteCount.has_value();
    });
}

// Reads only the selected items that can be removed, and refuses while running work excludes
// package removal.
bool LocalLibraryToolbar::canRemove() const
{
    return !m_seams.ingestCacheOperations.selectedRemovableIngestCacheItems().isEmpty()
           && !RunningWork::of(m_seams.imports, m_seams.ingestCache).excludes(Work::PackageRemoval);
}

// Each button follows the same rule its click handler checks again, so an enabled button is always
// one whose click would act.
void LocalLibraryToolbar::updateActions()
{
    m_startImport->setEnabled(canStartImport());
    m_restoreSelected->setEnabled(canRestore());
    m_removeSelected->setEnabled(canRemove());
}

// The text is compared first, so setText runs only when the state changed from elsewhere, such as
// a filter reset. The user's own typing is not written back and the cursor keeps its place.
void LocalLibraryToolbar::updateFilterState()
{
    if (m_search->text() != m_seams.library.localLibrarySearchText())
        m_search->setText(m_seams.library.localLibrarySearchText());
    m_filtersStrip->setVisible(m_seams.libraryOperations.hasActiveLocalLibraryFilters());
}

// Three cases: no message hides both widgets; a message that is not a failure shows in the label;
// a failure shows only in the alert. The failure flag is read only while a message is present.
void LocalLibraryToolbar::updateMigrationMessage()
{
    const std::optional<QString> &message = m_seams.ingestCache.ingestCacheMigrationMessage();
    const bool failed = message && m_seams.ingestCache.isIngestCacheMigrationFailure();
    m_migrationMessage->setText(failed ? QString() : message.value_or(QString()));
    m_migrationMessage->setVisible(message && !failed);
    m_migrationAlert->setAlert(failed ? *message : QString(),
                               u"exclamationmark.triangle"_s,
                               LibraryPresentationTone::Attention);
    m_migrationAlert->setVisible(failed);
}

// A plain QWidget paints no background of its own, so the band is filled with graphite at 72%
// opacity across its whole rect; the event's region is not used.
void LocalLibraryToolbar::paintEvent(QPaintEvent * /*event*/)
{
    QPainter painter(this);
    painter.fillRect(rect(), PellwickTheme::withOpacity(PellwickTheme::graphite(), 0.72));
}

} // namespace Pellwick

/*
 * Turns a snapshot of the shell's state into the rows of the System Status panel and draws them.
 * SystemStatusSnapshot::read copies the needed fields from six state objects, and the static
 * SystemStatusPanel::rows maps a snapshot to rows in a fixed order through small helper functions,
 * so rows can be computed without widgets. setSnapshot then shows those rows in reused
 * SystemStatusRowView widgets, hiding or showing a single empty row. Each row view and the empty
 * row paint their own rounded, tinted background.
 */
#include "SystemStatusPanel.h"

#include <PellwickApp/Feedback/IngestCacheFeedback.h>
#include <PellwickApp/Feedback/RestoreFeedback.h>
#include <PellwickApp/Shell/State/ImportState.h>
#include <PellwickApp/Shell/State/IngestCacheState.h>
#include <PellwickApp/Shell/State/LibraryState.h>
#include <PellwickApp/Shell/State/RestoreState.h>
#include <PellwickApp/Shell/State/SessionState.h>
#include <PellwickApp/Shell/State/ShellState.h>
#include <PellwickApp/Views/Kit/PellwickTheme.h>
#include <PellwickApp/Views/Kit/SymbolIcons.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace Pellwick {

namespace {

using Tone = LibraryPresentationTone;
using TextStyle = PellwickTheme::TextStyle;

// No row when the limit is zero or negative, which also keeps the division below from dividing by
// zero.
std::optional<SystemStatusRow> capacityRow(const StorageEntitlementState &storage)
{
    if (storage.limitBytes <= 0)
        return std::nullopt;
    const QString message = LibraryPresentation::byteProgressText(
        storage.usedBytes, storage.limitBytes, QStringLiteral("Managed Archive Storage used"));
    // Full is tested first, so usage at or past the limit is Danger rather than also meeting the
    // 90% test.
    if (storage.usedBytes >= storage.limitBytes)
        return SystemStatusRow{QStringLiteral("Storage Full"),
                               message,
                               QStringLiteral("exclamationmark.triangle"),
                               Tone::Danger};
    // At 90% or more but under the limit: with a limit of 100, 90 used warns and 89 does not.
    if (double(storage.usedBytes) / double(storage.limitBytes) >= 0.9)
        return SystemStatusRow{QStringLiteral("Storage Nearly Full"),
                               message,
                               QStringLiteral("externaldrive.badge.exclamationmark"),
                               Tone::Attention};
    return std::nullopt;
}

// The import row is left out while shared transfer progress is on screen, since that already shows
// the import; the scan row has no such check.
QList<SystemStatusRow>
activeRows(bool isScanningImportSources, bool isImporting, bool hasSharedTransferProgress)
{
    QList<SystemStatusRow> rows;
    if (isScanningImportSources)
        rows.append({QStringLiteral("Import Review"),
                     QStringLiteral("Scanning Import sources"),
                     QStringLiteral("magnifyingglass"),
                     Tone::Active});
    if (isImporting && !hasSharedTransferProgress)
        rows.append({QStringLiteral("Import"),
                     QStringLiteral("Import in progress"),
                     QStringLiteral("arrow.up.circle"),
                     Tone::Active});
    return rows;
}

// Recovery in progress shows as Active with the recovery message, or a default text when there is
// none; a message without recovery shows as Attention with a different symbol; neither gives no
// row.
QList<SystemStatusRow> restartRows(bool isRecovering, const std::optional<QString> &message)
{
    const QString title = QStringLiteral("Restart Reconciliation");
    if (isRecovering)
        return {{title,
                 message.value_or(QStringLiteral("Recovering interrupted Import")),
                 QStringLiteral("arrow.triangle.2.circlepath.circle"),
                 Tone::Active}};
    if (message)
        return {{title,
                 *message,
                 QStringLiteral("exclamationmark.arrow.triangle.2.circlepath"),
                 Tone::Attention}};
    return {};
}

// Exact, case-sensitive matches pick a title for three known session errors; any other text is
// titled Library.
QString generalErrorTitle(const QString &message)
{
    if (message == QLatin1String("Refresh failed"))
        return QStringLiteral("Refresh");
    if (message == QLatin1String("Checkout failed"))
        return QStringLiteral("Checkout");
    if (message == QLatin1String("Billing portal unavailable"))
        return QStringLiteral("Billing Portal");
    return QStringLiteral("Library");
}

/// The import message is shown as an error unless the workflow marked it a success: the same
/// field carries "Added n files to Ingest Cache".
QList<SystemStatusRow> errorRows(const std::optional<QString> &importMessage,
                                 bool isImportMessageSuccess,
                                 const std::optional<QString> &restoreMessage,
                                 const std::optional<QString> &generalMessage)
{
    // At most three rows, in the order import, restore, general.
    const QString warning = QStringLiteral("exclamationmark.triangle");
    QList<SystemStatusRow> rows;
    if (importMessage && isImportMessageSuccess)
        rows.append({QStringLiteral("Import"),
                     *importMessage,
                     QStringLiteral("checkmark.circle"),
                     Tone::Positive});
    else if (importMessage)
        rows.append({QStringLiteral("Import"), *importMessage, warning, Tone::Danger});
    if (restoreMessage)
        rows.append({QStringLiteral("Restore"), *restoreMessage, warning, Tone::Danger});
    if (generalMessage)
        rows.append({generalErrorTitle(*generalMessage), *generalMessage, warning, Tone::Danger});
    return rows;
}

// Paints the widget's whole rectangle as an antialiased rounded shape of radius 6; called from
// paintEvent, so child labels draw over it.
void fillRounded(QWidget &widget, const QColor &colour)
{
    QPainter painter(&widget);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(widget.rect()), 6, 6);
    painter.fillPath(shape, colour);
}

// The label is created without a parent; the layout it is added to gives it one.
QLabel *label(const QString &text, TextStyle style, QFont::Weight weight, const QColor &colour)
{
    auto *label = new QLabel(text);
    QFont font = PellwickTheme::font(style);
    font.setWeight(weight);
    label->setFont(font);
    PellwickTheme::setTextColour(*label, colour);
    return label;
}

/// "No active work, warnings, or errors" on the secondary colour at 0.08.
class SystemStatusEmptyRow : public QWidget
{
public:
    // Built once by the panel and only shown or hidden, unlike the row views.
    SystemStatusEmptyRow()
    {
        setObjectName(QStringLiteral("system-status.empty"));
        const QString text = QStringLiteral("No active work, warnings, or errors");
        setAccessibleName(text);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(10, 8, 10, 8);
        row->setSpacing(6);
        const QColor colour = PellwickTheme::secondaryLabel();
        auto *symbol = new QLabel;
        symbol->setPixmap(SymbolIcons::pixmap(QStringLiteral("checkmark.circle"), colour, 14));
        row->addWidget(symbol);
        row->addWidget(label(text, TextStyle::Callout, QFont::Normal, colour), 1);
    }

protected:
    void paintEvent(QPaintEvent * /*event*/) override
    {
        fillRounded(*this, PellwickTheme::withOpacity(PellwickTheme::secondaryLabel(), 0.08));
    }
};

} // namespace

// Tone, detail and showsWholeMessage are not part of it, so two rows differing only in those give
// the same identity.
QString SystemStatusRow::identity() const
{
    return title + QLatin1Char('-') + message + QLatin1Char('-') + systemImage;
}

/// One row: the symbol in the tone's colour, the title over the message, on the tone at 0.1;
/// one accessible element named by its title and message.
class SystemStatusRowView : public QWidget
{
public:
    // Builds the child widgets once; setRow fills them, so the same view can show any row.
    SystemStatusRowView()
    {
        setObjectName(QStringLiteral("system-status.row"));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(10, 8, 10, 8);
        row->setSpacing(10);
        m_symbol = new QLabel;
        // A fixed width keeps titles aligned across rows whatever symbol each shows.
        m_symbol->setFixedWidth(22);
        m_symbol->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        row->addWidget(m_symbol, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        m_title = label({}, TextStyle::Subheadline, QFont::DemiBold, PellwickTheme::label());
        m_message = label({}, TextStyle::Caption, QFont::Normal, PellwickTheme::secondaryLabel());
        m_message->setObjectName(QStringLiteral("system-status.row.message"));
        m_message->setWordWrap(true);
        m_detail = label({}, TextStyle::Caption, QFont::Normal, PellwickTheme::secondaryLabel());
        m_detail->setObjectName(QStringLiteral("system-status.row.detail"));
        m_detail->setWordWrap(true);
        texts->addWidget(m_title);
        texts->addWidget(m_message);
        texts->addWidget(m_detail);
        row->addLayout(texts, 1);
    }

    void setRow(const SystemStatusRow &row)
    {
        m_tone = row.tone;
        const QColor colour = PellwickTheme::toneColour(row.tone);
        // The pixmap is drawn at the device pixel ratio so symbols stay sharp on high-density
        // screens.
        m_symbol->setPixmap(SymbolIcons::pixmap(row.systemImage, colour, 16, devicePixelRatioF()));
        m_title->setText(row.title);
        m_message->setText(row.message);
        // Two lines of the caption font unless the row asks for the whole message.
        m_message->setMaximumHeight(
            row.showsWholeMessage ? QWIDGETSIZE_MAX : 2 * m_message->fontMetrics().lineSpacing());
        m_detail->setText(row.detail.value_or(QString()));
        // The detail label is hidden when absent rather than left empty, so it takes no space.
        m_detail->setVisible(row.detail.has_value());
        setAccessibleName(row.title + QStringLiteral(", ") + row.message
                          + (row.detail ? QStringLiteral(", ") + *row.detail : QString()));
        // Requests a repaint so paintEvent picks up the new tone's background.
        update();
    }

protected:
    void paintEvent(QPaintEvent * /*event*/) override
    {
        fillRounded(*this, PellwickTheme::withOpacity(PellwickTheme::toneColour(m_tone), 0.1));
    }

private:
    QLabel *m_symbol = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_message = nullptr;
    QLabel *m_detail = nullptr;
    // Secondary until the first setRow, matching SystemStatusRow's default tone.
    Tone m_tone = Tone::Secondary;
};

SystemStatusPanel::SystemStatusPanel(QWidget *parent)
    : UtilityPanel(QStringLiteral("System Status"), QStringLiteral("server.rack"), parent)
{
    setObjectName(QStringLiteral("system-status"));
    contentLayout()->setSpacing(6);
    // The empty row is added first, so every row view appended later sits below it.
    m_emptyRow = new SystemStatusEmptyRow;
    contentLayout()->addWidget(m_emptyRow);
    // Applies a default snapshot so the rows and the empty row's visibility are set before the
    // page supplies real state.
    setSnapshot({});
}

SystemStatusSnapshot SystemStatusSnapshot::read(const SessionState &session,
                                                const ImportState &imports,
                                                const RestoreState &restore,
                                                const ShellState &shell,
                                                const LibraryState &library,
                                                const IngestCacheState &ingestCache)
{
    // Tested before each use below: the restore status, the failure flag and the attention reason
    // are filled only while a request is held.
    const std::optional<RestoreRequest> &request = restore.activeRestoreRequest();
    // A pending move counts as waiting only while no migration runs; during a migration the target
    // is left empty.
    const auto &move = ingestCache.pendingIngestCacheMigration();
    // Without a session the paid plan is default-constructed; any transfer progress in the shell
    // sets the shared flag; an empty data-folder message becomes no message, so only non-empty
    // text produces the Local Folders row.
    return {
        .paidPlan = session.session() ? session.session()->library.paidPlan : PaidPlanState(),
        .isScanningImportSources = imports.isScanningImportSources(),
        .isImporting = imports.isImporting(),
        .hasSharedTransferProgress = !shell.transferProgresses().isEmpty(),
        .isRecoveringInterruptedImports = imports.isRecoveringInterruptedImports(),
        .importErrorMessage = imports.importErrorMessage(),
        .isImportMessageSuccess = imports.isImportMessageSuccess(),
        .importRecoveryMessage = imports.importRecoveryMessage(),
        .restoreMessage = restore.restoreMessage(),
        .restoreStatus = request ? std::optional(request->status) : std::nullopt,
        .hasRestoreTransferFailures = request && failsTransfers(*request),
        .restoreAttentionReason
        = request ? RestoreFeedback::restoreAttentionReason(*request) : std::nullopt,
        .restoreErrorMessage = restore.restoreErrorMessage(),
        .waitingCacheMoveTarget = move && !ingestCache.isMigratingIngestCache()
                                      ? std::optional(move->newRootURL)
                                      : std::nullopt,
        .errorMessage = session.errorMessage(),
        .dataFolderMessage = library.dataFolderErrorMessage().isEmpty()
                                 ? std::nullopt
                                 : std::optional(library.dataFolderErrorMessage()),
    };
}

// Rows follow a fixed order: capacity, scan and import, restart reconciliation, restore, waiting
// cache move, errors, and last the data folder.
QList<SystemStatusRow> SystemStatusPanel::rows(const SystemStatusSnapshot &snapshot)
{
    QList<SystemStatusRow> rows;
    if (const std::optional<SystemStatusRow> capacity
        = capacityRow(snapshot.paidPlan.storageEntitlement))
        rows.append(*capacity);
    rows += activeRows(
        snapshot.isScanningImportSources, snapshot.isImporting, snapshot.hasSharedTransferProgress);
    rows += restartRows(snapshot.isRecoveringInterruptedImports, snapshot.importRecoveryMessage);
    // Restore progress is left to the shared transfer rows when they exist; the tone comes from
    // the request status and failures, and the attention reason becomes the row's detail line.
    if (snapshot.restoreMessage && !snapshot.hasSharedTransferProgress)
        rows.append({QStringLiteral("Restore"),
                     *snapshot.restoreMessage,
                     QStringLiteral("arrow.down.circle"),
                     LibraryPresentation::restoreMessageTone(snapshot.restoreStatus,
                                                             snapshot.hasRestoreTransferFailures),
                     snapshot.restoreAttentionReason});
    if (snapshot.waitingCacheMoveTarget)
        rows.append(
            {QStringLiteral("Ingest Cache Move"),
             IngestCacheFeedback::moveWaitingToResumeMessage(*snapshot.waitingCacheMoveTarget),
             QStringLiteral("exclamationmark.arrow.triangle.2.circlepath"),
             Tone::Attention});
    rows += errorRows(snapshot.importErrorMessage,
                      snapshot.isImportMessageSuccess,
                      snapshot.restoreErrorMessage,
                      snapshot.errorMessage);
    // Passes no detail and true for showsWholeMessage, so this message is never cut to two lines.
    if (snapshot.dataFolderMessage)
        rows.append({QStringLiteral("Local Folders"),
                     *snapshot.dataFolderMessage,
                     QStringLiteral("exclamationmark.triangle"),
                     Tone::Danger,
                     std::nullopt,
                     true});
    return rows;
}

void SystemStatusPanel::setSnapshot(const SystemStatusSnapshot &snapshot)
{
    // Kept so shownRows reports exactly what was last shown.
    m_rows = rows(snapshot);
    // Missing views are appended at the end of the layout; existing ones are reused in place, so a
    // change of text does not recreate widgets.
    while (m_rowViews.size() < m_rows.size()) {
        auto *view = new SystemStatusRowView;
        contentLayout()->addWidget(view);
        m_rowViews.append(view);
    }
    // Surplus views are deleted from the end; deleting a widget also removes it from its layout.
    while (m_rowViews.size() > m_rows.size())
        delete m_rowViews.takeLast();
    // Each view is refilled, since the row at an index may differ from what it showed before.
    for (qsizetype index = 0; index < m_rows.size(); ++index)
        m_rowViews[index]->setRow(m_rows[index]);
    // The empty row shows only when there is nothing to report.
    m_emptyRow->setVisible(m_rows.isEmpty());
}

} // namespace Pellwick

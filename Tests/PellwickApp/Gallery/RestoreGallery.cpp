/*
 * Builds the entries for the Restore views: the request summary card, the selected-items panel,
 * the whole Restore page, its confirmation dialogs and the filename-conflict prompt. Small helpers
 * return `Entry` values whose `make` lambdas capture their inputs by value, so each call rebuilds
 * the widget from the same data. Summary cards are filled through `RestorePresentation::derive`
 * over a `RestorePageState`. Page pictures go through `PageHolder`, which owns the states and
 * recorders the view reads and deletes the view before them. `restoreEntries` lists the pictures
 * in a fixed order and changes one state per picture.
 */
#include "Gallery.h"

#include <PellwickApp/Shell/SingleShotTimer.h>
#include <PellwickApp/Shell/State/LibraryState.h>
#include <PellwickApp/Shell/State/RestoreState.h>
#include <PellwickApp/Shell/State/SessionState.h>
#include <PellwickApp/Stores/RestoreDestinationStore.h>
#include <PellwickApp/Views/Kit/FolderChooser.h>
#include <PellwickApp/Views/Restore/RestoreDialogs.h>
#include <PellwickApp/Views/Restore/RestorePresentation.h>
#include <PellwickApp/Views/Restore/RestoreRequestSummary.h>
#include <PellwickApp/Views/Restore/RestoreSelectedItemsPanel.h>
#include <PellwickApp/Views/Restore/RestoreView.h>

#include <QVBoxLayout>

#include <Support/RecordingOperations.h>

namespace Pellwick::Gallery {

using namespace Qt::StringLiterals;

namespace {

using Status = RestoreRequestStatus;

/// A request of three items in `status`; the second needs attention when asked.
RestoreRequest request(Status status, bool withAttention = false)
{
    // Uses id 42 and 3 × 26'214'400 = 78'643'200 bytes; items 1 to 3 each copy the request's
    // status, except item 2 when `withAttention` is set.
    RestoreRequest request;
    request.id = 42;
    request.status = status;
    request.byteCount = 3 * 26'214'400;
    for (qint64 id = 1; id <= 3; ++id) {
        RestoreRequestItem entry;
        entry.libraryItemID = id;
        entry.status = status;
        if (withAttention && id == 2) {
            entry.status = Status::NeedsAttention;
            entry.attentionReason
                = u"The archived copy could not be read back. Retry preparation."_s;
        }
        request.items.append(entry);
    }
    return request;
}

QList<LocalLibraryItem> items(int count, bool longNames = false)
{
    QList<LocalLibraryItem> list;
    for (int n = 1; n <= count; ++n) {
        LocalLibraryItem item;
        // Only the first field carries n, so the ids differ per item and come out the same on
        // every call.
        item.id = QUuid(uint(n), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        // With `longNames`, each original name is a long one numbered n; otherwise the names run
        // IMG_4821.CR3, IMG_4822.CR3 and so on from 4820 + n.
        item.originalFilename
            = longNames
                  ? u"Wedding_Ceremony_Second_Shooter_Card_B_Afternoon_Session_%1.CR3"_s.arg(n)
                  : u"IMG_%1.CR3"_s.arg(4820 + n);
        // The first `arg` fills %1 with n and the second fills %2 with 4820 + n, so for n = 1 the
        // name ends in _1431_IMG_4821.CR3.
        item.canonicalFilename = u"2026-05-01_143%1_IMG_%2.CR3"_s.arg(n).arg(4820 + n);
        item.backendLibraryItemID = n;
        list.append(item);
    }
    return list;
}

RestorePageState page(std::optional<RestoreRequest> active)
{
    PaidPlanState plan;
    // 5'368'709'120 of 21'474'836'480 bytes means a quarter of the allowance is used.
    plan.restoreAllowance = {.usedBytes = 5'368'709'120, .limitBytes = 21'474'836'480};
    // Three workflow items sit beside the active request; `active` is moved in and may be empty.
    return {.activeRestoreRequest = std::move(active),
            .paidPlan = plan,
            .restoreWorkflowItems = items(3)};
}

Entry summary(const QString &name, RestorePageState state)
{
    // The state is captured by value, and the summary is derived from it each time `make` runs, at
    // a fixed width of 340.
    return {u"restore.summary."_s + name, [state] {
                auto card = std::make_unique<RestoreRequestSummary>();
                card->apply(RestorePresentation::derive(state).summary);
                card->setFixedWidth(340);
                return card;
            }};
}

Entry panel(const QString &name, QList<LocalLibraryItem> list, std::optional<RestoreRequest> active)
{
    return {u"restore.panel."_s + name, [list, active] {
                auto panel = std::make_unique<RestoreSelectedItemsPanel>();
                // Both `list` and `active` may be empty, as in the "empty" panel.
                panel->setItems(list, active);
                panel->resize(460, 360);
                panel->setFixedSize(460, 360);
                return panel;
            }};
}

/// The Restore page over states of its own, set up by `setUp`, which it keeps.
class PageHolder final : public QWidget
{
public:
    using SetUp = std::function<void(RestoreState &, RecordingRestoreOperations &)>;

    // `setUp` fills the states before the view is built, so the view starts from them; the default
    // size is 1000 × 600.
    explicit PageHolder(const SetUp &setUp, QSize size = {1000, 600})
    {
        setUp(m_restore, m_operations);
        // The view gets references to the members, a destination store that is not persisted, and
        // the Qt single-shot timer factory.
        m_view = new RestoreView(m_restore,
                                 m_session,
                                 m_library,
                                 m_operations,
                                 m_chooser,
                                 RestoreDestinationStore::nonPersistent(),
                                 &makeQtSingleShotTimer,
                                 this);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_view);
        setFixedSize(size);
    }

    // Members are destroyed before `~QWidget` deletes the children, so the view, which refers to
    // them, has to be deleted here first.
    ~PageHolder() override { delete m_view; }

    PageHolder(const PageHolder &) = delete;
    PageHolder &operator=(const PageHolder &) = delete;

private:
    RestoreState m_restore;
    SessionState m_session;
    LibraryState m_library;
    RecordingRestoreOperations m_operations;
    DialogFolderChooser m_chooser;
    RestoreView *m_view = nullptr;
};

Entry restorePage(const QString &name,
                  std::optional<Status> status,
                  bool transferring = false,
                  QSize size = {1000, 600})
{
    // The outer lambda copies `status`, `transferring` and `size`; the inner one captures them by
    // reference, which holds because `PageHolder` calls it inside its constructor while the outer
    // lambda is still running.
    return {u"restore.page."_s + name, [status, transferring, size] {
                return std::make_unique<PageHolder>(
                    [&](RestoreState &restore, RecordingRestoreOperations &operations) {
                        // The selection and the workflow both hold the same three items.
                        operations.selected = items(3);
                        operations.workflowItems = items(3);
                        // The active request is set only when `status` has a value, while
                        // `transferring` is written on every build.
                        if (status)
                            restore.setActiveRestoreRequest(request(*status));
                        restore.setIsRestoreTransferActive(transferring);
                    },
                    size);
            }};
}

Entry dialog(const QString &name, const RestoreConfirmation &confirmation)
{
    return {u"restore.dialog."_s + name,
            [confirmation] { return std::make_unique<RestoreConfirmationDialog>(confirmation); }};
}

} // namespace

QList<Entry> restoreEntries()
{
    // A summary over a default state, with no active request.
    QList<Entry> entries{summary(u"none"_s, {})};
    // One plain summary per request status, with no item needing attention.
    for (const auto &[status, name] : {std::pair{Status::Preparing, "preparing"},
                                       {Status::Ready, "ready"},
                                       {Status::Downloaded, "downloaded"},
                                       {Status::NeedsAttention, "needs-attention"},
                                       {Status::Cancelled, "cancelled"}})
        entries.append(summary(QString::fromLatin1(name), page(request(status))));

    // A preparing request while it is being cancelled.
    RestorePageState cancelling = page(request(Status::Preparing));
    cancelling.isCancellingRestore = true;
    entries.append(summary(u"cancelling"_s, cancelling));
    RestoreRequest attention = request(Status::NeedsAttention);
    // Here the request itself carries the reason, unlike the per-item reason that `request(…,
    // true)` sets.
    attention.attentionReason = u"Managed Archive Storage could not prepare 1 RAW Original."_s;
    entries.append(summary(u"attention-retry"_s, page(attention)));
    // Item 2 needs attention, a cache rebuild is due, and both a message and an error are set, so
    // several strips stack on one card.
    RestorePageState strips = page(request(Status::Ready, true));
    strips.needsLocalLibraryCacheRebuild = true;
    strips.restoreMessage = u"Restored 2 RAW Originals."_s;
    strips.restoreErrorMessage = u"1 RAW Original could not be saved."_s;
    entries.append(summary(u"strips"_s, strips));
    // A finished restore, together with the folder it was saved to.
    RestorePageState saved = page(request(Status::Downloaded));
    saved.restoreMessage = u"Restored 3 RAW Originals."_s;
    saved.lastCompletedRestoreDestination = u"/home/photographer/Pictures/Pellwick Restores"_s;
    entries.append(summary(u"saved-to"_s, saved));

    // Panels with no items, with three plain rows, with one row needing attention on a ready
    // request, and with long names while preparing.
    entries.append(panel(u"empty"_s, {}, std::nullopt));
    entries.append(panel(u"rows"_s, items(3), std::nullopt));
    entries.append(panel(u"attention"_s, items(3), request(Status::Ready, true)));
    entries.append(panel(u"long-names"_s, items(3, true), request(Status::Preparing)));

    entries.append(restorePage(u"none"_s, std::nullopt));
    entries.append(restorePage(u"preparing"_s, Status::Preparing));
    entries.append(restorePage(u"ready"_s, Status::Ready));
    entries.append(restorePage(u"transferring"_s, Status::Ready, true));
    entries.append(restorePage(u"ready.900x560"_s, Status::Ready, false, {900, 560}));
    // What a window of 900 × 560 leaves the page beside the sidebar.
    entries.append(restorePage(u"ready.in-900x560-window"_s, Status::Ready, false, {679, 448}));
    // The entry from `restorePage` is used only for its `make`, which is called at once for a 1000
    // × 600 page, and its empty name goes unused. The page is then placed in the default window
    // with a running download of 3'221'225'472 of 17'643'732'992 bytes, at package 112 of 673.
    entries.append({u"window.restore.banner-while-restoring"_s, [] {
                        auto page = restorePage({}, Status::Ready, true).make();
                        return proposingWhileRunning(
                            inDefaultWindow(std::move(page), ShellSection::Restore),
                            runningWork(u"Restore Transfer"_s,
                                        TransferProgressPhase::Downloading,
                                        u"IMG_4821.CR3"_s,
                                        3'221'225'472,
                                        17'643'732'992,
                                        112,
                                        673));
                    }});
    // 400 item names, IMG_4821.CR3 to IMG_5220.CR3, shared by both restore confirmations.
    QStringList names;
    for (const LocalLibraryItem &item : items(400))
        names.append(item.originalFilename);
    entries.append(
        dialog(u"restore"_s, RestoreConfirmation::restore({2, 52'428'800, names.mid(0, 2), {}})));
    entries.append(
        dialog(u"restore-long"_s, RestoreConfirmation::restore({400, 10'485'760'000, names, {}})));
    entries.append(dialog(u"rebuild"_s, RestoreConfirmation::rebuild()));
    entries.append(dialog(u"stop"_s, RestoreConfirmation::stop()));
    entries.append({u"restore.prompt"_s, [] {
                        // Held in a shared pointer rather than locally: the local pointer goes out
                        // of scope at return, and the copy captured by the lambda connected below
                        // is kept until the prompt is destroyed.
                        auto state = std::make_shared<RestoreState>();
                        // A conflict on IMG_4821.CR3 in the restores folder, with IMG_4821 (2).CR3
                        // set as the other name.
                        state->setRestoreFilenameConflict(RestoreFilenameConflict{
                            1, u"/home/photographer/Restores"_s, u"IMG_4821.CR3"_s});
                        state->setRestoreConflictFilename(u"IMG_4821 (2).CR3"_s);
                        auto prompt = std::make_unique<RestoreFilenamePrompt>(*state);
                        // The prompt's state lives as long as the prompt.
                        QObject::connect(prompt.get(), &QObject::destroyed, [state] {});
                        return prompt;
                    }});
    return entries;
}

} // namespace Pellwick::Gallery

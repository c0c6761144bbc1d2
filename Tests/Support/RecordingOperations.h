#pragma once

// Recording doubles of the page seams: each call appends its operation's name to `calls`, and
// nothing else happens. Coroutines finish at once with an empty result. A test may override
// single operations of a double.

#include <PellwickApp/Shell/Operations/ImportOperations.h>
#include <PellwickApp/Shell/Operations/IngestCacheOperations.h>
#include <PellwickApp/Shell/Operations/LibraryOperations.h>
#include <PellwickApp/Shell/Operations/RestoreOperations.h>
#include <PellwickApp/Shell/Operations/SessionOperations.h>
#include <PellwickApp/Shell/State/LibraryState.h>

#include <QStringList>

namespace Pellwick {

class RecordingSessionOperations : public SessionOperations
{
public:
    // Appended in call order; nothing in the double clears it, so a test resets it itself between
    // phases.
    QStringList calls;
    /// What `changePassword()` answers.
    bool passwordChanged = false;

    QCoro::Task<> refresh() override
    {
        record(QStringLiteral("refresh"));
        co_return;
    }

    QCoro::Task<> restoreRememberedSession() override
    {
        record(QStringLiteral("restoreRememberedSession"));
        co_return;
    }

    QCoro::Task<> signIn() override
    {
        record(QStringLiteral("signIn"));
        co_return;
    }

    QCoro::Task<> registerAccount() override
    {
        record(QStringLiteral("registerAccount"));
        co_return;
    }

    QCoro::Task<> refreshVerification() override
    {
        record(QStringLiteral("refreshVerification"));
        co_return;
    }

    /// Recorded as "resendVerification:<token>".
    QCoro::Task<> resendVerification(QString token) override
    {
        // The token follows the colon, so resends with different tokens are told apart.
        record(QStringLiteral("resendVerification:") + token);
        co_return;
    }

    QCoro::Task<> requestPasswordReset() override
    {
        record(QStringLiteral("requestPasswordReset"));
        co_return;
    }

    QCoro::Task<bool> changePassword() override
    {
        record(QStringLiteral("changePassword"));
        // Answers false unless the test set passwordChanged; the call is logged either way.
        co_return passwordChanged;
    }

    void resetPasswordChangeForm() override { record(QStringLiteral("resetPasswordChangeForm")); }

    void signOut() override { record(QStringLiteral("signOut")); }

    QCoro::Task<> refreshLibrary() override
    {
        record(QStringLiteral("refreshLibrary"));
        co_return;
    }

    QCoro::Task<std::optional<QString>> checkoutURL() override
    {
        record(QStringLiteral("checkoutURL"));
        // Logs the call and answers no URL; customerPortalURL below does the same.
        co_return std::nullopt;
    }

    QCoro::Task<std::optional<QString>> customerPortalURL() override
    {
        record(QStringLiteral("customerPortalURL"));
        co_return std::nullopt;
    }

private:
    // Every session override goes through here, so each call adds exactly one entry.
    void record(const QString &name) { calls.append(name); }
};

class RecordingImportOperations : public ImportOperations
{
public:
    /// Getters are const, and are recorded too.
    mutable QStringList calls;

    /// Recorded as "scanFolder:<path>".
    void scanFolder(QString path) override { record(QStringLiteral("scanFolder:") + path); }

    QCoro::Task<> addReviewToIngestCache() override
    {
        record(QStringLiteral("addReviewToIngestCache"));
        co_return;
    }

    /// Recorded as "createInitialIngestCache:<path>".
    QCoro::Task<> createInitialIngestCache(QString path) override
    {
        // The folder after the colon lets a test check which path the page passed;
        // chooseInitialIngestCache below logs its path the same way.
        record(QStringLiteral("createInitialIngestCache:") + path);
        co_return;
    }

    /// Recorded as "chooseInitialIngestCache:<path>".
    QCoro::Task<> chooseInitialIngestCache(QString path) override
    {
        record(QStringLiteral("chooseInitialIngestCache:") + path);
        co_return;
    }

    QCoro::Task<> requestSelectedImportConfirmation() override
    {
        record(QStringLiteral("requestSelectedImportConfirmation"));
        co_return;
    }

    QCoro::Task<> startSelectedImports() override
    {
        record(QStringLiteral("startSelectedImports"));
        co_return;
    }

    QCoro::Task<> recoverInterruptedImports() override
    {
        record(QStringLiteral("recoverInterruptedImports"));
        co_return;
    }

    QCoro::Task<> refreshSourceMediaSafetyNow() override
    {
        record(QStringLiteral("refreshSourceMediaSafetyNow"));
        co_return;
    }

    /// Recorded as "mounted:<url or none>".
    void receiveMountedImportSource(const std::optional<QString> &url) override
    {
        // A missing URL is logged as the word none, so a mount or unmount without a URL still
        // leaves one entry.
        record(QStringLiteral("mounted:") + url.value_or(QStringLiteral("none")));
    }

    /// Recorded as "unmounted:<url or none>".
    void receiveUnmountedImportSource(const std::optional<QString> &url) override
    {
        record(QStringLiteral("unmounted:") + url.value_or(QStringLiteral("none")));
    }

    void acceptMountProposal() override { record(QStringLiteral("acceptMountProposal")); }

    void dismissMountProposal() override { record(QStringLiteral("dismissMountProposal")); }

    void scanNewlyMountedImportSources() override
    {
        record(QStringLiteral("scanNewlyMountedImportSources"));
    }

    void scanAllRemovableVolumes() override { record(QStringLiteral("scanAllRemovableVolumes")); }

    /// What `selectedImportItems()` answers.
    QList<LocalLibraryItem> importItems;
    /// What `isStartingImport()` answers.
    bool startingImport = false;

    QList<LocalLibraryItem> selectedImportItems() const override
    {
        // The read is logged before the list is answered, so each call of the getter appends
        // another entry.
        record(QStringLiteral("selectedImportItems"));
        return importItems;
    }

    bool isStartingImport() const override
    {
        record(QStringLiteral("isStartingImport"));
        return startingImport;
    }

private:
    // Const so the const getters can log; it writes through the mutable calls.
    void record(const QString &name) const { calls.append(name); }
};

class RecordingIngestCacheOperations : public IngestCacheOperations
{
public:
    /// Getters are const, and are recorded too.
    mutable QStringList calls;

    void scheduleUserManagedIngestCacheRefresh() override
    {
        record(QStringLiteral("scheduleUserManagedIngestCacheRefresh"));
    }

    /// What `selectedRemovableIngestCacheItems()` answers.
    QList<LocalLibraryItem> removableItems;
    /// What `isIngestCacheMigrationPending()` answers.
    bool migrationPending = false;

    QList<LocalLibraryItem> selectedRemovableIngestCacheItems() const override
    {
        // Answers removableItems, empty unless the test filled it.
        record(QStringLiteral("selectedRemovableIngestCacheItems"));
        return removableItems;
    }

    bool isIngestCacheMigrationPending() const override
    {
        record(QStringLiteral("isIngestCacheMigrationPending"));
        return migrationPending;
    }

    /// Recorded as "beginIngestCacheMigration:<newRoot>".
    QCoro::Task<> beginIngestCacheMigration(QString newRoot) override
    {
        // newRoot after the colon lets a test see the target folder of a move.
        record(QStringLiteral("beginIngestCacheMigration:") + newRoot);
        co_return;
    }

    QCoro::Task<> resumeIngestCacheMigration() override
    {
        record(QStringLiteral("resumeIngestCacheMigration"));
        co_return;
    }

    QCoro::Task<> synchronizeRetainedIngestCache() override
    {
        record(QStringLiteral("synchronizeRetainedIngestCache"));
        co_return;
    }

    QCoro::Task<> deleteRetainedIngestCache() override
    {
        record(QStringLiteral("deleteRetainedIngestCache"));
        co_return;
    }

    void forgetMissingRetainedIngestCache() override
    {
        record(QStringLiteral("forgetMissingRetainedIngestCache"));
    }

    /// Recorded as "resolveRetainedIngestCacheConflict:<relativePath>:<keeping as a number>".
    QCoro::Task<>
    resolveRetainedIngestCacheConflict(IngestCacheMigrationConflict conflict,
                                       IngestCacheMigrationConflictResolution keeping) override
    {
        // The conflict contributes only its relativePath, and the resolution enum is logged as its
        // integer value.
        record(QStringLiteral("resolveRetainedIngestCacheConflict:%1:%2")
                   .arg(conflict.relativePath)
                   .arg(int(keeping)));
        co_return;
    }

    QCoro::Task<> startNewIngestCache(NewIngestCacheConfirmation /*confirmation*/) override
    {
        // The confirmation argument is dropped, so only the name shows a new cache was started;
        // the removal below drops its confirmation the same way.
        record(QStringLiteral("startNewIngestCache"));
        co_return;
    }

    QCoro::Task<> requestSelectedIngestCacheRemovalConfirmation() override
    {
        record(QStringLiteral("requestSelectedIngestCacheRemovalConfirmation"));
        co_return;
    }

    QCoro::Task<>
    removeSelectedIngestCachePackages(IngestCacheRemovalConfirmation /*confirmation*/) override
    {
        record(QStringLiteral("removeSelectedIngestCachePackages"));
        co_return;
    }

private:
    void record(const QString &name) const { calls.append(name); }
};

class RecordingLibraryOperations : public LibraryOperations
{
public:
    /// Getters are const, and are recorded too.
    mutable QStringList calls;

    void refreshVisibleLocalLibraryItems(bool /*pruningRestoreSelection*/) override
    {
        // The pruning flag is ignored; only the name is logged.
        record(QStringLiteral("refreshVisibleLocalLibraryItems"));
    }

    /// What `localLibraryIngestSources()` answers.
    QStringList ingestSources;
    /// What `hasActiveLocalLibraryFilters()` answers.
    bool activeFilters = false;

    QStringList localLibraryIngestSources() const override
    {
        record(QStringLiteral("localLibraryIngestSources"));
        return ingestSources;
    }

    /// What `localLibraryTree()` answers, and the folder counts of every call.
    std::optional<QList<LocalLibraryTreeNode>> tree;
    // One entry per localLibraryTree call, holding the folder counts it was given, even while tree
    // is still unset.
    QList<QHash<QString, qint64>> treeRequests;
    /// Every item handed to `inspectLocalLibraryItem()`, in order.
    QList<std::optional<LocalLibraryItem>> inspected;

    std::optional<QList<LocalLibraryTreeNode>>
    localLibraryTree(const QHash<QString, qint64> &visibleFolderCounts) override
    {
        record(QStringLiteral("localLibraryTree"));
        treeRequests.append(visibleFolderCounts);
        // None until the test sets a tree, so callers see no tree by default.
        return tree;
    }

    /// "/library/" followed by the available preview's relative path.
    std::optional<QString> localLibraryPreviewURL(const LocalLibraryItem &item) const override
    {
        // Not logged, unlike the other getters. Only a preview with an available path yields a
        // URL: a path a/b.jpg gives /library/a/b.jpg.
        const QString *path = item.preview.availablePath();
        return path ? std::optional(QStringLiteral("/library/") + *path) : std::nullopt;
    }

    /// What `inspectedLocalLibraryItem()` answers.
    std::optional<LocalLibraryItem> inspectedItem;

    std::optional<LocalLibraryItem> inspectedLocalLibraryItem() const override
    {
        record(QStringLiteral("inspectedLocalLibraryItem"));
        return inspectedItem;
    }

    /// When set, an inspection also sets its inspected id, as the view model does.
    LibraryState *state = nullptr;

    void inspectLocalLibraryItem(const std::optional<LocalLibraryItem> &item) override
    {
        // Logs the call and keeps the item. With state set, it then stores the item's id, or
        // clears the inspected id when the item is empty.
        record(QStringLiteral("inspectLocalLibraryItem"));
        inspected.append(item);
        if (state)
            state->setInspectedLocalLibraryItemID(item ? std::optional(item->id) : std::nullopt);
    }

    bool hasActiveLocalLibraryFilters() const override
    {
        record(QStringLiteral("hasActiveLocalLibraryFilters"));
        return activeFilters;
    }

    void resetLocalLibraryFilters() override { record(QStringLiteral("resetLocalLibraryFilters")); }

    void scheduleSourceMediaSafetyRefresh() override
    {
        record(QStringLiteral("scheduleSourceMediaSafetyRefresh"));
    }

    QCoro::Task<> checkDataFolders() override
    {
        record(QStringLiteral("checkDataFolders"));
        co_return;
    }

private:
    void record(const QString &name) const { calls.append(name); }
};

class RecordingRestoreOperations : public RestoreOperations
{
public:
    /// The operations started, with their arguments after a colon; the getters answer the
    /// fields below and are not recorded.
    QStringList calls;
    // The restore getters answer these fields straight back and log nothing.
    QList<LocalLibraryItem> selected;
    RestoreSelectionSummary summary;
    QList<LocalLibraryItem> workflowItems;
    // Preset so defaultRestoreDestination gives a path unless a test clears it.
    std::optional<QString> defaultDestination = QStringLiteral("/restored-by-default");

    QCoro::Task<> refreshActiveRestoreRequest() override
    {
        // Not a coroutine: the override hands back record's task, and by then record has already
        // logged the name.
        return record(QStringLiteral("refreshActiveRestoreRequest"));
    }

    QCoro::Task<> refreshLocalLibraryCacheForRestore() override
    {
        return record(QStringLiteral("refreshLocalLibraryCacheForRestore"));
    }

    QCoro::Task<> requestRestoreForSelection(QSet<QUuid> /*named*/) override
    {
        return record(QStringLiteral("requestRestoreForSelection"));
    }

    QCoro::Task<> cancelActiveRestoreRequest() override
    {
        return record(QStringLiteral("cancelActiveRestoreRequest"));
    }

    QCoro::Task<> retryActiveRestorePreparation() override
    {
        return record(QStringLiteral("retryActiveRestorePreparation"));
    }

    QCoro::Task<> rebuildLocalLibraryCache() override
    {
        return record(QStringLiteral("rebuildLocalLibraryCache"));
    }

    QList<LocalLibraryItem> selectedRestoreItems() const override { return selected; }

    RestoreSelectionSummary restoreSelectionSummary() const override { return summary; }

    QList<LocalLibraryItem> restoreWorkflowItems() const override { return workflowItems; }

    QCoro::Task<> restoreReadyItems(QString destinationDirectory,
                                    QHash<qint64, QString> destinationFilenames) override
    {
        // Keeps the destination folder and only the number of filenames: 3 filenames to /out log
        // restoreReadyItems:/out:3.
        return record(QStringLiteral("restoreReadyItems:%1:%2")
                          .arg(destinationDirectory)
                          .arg(destinationFilenames.size()));
    }

    /// Answers `defaultDestination` at once; not recorded.
    QCoro::Task<std::optional<QString>> defaultRestoreDestination() override
    {
        // The only coroutine among the restore overrides; it answers the field as it stands when
        // the body runs and logs nothing.
        co_return defaultDestination;
    }

    void updateRestorePolling(const std::optional<RestoreRequest> & /*request*/) override
    {
        // The request is ignored. calls.append is used directly, since record would build a task
        // that this void method has no use for.
        calls.append(QStringLiteral("updateRestorePolling"));
    }

    void cancelRestorePolling() override { calls.append(QStringLiteral("cancelRestorePolling")); }

    /// Recorded as "active:true" or "active:false".
    void setApplicationActive(bool active) override
    {
        calls.append(active ? QStringLiteral("active:true") : QStringLiteral("active:false"));
    }

    void pauseActiveRestoreTransfer() override
    {
        calls.append(QStringLiteral("pauseActiveRestoreTransfer"));
    }

    QCoro::Task<> resolveRestoreFilenameConflict(RestoreFilenameConflict conflict,
                                                 QString filename) override
    {
        // The conflict contributes only its libraryItemID, written as a number, followed by the
        // filename.
        return record(QStringLiteral("resolveRestoreFilenameConflict:%1:%2")
                          .arg(conflict.libraryItemID)
                          .arg(filename));
    }

private:
    /// Not a coroutine, so the name is never a coroutine's temporary.
    QCoro::Task<> record(const QString &name)
    {
        // Appending before returning uses the name, perhaps a temporary the caller built, while it
        // still exists. The task then comes from finished, which takes no arguments and so keeps
        // no reference to it.
        calls.append(name);
        return finished();
    }

    // One parameterless task that completes without suspending, shared by every restore operation.
    static QCoro::Task<> finished() { co_return; }
};

} // namespace Pellwick

#include "ImportWorkflows.h"

#include <PellwickApp/Feedback/IngestCacheFeedback.h>
#include <PellwickApp/Shell/State/ImportState.h>
#include <PellwickApp/Stores/IngestCacheLocationStoring.h>
#include <PellwickApp/Workflows/IngestCache/IngestCacheWorkflows.h>
#include <PellwickCore/Support/FileManager.h>

#include <QPointer>

namespace Pellwick {

namespace {

/// What the Add finds at the cache's root before it copies.
enum class RootFound {
    Nothing,
    /// An empty folder (but for an id) that no id was remembered for: the cache's only once the
    /// user says so.
    ForTheUser,
    Folder
};

/// What is at the cache's root `path`, asked on the user-initiated pool.
QFuture<Result<RootFound>>
rootFound(std::shared_ptr<const FileManager> files, IngestCacheFolders folders, QString path)
{
    return Workflow::run(
        WorkflowPools::userInitiated(),
        [files = std::move(files), folders = std::move(folders), path = std::move(path)] {
            if (!files->fileExists(path))
                return Result<RootFound>(RootFound::Nothing);
            return Result<RootFound>(folders.awaitsTheUsersChoice(path) ? RootFound::ForTheUser
                                                                        : RootFound::Folder);
        });
}

} // namespace

QCoro::Task<bool> ImportWorkflows::requestInitialIngestCacheCreationIfNeeded()
{
    const QPointer<ImportWorkflows> self(this);
    const QString root = m_ingestCache.ingestCache().rootURL();
    const std::optional<Result<RootFound>> found = co_await Workflow::resumeIn(
        self, {}, rootFound(m_services.fileManager, m_ingestCache.ingestCacheFolders(), root));
    if (!found)
        co_return true;
    const RootFound at = found->value_or(RootFound::Folder);
    if (at == RootFound::Folder)
        co_return false;
    // A folder there that may be the mount point of a drive no table names is named in the
    // question, never taken on silently.
    if (at == RootFound::Nothing && m_services.ingestCacheLocationStore->hasSavedLocation()) {
        m_state.setImportErrorMessage(IngestCacheFeedback::unavailableMessage());
        co_return true;
    }
    m_state.setInitialIngestCacheCreation(InitialIngestCacheCreation{root});
    co_return true;
}

QCoro::Task<> ImportWorkflows::createInitialIngestCache(QString path)
{
    const QPointer<ImportWorkflows> self(this);
    QFuture<Result<void>> job
        = Workflow::run(WorkflowPools::userInitiated(),
                        [files = m_services.fileManager,
                         folders = m_ingestCache.ingestCacheFolders(),
                         path]() -> Result<void> {
                            PELLWICK_TRY(checkFolderTakesFiles(*files, path));
                            // Made for the cache: known by its id from now on.
                            return folders.takeOnChosenFolder(path).map([](auto &&) {});
                        });
    const std::optional<Result<void>> created = co_await Workflow::resumeIn(self, {}, job);
    if (!created)
        co_return;
    if (!*created || !m_services.ingestCacheLocationStore->save(path)) {
        m_state.setImportErrorMessage(IngestCacheFeedback::locationNeedsAttentionMessage());
        co_return;
    }
    m_state.setInitialIngestCacheCreation(std::nullopt);
    co_await addReviewToIngestCache();
}

QCoro::Task<> ImportWorkflows::chooseInitialIngestCache(QString path)
{
    const QPointer<ImportWorkflows> self(this);
    enum class Check {
        NotAFolder,
        NotWritable,
        Usable
    };
    QFuture<Result<Check>> job = Workflow::run(
        WorkflowPools::userInitiated(),
        [files = m_services.fileManager,
         folders = m_ingestCache.ingestCacheFolders(),
         path]() -> Result<Check> {
            // Symbolic links are followed, as for any folder the user picks.
            const Result<QString> resolved = files->resolvingSymlinks(path);
            const Result<FileAttributes> attributes
                = resolved ? files->attributesOfItem(*resolved) : Result<FileAttributes>();
            if (!resolved || !attributes || attributes->type != FileAttributes::Type::Directory)
                return Check::NotAFolder;
            if (!checkFolderTakesFiles(*files, path))
                return Check::NotWritable;
            // Chosen for the cache: known by its id from now on.
            if (!folders.takeOnChosenFolder(path))
                return Check::NotWritable;
            return Check::Usable;
        });
    const std::optional<Result<Check>> checked = co_await Workflow::resumeIn(self, {}, job);
    if (!checked)
        co_return;
    const Check check = checked->value_or(Check::NotAFolder);
    if (check == Check::NotAFolder) {
        m_state.setImportErrorMessage(IngestCacheFeedback::notAFolderMessage());
        co_return;
    }
    if (check == Check::NotWritable) {
        m_state.setImportErrorMessage(IngestCacheFeedback::notWritableMessage());
        co_return;
    }
    // Saved first: a location used but not remembered would be lost at the next launch.
    if (!m_services.ingestCacheLocationStore->save(path)) {
        m_state.setImportErrorMessage(IngestCacheFeedback::locationNeedsAttentionMessage());
        co_return;
    }
    m_ingestCache.useIngestCache(path);
    m_state.setInitialIngestCacheCreation(std::nullopt);
    co_await addReviewToIngestCache();
}

} // namespace Pellwick

/*
 * Builds a LibraryShellWindow over a fresh view model for view tests, with each concern's reaction
 * operations replaced by a journal class that appends call names to one shared list. Asynchronous
 * operations append their name, yield one event-loop turn, then append "<name>:done", so the order
 * of entries shows whether the window awaited each step. The checkout and customer portal answers
 * come from journal fields a test sets. The fixture hands the window pointers to its own operation
 * members, and the window member is declared after them, so it is destroyed before them.
 */
#pragma once

#include "../Shell/ShellViewModelFixture.h"
#include "SaveGrab.h"
#include "ScriptedFolderChooser.h"

#include <PellwickApp/Stores/RestoreDestinationStore.h>
#include <PellwickApp/Views/Kit/PellwickControlStyles.h>
#include <PellwickApp/Views/Shell/LibraryShellWindow.h>

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <Support/RecordingOperations.h>

namespace Pellwick::Test {

/// Every operation the window's own reactions run, by name, in order, whichever concern runs
/// it. The asynchronous ones finish on a later turn of the event loop and are recorded again as
/// "<name>:done", so a sequence that does not await each step would show up out of order.
struct ShellReactionJournal
{
    QStringList calls;
    std::optional<QString> checkoutURL;
    std::optional<QString> customerPortalURL;

    // A zero-millisecond single-shot timer resumes the coroutine on a later event-loop turn, never
    // within the caller's turn; the timer lives in the coroutine frame until then.
    static QCoro::Task<> laterTurn()
    {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(0);
        co_await timer;
    }

    // The journal is held by shared_ptr and the name taken by value, so both live in the coroutine
    // frame across the suspension.
    static QCoro::Task<> record(std::shared_ptr<ShellReactionJournal> journal, QString name)
    {
        journal->calls.append(name);
        co_await laterTurn();
        journal->calls.append(name + QStringLiteral(":done"));
    }

    // field is a pointer to member choosing which URL to return; it is read after the later turn,
    // so the value is whatever the test has stored by then, nullopt when nothing was set.
    static QCoro::Task<std::optional<QString>>
    answer(std::shared_ptr<ShellReactionJournal> journal,
           QString name,
           std::optional<QString> ShellReactionJournal::*field)
    {
        journal->calls.append(name);
        co_await laterTurn();
        co_return (*journal).*field;
    }
};

// The four refresh-style calls go through record and so get a ":done" entry; the two URL calls go
// through answer, which writes only the name.
class JournalSessionOperations final : public RecordingSessionOperations
{
public:
    explicit JournalSessionOperations(std::shared_ptr<ShellReactionJournal> journal)
        : m_journal(std::move(journal))
    {}

    QCoro::Task<> refresh() override { return record(QStringLiteral("refresh")); }

    QCoro::Task<> restoreRememberedSession() override
    {
        return record(QStringLiteral("restoreRememberedSession"));
    }

    QCoro::Task<> refreshVerification() override
    {
        return record(QStringLiteral("refreshVerification"));
    }

    QCoro::Task<> refreshLibrary() override { return record(QStringLiteral("refreshLibrary")); }

    QCoro::Task<std::optional<QString>> checkoutURL() override
    {
        return ShellReactionJournal::answer(
            m_journal, QStringLiteral("checkoutURL"), &ShellReactionJournal::checkoutURL);
    }

    QCoro::Task<std::optional<QString>> customerPortalURL() override
    {
        return ShellReactionJournal::answer(m_journal,
                                            QStringLiteral("customerPortalURL"),
                                            &ShellReactionJournal::customerPortalURL);
    }

private:
    QCoro::Task<> record(QString name) { return ShellReactionJournal::record(m_journal, name); }

    std::shared_ptr<ShellReactionJournal> m_journal;
};

class JournalImportOperations final : public RecordingImportOperations
{
public:
    explicit JournalImportOperations(std::shared_ptr<ShellReactionJournal> journal)
        : m_journal(std::move(journal))
    {}

    QCoro::Task<> refreshSourceMediaSafetyNow() override
    {
        return ShellReactionJournal::record(m_journal,
                                            QStringLiteral("refreshSourceMediaSafetyNow"));
    }

    // Synchronous calls append a single entry with no ":done"; a missing url is written as
    // "mounted:none".
    void receiveMountedImportSource(const std::optional<QString> &url) override
    {
        m_journal->calls.append(QStringLiteral("mounted:") + url.value_or(QStringLiteral("none")));
    }

    void receiveUnmountedImportSource(const std::optional<QString> &url) override
    {
        m_journal->calls.append(QStringLiteral("unmounted:")
                                + url.value_or(QStringLiteral("none")));
    }

    void acceptMountProposal() override
    {
        m_journal->calls.append(QStringLiteral("acceptMountProposal"));
    }

    void dismissMountProposal() override
    {
        m_journal->calls.append(QStringLiteral("dismissMountProposal"));
    }

private:
    std::shared_ptr<ShellReactionJournal> m_journal;
};

class JournalIngestCacheOperations final : public RecordingIngestCacheOperations
{
public:
    explicit JournalIngestCacheOperations(std::shared_ptr<ShellReactionJournal> journal)
        : m_journal(std::move(journal))
    {}

    void scheduleUserManagedIngestCacheRefresh() override
    {
        m_journal->calls.append(QStringLiteral("scheduleUserManagedIngestCacheRefresh"));
    }

private:
    std::shared_ptr<ShellReactionJournal> m_journal;
};

class JournalRestoreOperations final : public RecordingRestoreOperations
{
public:
    explicit JournalRestoreOperations(std::shared_ptr<ShellReactionJournal> journal)
        : m_journal(std::move(journal))
    {}

    QCoro::Task<> refreshActiveRestoreRequest() override
    {
        return ShellReactionJournal::record(m_journal,
                                            QStringLiteral("refreshActiveRestoreRequest"));
    }

    // Only the call is recorded; the request itself is ignored.
    void updateRestorePolling(const std::optional<RestoreRequest> & /*request*/) override
    {
        m_journal->calls.append(QStringLiteral("updateRestorePolling"));
    }

    void cancelRestorePolling() override
    {
        m_journal->calls.append(QStringLiteral("cancelRestorePolling"));
    }

    // Records the flag in the name, as "active:true" or "active:false".
    void setApplicationActive(bool active) override
    {
        m_journal->calls.append(active ? QStringLiteral("active:true")
                                       : QStringLiteral("active:false"));
    }

private:
    std::shared_ptr<ShellReactionJournal> m_journal;
};

class JournalLibraryOperations final : public RecordingLibraryOperations
{
public:
    explicit JournalLibraryOperations(std::shared_ptr<ShellReactionJournal> journal)
        : m_journal(std::move(journal))
    {}

    QCoro::Task<> checkDataFolders() override
    {
        return ShellReactionJournal::record(m_journal, QStringLiteral("checkDataFolders"));
    }

private:
    std::shared_ptr<ShellReactionJournal> m_journal;
};

/// A session as a sign-in would publish it.
inline AuthenticatedLibrarySession signedInSession()
{
    // Only token and user email are set; every other field keeps its default.
    AuthenticatedLibrarySession session;
    session.token = QStringLiteral("token-1");
    session.user.email = QStringLiteral("ada@example.test");
    return session;
}

/// A window over a fresh view model whose own reactions are recorded in `recorded` (the pages
/// run the view model's workflows); the session client's requests are answered by
/// `sessionBackend`.
struct ShellWindowFixture
{
    // Members are built in declaration order: the journal exists before the operation members that
    // share it, and the view model fixture and backend exist before the constructor body wires
    // them.
    ShellViewModelFixture viewModelFixture;
    ScriptedFetch sessionBackend;
    std::shared_ptr<ShellReactionJournal> recorded = std::make_shared<ShellReactionJournal>();
    JournalSessionOperations session{recorded};
    JournalImportOperations imports{recorded};
    JournalIngestCacheOperations ingestCache{recorded};
    JournalRestoreOperations restore{recorded};
    JournalLibraryOperations library{recorded};
    // Declared last so it is destroyed first, while the operation members it points to still
    // exist.
    std::unique_ptr<LibraryShellWindow> window;

    // By default the window opens on Overview and keeps scan folders in memory, so nothing is
    // written outside the test.
    explicit ShellWindowFixture(ShellSection initialSection = ShellSection::Overview,
                                std::shared_ptr<ScanFolderStoring> scanFolders
                                = std::make_shared<InMemoryScanFolderStore>())
    {
        // Styles are installed before the window is built so its controls are created under them.
        PellwickControlStyles::install();
        // The session fetch must be set before make(), which builds the view model with it.
        viewModelFixture.sessionFetch = sessionBackend.function();
        std::unique_ptr<LibraryShellViewModel> viewModel = viewModelFixture.make();
        // release() leaves the fixture without any owner of the view model; it reaches the window
        // as a raw pointer. Destination store is the non-persistent one.
        window = std::make_unique<LibraryShellWindow>(viewModel.release(),
                                                      RestoreDestinationStore::nonPersistent(),
                                                      std::move(scanFolders),
                                                      initialSection);
        // The window gets addresses of this fixture's members, so the reactions it runs are
        // recorded in `recorded`.
        window->setReactionOperations({&session, &imports, &ingestCache, &restore, &library});
    }

    LibraryShellViewModel &viewModel() const { return window->viewModel(); }

    // findChild searches all descendants by object name and returns nullptr when none matches or
    // the type differs.
    template<typename T>
    T *find(const QString &name) const
    {
        return window->findChild<T *>(name);
    }
};

} // namespace Pellwick::Test

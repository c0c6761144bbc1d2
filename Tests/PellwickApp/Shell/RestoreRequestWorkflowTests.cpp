/*
 * Runs each restore workflow of LibraryShellViewModel against a RestoreHarness and checks what it
 * leaves behind. A test arranges the backend's request, injected reply faults and file-system
 * failures, then calls run(), which blocks on the workflow's coroutine. It then compares the
 * restore state's message, error, held request, flags and the library selection. Snapshot captures
 * all of these at once, so guarded operations can be shown to change nothing. Most tests also
 * record main-thread work and expect none, and count the requests the backend received. TextCase
 * and CancelCase carry the per-row setup and expectations of the data-driven tests.
 */
#include "RestoreHarness.h"

#include <QDir>
#include <QScopeGuard>
#include <QTest>

#include <cerrno>

#include <Support/TestObjectStore.h>

using namespace Pellwick;
using namespace Pellwick::Test;
using namespace Qt::StringLiterals;
using Fault = TestBackend::Fault;

namespace {

// The workflow entry points a data row can name; start() maps each one to the coroutine that
// performs it.
enum class Operation {
    Refresh,
    LibraryRefresh,
    /// The restore page's refresh without a held request: the library's, then the request's.
    PageRefresh,
    Create,
    /// Creation confirmed on a question that named every selected photo but one, which the
    /// selection gained before the answer (a folder's, archived by an import meanwhile).
    CreateAfterTheSelectionGrew,
    Cancel,
    Retry,
    Rebuild
};

// The library refresh is awaited to the end before the request refresh starts, so the request
// refresh sees the library the first one left.
QCoro::Task<> refreshPage(LibraryShellViewModel &model)
{
    co_await model.restoreWorkflows().refreshLocalLibraryCacheForRestore();
    co_await model.restoreWorkflows().refreshActiveRestoreRequest();
}

// Needs a selection of at least one id; every row using this operation calls selectAll first. The
// first id in QSet iteration order is dropped, the summary is read, and the full selection is put
// back before creation. Example: with three ids selected, `named` holds two, the selection returns
// to three, and the request is asked for the two, which the test checks as records.size() - 1
// items.
QCoro::Task<> createAfterTheSelectionGrew(LibraryShellViewModel &model)
{
    const QSet<QUuid> selected = model.libraryState().selectedLibraryItemIDs();
    model.libraryState().setSelectedLibraryItemIDs(
        QSet<QUuid>(std::next(selected.cbegin()), selected.cend()));
    const QSet<QUuid> named = model.restoreWorkflows().restoreSelectionSummary().itemIDs;
    model.libraryState().setSelectedLibraryItemIDs(selected);
    co_await model.restoreWorkflows().requestRestoreForSelection(named);
}

// Returns the workflow's task without awaiting it. Every enumerator returns inside the switch, so
// control only reaches Q_UNREACHABLE for a value outside the enum.
QCoro::Task<> start(LibraryShellViewModel &model, Operation operation)
{
    switch (operation) {
    case Operation::Refresh:
        return model.restoreWorkflows().refreshActiveRestoreRequest();
    case Operation::LibraryRefresh:
        return model.restoreWorkflows().refreshLocalLibraryCacheForRestore();
    case Operation::PageRefresh:
        return refreshPage(model);
    case Operation::Create:
        return model.restoreWorkflows().requestRestoreForSelection(
            model.restoreWorkflows().restoreSelectionSummary().itemIDs);
    case Operation::CreateAfterTheSelectionGrew:
        return createAfterTheSelectionGrew(model);
    case Operation::Cancel:
        return model.restoreWorkflows().cancelActiveRestoreRequest();
    case Operation::Retry:
        return model.restoreWorkflows().retryActiveRestorePreparation();
    case Operation::Rebuild:
        return model.restoreWorkflows().rebuildLocalLibraryCache();
    }
    Q_UNREACHABLE();
}

// Blocks until the task completes. QCoro::waitFor runs an event loop meanwhile, so the workflow's
// replies and continuations are still delivered.
void run(LibraryShellViewModel &model, Operation operation)
{
    QCoro::waitFor(start(model, operation));
}

/// Everything a restore workflow may change.
struct Snapshot
{
    std::optional<RestoreRequest> request;
    std::optional<QString> message;
    std::optional<QString> error;
    bool needsRebuild = false;
    bool cancelling = false;
    // Part of the snapshot because creation and rebuild empty the selection, and a guarded
    // operation must not.
    QSet<QUuid> selection;

    // Reads the state into a brace-initialised Snapshot, so the values must stay in the order the
    // fields are declared.
    static Snapshot of(const LibraryShellViewModel &model)
    {
        const RestoreState &r = model.restoreState();
        return {r.activeRestoreRequest(),
                r.restoreMessage(),
                r.restoreErrorMessage(),
                r.needsLocalLibraryCacheRebuild(),
                r.isCancellingRestore(),
                model.libraryState().selectedLibraryItemIDs()};
    }

    // Compares every field member by member, so a changed message, flag, held request or a single
    // selection id makes the snapshots unequal.
    bool operator==(const Snapshot &) const = default;
};

// The collection path of restore requests; one request's path is this plus '/' and its id.
const QByteArray requests = "/api/library/restore_requests";

// Builds a reply body for a request with the given id and status, 2000 bytes and no items.
// requestJson(5, "ready") gives
// {"restore_request":{"id":5,"status":"ready","byte_count":2000,"items":[]}}, with no estimate
// field in it.
QByteArray requestJson(qint64 id, const char *status)
{
    return R"({"restore_request":{"id":)" + QByteArray::number(id) + R"(,"status":")" + status
           + R"(","byte_count":2000,"items":[]}})";
}

// One row of textsAndErrorSentences. With its defaults it refreshes a held, preparing request with
// no faults, and expects no message and no error.
struct TextCase
{
    Operation operation = Operation::Refresh;
    /// Where the backend moves the request before the operation; none keeps it preparing.
    std::optional<RestoreRequestStatus> status = std::nullopt;
    // When false, no request is created first, and the operation starts with none held.
    bool holdRequest = true;
    /// Replaces the reply of the operation's request (method, path below the request's path).
    std::optional<std::pair<QByteArray, QByteArray>> failing = std::nullopt;
    // The reply that takes the place of the request named by `failing`; by default an HTTP 500.
    Fault fault = Fault::reply(500);
    /// The errno of every change in the library's folder during the operation; 0 for none.
    int libraryFault = 0;
    // The restoreMessage expected afterwards; nullopt means none is shown.
    std::optional<QString> message = std::nullopt;
    /// "<library>" stands for the library's folder.
    std::optional<QString> error = std::nullopt;
};

// One row of failedCancellation. With its defaults the request ends up not held, with no message
// and no error.
struct CancelCase
{
    /// Where the backend moved the request before the cancellation reached it.
    std::optional<RestoreRequestStatus> finishedAs = std::nullopt;
    // Set as the restore message before the cancellation, to show which message survives it.
    std::optional<QString> shownBefore = std::nullopt;
    std::optional<QString> message = std::nullopt;
    std::optional<QString> error = std::nullopt;
    // Whether a request is still held once the cancellation has ended.
    bool requestHeld = false;
};

} // namespace

// Registers the row types with Qt's meta-type system, which QTest::addColumn and QFETCH need for
// custom types.
Q_DECLARE_METATYPE(TextCase)
Q_DECLARE_METATYPE(CancelCase)
Q_DECLARE_METATYPE(Operation)

class RestoreRequestWorkflowTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:

    // Initialises the curl library once, before any test creates a harness that fetches over HTTP.
    void initTestCase() { CurlFetch::initializeGlobally(); }

    void signedOutTouchesNothing_data();
    void signedOutTouchesNothing();
    void textsAndErrorSentences_data();
    void textsAndErrorSentences();
    void hostileReplyChangesOnlyTheError_data();
    void hostileReplyChangesOnlyTheError();
    void creationShowsPreparingAndEmptiesTheSelection();
    void failedCancellation_data();
    void failedCancellation();
    void conflictFlagLastsUntilARebuild();
    void cancellationStopsTransfersBeforeTheBackendIsAsked();
    void closedWindowDropsARefresh();
};

// One row per operation except PageRefresh and CreateAfterTheSelectionGrew.
void RestoreRequestWorkflowTests::signedOutTouchesNothing_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::newRow("refresh") << Operation::Refresh;
    QTest::newRow("library refresh") << Operation::LibraryRefresh;
    QTest::newRow("create") << Operation::Create;
    QTest::newRow("cancel") << Operation::Cancel;
    QTest::newRow("retry") << Operation::Retry;
    QTest::newRow("rebuild") << Operation::Rebuild;
}

// With no session, every operation must leave the whole snapshot as it was and send no request at
// all. Request 7 is held only in the local state; the backend never created it.
void RestoreRequestWorkflowTests::signedOutTouchesNothing()
{
    QFETCH(Operation, operation);
    RestoreHarness h;
    h.model->sessionState().setSession(std::nullopt);
    h.selectAll();
    RestoreRequest held;
    held.id = 7;
    h.restore().setActiveRestoreRequest(held);
    h.restore().setRestoreMessage(u"Restore preparing"_s);
    h.restore().setNeedsLocalLibraryCacheRebuild(true);
    const Snapshot before = Snapshot::of(*h.model);

    run(*h.model, operation);
    QVERIFY(Snapshot::of(*h.model) == before);
    QCOMPARE(h.backend.requests().size(), 0);
}

// Each of the 18 rows is added twice, once under the C locale and once under German, which makes
// 36. Both copies expect the same English sentences, so the texts must not follow the default
// locale.
void RestoreRequestWorkflowTests::textsAndErrorSentences_data()
{
    QTest::addColumn<TextCase>("textCase");
    QTest::addColumn<bool>("german");
    using S = RestoreRequestStatus;
    // The sentence shown when the service fails an operation, for example "Restore refresh failed
    // because Pellwick service is unavailable. Try again later."
    const auto unavailable = [](const QString &operation) -> QString {
        return operation + u" failed because Pellwick service is unavailable. Try again later."_s;
    };
    // The sentence for a library save that failed. requestStands chooses the tail: true when a
    // request from the service is still shown.
    const auto unsaved = [](const QString &reason, bool requestStands) -> QString {
        return u"Pellwick could not save the library in <library>: "_s + reason
               + (requestStands ? u". The Restore Request is shown as the service holds it; the "
                                  u"library keeps its earlier restore status."_s
                                : u". The library keeps what it held before."_s);
    };
    // A `failing` path that starts with "/api" is used as it stands. Any other path, empty
    // included, is appended to the held request's own path.
    const QList<std::pair<const char *, TextCase>> rows{
        {"no request", {.holdRequest = false}},
        {"preparing with an estimate",
         {.message = u"Restore preparing \u2014 estimated ready about 4 hours"_s}},
        {"preparing without an estimate",
         {.failing = std::pair{"GET", ""},
          .fault = Fault::reply(200, requestJson(1, "preparing")),
          .message = u"Restore preparing"_s}},
        {"ready", {.status = S::Ready, .message = u"Restore ready"_s}},
        {"downloaded", {.status = S::Downloaded, .message = u"Restore downloaded"_s}},
        {"needs attention", {.status = S::NeedsAttention, .message = u"Restore needs attention"_s}},
        {"cancelled", {.status = S::Cancelled, .message = u"Restore cancelled"_s}},
        {"rebuilt", {.operation = Operation::Rebuild, .message = u"Local Library Cache rebuilt"_s}},
        {"refresh fails",
         {.failing = std::pair{"GET", ""},
          .message = u"Restore preparing"_s,
          .error = unavailable(u"Restore refresh"_s)}},
        {"library refresh fails",
         {.operation = Operation::LibraryRefresh,
          .failing = std::pair{"GET", "/api/library/items"},
          .message = u"Restore preparing"_s,
          .error = unavailable(u"Library refresh"_s)}},
        {"creation fails",
         {.operation = Operation::Create,
          .holdRequest = false,
          .failing = std::pair{"POST", "/api/library/restore_requests"},
          .message = std::nullopt,
          .error = u"Restore Request could not start because Pellwick service is unavailable. "
                   u"Try again later."_s}},
        {"cancellation fails",
         {.operation = Operation::Cancel,
          .failing = std::pair{"DELETE", ""},
          // The refresh that follows a failed cancellation shows the request's status.
          .message = u"Restore preparing \u2014 estimated ready about 4 hours"_s,
          .error = unavailable(u"Restore cancellation"_s)}},
        {"retry fails",
         {.operation = Operation::Retry,
          .failing = std::pair{"POST", "/retry"},
          .message = u"Restore preparing"_s,
          .error = unavailable(u"Restore retry"_s)}},
        {"rebuild fails",
         {.operation = Operation::Rebuild,
          .failing = std::pair{"GET", "/api/library/items"},
          .message = u"Restore preparing"_s,
          .error = unavailable(u"Local Library Cache rebuild"_s)}},
        {"refresh on a full library",
         {.status = S::Ready,
          .libraryFault = ENOSPC,
          .message = u"Restore ready"_s,
          .error = unsaved(u"no space left"_s, true)}},
        {"page refresh on a read-only library",
         {.operation = Operation::PageRefresh,
          .holdRequest = false,
          .libraryFault = EROFS,
          .error = unsaved(u"read-only"_s, false)}},
        {"creation holds only the photos its question named",
         {.operation = Operation::CreateAfterTheSelectionGrew,
          .holdRequest = false,
          .message = u"Restore preparing"_s}},
        {"creation on a read-only library",
         {.operation = Operation::Create,
          .holdRequest = false,
          .libraryFault = EROFS,
          .message = u"Restore preparing"_s,
          .error = unsaved(u"read-only"_s, true)}},
    };
    // All C-locale rows come first; the German copies carry the " (de_DE)" suffix in their names.
    for (const bool german : {false, true}) {
        for (const auto &[name, row] : rows)
            QTest::addRow("%s%s", name, german ? " (de_DE)" : "") << row << german;
    }
}

void RestoreRequestWorkflowTests::textsAndErrorSentences()
{
    QFETCH(TextCase, textCase);
    QFETCH(bool, german);
    // A default-constructed QLocale is the current default locale. The scope guard puts it back
    // however the test function returns, including an early return from a failed QCOMPARE.
    const QLocale previous;
    QLocale::setDefault(german ? QLocale(QLocale::German, QLocale::Germany) : QLocale::c());
    const auto restoreLocale = qScopeGuard([&] { QLocale::setDefault(previous); });

    RestoreHarness h;
    // The status is changed only on the backend, so the model sees it only when the operation
    // reads the request.
    if (textCase.holdRequest) {
        const qint64 id = h.createRequest();
        QVERIFY(id > 0);
        if (textCase.status)
            h.backend.setRestoreRequestStatus(id, *textCase.status);
    }
    h.selectAll();
    // A relative path dereferences the held request, so only rows that hold one may use it.
    // Example: with id 1 and "/retry", the fault is injected on
    // "/api/library/restore_requests/1/retry".
    if (textCase.failing) {
        QByteArray path = textCase.failing->second;
        if (!path.startsWith("/api"))
            path = requests + '/' + QByteArray::number(h.restore().activeRestoreRequest()->id)
                   + path;
        h.backend.injectFault(textCase.failing->first, path, textCase.fault);
    }
    // From here on, every change below the library root fails with the given errno.
    if (textCase.libraryFault)
        h.files->failChanges(textCase.libraryFault, h.fixture.libraryRoot());
    // Starts recording the work the harness sees on the main thread; the comparison below expects
    // the recording to be empty.
    h.recordMainThreadWork();
    run(*h.model, textCase.operation);
    QCOMPARE(h.restore().restoreMessage(), textCase.message);
    // The expected error is copied before replace(), because replace() changes the string in
    // place.
    QCOMPARE(h.restore().restoreErrorMessage(),
             textCase.error ? std::optional(
                 QString(*textCase.error).replace(u"<library>"_s, h.fixture.libraryRoot()))
                            : std::nullopt);
    // No library write, manifest operation or request of the workflow ran on the main thread.
    QCOMPARE(h.mainThreadWork(), QStringList());
    // Only the ids the question named are held, one fewer than the records.
    if (textCase.operation == Operation::CreateAfterTheSelectionGrew)
        QCOMPARE(h.restore().activeRestoreRequest()->items.size(), h.records.size() - 1);
    // A request created is held: pressing again asks for no second one.
    if (textCase.operation == Operation::Create && h.restore().activeRestoreRequest()) {
        // Creation empties the selection, so everything is selected again for the second press to
        // have something to ask for.
        h.selectAll();
        run(*h.model, textCase.operation);
        QCOMPARE(h.requestCount("POST", requests), 1);
    }
}

// Only the HTTP 500 row expects the "unavailable" sentence. Malformed JSON, a stalled reply and a
// connection closed mid-body all expect the "check internet connection" one.
void RestoreRequestWorkflowTests::hostileReplyChangesOnlyTheError_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("error");
    const QString unavailable
        = u"Restore refresh failed because Pellwick service is unavailable. Try again later."_s;
    const QString offline = u"Restore refresh failed. Check internet connection, then try again."_s;
    QTest::newRow("malformed JSON") << Fault::reply(200, "{\"restore_request\":") << offline;
    QTest::newRow("500") << Fault::reply(500) << unavailable;
    QTest::newRow("stall to the idle limit") << Fault::stall() << offline;
    QTest::newRow("closed connection") << Fault::closeConnection(200, "{\"rest") << offline;
}

// Apart from the error message, the state after the failed refresh must equal the state before it.
void RestoreRequestWorkflowTests::hostileReplyChangesOnlyTheError()
{
    QFETCH(Fault, fault);
    QFETCH(QString, error);
    RestoreHarness h(2, 1000, CurlFetch::Options{std::chrono::seconds(1)});
    const qint64 id = h.createRequest();
    h.selectAll();
    // Taken before the fault is injected; only its error field is changed before the comparison.
    Snapshot expected = Snapshot::of(*h.model);
    h.backend.injectFault("GET", requests + '/' + QByteArray::number(id), fault);

    run(*h.model, Operation::Refresh);
    // Frees any reply the backend still holds stalled, once the refresh has already given up on
    // it.
    h.backend.releaseStalls();
    expected.error = error;
    QVERIFY(Snapshot::of(*h.model) == expected);
}

// The injected 201 reply is used once and reports the request as ready. The model still shows
// "Restore preparing", empties the selection, and starts no polling task.
void RestoreRequestWorkflowTests::creationShowsPreparingAndEmptiesTheSelection()
{
    RestoreHarness h;
    h.backend.injectFault("POST", requests, Fault::reply(201, requestJson(5, "ready")), 1);
    h.selectAll();
    h.recordMainThreadWork();
    run(*h.model, Operation::Create);
    QCOMPARE(h.mainThreadWork(), QStringList());
    QCOMPARE(h.restore().activeRestoreRequest()->status, RestoreRequestStatus::Ready);
    QCOMPARE(h.restore().restoreMessage(), u"Restore preparing"_s);
    QVERIFY(h.model->libraryState().selectedLibraryItemIDs().isEmpty());
    QVERIFY(!h.model->restoreWorkflows().restorePollingTask()); // a ready request is not polled
}

// Three endings of a cancellation that did not take effect: the request had already finished, had
// already been cancelled, or is still alive.
void RestoreRequestWorkflowTests::failedCancellation_data()
{
    QTest::addColumn<CancelCase>("cancelCase");
    const QString finished = u"Restore completed before cancellation could finish"_s;
    QTest::newRow("finished meanwhile")
        << CancelCase{.finishedAs = RestoreRequestStatus::Downloaded, .message = finished};
    QTest::newRow("cancelled meanwhile: its word stays")
        << CancelCase{.finishedAs = RestoreRequestStatus::Cancelled,
                      .shownBefore = u"Restore cancelled"_s,
                      .message = u"Restore cancelled"_s};
    QTest::newRow("still living") << CancelCase{
        .message = u"Restore preparing \u2014 estimated ready about 4 hours"_s,
        .error = u"Restore cancellation failed because Pellwick service is "
                 u"unavailable. Try again later."_s,
        .requestHeld = true};
}

// In every row exactly one DELETE is sent, and the cancelling flag is cleared afterwards.
void RestoreRequestWorkflowTests::failedCancellation()
{
    QFETCH(CancelCase, cancelCase);
    RestoreHarness h;
    const qint64 id = h.createRequest();
    if (cancelCase.shownBefore)
        h.restore().setRestoreMessage(cancelCase.shownBefore);
    const QByteArray path = requests + '/' + QByteArray::number(id);
    // The backend moves the request to a finished status before the DELETE arrives. Otherwise the
    // DELETE itself is answered with HTTP 500.
    if (cancelCase.finishedAs) {
        h.backend.setRestoreRequestStatus(id, *cancelCase.finishedAs);
    } else {
        h.backend.injectFault("DELETE", path, Fault::reply(500));
    }
    run(*h.model, Operation::Cancel);
    QCOMPARE(h.restore().activeRestoreRequest().has_value(), cancelCase.requestHeld);
    QCOMPARE(h.restore().restoreMessage(), cancelCase.message);
    QCOMPARE(h.restore().restoreErrorMessage(), cancelCase.error);
    QVERIFY(!h.restore().isCancellingRestore());
    // With the id cleared, a new run of the request's transfers is not refused.
    QCOMPARE(h.requestCount("DELETE", path), 1);
}

// A twin record claiming the first record's backend id makes Retry fail with a conflict. The
// rebuild-needed flag stays set until a rebuild, which clears it, empties the selection and writes
// back a library of two items.
void RestoreRequestWorkflowTests::conflictFlagLastsUntilARebuild()
{
    RestoreHarness h;
    h.createRequest();
    h.backend.setRestoreRequestStatus(h.restore().activeRestoreRequest()->id,
                                      RestoreRequestStatus::NeedsAttention);
    // A second record claims the first one's backend id.
    QList<LocalLibraryItem> records = h.records;
    LocalLibraryItem twin = minimalLibraryItem(9);
    twin.importStatus = LibraryItemImportStatus::VerifiedBackup;
    twin.backendLibraryItemID = records[0].backendLibraryItemID;
    records.append(twin);
    QVERIFY(h.fixture.library.writeItems(records));

    run(*h.model, Operation::Retry);
    QVERIFY(h.restore().needsLocalLibraryCacheRebuild());
    QCOMPARE(h.restore().restoreErrorMessage(),
             u"Restore cannot continue because Local Library Cache has conflicting items. "
             u"Refresh Local Library Cache, then try again."_s);

    h.selectAll();
    run(*h.model, Operation::Rebuild);
    QVERIFY(!h.restore().needsLocalLibraryCacheRebuild());
    QVERIFY(h.model->libraryState().selectedLibraryItemIDs().isEmpty());
    QCOMPARE(h.restore().restoreMessage(), u"Local Library Cache rebuilt"_s);
    QCOMPARE(h.fixture.library.readItems()->size(), 2);
}

// One item of 64 × 16,384 = 1,048,576 bytes, fetched in 64 ranges of 16,384 bytes. The
// configuration's second value, 4, equals the number of late ranges the final check allows.
void RestoreRequestWorkflowTests::cancellationStopsTransfersBeforeTheBackendIsAsked()
{
    constexpr qint64 range = 16'384;
    RestoreHarness h(1, 64 * range);
    h.fixture.restoreTransfers = RestoreTransferConfiguration{range, 4};
    // make() builds a new model with the new transfer configuration, so the session has to be set
    // on it again.
    h.model = h.fixture.make();
    h.model->sessionState().setSession(
        AuthenticatedLibrarySession{h.token, LibraryUser{1, RestoreHarness::email, {}}, {}});
    const qint64 id = h.createRequest();
    h.backend.setRestoreRequestStatus(id, RestoreRequestStatus::Ready);
    // Reading the request now leaves the model holding the Ready status before any transfer is
    // planned.
    QCoro::waitFor(h.model->restoreWorkflows().refreshActiveRestoreRequest());
    const QString folder = h.fixture.dir.filePath(u"Restored"_s);
    QVERIFY(QDir().mkpath(folder));
    // Plans the transfers of request `id` into `folder`; one item must give exactly one transfer.
    const auto transfers = h.model->restoreWorkflows().restoreCoordinator().restoreTransfers(
        h.token, id, folder, {}, {});
    QVERIFY(transfers && transfers->size() == 1);

    // The transfer side, slowed by the object store, runs on a thread of its own.
    h.backend.objectStore().setGetDelay(std::chrono::milliseconds(50));
    const std::shared_ptr<RestoreTransferEngine> engine
        = h.model->restoreWorkflows().restoreTransferEngine();
    const RestoreTransfer transfer = transfers->first();
    // Renewing a capability always fails, so the transfer cannot be extended by a refresh once it
    // has started.
    auto refresh = [](std::stop_token) -> Result<RestoreTransferCapability> {
        return failure(RestoreTransferError{RestoreTransferError::UnexpectedRangeResponse{}});
    };
    // continueTransfer runs on a pool thread while the test thread goes on to cancel. Its result
    // is read only after waitForFinished.
    QFuture<Result<RestoreTransferManifest>> running
        = QtConcurrent::run([engine, transfer, refresh] {
              return engine->continueTransfer(transfer, refresh, {}, QUuid::createUuid());
          });
    // Waits until at least two range GETs have reached the store, so the cancellation lands while
    // the transfer is under way.
    QTRY_VERIFY(h.backend.objectStore().requests().size() >= 2);

    // Ranges the store sees after the backend was asked to cancel.
    std::atomic<qsizetype> rangesWhenAsked = -1;
    // Records how many ranges the store had received when the DELETE arrived, before it was
    // applied. Returning true lets the request proceed. The -1 start value makes the check below
    // fail if no DELETE reached the hook.
    h.backend.setRequestHook([&](const QByteArray &method, const QByteArray &, bool applied) {
        if (method == "DELETE" && !applied)
            rangesWhenAsked = h.backend.objectStore().requests().size();
        return true;
    });
    h.recordMainThreadWork();
    run(*h.model, Operation::Cancel);
    running.waitForFinished();
    QCOMPARE(h.mainThreadWork(), QStringList());
    QVERIFY(rangesWhenAsked >= 0);
    // At most the ranges in flight when the engine was told to stop arrive later.
    QVERIFY(h.backend.objectStore().requests().size() <= rangesWhenAsked + 4);
    // The transfer stopped by the cancellation ends with a failure rather than a manifest.
    QVERIFY(!running.result());
    QCOMPARE(h.restore().restoreMessage(), u"Restore cancelled"_s);
    // No manifest may remain; value_or(std::nullopt) also treats a failed read as having none.
    QVERIFY(!engine->manifest(transfer.id).value_or(std::nullopt));
    // The destination folder must be empty, hidden part files included.
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
}

// The refresh coroutine is started, then the model is destroyed while its GET is stalled. Waiting
// for the task must then end without effect: no timer stays active, so no polling was scheduled
// after the status became Ready.
void RestoreRequestWorkflowTests::closedWindowDropsARefresh()
{
    RestoreHarness h;
    const qint64 id = h.createRequest();
    h.backend.injectFault("GET", requests + '/' + QByteArray::number(id), Fault::stall());
    QCoro::Task<> refresh = h.model->restoreWorkflows().refreshActiveRestoreRequest();
    // Ensures the GET has reached the backend and is stalled before the model is destroyed.
    QTRY_COMPARE(h.requestCount("GET", requests + '/' + QByteArray::number(id)), 1);
    h.model.reset(); // its destructor stops the stalled call: the store's pool is not held
    h.backend.setRestoreRequestStatus(id, RestoreRequestStatus::Ready);
    QCoro::waitFor(std::move(refresh));
    QCOMPARE(h.timers.activeCount(), 0);
}

// Runs the tests under a QCoreApplication; none of them need a GUI.
QTEST_GUILESS_MAIN(RestoreRequestWorkflowTests)
#include "RestoreRequestWorkflowTests.moc"

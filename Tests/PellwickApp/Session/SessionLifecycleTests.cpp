#include <PellwickApp/Feedback/SessionFeedback.h>
#include <PellwickApp/Shell/LibraryShellViewModel.h>
#include <PellwickApp/Shell/ShellViewModelFixture.h>
#include <PellwickApp/Workflows/Session/SessionWorkflows.h>
#include <PellwickCore/Backend/CurlFetch.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QSemaphore>
#include <QTest>

#include <Support/BackendReplies.h>
#include <Support/ScriptedFetch.h>
#include <Support/TestBackend/TestBackend.h>

using namespace Pellwick;
using namespace Pellwick::Test;
using namespace Qt::StringLiterals;

namespace {

const QByteArray storageFullBody
    = R"({"error":"storage_full","storage":{"state":"storage_full","used_bytes":1,)"
      R"("limit_bytes":1,"remaining_bytes":0,"message":"full"}})";
const QByteArray signedInBody
    = R"({"token":"t1","user":)" + userJson() + R"(,"library":)" + libraryJson() + "}";
const Error storageFullError
    = LibrarySessionClientError{LibrarySessionClientError::StorageFull{{1, 1, 0, u"full"_s}}};
const Error importUnavailableError
    = LibrarySessionClientError{LibrarySessionClientError::ImportUnavailable{}};
const QByteArray pendingBody = R"({"token":"p1","email_verification":"pending"})";

QByteArray verificationBody(const QByteArray &status)
{
    return R"({"email_verification":")" + status + R"(","email":"wait@example.test"})";
}

/// Replies scripted by a row: an HTTP status with a body, 0 for a network failure, -1 for a
/// reply that is not HTTP.
void script(ScriptedFetch &fetch, int status, const QByteArray &body = {})
{
    if (status == 0)
        fetch.fail(TransportError{7, false, false, u"could not connect"_s});
    else if (status == -1)
        fetch.replyNotHttp();
    else if (status == -2) // a reply refused here, over the size limit
        fetch.fail(TransportError{63, false, false, u"maximum file size exceeded"_s});
    else
        fetch.reply(status, body);
}

void addAda(TestBackend &backend)
{
    TestBackend::Account account;
    account.email = u"ada@example.test"_s;
    account.password = u"correct horse"_s;
    backend.addAccount(account);
}

/// Waits until every token store call queued so far has run.
void drainKeychain()
{
    // Not QFuture::waitForFinished: it would run a job still queued on this thread, ahead of
    // the jobs queued before it.
    QSemaphore done;
    Q_UNUSED(Workflow::run(WorkflowPools::keychain(), [&done] {
        done.release();
        return Result<void>();
    }));
    done.acquire();
}

/// The names of the session fields in the order their change signals fired, and with
/// `backendStatus` the backend status texts. (What a request said about the backend reaches the
/// status on its own turn of the event loop, before or after the request's outcome.)
class ChangeLog
{
public:
    explicit ChangeLog(LibraryShellViewModel &model, bool backendStatus = false)
    {
        const auto track = [&](auto signal, const char *name) {
            QObject::connect(&model.sessionState(), signal, &model, [this, name] {
                names.append(QString::fromLatin1(name));
            });
        };
        if (backendStatus) {
            QObject::connect(
                &model.shellState(), &ShellState::statusChanged, &model, [this, &model] {
                    names.append(LibraryShellViewModel::toRaw(model.shellState().status()));
                });
        }
        track(&SessionState::sessionChanged, "session");
        track(&SessionState::emailChanged, "email");
        track(&SessionState::passwordChanged, "password");
        track(&SessionState::passwordConfirmationChanged, "passwordConfirmation");
        track(&SessionState::pendingVerificationTokenChanged, "pendingVerificationToken");
        track(&SessionState::currentPasswordChanged, "currentPassword");
        track(&SessionState::newPasswordChanged, "newPassword");
        track(&SessionState::newPasswordConfirmationChanged, "newPasswordConfirmation");
        track(&SessionState::passwordChangeErrorMessageChanged, "passwordChangeErrorMessage");
        track(&SessionState::authMessageChanged, "authMessage");
        track(&SessionState::errorMessageChanged, "errorMessage");
    }

    QStringList names;
};

/// An in-memory token store whose loads can be held until the test lets them go.
class HoldingTokenStore final : public SessionTokenStoring
{
public:
    std::optional<QString> load() const override
    {
        if (m_holding.exchange(false)) {
            m_waiting = true;
            m_gate.acquire();
        }
        return m_tokens.load();
    }

    void save(const QString &token) const override { m_tokens.save(token); }

    void remove() const override { m_tokens.remove(); }

    /// Holds the next load.
    void holdNextLoad() { m_holding = true; }

    bool isLoadWaiting() const { return m_waiting; }

    void releaseLoad() { m_gate.release(); }

private:
    InMemorySessionTokenStore m_tokens;
    mutable QSemaphore m_gate;
    mutable std::atomic<bool> m_holding = false;
    mutable std::atomic<bool> m_waiting = false;
};

struct LaunchRestoreCase
{
    QString storedToken = u"s1"_s;
    int libraryStatus = 200;
    int verificationStatus = 200; // as `script` takes it
    QByteArray verificationBody = {};
    bool signedIn = false;
    bool pending = false;
    bool tokenKept = true;
    int requests = 2;
    QString message = u"kept"_s; // the error message at the end; empty: none
    /// A Refresh after the launch: its health check's status (0: none), then the library's; a
    /// verification status is answered as at launch.
    int refreshHealthStatus = 0;
    int refreshLibraryStatus = 200;
};

/// A view model over scripted backend replies and an in-memory token store.
struct Harness
{
    ShellViewModelFixture fixture;
    ScriptedFetch fetch;
    ScriptedFetch health;
    std::shared_ptr<HoldingTokenStore> store = std::make_shared<HoldingTokenStore>();
    std::unique_ptr<LibraryShellViewModel> model;

    Harness()
    {
        fixture.sessionFetch = fetch.function();
        fixture.healthFetch = health.urlFunction();
        fixture.tokenStore = store;
        model = fixture.make();
    }

    void signInDirectly(const QString &token = u"s1"_s)
    {
        model->sessionState().setSession(
            AuthenticatedLibrarySession{token, LibraryUser{4, u"ada@example.test"_s, {}}, {}});
        store->save(token);
    }

    std::optional<QString> storedToken() const
    {
        drainKeychain();
        return store->load();
    }
};

} // namespace

Q_DECLARE_METATYPE(LaunchRestoreCase)

class SessionLifecycleTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:

    void initTestCase() { CurlFetch::initializeGlobally(); }

    void healthCheck_data();
    void healthCheck();
    void overlappingHealthChecksShowTheLatest_data();
    void overlappingHealthChecksShowTheLatest();
    void stalledHealthCheckIsStopped_data();
    void stalledHealthCheckIsStopped();
    void signIn_data();
    void signIn();
    void signInErrorMessageOfEveryError_data();
    void signInErrorMessageOfEveryError();
    void registration_data();
    void registration();
    void accountOperations_data();
    void accountOperations();
    void passwordChange_data();
    void passwordChange();
    void launchRestore_data();
    void launchRestore();
    void unusableTokensAreNeverKept_data();
    void unusableTokensAreNeverKept();
    void signOutDuringLaunchRestore_data();
    void signOutDuringLaunchRestore();
    void verificationRefresh_data();
    void verificationRefresh();
    void staleRepliesAfterSignOut_data();
    void staleRepliesAfterSignOut();
    void overlappingSignInsLaterWins();
    void overTheNetwork();
    void hostileRepliesOverTheNetwork_data();
    void hostileRepliesOverTheNetwork();
};

void SessionLifecycleTests::healthCheck_data()
{
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<LibraryShellViewModel::Status>("expected");

    using S = LibraryShellViewModel::Status;
    QTest::newRow("ok") << 200 << QByteArray(R"({"status":"ok"})") << S::Reachable;
    QTest::newRow("other word") << 200 << QByteArray(R"({"status":"down"})") << S::Unreachable;
    QTest::newRow("503") << 503 << QByteArray(R"({"status":"ok"})") << S::Unreachable;
    QTest::newRow("offline") << 0 << QByteArray() << S::Unreachable;
}

void SessionLifecycleTests::healthCheck()
{
    QFETCH(int, httpStatus);
    QFETCH(QByteArray, body);
    QFETCH(LibraryShellViewModel::Status, expected);

    Harness harness;
    script(harness.health, httpStatus, body);
    harness.model->shellState().setStatus(LibraryShellViewModel::Status::Reachable);
    ChangeLog log(*harness.model, true);
    QCoro::waitFor(harness.model->sessionWorkflows().refresh());
    QCOMPARE(harness.model->shellState().status(), expected);
    QCOMPARE(log.names,
             QStringList({u"Checking backend"_s, LibraryShellViewModel::toRaw(expected)}));
}

void SessionLifecycleTests::overlappingHealthChecksShowTheLatest_data()
{
    QTest::addColumn<int>("olderStatus");
    QTest::addColumn<QByteArray>("olderBody");
    QTest::addColumn<int>("newerStatus");
    QTest::addColumn<QByteArray>("newerBody");
    QTest::addColumn<LibraryShellViewModel::Status>("expected");

    using S = LibraryShellViewModel::Status;
    const QByteArray ok = R"({"status":"ok"})";
    QTest::newRow("older failure ends after a newer success")
        << 503 << QByteArray() << 200 << ok << S::Reachable;
    QTest::newRow("older success ends after a newer failure")
        << 200 << ok << 503 << QByteArray() << S::Unreachable;
    QTest::newRow("older other word ends after a newer success")
        << 200 << QByteArray(R"({"status":"down"})") << 200 << ok << S::Reachable;
}

void SessionLifecycleTests::overlappingHealthChecksShowTheLatest()
{
    QFETCH(int, olderStatus);
    QFETCH(QByteArray, olderBody);
    QFETCH(int, newerStatus);
    QFETCH(QByteArray, newerBody);
    QFETCH(LibraryShellViewModel::Status, expected);

    Harness harness;
    harness.health.replyWhenReleased(olderStatus, olderBody);
    harness.health.reply(newerStatus, newerBody);
    QCoro::Task<> older = harness.model->sessionWorkflows().refresh();
    QTRY_COMPARE(harness.health.waitingCount(), 1);
    QCoro::waitFor(harness.model->sessionWorkflows().refresh());
    QCOMPARE(harness.model->shellState().status(), expected);
    harness.health.release();
    QCoro::waitFor(older);
    QCOMPARE(harness.model->shellState().status(), expected);
}

void SessionLifecycleTests::stalledHealthCheckIsStopped_data()
{
    QTest::addColumn<bool>("byNewerCheck"); // else by the end of the view model

    QTest::newRow("a newer check") << true;
    QTest::newRow("the view model's end") << false;
}

void SessionLifecycleTests::stalledHealthCheckIsStopped()
{
    QFETCH(bool, byNewerCheck);

    // A backend that accepts and never answers holds a check for the whole idle limit; nothing
    // may wait that long for one nobody will see.
    TestBackend backend;
    backend.injectFault("GET", "/api/health", TestBackend::Fault::stall());
    Harness harness;
    harness.fixture.backendURL = backend.baseURL();
    harness.fixture.healthFetch = CurlFetch();
    harness.model = harness.fixture.make();
    QCoro::Task<> stalled = harness.model->sessionWorkflows().refresh();
    QTRY_COMPARE(backend.requests().size(), 1);

    if (byNewerCheck) {
        backend.clearFaults();
        QCoro::waitFor(harness.model->sessionWorkflows().refresh());
        QCOMPARE(harness.model->shellState().status(), LibraryShellViewModel::Status::Reachable);
    } else {
        harness.model.reset();
    }
    // The stalled exchange was broken off: its worker is free and its check is over.
    QTRY_COMPARE(WorkflowPools::userInitiated().activeThreadCount(), 0);
    QTRY_VERIFY(stalled.isReady());
    if (harness.model)
        QCOMPARE(harness.model->shellState().status(), LibraryShellViewModel::Status::Reachable);
    backend.releaseStalls();
}

void SessionLifecycleTests::signIn_data()
{
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("errorMessage");
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<QString>("sessionToken");
    QTest::addColumn<QString>("pendingToken");

    const QString incorrect = u"Email or password is incorrect"_s;
    const QString throttled = u"Too many sign-in attempts. Try again in 15 minutes."_s;
    const QString failed = u"Sign-in failed. Check the local backend and try again."_s;
    const QStringList failure{u"errorMessage"_s, u"authMessage"_s, u"errorMessage"_s};

    QTest::newRow("401") << 401 << QByteArray(R"({"error":"invalid_credentials"})") << incorrect
                         << failure << QString() << QString();
    QTest::newRow("429") << 429 << QByteArray() << throttled << failure << QString() << QString();
    QTest::newRow("500") << 500 << QByteArray() << failed << failure << QString() << QString();
    QTest::newRow("storage full") << 409 << storageFullBody << failed << failure << QString()
                                  << QString();
    QTest::newRow("network error")
        << 0 << QByteArray() << failed << failure << QString() << QString();
    QTest::newRow("not HTTP") << -1 << QByteArray() << failed << failure << QString() << QString();
    QTest::newRow("malformed JSON")
        << 201 << QByteArray("{\"token\":") << failed << failure << QString() << QString();
    QTest::newRow("wrong types") << 201 << QByteArray(R"({"token":1,"user":[],"library":"x"})")
                                 << failed << failure << QString() << QString();
    QTest::newRow("authenticated") << 201 << signedInBody << QString()
                                   << QStringList{u"errorMessage"_s,
                                                  u"authMessage"_s,
                                                  u"session"_s,
                                                  u"pendingVerificationToken"_s,
                                                  u"password"_s,
                                                  u"session"_s}
                                   << u"t1"_s << QString();
    QTest::newRow("pending verification") << 201 << pendingBody << QString()
                                          << QStringList{u"errorMessage"_s,
                                                         u"authMessage"_s,
                                                         u"session"_s,
                                                         u"pendingVerificationToken"_s,
                                                         u"password"_s,
                                                         u"pendingVerificationToken"_s}
                                          << QString() << u"p1"_s;
}

void SessionLifecycleTests::signIn()
{
    QFETCH(int, httpStatus);
    QFETCH(QByteArray, body);
    QFETCH(QString, errorMessage);
    QFETCH(QStringList, changes);
    QFETCH(QString, sessionToken);
    QFETCH(QString, pendingToken);

    Harness harness;
    script(harness.fetch, httpStatus, body);
    harness.model->sessionState().setEmail(u"ada@example.test"_s);
    harness.model->sessionState().setPassword(u" secret with spaces "_s);
    harness.model->sessionState().setAuthMessage(u"old"_s);
    const qint64 generation = harness.model->sessionWorkflows().authenticationStateGeneration();
    ChangeLog log(*harness.model);

    QCoro::waitFor(harness.model->sessionWorkflows().signIn());

    QCOMPARE(log.names, changes);
    QCOMPARE(harness.model->sessionState().errorMessage().value_or(QString()), errorMessage);
    QCOMPARE(harness.model->sessionState().authMessage(), std::nullopt);
    QCOMPARE(harness.model->sessionState().email(), u"ada@example.test"_s);
    const HttpRequest request = harness.fetch.onlyRequest();
    QVERIFY(request.body->contains(R"("password":" secret with spaces ")"));
    const bool succeeded = errorMessage.isEmpty();
    QCOMPARE(harness.model->sessionState().password(),
             succeeded ? QString() : u" secret with spaces "_s);
    QCOMPARE(harness.model->sessionWorkflows().authenticationStateGeneration(),
             generation + (succeeded ? 1 : 0));
    QCOMPARE(harness.model->sessionState().session()
                 ? harness.model->sessionState().session()->token
                 : QString(),
             sessionToken);
    QCOMPARE(harness.model->sessionState().pendingVerificationToken().value_or(QString()),
             pendingToken);
    const QString stored = !sessionToken.isEmpty() ? sessionToken : pendingToken;
    QCOMPARE(harness.storedToken(), stored.isEmpty() ? std::nullopt : std::optional(stored));
}

void SessionLifecycleTests::signInErrorMessageOfEveryError_data()
{
    QTest::addColumn<Error>("error");
    QTest::addColumn<QString>("expected");

    const QString failed = u"Sign-in failed. Check the local backend and try again."_s;
    QTest::newRow("401") << unexpectedStatusError(401) << u"Email or password is incorrect"_s;
    QTest::newRow("429") << unexpectedStatusError(429)
                         << u"Too many sign-in attempts. Try again in 15 minutes."_s;
    QTest::newRow("403") << unexpectedStatusError(403) << failed;
    QTest::newRow("-1") << unexpectedStatusError(-1) << failed;
    QTest::newRow("storage full") << storageFullError << failed;
    QTest::newRow("import unavailable") << importUnavailableError << failed;
    QTest::newRow("timed out") << Error(TransportError{28, false, true, {}}) << failed;
    QTest::newRow("decoding") << Error(DecodingError{}) << failed;
    QTest::newRow("upload 401") << Error(
        PresignedURLUploadError{PresignedURLUploadError::UnexpectedStatus{401}})
                                << failed;
}

void SessionLifecycleTests::signInErrorMessageOfEveryError()
{
    QFETCH(Error, error);
    QFETCH(QString, expected);
    QCOMPARE(SessionFeedback::signInErrorMessage(error), expected);
}

void SessionLifecycleTests::registration_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("confirmation");
    QTest::addColumn<int>("httpStatus"); // of the backend's reply; unused when no call is made
    QTest::addColumn<QString>("errorMessage");
    QTest::addColumn<bool>("called");

    const QString invalidEmail = u"Enter a valid email address"_s;
    const QString length = u"Password must be 12 to 128 characters"_s;
    const QString mismatch = u"Passwords do not match"_s;
    const QString twelve = u"abcdefghijkl"_s;
    const QString composed = QString(12, QChar(0x00E9));
    const QString decomposed = QStringLiteral("e\u0301").repeated(12);

    QTest::newRow("no at sign") << u"ada.example.test"_s << twelve << twelve << 201 << invalidEmail
                                << false;
    QTest::newRow("at sign only is enough")
        << u"@"_s << twelve << twelve << 201 << QString() << true;
    QTest::newRow("11 characters")
        << u"a@b"_s << twelve.left(11) << twelve.left(11) << 201 << length << false;
    QTest::newRow("empty password") << u"a@b"_s << QString() << QString() << 201 << length << false;
    QTest::newRow("12 characters") << u"a@b"_s << twelve << twelve << 201 << QString() << true;
    QTest::newRow("128 characters")
        << u"a@b"_s << u"x"_s.repeated(128) << u"x"_s.repeated(128) << 201 << QString() << true;
    QTest::newRow("129 characters")
        << u"a@b"_s << u"x"_s.repeated(129) << u"x"_s.repeated(129) << 201 << length << false;
    QTest::newRow("12 composed e-acute")
        << u"a@b"_s << composed << composed << 201 << QString() << true;
    QTest::newRow("12 decomposed e-acute")
        << u"a@b"_s << decomposed << decomposed << 201 << QString() << true;
    QTest::newRow("11 decomposed e-acute (22 code units)")
        << u"a@b"_s << decomposed.left(22) << decomposed.left(22) << 201 << length << false;
    QTest::newRow("128 decomposed e-acute (256 code units)")
        << u"a@b"_s << QStringLiteral("e\u0301").repeated(128)
        << QStringLiteral("e\u0301").repeated(128) << 201 << QString() << true;
    QTest::newRow("mismatched confirmation")
        << u"a@b"_s << twelve << u"abcdefghijkL"_s << 201 << mismatch << false;
    QTest::newRow("composed against decomposed")
        << u"a@b"_s << composed << decomposed << 201 << mismatch << false;
    QTest::newRow("email checked first")
        << u"ab"_s << u"short"_s << u"other"_s << 201 << invalidEmail << false;
    QTest::newRow("backend refuses")
        << u"a@b"_s << twelve << twelve << 422 << u"Account creation failed"_s << true;
    QTest::newRow("backend offline")
        << u"a@b"_s << twelve << twelve << 0 << u"Account creation failed"_s << true;
    QTest::newRow("accepted without pending")
        << u"a@b"_s << twelve << twelve << 200 << u"Account creation failed"_s << true;
}

void SessionLifecycleTests::registration()
{
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(QString, confirmation);
    QFETCH(int, httpStatus);
    QFETCH(QString, errorMessage);
    QFETCH(bool, called);

    Harness harness;
    script(harness.fetch, httpStatus, httpStatus == 201 ? pendingBody : QByteArray("{}"));
    harness.model->sessionState().setEmail(email);
    harness.model->sessionState().setPassword(password);
    harness.model->sessionState().setPasswordConfirmation(confirmation);
    ChangeLog log(*harness.model);

    QCoro::waitFor(harness.model->sessionWorkflows().registerAccount());

    QCOMPARE(harness.fetch.requests().size(), called ? 1 : 0);
    QCOMPARE(harness.model->sessionState().errorMessage().value_or(QString()), errorMessage);
    QCOMPARE(harness.model->sessionState().session(), std::nullopt);
    if (!errorMessage.isEmpty()) {
        QCOMPARE(harness.model->sessionState().password(), password);
        QCOMPARE(harness.model->sessionState().pendingVerificationToken(), std::nullopt);
        QCOMPARE(harness.storedToken(), std::nullopt);
        return;
    }
    QCOMPARE(log.names,
             QStringList({u"errorMessage"_s,
                          u"authMessage"_s,
                          u"session"_s,
                          u"pendingVerificationToken"_s,
                          u"password"_s,
                          u"passwordConfirmation"_s,
                          u"pendingVerificationToken"_s}));
    QCOMPARE(harness.model->sessionState().password(), QString());
    QCOMPARE(harness.model->sessionState().passwordConfirmation(), QString());
    QCOMPARE(harness.model->sessionState().email(), email);
    QCOMPARE(harness.model->sessionState().pendingVerificationToken(), std::optional(u"p1"_s));
    QCOMPARE(harness.storedToken(), std::optional(u"p1"_s));
    QCOMPARE(harness.model->sessionWorkflows().authenticationStateGeneration(), 1);
}

enum class AccountOperation {
    PasswordReset,
    Resend,
    LibraryRefresh,
    Checkout,
    Portal,
};

void SessionLifecycleTests::accountOperations_data()
{
    QTest::addColumn<AccountOperation>("operation");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("errorMessage");
    QTest::addColumn<QString>("authMessage");
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("requests");

    using O = AccountOperation;
    const QByteArray checkout
        = R"({"checkout_url":"https://pay.example.test/c?a=1%2F","paid_plan":)" + paidPlanJson()
          + "}";
    const QByteArray portal = R"({"portal_url":"https://billing.example.test/p/1"})";
    const QString kept = u"kept"_s; // the error text before the operation, where it stays

    QTest::newRow("reset accepted")
        << O::PasswordReset << false << 202 << QByteArray() << QString()
        << u"If that email is registered, a password reset link is on its way."_s << QString() << 1;
    QTest::newRow("reset refused")
        << O::PasswordReset << false << 429 << QByteArray() << u"Password reset request failed"_s
        << QString() << QString() << 1;
    QTest::newRow("resend accepted")
        << O::Resend << false << 202 << QByteArray() << kept << u"old"_s << QString() << 1;
    QTest::newRow("resend failed")
        << O::Resend << false << 0 << QByteArray() << u"Verification email could not be sent"_s
        << u"old"_s << QString() << 1;
    QTest::newRow("library refreshed") << O::LibraryRefresh << true << 200 << shellJson()
                                       << QString() << u"old"_s << QString() << 1;
    QTest::newRow("library refresh failed") << O::LibraryRefresh << true << 503 << QByteArray()
                                            << u"Refresh failed"_s << u"old"_s << QString() << 1;
    QTest::newRow("library refresh offline") << O::LibraryRefresh << true << 0 << QByteArray()
                                             << u"Refresh failed"_s << u"old"_s << QString() << 1;
    QTest::newRow("library refresh, reply refused here")
        << O::LibraryRefresh << true << -2 << QByteArray() << u"Refresh failed"_s << u"old"_s
        << QString() << 1;
    QTest::newRow("library refresh signed out")
        << O::LibraryRefresh << false << 200 << shellJson() << kept << u"old"_s << QString() << 0;
    QTest::newRow("checkout") << O::Checkout << true << 201 << checkout << QString() << u"old"_s
                              << u"https://pay.example.test/c?a=1%2F"_s << 1;
    QTest::newRow("checkout failed") << O::Checkout << true << 500 << QByteArray()
                                     << u"Checkout failed"_s << u"old"_s << QString() << 1;
    QTest::newRow("checkout malformed") << O::Checkout << true << 201 << QByteArray("[]")
                                        << u"Checkout failed"_s << u"old"_s << QString() << 1;
    QTest::newRow("checkout without session")
        << O::Checkout << false << 201 << checkout << kept << u"old"_s << QString() << 0;
    QTest::newRow("portal") << O::Portal << true << 201 << portal << QString() << u"old"_s
                            << u"https://billing.example.test/p/1"_s << 1;
    QTest::newRow("portal failed") << O::Portal << true << 0 << QByteArray()
                                   << u"Billing portal unavailable"_s << u"old"_s << QString() << 1;
    QTest::newRow("portal without session")
        << O::Portal << false << 201 << portal << kept << u"old"_s << QString() << 0;

    // Links a hostile or broken backend may send: the browser is never sent to them.
    const auto checkoutTo = [](const char *link) -> QByteArray {
        return QByteArray(R"({"checkout_url":")") + link + R"(","paid_plan":)" + paidPlanJson()
               + "}";
    };
    const auto portalTo = [](const char *link) -> QByteArray {
        return QByteArray(R"({"portal_url":")") + link + R"("})";
    };
    const char *const refusedLinks[] = {
        "http://pay.example.test/c",
        "file:///etc/passwd",
        "javascript:alert(1)",
        "ssh://pay.example.test/c",
        "https:///c",
        "/checkout",
        "https://pay.example.test@evil.example.test/c",
        "https://user:secret@pay.example.test/c",
        "",
    };
    for (const char *link : refusedLinks) {
        QTest::addRow("checkout to \"%s\"", link)
            << O::Checkout << true << 201 << checkoutTo(link) << u"Checkout failed"_s << u"old"_s
            << QString() << 1;
        QTest::addRow("portal to \"%s\"", link)
            << O::Portal << true << 201 << portalTo(link) << u"Billing portal unavailable"_s
            << u"old"_s << QString() << 1;
    }
    QTest::newRow("portal, upper-case scheme")
        << O::Portal << true << 201 << portalTo("HTTPS://billing.example.test/p") << QString()
        << u"old"_s << u"HTTPS://billing.example.test/p"_s << 1;
}

void SessionLifecycleTests::accountOperations()
{
    QFETCH(AccountOperation, operation);
    QFETCH(bool, signedIn);
    QFETCH(int, httpStatus);
    QFETCH(QByteArray, body);
    QFETCH(QString, errorMessage);
    QFETCH(QString, authMessage);
    QFETCH(QString, url);
    QFETCH(int, requests);

    Harness harness;
    script(harness.fetch, httpStatus, body);
    if (signedIn)
        harness.signInDirectly();
    const std::optional<AuthenticatedLibrarySession> before
        = harness.model->sessionState().session();
    harness.model->sessionState().setEmail(u"ada@example.test"_s);
    harness.model->sessionState().setErrorMessage(u"kept"_s);
    harness.model->sessionState().setAuthMessage(u"old"_s);
    // The backend light, shown the other way before: only what a request said may change it, and
    // a reply refused here says nothing of the backend.
    const bool saysNothing = httpStatus == -2;
    harness.model->shellState().setStatus(httpStatus == 0 || saysNothing
                                              ? LibraryShellViewModel::Status::Reachable
                                              : LibraryShellViewModel::Status::Unreachable);

    std::optional<QString> link;
    switch (operation) {
    case AccountOperation::PasswordReset:
        QCoro::waitFor(harness.model->sessionWorkflows().requestPasswordReset());
        break;
    case AccountOperation::Resend:
        QCoro::waitFor(harness.model->sessionWorkflows().resendVerification(u"p1"_s));
        break;
    case AccountOperation::LibraryRefresh:
        QCoro::waitFor(harness.model->sessionWorkflows().refreshLibrary());
        break;
    case AccountOperation::Checkout:
        link = QCoro::waitFor(harness.model->sessionWorkflows().checkoutURL());
        break;
    case AccountOperation::Portal:
        link = QCoro::waitFor(harness.model->sessionWorkflows().customerPortalURL());
        break;
    }

    QCOMPARE(harness.fetch.requests().size(), requests);
    QCOMPARE(harness.model->sessionState().errorMessage().value_or(QString()), errorMessage);
    QCOMPARE(harness.model->sessionState().authMessage().value_or(QString()), authMessage);
    QCOMPARE(link.value_or(QString()), url);
    const bool answered = requests > 0 && httpStatus >= 200 && httpStatus <= 299;
    QTRY_COMPARE(harness.model->shellState().status(),
                 answered || saysNothing ? LibraryShellViewModel::Status::Reachable
                                         : LibraryShellViewModel::Status::Unreachable);
    if (operation == AccountOperation::LibraryRefresh && signedIn) {
        QCOMPARE(harness.model->sessionState().session()->token, u"s1"_s);
        const bool refreshed = errorMessage.isEmpty();
        QCOMPARE(harness.model->sessionState().session()->user.email,
                 refreshed ? u"ada@example.test"_s : before->user.email);
        QCOMPARE(harness.model->sessionState().session()->library.id,
                 refreshed ? 9 : before->library.id);
    }
}

void SessionLifecycleTests::passwordChange_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<bool>("changed");

    QTest::newRow("changed") << true << 204 << true;
    QTest::newRow("refused") << true << 422 << false;
    QTest::newRow("answered 200") << true << 200 << false;
    QTest::newRow("offline") << true << 0 << false;
    QTest::newRow("signed out") << false << 204 << false;
}

void SessionLifecycleTests::passwordChange()
{
    QFETCH(bool, signedIn);
    QFETCH(int, httpStatus);
    QFETCH(bool, changed);

    Harness harness;
    script(harness.fetch, httpStatus);
    if (signedIn)
        harness.signInDirectly();
    harness.model->sessionState().setPassword(u"old password"_s);
    harness.model->sessionState().setCurrentPassword(u"current"_s);
    harness.model->sessionState().setNewPassword(u"new one"_s);
    harness.model->sessionState().setNewPasswordConfirmation(u"new two"_s);
    harness.model->sessionState().setPasswordChangeErrorMessage(u"before"_s);
    harness.model->sessionState().setAuthMessage(u"before"_s);
    ChangeLog log(*harness.model);

    const bool result = QCoro::waitFor(harness.model->sessionWorkflows().changePassword());

    QCOMPARE(result, changed);
    QCOMPARE(harness.model->sessionWorkflows().authenticationStateGeneration(), 0);
    QCOMPARE(harness.storedToken(), signedIn && !changed ? std::optional(u"s1"_s) : std::nullopt);
    if (!signedIn) {
        QVERIFY(harness.fetch.requests().isEmpty());
        QVERIFY(log.names.isEmpty());
        return;
    }
    QVERIFY(harness.fetch.onlyRequest().body->contains(
        R"({"current_password":"current","password":"new one","password_confirmation":"new two"})"));
    if (changed) {
        QCOMPARE(log.names,
                 QStringList({u"passwordChangeErrorMessage"_s,
                              u"authMessage"_s,
                              u"currentPassword"_s,
                              u"newPassword"_s,
                              u"newPasswordConfirmation"_s,
                              u"passwordChangeErrorMessage"_s,
                              u"password"_s,
                              u"session"_s,
                              u"authMessage"_s}));
        QCOMPARE(harness.model->sessionState().session(), std::nullopt);
        QCOMPARE(harness.model->sessionState().password(), QString());
        QCOMPARE(harness.model->sessionState().currentPassword(), QString());
        QCOMPARE(harness.model->sessionState().newPassword(), QString());
        QCOMPARE(harness.model->sessionState().newPasswordConfirmation(), QString());
        QCOMPARE(harness.model->sessionState().passwordChangeErrorMessage(), std::nullopt);
        QCOMPARE(harness.model->sessionState().authMessage(),
                 std::optional(u"Password changed. Sign in again with your new password."_s));
    } else {
        QCOMPARE(harness.model->sessionState().passwordChangeErrorMessage(),
                 std::optional(u"Password change failed"_s));
        QVERIFY(harness.model->sessionState().session());
        QCOMPARE(harness.model->sessionState().currentPassword(), u"current"_s);
        QCOMPARE(harness.model->sessionState().newPassword(), u"new one"_s);
        QCOMPARE(harness.model->sessionState().password(), u"old password"_s);
        QCOMPARE(harness.model->sessionState().authMessage(), std::nullopt);
    }
}

void SessionLifecycleTests::launchRestore_data()
{
    QTest::addColumn<LaunchRestoreCase>("row");

    const QString unreachable = SessionFeedback::keptSessionUnreachableMessage();
    const QString refused = u"Your saved session was refused by the backend. Sign in again."_s;
    const QList<std::pair<const char *, LaunchRestoreCase>> rows{
        {"no stored token", {.storedToken = {}, .tokenKept = false, .requests = 0}},
        {"library readable", {.signedIn = true, .requests = 1}},
        {"pending with the returned email",
         {.libraryStatus = 403, .verificationBody = verificationBody("pending"), .pending = true}},
        {"verified, library refused",
         {.libraryStatus = 401,
          .verificationBody = verificationBody("verified"),
          .tokenKept = false,
          .message = refused}},
        {"verified, library unavailable keeps the token",
         {.libraryStatus = 503,
          .verificationBody = verificationBody("verified"),
          .message = unreachable}},
        {"unknown status word",
         {.libraryStatus = 403,
          .verificationBody = verificationBody("Pending"),
          .tokenKept = false,
          .message = refused}},
        {"token refused (401)",
         {.libraryStatus = 401, .verificationStatus = 401, .tokenKept = false, .message = refused}},
        {"token refused (403)",
         {.libraryStatus = 403, .verificationStatus = 403, .tokenKept = false, .message = refused}},
        {"library refused (401), status offline",
         {.libraryStatus = 401, .verificationStatus = 0, .tokenKept = false, .message = refused}},
        {"offline keeps the token",
         {.libraryStatus = 0, .verificationStatus = 0, .message = unreachable}},
        {"throttled keeps the token", {.libraryStatus = 429, .verificationStatus = 429}},
        {"failing backend keeps the token",
         {.libraryStatus = 503, .verificationStatus = 500, .message = unreachable}},
        {"not HTTP keeps the token", {.libraryStatus = -1, .verificationStatus = -1}},
        {"malformed status keeps the token",
         {.libraryStatus = 403, .verificationBody = QByteArray("{\"email_")}},
        {"offline, then Refresh with the backend back",
         {.libraryStatus = 0,
          .verificationStatus = 0,
          .signedIn = true,
          .requests = 3,
          .message = {},
          .refreshHealthStatus = 200}},
        {"offline, then Refresh finds the token refused",
         {.libraryStatus = 0,
          .verificationStatus = 0,
          .tokenKept = false,
          .requests = 4,
          .message = refused,
          .refreshHealthStatus = 200,
          .refreshLibraryStatus = 401}},
    };
    for (const auto &[name, row] : rows)
        QTest::newRow(name) << row;
}

void SessionLifecycleTests::launchRestore()
{
    QFETCH(LaunchRestoreCase, row);

    Harness harness;
    if (!row.storedToken.isEmpty())
        harness.store->save(row.storedToken);
    script(harness.fetch, row.libraryStatus, shellJson());
    script(harness.fetch, row.verificationStatus, row.verificationBody);
    harness.model->sessionState().setErrorMessage(u"kept"_s);

    QCoro::waitFor(harness.model->sessionWorkflows().restoreRememberedSession());
    if (row.refreshHealthStatus != 0) {
        script(harness.health, row.refreshHealthStatus, R"({"status":"ok"})");
        script(harness.fetch, row.refreshLibraryStatus, shellJson());
        script(harness.fetch, row.verificationStatus, row.verificationBody);
        QCoro::waitFor(harness.model->sessionWorkflows().refresh());
    }

    QCOMPARE(harness.fetch.requests().size(), row.requests);
    for (const HttpRequest &request : harness.fetch.requests())
        QCOMPARE(request.headers.value("Authorization"), "Bearer s1");
    QCOMPARE(harness.model->sessionState().session().has_value(), row.signedIn);
    if (row.signedIn)
        QCOMPARE(harness.model->sessionState().session()->token, u"s1"_s);
    QCOMPARE(harness.model->sessionState().pendingVerificationToken(),
             row.pending ? std::optional(u"s1"_s) : std::nullopt);
    QCOMPARE(harness.model->sessionState().email(),
             row.pending ? u"wait@example.test"_s : QString());
    QCOMPARE(harness.storedToken(), row.tokenKept ? std::optional(u"s1"_s) : std::nullopt);
    QCOMPARE(harness.model->sessionState().errorMessage(),
             row.message.isEmpty() ? std::nullopt : std::optional(row.message));
    QCOMPARE(harness.model->sessionState().authMessage(), std::nullopt);
}

enum class TokenSource {
    Keychain,
    SignIn,
    PendingSignIn,
    Registration,
};

void SessionLifecycleTests::unusableTokensAreNeverKept_data()
{
    QTest::addColumn<TokenSource>("source");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("errorMessage");
    QTest::addColumn<int>("requests");

    const QString signInFailed = u"Sign-in failed. Check the local backend and try again."_s;
    const QList<std::pair<const char *, QString>> tokens = {
        {"empty", QString()},
        {"space", u"s 1"_s},
        {"line break", u"s1\r\nX-Injected: 1"_s},
        {"control character", u"s\x01"_s},
        {"non-ASCII", u"s\u00e9"_s},
        {"too long", QString(LibrarySessionClient::maximumTokenLength + 1, u'a')},
    };
    for (const auto &[name, token] : tokens) {
        // Stored: forgotten before anything is sent with it.
        QTest::addRow("keychain, %s", name) << TokenSource::Keychain << token << u"kept"_s << 0;
        QTest::addRow("sign-in, %s", name) << TokenSource::SignIn << token << signInFailed << 1;
        QTest::addRow("pending sign-in, %s", name)
            << TokenSource::PendingSignIn << token << signInFailed << 1;
        QTest::addRow("registration, %s", name)
            << TokenSource::Registration << token << u"Account creation failed"_s << 1;
    }
}

void SessionLifecycleTests::unusableTokensAreNeverKept()
{
    QFETCH(TokenSource, source);
    QFETCH(QString, token);
    QFETCH(QString, errorMessage);
    QFETCH(int, requests);

    Harness harness;
    harness.store->save(u"older"_s);
    harness.model->sessionState().setErrorMessage(u"kept"_s);
    harness.model->sessionState().setEmail(u"ada@example.test"_s);
    harness.model->sessionState().setPassword(u"twelve chars"_s);
    harness.model->sessionState().setPasswordConfirmation(u"twelve chars"_s);
    const QByteArray jsonToken = QJsonDocument(QJsonArray{token}).toJson(QJsonDocument::Compact);
    const QByteArray tokenMember = R"("token":)" + jsonToken.mid(1, jsonToken.size() - 2);
    switch (source) {
    case TokenSource::Keychain:
        harness.store->save(token);
        harness.fetch.reply(200, shellJson());
        QCoro::waitFor(harness.model->sessionWorkflows().restoreRememberedSession());
        break;
    case TokenSource::SignIn:
        harness.fetch.reply(201,
                            "{" + tokenMember + R"(,"user":)" + userJson() + R"(,"library":)"
                                + libraryJson() + "}");
        QCoro::waitFor(harness.model->sessionWorkflows().signIn());
        break;
    case TokenSource::PendingSignIn:
        harness.fetch.reply(201, "{" + tokenMember + R"(,"email_verification":"pending"})");
        QCoro::waitFor(harness.model->sessionWorkflows().signIn());
        break;
    case TokenSource::Registration:
        harness.fetch.reply(201, "{" + tokenMember + R"(,"email_verification":"pending"})");
        QCoro::waitFor(harness.model->sessionWorkflows().registerAccount());
        break;
    }

    QCOMPARE(harness.fetch.requests().size(), requests);
    QCOMPARE(harness.model->sessionState().session(), std::nullopt);
    QCOMPARE(harness.model->sessionState().pendingVerificationToken(), std::nullopt);
    QCOMPARE(harness.model->sessionState().errorMessage(), std::optional(errorMessage));
    // A refused reply leaves the remembered session alone; a damaged stored token goes.
    QCOMPARE(harness.storedToken(),
             source == TokenSource::Keychain ? std::nullopt : std::optional(u"older"_s));
}

enum class Stage {
    KeychainRead,
    LibraryReply,
    VerificationReply,
};

void SessionLifecycleTests::signOutDuringLaunchRestore_data()
{
    QTest::addColumn<Stage>("stage");
    QTest::addColumn<int>("libraryStatus");
    QTest::addColumn<QByteArray>("verification");
    QTest::addColumn<bool>("signInAfterwards");

    const QByteArray pendingReply = verificationBody("pending");
    const QByteArray verifiedReply = verificationBody("verified");
    QTest::newRow("while the keychain is read")
        << Stage::KeychainRead << 200 << QByteArray() << false;
    QTest::newRow("library reply arrives later")
        << Stage::LibraryReply << 200 << QByteArray() << false;
    QTest::newRow("pending reply arrives later")
        << Stage::VerificationReply << 401 << pendingReply << false;
    QTest::newRow("verified reply arrives later")
        << Stage::VerificationReply << 401 << verifiedReply << false;
    QTest::newRow("then a sign-in, library reply later")
        << Stage::LibraryReply << 200 << QByteArray() << true;
    QTest::newRow("then a sign-in, verified reply later")
        << Stage::VerificationReply << 401 << verifiedReply << true;
}

void SessionLifecycleTests::signOutDuringLaunchRestore()
{
    QFETCH(Stage, stage);
    QFETCH(int, libraryStatus);
    QFETCH(QByteArray, verification);
    QFETCH(bool, signInAfterwards);

    Harness harness;
    harness.store->save(u"s1"_s);
    if (stage == Stage::LibraryReply) {
        harness.fetch.replyWhenReleased(libraryStatus, shellJson());
    } else {
        harness.fetch.reply(libraryStatus, shellJson());
        harness.fetch.replyWhenReleased(200, verification);
    }

    if (stage == Stage::KeychainRead)
        harness.store->holdNextLoad();
    QCoro::Task<> restore = harness.model->sessionWorkflows().restoreRememberedSession();
    if (stage == Stage::KeychainRead)
        QTRY_VERIFY(harness.store->isLoadWaiting());
    else
        QTRY_COMPARE(harness.fetch.waitingCount(), 1);
    harness.model->sessionWorkflows().signOut();
    if (signInAfterwards) {
        harness.fetch.reply(201, signedInBody);
        QCoro::waitFor(harness.model->sessionWorkflows().signIn());
    }
    if (stage == Stage::KeychainRead)
        harness.store->releaseLoad();
    else
        harness.fetch.release();
    QCoro::waitFor(restore);

    if (signInAfterwards) {
        QCOMPARE(harness.model->sessionState().session()->token, u"t1"_s);
        QCOMPARE(harness.storedToken(), std::optional(u"t1"_s));
    } else {
        QCOMPARE(harness.model->sessionState().session(), std::nullopt);
        QCOMPARE(harness.storedToken(), std::nullopt);
    }
    QCOMPARE(harness.model->sessionState().pendingVerificationToken(), std::nullopt);
    QCOMPARE(harness.model->sessionState().email(), QString());
    QCOMPARE(harness.fetch.requests().size(),
             (stage == Stage::KeychainRead   ? 0
              : stage == Stage::LibraryReply ? 1
                                             : 2)
                 + (signInAfterwards ? 1 : 0));
}

void SessionLifecycleTests::verificationRefresh_data()
{
    QTest::addColumn<int>("statusCode");
    QTest::addColumn<QByteArray>("statusBody");
    QTest::addColumn<int>("libraryStatus"); // 0: not asked
    QTest::addColumn<bool>("signedIn");

    QTest::newRow("still pending") << 200 << verificationBody("pending") << 0 << false;
    QTest::newRow("status unreadable") << 500 << QByteArray() << 0 << false;
    QTest::newRow("status offline") << 0 << QByteArray() << 0 << false;
    QTest::newRow("other word") << 200 << verificationBody("Verified") << 0 << false;
    QTest::newRow("verified, library unreadable")
        << 200 << verificationBody("verified") << 503 << false;
    QTest::newRow("verified") << 200 << verificationBody("verified") << 200 << true;
}

void SessionLifecycleTests::verificationRefresh()
{
    QFETCH(int, statusCode);
    QFETCH(QByteArray, statusBody);
    QFETCH(int, libraryStatus);
    QFETCH(bool, signedIn);

    Harness harness;
    harness.model->sessionState().setPendingVerificationToken(u"p1"_s);
    harness.store->save(u"p1"_s);
    script(harness.fetch, statusCode, statusBody);
    if (libraryStatus != 0)
        script(harness.fetch, libraryStatus, shellJson());
    ChangeLog log(*harness.model);

    QCoro::waitFor(harness.model->sessionWorkflows().refreshVerification());

    QCOMPARE(harness.fetch.requests().size(), libraryStatus != 0 ? 2 : 1);
    QCOMPARE(harness.model->sessionState().errorMessage(), std::nullopt);
    QCOMPARE(harness.model->sessionState().authMessage(), std::nullopt);
    QCOMPARE(harness.storedToken(), std::optional(u"p1"_s));
    if (!signedIn) {
        QVERIFY2(log.names.isEmpty(), qPrintable(log.names.join(u',')));
        QCOMPARE(harness.model->sessionState().pendingVerificationToken(), std::optional(u"p1"_s));
        return;
    }
    QCOMPARE(log.names, QStringList({u"session"_s, u"pendingVerificationToken"_s}));
    QCOMPARE(harness.model->sessionState().session()->token, u"p1"_s);
    QCOMPARE(harness.model->sessionState().session()->library.id, 9);
    QCOMPARE(harness.model->sessionState().pendingVerificationToken(), std::nullopt);
    QCOMPARE(harness.model->sessionWorkflows().authenticationStateGeneration(), 0);

    // Without a pending account nothing is asked.
    QCoro::waitFor(harness.model->sessionWorkflows().refreshVerification());
    QCOMPARE(harness.fetch.requests().size(), 2);
}

enum class Interruption {
    SignOut,
    SignInElsewhere,
};

void SessionLifecycleTests::staleRepliesAfterSignOut_data()
{
    QTest::addColumn<Interruption>("interruption");
    QTest::addColumn<bool>("holdStatus"); // else the library reply is held
    QTest::addColumn<bool>("libraryRefresh");

    QTest::newRow("verification: status after sign-out") << Interruption::SignOut << true << false;
    QTest::newRow("verification: library after sign-out")
        << Interruption::SignOut << false << false;
    QTest::newRow("verification: status after another sign-in")
        << Interruption::SignInElsewhere << true << false;
    QTest::newRow("verification: library after another sign-in")
        << Interruption::SignInElsewhere << false << false;
    QTest::newRow("library refresh after sign-out") << Interruption::SignOut << false << true;
    QTest::newRow("library refresh after another sign-in")
        << Interruption::SignInElsewhere << false << true;
}

void SessionLifecycleTests::staleRepliesAfterSignOut()
{
    QFETCH(Interruption, interruption);
    QFETCH(bool, holdStatus);
    QFETCH(bool, libraryRefresh);

    Harness harness;
    QCoro::Task<> operation;
    if (libraryRefresh) {
        harness.signInDirectly(u"old"_s);
        harness.fetch.replyWhenReleased(200, shellJson());
        operation = harness.model->sessionWorkflows().refreshLibrary();
    } else {
        harness.model->sessionState().setPendingVerificationToken(u"old"_s);
        harness.store->save(u"old"_s);
        if (holdStatus) {
            harness.fetch.replyWhenReleased(200, verificationBody("verified"));
        } else {
            harness.fetch.reply(200, verificationBody("verified"));
            harness.fetch.replyWhenReleased(200, shellJson());
        }
        operation = harness.model->sessionWorkflows().refreshVerification();
    }
    QTRY_COMPARE(harness.fetch.waitingCount(), 1);

    harness.model->sessionWorkflows().signOut();
    if (interruption == Interruption::SignInElsewhere) {
        harness.fetch.reply(201, pendingBody);
        QCoro::waitFor(harness.model->sessionWorkflows().signIn());
    }
    if (holdStatus) // what a late verified status would go on to read
        harness.fetch.reply(200, shellJson());
    harness.fetch.release();
    QCoro::waitFor(operation);

    QCOMPARE(harness.model->sessionState().session(), std::nullopt);
    const std::optional<QString> expected
        = interruption == Interruption::SignInElsewhere ? std::optional(u"p1"_s) : std::nullopt;
    QCOMPARE(harness.model->sessionState().pendingVerificationToken(), expected);
    QCOMPARE(harness.storedToken(), expected);
    QCOMPARE(harness.model->sessionState().errorMessage(), std::nullopt);
}

void SessionLifecycleTests::overlappingSignInsLaterWins()
{
    Harness harness;
    harness.fetch.replyWhenReleased(201, pendingBody);
    harness.fetch.replyWhenReleased(201, signedInBody);
    harness.model->sessionState().setEmail(u"ada@example.test"_s);
    harness.model->sessionState().setPassword(u"secret"_s);
    QCoro::Task<> first = harness.model->sessionWorkflows().signIn();
    QTRY_COMPARE(harness.fetch.waitingCount(), 1);
    QCoro::Task<> second = harness.model->sessionWorkflows().signIn();
    QTRY_COMPARE(harness.fetch.waitingCount(), 2);
    harness.fetch.release();
    harness.fetch.release();
    QCoro::waitFor(first);
    QCoro::waitFor(second);

    // Whichever reply was applied last decides; the two are never both in effect.
    QVERIFY(harness.model->sessionState().session().has_value()
            != harness.model->sessionState().pendingVerificationToken().has_value());
    const QString applied = harness.model->sessionState().session()
                                ? harness.model->sessionState().session()->token
                                : *harness.model->sessionState().pendingVerificationToken();
    QCOMPARE(harness.storedToken(), std::optional(applied));
    QCOMPARE(harness.model->sessionWorkflows().authenticationStateGeneration(), 2);
}

void SessionLifecycleTests::overTheNetwork()
{
    TestBackend backend;
    addAda(backend);
    Harness harness;
    harness.fixture.backendURL = backend.baseURL();
    harness.fixture.sessionFetch = CurlFetch();
    harness.fixture.healthFetch = CurlFetch();
    harness.model = harness.fixture.make();
    LibraryShellViewModel &model = *harness.model;

    QCoro::waitFor(model.sessionWorkflows().refresh());
    QCOMPARE(model.shellState().status(), LibraryShellViewModel::Status::Reachable);

    model.sessionState().setEmail(u"ada@example.test"_s);
    model.sessionState().setPassword(u"wrong"_s);
    QCoro::waitFor(model.sessionWorkflows().signIn());
    QCOMPARE(model.sessionState().errorMessage(),
             std::optional(u"Email or password is incorrect"_s));

    model.sessionState().setPassword(u"correct horse"_s);
    QCoro::waitFor(model.sessionWorkflows().signIn());
    QVERIFY(model.sessionState().session());
    QCOMPARE(model.sessionState().session()->user.email, u"ada@example.test"_s);
    QCOMPARE(harness.storedToken(), std::optional(model.sessionState().session()->token));
    QVERIFY(QCoro::waitFor(model.sessionWorkflows().checkoutURL()).has_value());
    QVERIFY(QCoro::waitFor(model.sessionWorkflows().customerPortalURL()).has_value());
    QCOMPARE(model.sessionState().errorMessage(), std::nullopt);

    model.sessionWorkflows().signOut();
    model.sessionState().setEmail(u"new@example.test"_s);
    model.sessionState().setPassword(u"twelve chars"_s);
    model.sessionState().setPasswordConfirmation(u"twelve chars"_s);
    QCoro::waitFor(model.sessionWorkflows().registerAccount());
    QCOMPARE(model.sessionState().errorMessage(), std::nullopt);
    QVERIFY(model.sessionState().pendingVerificationToken());
    QCoro::waitFor(model.sessionWorkflows().refreshVerification());
    QVERIFY(model.sessionState().pendingVerificationToken());

    backend.updateAccount(u"new@example.test"_s,
                          [](TestBackend::Account &account) { account.emailVerified = true; });
    QCoro::waitFor(model.sessionWorkflows().refreshVerification());
    QVERIFY(model.sessionState().session());
    QCOMPARE(model.sessionState().session()->user.email, u"new@example.test"_s);
    QCOMPARE(model.sessionState().pendingVerificationToken(), std::nullopt);

    // A fresh launch with the stored token restores the session.
    std::unique_ptr<LibraryShellViewModel> relaunched = harness.fixture.make();
    QCoro::waitFor(relaunched->sessionWorkflows().restoreRememberedSession());
    QVERIFY(relaunched->sessionState().session());
    QCOMPARE(relaunched->sessionState().session()->user.email, u"new@example.test"_s);
}

void SessionLifecycleTests::hostileRepliesOverTheNetwork_data()
{
    QTest::addColumn<TestBackend::Fault>("fault");

    QTest::newRow("malformed JSON") << TestBackend::Fault::reply(201, "{\"token\":\"t\",");
    QTest::newRow("wrong types") << TestBackend::Fault::reply(201, R"({"token":["t"]})");
    QTest::newRow("HTML") << TestBackend::Fault::reply(201, "<html></html>", "text/html");
    QTest::newRow("closed connection") << TestBackend::Fault::closeConnection(201, "{\"tok");
    QTest::newRow("stall") << TestBackend::Fault::stall();
}

void SessionLifecycleTests::hostileRepliesOverTheNetwork()
{
    QFETCH(TestBackend::Fault, fault);

    TestBackend backend;
    addAda(backend);
    backend.injectFault("POST", "/api/auth/sessions", fault);
    Harness harness;
    harness.fixture.backendURL = backend.baseURL();
    harness.fixture.sessionFetch = CurlFetch(CurlFetch::Options{std::chrono::seconds(1)});
    harness.model = harness.fixture.make();
    harness.model->sessionState().setEmail(u"ada@example.test"_s);
    harness.model->sessionState().setPassword(u"correct horse"_s);

    QCoro::waitFor(harness.model->sessionWorkflows().signIn());

    QCOMPARE(harness.model->sessionState().errorMessage(),
             std::optional(u"Sign-in failed. Check the local backend and try again."_s));
    QCOMPARE(harness.model->sessionState().session(), std::nullopt);
    QCOMPARE(harness.storedToken(), std::nullopt);
    backend.releaseStalls();
}

QTEST_GUILESS_MAIN(SessionLifecycleTests)
#include "SessionLifecycleTests.moc"

/*
 * Starts the built application through a bash launch script under a private X server. Each launch
 * gets an isolated environment aimed at an in-process test backend and its own temporary folder
 * for the screenshot. Every launch must exit with code 0 within 90 seconds and leave a non-empty
 * screenshot. Rows cover an answering backend, a backend that stalls its health request, and two
 * launches at once.
 */
#include "IsolatedAppEnvironment.h"
#include "XvfbLaunchScript.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

#include <Support/PrivateXServer.h>
#include <Support/TestBackend/TestBackend.h>

using namespace Pellwick::Test;
using namespace Qt::StringLiterals;

namespace {

struct SmokeCase
{
    // Makes the backend hold `GET /api/health` without ever answering.
    bool stallingBackend = false;
    /// Started at the same moment, each from its own process under its own X server.
    int launches = 1;
};

} // namespace

class XvfbSmokeTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void windowIsMappedUnderXvfb_data();
    void windowIsMappedUnderXvfb();
};

void XvfbSmokeTests::windowIsMappedUnderXvfb_data()
{
    QTest::addColumn<SmokeCase>("smoke");

    QTest::newRow("backend answering") << SmokeCase{};
    // Closing does not wait for a stalled health check.
    QTest::newRow("backend stalling") << SmokeCase{.stallingBackend = true};
    QTest::newRow("two X servers started at the same moment") << SmokeCase{.launches = 2};
}

void XvfbSmokeTests::windowIsMappedUnderXvfb()
{
    QFETCH(SmokeCase, smoke);

    TestBackend backend;
    if (smoke.stallingBackend)
        backend.injectFault("GET", "/api/health", TestBackend::Fault::stall());
    // The folders live until the test ends, so the screenshots are still there when checked after
    // every process has finished.
    std::vector<std::unique_ptr<QTemporaryDir>> roots;
    std::vector<std::unique_ptr<QProcess>> launches;
    QStringList screenshots;
    // All processes are prepared first and started in a separate loop, so concurrent launches
    // begin as close together as possible.
    for (int launch = 0; launch < smoke.launches; ++launch) {
        // In the run's own folder: another run of the test on the same build writes its own.
        roots.push_back(std::make_unique<QTemporaryDir>());
        const QString screenshot = roots.back()->filePath(u"xvfb-smoke.png"_s);
        screenshots.append(screenshot);

        QProcessEnvironment environment = isolatedAppEnvironment(backend.baseURL(), *roots.back());
        environment.remove(u"QT_QPA_PLATFORM"_s); // the real X server of Xvfb
        environment.insert(u"PELLWICK_BINARY"_s, QStringLiteral(PELLWICK_APP_PATH));
        environment.insert(u"SCREENSHOT"_s, screenshot);
        launches.push_back(std::make_unique<QProcess>());
        launches.back()->setProcessEnvironment(environment);
        launches.back()->setProcessChannelMode(QProcess::MergedChannels);
    }
    for (const std::unique_ptr<QProcess> &launch : launches) {
        // A launch that cannot be started under a private X server skips the whole row rather than
        // failing it.
        if (!startUnderPrivateXServer(*launch, {u"bash"_s, u"-c"_s, xvfbLaunchScript}))
            QSKIP("Xvfb is not installed (scripts/install-dependencies installs it)");
    }
    for (int launch = 0; launch < smoke.launches; ++launch) {
        QVERIFY(launches[launch]->waitForFinished(90'000));
        const QString output = QString::fromUtf8(launches[launch]->readAll());
        // Output channels are merged, so the failure message shows stdout and stderr together.
        QVERIFY2(launches[launch]->exitCode() == 0, qPrintable(output));
        QVERIFY(QFileInfo(screenshots[launch]).size() > 0);
    }
}

QTEST_GUILESS_MAIN(XvfbSmokeTests)
#include "XvfbSmokeTests.moc"

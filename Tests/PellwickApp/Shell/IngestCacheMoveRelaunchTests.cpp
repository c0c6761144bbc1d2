/*
 * Kills an Ingest Cache move at many points and checks that a relaunch then ends with the cache
 * moved intact. The same executable, started with moveChildFlag and three more arguments, runs the
 * move as a child process on a work folder. Before each run the work folder is restored from a
 * pristine copy of a 30-package setup. After each cut run, check relaunches a fresh fixture on
 * what the child left, sorts how the relaunch found the move, drives the move to completion, and
 * compares both caches and every record with the original. Kill points come from store writes,
 * operation counts and random delays.
 */
#include "MoveRelaunchChild.h"

#include <PellwickApp/Workflows/IngestCache/IngestCacheWorkflows.h>

#include <QProcess>
#include <QRandomGenerator>

#include <array>

#include <Support/ChildProcess.h>
#include <Support/KillPoints.h>

using namespace Pellwick;
using namespace Pellwick::Test;
using namespace Qt::StringLiterals;

namespace {

const QString movedMessage
    = u"Ingest Cache moved and verified. Keep the old cache until cleanup is available."_s;
const QString resumeMessage
    = u"Ingest Cache migration needs attention. Resume it before changing cached files."_s;

} // namespace

class IngestCacheMoveRelaunchTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void killedMovesFinishAfterRelaunch();
};

void IngestCacheMoveRelaunchTests::killedMovesFinishAfterRelaunch()
{
    const QTemporaryDir scratch(killTestDirectoryTemplate(u"IngestCacheMoveRelaunchTests"_s));
    CacheMoveFixture f;
    const QString work = scratch.filePath(u"work"_s), pristine = scratch.filePath(u"pristine"_s);
    f.root = work;
    QVERIFY(QDir().mkpath(f.cacheRoot()));
    f.library = LocalLibraryCache(f.libraryRoot(), f.files);
    for (int n = 0; n < 30; ++n)
        f.addPackage(n, LibraryItemImportStatus::LocalCacheReady);
    QVERIFY(f.settingsStore()->save(f.cacheRoot()));
    const QMap<QString, QByteArray> cache = fileContents(f.cacheRoot());
    // The pristine copy is taken once, after the setup is saved; cp -a keeps timestamps and
    // permissions, so every run starts from the same folders.
    QCOMPARE(QProcess::execute(u"cp"_s, {u"-a"_s, work, pristine}), 0);
    // Each run resets the work folder and starts the child with its kill arguments and an optional
    // delay in microseconds. It returns the child's result together with the microseconds
    // runChildProcess reports; that value from the full run bounds the random delays below.
    const auto run = [&](int killAt, int killAfterWrite, std::optional<qint64> after = {}) {
        QDir(work).removeRecursively();
        // qFatal rather than QVERIFY: QVERIFY returns without a value, which this value-returning
        // lambda cannot do.
        if (QProcess::execute(u"cp"_s, {u"-a"_s, pristine, work}) != 0)
            qFatal("cannot reset the move's folders");
        qint64 microseconds = 0;
        const ChildRun child = runChildProcess(
            QCoreApplication::applicationFilePath(),
            {QString::fromLatin1(moveChildFlag),
             work,
             QString::number(killAt),
             QString::number(killAfterWrite)},
            after ? std::optional(std::chrono::microseconds(*after)) : std::nullopt,
            &microseconds);
        return std::pair(child, microseconds);
    };
    // Arguments 0 and -1 with no delay must let the move finish: the child has to exit 0 uncut and
    // leave its operation count in work/operations.
    const auto [complete, fullRun] = run(0, -1);
    QVERIFY(!complete.killed && complete.exitCode == 0);
    const int operations = readFile(work + u"/operations"_s).toInt();
    // The operation count sets the range the kill points below are spread over.
    QVERIFY(operations > 100);

    // How the relaunches found the move: resumed, finalized at launch, started again, done.
    std::array<int, 4> found{};
    const auto check = [&](const QString &label) {
        CacheMoveFixture fresh;
        relaunch(fresh, work);
        const QString moved = fresh.target();
        // Read before make(), which can finalize a pending record at launch. Together with the
        // root after launch, this tells "finalized at launch" (was pending, now on the new root)
        // from "found done" (not pending, already on the new root).
        const bool wasPending = fresh.locationStore->pendingMigration().has_value();
        const auto model = fresh.make();
        const bool onNewRoot = model->ingestCacheWorkflows().ingestCache().rootURL() == moved;
        const std::optional<QString> launched
            = model->ingestCacheState().ingestCacheMigrationMessage();
        // Still pending after launch: the old root stays active, showing the resume message, until
        // resumeIngestCacheMigration finishes the move.
        if (model->ingestCacheWorkflows().isIngestCacheMigrationPending()) {
            ++found[0];
            QVERIFY2(!onNewRoot && launched == resumeMessage, qPrintable(label));
            QCoro::waitFor(model->ingestCacheWorkflows().resumeIngestCacheMigration());
        } else if (!onNewRoot) {
            ++found[2];
            QVERIFY2(!wasPending, qPrintable(label));
            fresh.move(*model);
        } else {
            ++found[wasPending ? 1 : 3];
            QVERIFY2(launched == (wasPending ? std::optional(movedMessage) : std::nullopt),
                     qPrintable(label));
        }
        QVERIFY2(model->ingestCacheWorkflows().ingestCache().rootURL() == moved, qPrintable(label));
        // The migrator's marker and each folder's identity file are left out. Everything else in
        // the new and the old cache must equal the contents taken before any run.
        QMap<QString, QByteArray> copied = fileContents(moved);
        copied.remove(IngestCacheMigrator::markerName());
        // Each folder has an id of its own, written as the move found or made it.
        QMap<QString, QByteArray> kept = fileContents(fresh.cacheRoot());
        for (QMap<QString, QByteArray> *folder : {&copied, &kept})
            folder->remove(IdentifiedFolder::identityFileName);
        QVERIFY2(copied == cache && kept == cache, qPrintable(label));
        const QList<LocalLibraryItem> records = storedRecords(fresh.library);
        QCOMPARE(records.size(), 30);
        // Both URLs of each of the 30 records must lie under the new root and exist; the loop
        // dereferences them, so each record must have both set.
        for (const LocalLibraryItem &item : records) {
            for (const std::optional<QString> &url :
                 {item.ingestCacheOriginalURL, item.ingestCacheSidecarURL})
                QVERIFY2(url->startsWith(moved + u'/') && QFileInfo::exists(*url),
                         qPrintable(label));
        }
    };

    // Writes 0 to 5: the child is killed right after that store write, and each of these runs must
    // end killed.
    for (int write = 0; write <= 5; ++write) {
        QVERIFY(run(0, write).first.killed);
        check(u"killed after store write %1"_s.arg(write));
        if (QTest::currentTestFailed())
            return;
    }
    // Each point from killPoints(operations, 60) kills the child at that operation count.
    for (const int killAt : killPoints(operations, 60)) {
        // How many operations a run makes varies a little with its threads' timing: a point
        // past this run's last one finds the move done.
        const ChildRun cut = run(killAt, -1).first;
        QVERIFY(cut.killed || cut.exitCode == 0);
        check(u"killed at operation %1"_s.arg(killAt));
        if (QTest::currentTestFailed())
            return;
    }
    // A fixed seed repeats the same delays on every run of the test; each delay lies between 1 and
    // the full run's microseconds.
    QRandomGenerator random(20261208);
    for (int i = 0; i < randomKillCount(); ++i) {
        const qint64 delay = 1 + random.bounded(fullRun);
        run(0, -1, delay);
        check(u"killed after %1 us"_s.arg(delay));
        if (QTest::currentTestFailed())
            return;
    }
    // The four tallies show which ways of finding the move the kill points reached.
    qInfo("relaunches: %d resumed, %d finalized at launch, %d started again, %d found done",
          found[0],
          found[1],
          found[2],
          found[3]);
}

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    // Child mode: the flag plus the work folder, kill point and store-write index make five
    // arguments; any other command line runs the tests.
    if (argc == 5 && qstrcmp(argv[1], moveChildFlag) == 0)
        return runMoveChild(argv);
    IngestCacheMoveRelaunchTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "IngestCacheMoveRelaunchTests.moc"

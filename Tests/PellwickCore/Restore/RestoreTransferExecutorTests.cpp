/*
 * Tests RestoreTransferExecutor with scripted services: a range fetcher whose fetches can be held
 * and released, a fixed clock, a file manager that injects faults and logs operations, a counting
 * hasher and a pause predicate. Fixture builds a transfer of 4,010 bytes, five ranges of
 * 1,000-byte chunks, optionally followed by a sidecar, and runs it with a refresh callback that
 * counts its calls. Fresh executors over the same state folder read what earlier runs saved, so
 * each test can damage, fail or interrupt one run and then check what the next run or a discard
 * does. The checks cover chunking, bounded parallel fetching, manifest contents, pause and stop,
 * capability refresh, install races, verification, sidecars, progress rows, the order of durable
 * file operations and hostile state on disk.
 */
#include <PellwickCore/Restore/RestoreTransferError.h>
#include <PellwickCore/Restore/RestoreTransferExecutor.h>

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <functional>
#include <optional>
#include <thread>

#include <Support/ContentHasherFakes.h>
#include <Support/FaultInjectingFileManager.h>
#include <Support/RestoreTransferFakes.h>
#include <Support/TestErrors.h>
#include <Support/TestFiles.h>

using namespace Pellwick;
using namespace Pellwick::Test;
using namespace Qt::StringLiterals;
using E = RestoreTransferError;

Q_DECLARE_METATYPE(Pellwick::Test::FileOperation)
Q_DECLARE_METATYPE(Pellwick::RestoreTransferArtifact)

namespace {

// A fixed instant: every capability expiry in these tests is an offset from it, so expiry checks
// do not depend on the wall clock.
const Date now = Date::fromUnixSeconds(1'800'000'000);
// Separate addresses for the first and the refreshed capabilities, so tests can tell from the
// fetcher's calls which one a run used.
const QString rawURL = u"https://store.example/raw?sig=a%2Fb"_s;
const QString sidecarURL = u"https://store.example/sidecar?sig=c%2Fd"_s;
const QString freshURL = u"https://store.example/raw?sig=fresh"_s;
const QString freshSidecarURL = u"https://store.example/sidecar?sig=fresh"_s;
// The default 4,010-byte file splits into 0–999, 1000–1999, 2000–2999, 3000–3999 and the 10-byte
// tail 4000–4009.
constexpr qint64 smallChunk = 1000;

template<typename Case>
Error restoreError(Case value)
{
    // Wraps one case in an Error so it compares directly with a result's error.
    return RestoreTransferError{std::move(value)};
}

/// One executor over a temporary folder with scripted services.
struct Fixture
{
    QTemporaryDir folder;
    std::shared_ptr<ScriptedRangeFetcher> fetcher = std::make_shared<ScriptedRangeFetcher>();
    std::shared_ptr<FixedRestoreTransferClock> clock
        = std::make_shared<FixedRestoreTransferClock>(now);
    std::shared_ptr<FaultInjectingFileManager> files
        = std::make_shared<FaultInjectingFileManager>();
    std::shared_ptr<CountingContentHasher> hasher = std::make_shared<CountingContentHasher>();
    // Chunks of 1,000 bytes with at most four fetches at a time; several tests count on that four
    // when they hold fetches.
    RestoreTransferConfiguration configuration{smallChunk, 4};
    // Read by the pause predicate given to each executor, possibly from a BackgroundRun's thread,
    // hence atomic.
    std::atomic<bool> paused = false;
    std::atomic<int> refreshCount = 0;
    // When set, the refresh callback returns exactly this capability instead of the default one.
    std::optional<RestoreTransferCapability> freshCapability;
    QByteArray raw = patternBytes(4 * smallChunk + 10, 3);
    // A null array means no sidecar; transfer() tests isNull, so an empty but non-null array would
    // still add one.
    QByteArray sidecar;
    ProgressRecorder progress;

    QString root() const { return folder.filePath(u"state"_s); }

    QString destination(const QString &name) const { return folder.filePath(u"out/"_s + name); }

    RestoreTransferExecutor executor() const
    {
        // A new executor is made on each call from the fixture's current services, so a test that
        // replaces `files` affects only executors made afterwards, while state on disk carries
        // over.
        return RestoreTransferExecutor(
            root(),
            configuration,
            fetcher,
            hasher,
            clock,
            files,
            [this](const RestoreTransferIdentifier &) { return paused.load(); });
    }

    RestoreTransfer transfer()
    {
        // The object is registered again on each call, so bytes assigned to `raw` before calling
        // transfer() are what the fetcher serves at both addresses.
        fetcher->setObject(rawURL, raw);
        fetcher->setObject(freshURL, raw);
        RestoreTransfer transfer;
        transfer.id = {12, 345, RestoreTransferArtifact::Raw};
        transfer.canonicalFilename = u"IMG_0001.CR3"_s;
        transfer.destinationPath = destination(u"IMG_0001.CR3"_s);
        transfer.expectedByteCount = raw.size();
        transfer.expectedContentHash = SHA256ContentHasher::contentHash(raw);
        transfer.transferURL = rawURL;
        // Valid for ten minutes after `now`, so a plain run needs no refresh.
        transfer.capabilityExpiresAt = now.addingSeconds(600);
        if (!sidecar.isNull()) {
            fetcher->setObject(sidecarURL, sidecar);
            fetcher->setObject(freshSidecarURL, sidecar);
            transfer.sidecar = RestoreTransferFile{{12, 345, RestoreTransferArtifact::Sidecar},
                                                   u"IMG_0001.xmp"_s,
                                                   destination(u"IMG_0001.xmp"_s),
                                                   sidecar.size(),
                                                   SHA256ContentHasher::contentHash(sidecar),
                                                   sidecarURL,
                                                   now.addingSeconds(600)};
        }
        return transfer;
    }

    Result<RestoreTransferManifest> run(const RestoreTransfer &transfer, std::stop_token stop = {})
    {
        return executor().execute(
            transfer,
            [this](std::stop_token) -> Result<RestoreTransferCapability> {
                // Counted on every refresh, which expiredCapabilitiesAreRefreshed compares row by
                // row.
                ++refreshCount;
                if (freshCapability)
                    return *freshCapability;
                RestoreTransferCapability capability;
                capability.transferURL = freshURL;
                capability.expiresAt = now.addingSeconds(3600);
                // The default fresh sidecar capability carries an empty content hash.
                capability.sidecar = RestoreTransferCapabilityFile{u"IMG_0001.xmp"_s,
                                                                   sidecar.size(),
                                                                   {},
                                                                   freshSidecarURL,
                                                                   now.addingSeconds(3600)};
                return capability;
            },
            progress.callback(),
            QUuid::fromString(u"{11111111-2222-3333-4444-555555555555}"_s),
            std::move(stop));
    }

    std::optional<RestoreTransferManifest> manifest(RestoreTransferArtifact artifact
                                                    = RestoreTransferArtifact::Raw) const
    {
        Result<std::optional<RestoreTransferManifest>> stored
            = executor().loadManifest({12, 345, artifact});
        // Both a missing manifest and one that fails to load come back as nullopt.
        return stored ? *stored : std::nullopt;
    }

    QString partsPath(RestoreTransferArtifact artifact = RestoreTransferArtifact::Raw) const
    {
        return executor().layout().partsPath({12, 345, artifact});
    }

    QStringList partFiles(RestoreTransferArtifact artifact = RestoreTransferArtifact::Raw) const
    {
        // Hidden files are listed too, so temporary part files would show as well.
        return QDir(partsPath(artifact)).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    /// Saves a manifest of `transfer` as an earlier run left it, recording `completed`; the
    /// parts of those of them that lie within the file are written from `raw`.
    void storeStartedManifest(const RestoreTransfer &transfer,
                              const QList<RestoreByteRange> &completed = {},
                              const QString &assemblyPath = {}) const
    {
        // The saved manifest names rawURL with a ten-minute expiry, so the run that follows needs
        // no refresh.
        RestoreTransferManifest stored;
        stored.id = transfer.id;
        stored.canonicalFilename = transfer.canonicalFilename;
        stored.destinationPath = transfer.destinationPath;
        stored.transferURL = rawURL;
        stored.capabilityExpiresAt = now.addingSeconds(600);
        stored.completedRanges = completed;
        stored.assemblyPath = assemblyPath;
        QVERIFY(executor().saveManifest(stored));
        // Creates the RAW artifact's parts folder even when nothing is recorded, so tests can drop
        // files into it.
        QVERIFY(QDir().mkpath(partsPath()));
        for (const RestoreByteRange &range : completed) {
            // Only ranges inside the file get parts: with 4,010 bytes, 4000–4999 and -1000–-1 stay
            // recorded without one, while 0–1499 gets its 1,500 bytes.
            if (range.start >= 0 && range.endInclusive < raw.size())
                writeFile(executor().layout().partPath(transfer.id, range),
                          raw.mid(range.start, range.byteCount()));
        }
    }

    QStringList destinationFolder() const
    {
        // Hidden files are listed, so a leftover hidden assembly file counts as an entry.
        return QDir(folder.filePath(u"out"_s)).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
};

/// A run on a thread of its own that is always joined, also when a check fails first.
struct BackgroundRun
{
    BackgroundRun(Fixture &runFixture, const RestoreTransfer &transfer, std::stop_token stop = {})
        : fixture(runFixture)
        , thread([this, transfer, stop] { result = this->fixture.run(transfer, stop); })
    {}

    ~BackgroundRun()
    {
        // Turns the gate off before joining, so a check that fails and returns early does not
        // leave the run waiting on a held fetch.
        fixture.fetcher->setGated(false);
        join();
    }

    BackgroundRun(const BackgroundRun &) = delete;
    BackgroundRun &operator=(const BackgroundRun &) = delete;

    void join()
    {
        if (thread.joinable())
            thread.join();
    }

    // Declared before `thread`, so both are initialised before the thread starts and writes
    // `result`.
    Fixture &fixture;
    std::optional<Result<RestoreTransferManifest>> result;
    std::thread thread;
};

QList<RestoreByteRange> ranges(std::initializer_list<std::pair<qint64, qint64>> list)
{
    QList<RestoreByteRange> out;
    for (const auto &[start, end] : list)
        out.append({start, end});
    return out;
}

// The fetcher records ranges in completion order, which parallel fetches leave unpredictable.
QList<RestoreByteRange> sortedByStart(QList<RestoreByteRange> list)
{
    std::sort(
        list.begin(), list.end(), [](const auto &a, const auto &b) { return a.start < b.start; });
    return list;
}

} // namespace

class RestoreTransferExecutorTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void filesOfEverySize_data();
    void filesOfEverySize();
    void parallelFetchesAreBounded_data();
    void parallelFetchesAreBounded();
    void outOfOrderChunksSaveSortedManifests();
    void wrongRangeLengthWritesNothing_data();
    void wrongRangeLengthWritesNothing();
    void pauseDropsTheArrivingChunk();
    void stopEndsTheRunAsCancellation();
    void expiredCapabilitiesAreRefreshed_data();
    void expiredCapabilitiesAreRefreshed();
    void manifestOfAnotherChunkSize();
    void leftoverPartIsReplaced();
    void destinationAppearingBeforeInstall_data();
    void destinationAppearingBeforeInstall();
    void verificationFailuresRepeat();
    void completeManifestOnlyVerifies();
    void completedElsewhereIsRestoredAgain_data();
    void completedElsewhereIsRestoredAgain();
    void sidecarFollowsTheRawOriginal();
    void sidecarWithoutFreshCapability();
    void discardRules();
    void progressRows();
    void injectedFaultsLeaveAResumableState_data();
    void injectedFaultsLeaveAResumableState();
    void installedButNotRecorded_data();
    void installedButNotRecorded();
    void leftoverAssemblyFileIsRemoved_data();
    void leftoverAssemblyFileIsRemoved();
    void recordedAssemblyPathIsCheckedBeforeRemoval_data();
    void recordedAssemblyPathIsCheckedBeforeRemoval();
    void hugeByteCountFailsAtTheFirstFetch();
    void hostileManifestsAreRefused_data();
    void hostileManifestsAreRefused();
    void partsOfAnotherKindFailAssembly_data();
    void partsOfAnotherKindFailAssembly();
    void progressCountsOnlyChunksOfTheFile_data();
    void progressCountsOnlyChunksOfTheFile();
    void longDestinationNamesAreRestored_data();
    void longDestinationNamesAreRestored();
};

void RestoreTransferExecutorTests::filesOfEverySize_data()
{
    QTest::addColumn<qint64>("chunkSize");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QList<RestoreByteRange>>("fetched");

    // 16,777,216 bytes is 16 MiB; the empty file fetches nothing yet must still complete, and
    // 16,777,217 bytes needs a second, one-byte range.
    QTest::newRow("empty file") << qint64(16'777'216) << qint64(0) << QList<RestoreByteRange>();
    QTest::newRow("one byte over a chunk") << qint64(16'777'216) << qint64(16'777'217)
                                           << ranges({{0, 16'777'215}, {16'777'216, 16'777'216}});
    QTest::newRow("exactly two chunks")
        << smallChunk << 2 * smallChunk << ranges({{0, 999}, {1000, 1999}});
    QTest::newRow("one byte") << smallChunk << qint64(1) << ranges({{0, 0}});
}

void RestoreTransferExecutorTests::filesOfEverySize()
{
    QFETCH(qint64, chunkSize);
    QFETCH(qint64, size);
    QFETCH(QList<RestoreByteRange>, fetched);

    Fixture fixture;
    fixture.configuration.chunkSizeBytes = chunkSize;
    fixture.raw = patternBytes(size, 9);
    const RestoreTransfer transfer = fixture.transfer();
    Result<RestoreTransferManifest> manifest = fixture.run(transfer);
    PELLWICK_VERIFY_SUCCESS(manifest);

    QVERIFY(manifest->isComplete);
    // The returned manifest, the stored one and the fetched ranges must all agree with the row's
    // list.
    QCOMPARE(manifest->completedRanges, fetched);
    QCOMPARE(sortedByStart(fixture.fetcher->fetchedRanges()), fetched);
    QCOMPARE(*readFileContents(LocalFileManager(), transfer.destinationPath), fixture.raw);
    QCOMPARE(fixture.manifest(), *manifest);
    // The assembled file's hash was compared, even for an empty file.
    QCOMPARE(fixture.hasher->callCount(), 1);
    QCOMPARE(fixture.destinationFolder(), QStringList{u"IMG_0001.CR3"_s});
    // Once complete no parts folder remains for the artifact.
    QVERIFY2(!QFileInfo::exists(fixture.partsPath()), "parts are removed once complete");
}

void RestoreTransferExecutorTests::parallelFetchesAreBounded_data()
{
    QTest::addColumn<int>("rangeCount");
    QTest::newRow("four") << 4;
    QTest::newRow("ten") << 10;
}

void RestoreTransferExecutorTests::parallelFetchesAreBounded()
{
    QFETCH(int, rangeCount);
    Fixture fixture;
    // Ten ranges show the refill; four show the case where no fetch is left to start.
    fixture.raw = patternBytes(rangeCount * smallChunk, 4);
    const RestoreTransfer transfer = fixture.transfer();
    fixture.fetcher->setGated(true);

    BackgroundRun run(fixture, transfer);
    auto &result = run.result;
    // While fetches are held, exactly four (or all of them when fewer) are in flight.
    QVERIFY(fixture.fetcher->waitForWaiting(std::min(rangeCount, 4)));
    QCOMPARE(fixture.fetcher->calls().size(), std::min(rangeCount, 4));
    for (int finished = 1; finished <= rangeCount; ++finished) {
        // Each release lets one held fetch finish. With ten ranges: after the first, five started
        // and four waiting; after the sixth, ten started and four waiting; after the tenth, none
        // waiting.
        fixture.fetcher->release();
        const int started = std::min(rangeCount, 4 + finished);
        // Each finished chunk starts exactly one more fetch while any is missing.
        QTRY_COMPARE(fixture.fetcher->calls().size(), started);
        QTRY_COMPARE(fixture.fetcher->waitingCount(), started - finished);
    }
    run.join();
    PELLWICK_VERIFY_SUCCESS(*result);
    // In flight never went above four at any moment.
    QCOMPARE(fixture.fetcher->maximumInFlight(), std::min(rangeCount, 4));
    QList<RestoreByteRange> expected;
    for (int i = 0; i < rangeCount; ++i)
        expected.append({i * smallChunk, (i + 1) * smallChunk - 1});
    QCOMPARE(sortedByStart(fixture.fetcher->fetchedRanges()), expected);
}

void RestoreTransferExecutorTests::outOfOrderChunksSaveSortedManifests()
{
    Fixture fixture;
    fixture.raw = patternBytes(4 * smallChunk, 6);
    const RestoreTransfer transfer = fixture.transfer();
    fixture.fetcher->setGated(true);
    QList<QList<RestoreByteRange>> saved;
    const QString manifestPath = fixture.executor().layout().manifestPath(transfer.id);
    // Runs before each replacement of the manifest file and records the manifest as it stood; at
    // the first save there is none yet, so nothing is added.
    fixture.files->beforeOperation(FileOperation::ReplaceItem, manifestPath, [&](const QString &) {
        if (auto manifest = fixture.manifest())
            saved.append(manifest->completedRanges);
    });

    BackgroundRun run(fixture, transfer);
    auto &result = run.result;
    QVERIFY(fixture.fetcher->waitForWaiting(4));
    qsizetype done = 0;
    // Released one at a time in the order 3000, 1000, 2000, 0, waiting each time until the
    // manifest lists one more range, so the arrival order is forced.
    for (qint64 start : {3000, 1000, 2000, 0}) {
        fixture.fetcher->release(RestoreByteRange{start, start + 999});
        ++done;
        QTRY_COMPARE(fixture.manifest()->completedRanges.size(), done);
    }
    run.join();
    PELLWICK_VERIFY_SUCCESS(*result);
    const QList<RestoreByteRange> all
        = ranges({{0, 999}, {1000, 1999}, {2000, 2999}, {3000, 3999}});
    QCOMPARE(result->value().completedRanges, all);
    // The manifest as it stood before each later save: one more range per chunk, then the
    // assembly file named, then complete.
    const QList<QList<RestoreByteRange>> expected{
        {},
        ranges({{3000, 3999}}),
        ranges({{1000, 1999}, {3000, 3999}}),
        ranges({{1000, 1999}, {2000, 2999}, {3000, 3999}}),
        all,
        all,
    };
    // Six entries for seven saves: the creation's empty list, four single-range additions kept
    // sorted (1000–1999 lands before 3000–3999 although it arrived later), then the assembly
    // file's name and completion with all four.
    QCOMPARE(saved, expected);
}

void RestoreTransferExecutorTests::wrongRangeLengthWritesNothing_data()
{
    QTest::addColumn<qint64>("delta");
    QTest::addColumn<qint64>("actual");
    QTest::newRow("one byte short") << qint64(-1) << qint64(999);
    QTest::newRow("one byte long") << qint64(1) << qint64(1001);
    QTest::newRow("empty") << qint64(-1000) << qint64(0);
}

void RestoreTransferExecutorTests::wrongRangeLengthWritesNothing()
{
    QFETCH(qint64, delta);
    QFETCH(qint64, actual);
    Fixture fixture;
    // One fetch at a time, so 0–999 finishes before 1000–1999 is asked and nothing later starts.
    fixture.configuration.maximumParallelChunks = 1;
    const RestoreTransfer transfer = fixture.transfer();
    const QByteArray raw = fixture.raw;
    fixture.fetcher->setOverride(
        [&](const QString &, const RestoreByteRange &range) -> std::optional<Result<QByteArray>> {
            if (range.start != 1000)
                return std::nullopt;
            // Returns the range's 1,000 bytes changed by delta: 999, 1001 or 0 bytes.
            return raw.mid(range.start, range.byteCount() + delta);
        });

    Result<RestoreTransferManifest> result = fixture.run(transfer);
    QVERIFY(!result);
    // The error carries the 1,000 bytes the range asks for and the length actually received.
    QCOMPARE(result.error(), restoreError(E::InvalidRangeData{1000, actual}));
    // The bad chunk is never written; the chunk before it keeps its part and its record.
    QCOMPARE(fixture.partFiles(), QStringList{u"0-999.part"_s});
    QCOMPARE(fixture.manifest()->completedRanges, ranges({{0, 999}}));
    QVERIFY(fixture.destinationFolder().isEmpty());
}

void RestoreTransferExecutorTests::pauseDropsTheArrivingChunk()
{
    Fixture fixture;
    // Six chunks, so after the first release a fifth fetch starts and one range is still left to
    // fetch.
    fixture.raw = patternBytes(6 * smallChunk, 8);
    const RestoreTransfer transfer = fixture.transfer();
    fixture.fetcher->setGated(true);
    BackgroundRun run(fixture, transfer);
    auto &result = run.result;
    QVERIFY(fixture.fetcher->waitForWaiting(4));
    fixture.fetcher->release(RestoreByteRange{1000, 1999});
    QTRY_COMPARE(fixture.fetcher->calls().size(), 5);
    // Set while 0–999 is still held, so that chunk arrives after the pause and is dropped.
    fixture.paused = true;
    fixture.fetcher->release(RestoreByteRange{0, 999});
    run.join();
    // The resumed run below must not be held by the gate.
    fixture.fetcher->setGated(false);

    QCOMPARE(result->error(), restoreError(E::Paused{}));
    QCOMPARE(fixture.manifest()->completedRanges, ranges({{1000, 1999}}));
    QCOMPARE(fixture.partFiles(), QStringList{u"1000-1999.part"_s});

    fixture.paused = false;
    const qsizetype before = fixture.fetcher->calls().size();
    PELLWICK_VERIFY_SUCCESS(fixture.run(transfer));
    // The resumed run fetches the dropped 0–999 again and every range not recorded, but not
    // 1000–1999.
    QCOMPARE(sortedByStart(fixture.fetcher->fetchedRanges().mid(before)),
             ranges({{0, 999}, {2000, 2999}, {3000, 3999}, {4000, 4999}, {5000, 5999}}));
    QCOMPARE(*readFileContents(LocalFileManager(), transfer.destinationPath), fixture.raw);
}

void RestoreTransferExecutorTests::stopEndsTheRunAsCancellation()
{
    Fixture fixture;
    const RestoreTransfer transfer = fixture.transfer();
    fixture.fetcher->setGated(true);
    std::stop_source stop;
    BackgroundRun run(fixture, transfer, stop.get_token());
    auto &result = run.result;
    QVERIFY(fixture.fetcher->waitForWaiting(4));
    // One chunk finishes and is recorded before the stop is requested.
    fixture.fetcher->release();
    QTRY_COMPARE(fixture.fetcher->calls().size(), 5);
    stop.request_stop();
    run.join();
    QVERIFY(result && !*result);
    // A stop ends in CancellationError, not in the Paused error.
    QVERIFY2(result->error().is<CancellationError>(), qPrintable(describe(result->error())));
    // The chunk finished before the stop keeps its record and its part.
    QCOMPARE(fixture.manifest()->completedRanges.size(), 1);
    QCOMPARE(fixture.partFiles().size(), 1);
}

void RestoreTransferExecutorTests::expiredCapabilitiesAreRefreshed_data()
{
    // Seconds from `now` for the stored manifest's expiry; an expiry equal to `now` counts as
    // expired, 0.001 s ahead does not.
    QTest::addColumn<double>("expiresIn");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<int>("refreshes");
    QTest::addColumn<QStringList>("refused"); ///< addresses whose every range the store refuses
    QTest::newRow("expiry equal to now") << 0.0 << false << 1 << QStringList();
    QTest::newRow("expired") << -5.0 << false << 1 << QStringList();
    QTest::newRow("valid") << 0.001 << false << 0 << QStringList();
    QTest::newRow("complete manifest never") << -5.0 << true << 0 << QStringList();
    QTest::newRow("valid but refused") << 600.0 << false << 1 << QStringList{rawURL};
}

void RestoreTransferExecutorTests::expiredCapabilitiesAreRefreshed()
{
    QFETCH(double, expiresIn);
    QFETCH(bool, complete);
    QFETCH(int, refreshes);
    QFETCH(QStringList, refused);
    Fixture fixture;
    RestoreTransfer transfer = fixture.transfer();
    // Refused addresses fail every range; any other address falls through to the scripted object.
    fixture.fetcher->setOverride([refused](const QString &url, const RestoreByteRange &) {
        return refused.contains(url)
                   ? std::optional(Result<QByteArray>(failure(E{E::UnexpectedRangeResponse{}})))
                   : std::nullopt;
    });
    if (complete)
        PELLWICK_VERIFY_SUCCESS(fixture.run(transfer));
    // The stored expiry decides, even when the transfer's own capability is valid.
    RestoreTransferManifest stored = complete ? *fixture.manifest() : RestoreTransferManifest{};
    if (!complete) {
        stored.id = transfer.id;
        stored.canonicalFilename = transfer.canonicalFilename;
        stored.destinationPath = transfer.destinationPath;
        // A stale address is stored, but the rows without a refresh fetch from the transfer's
        // rawURL and record it instead.
        stored.transferURL = u"https://store.example/old"_s;
    }
    stored.capabilityExpiresAt = now.addingSeconds(expiresIn);
    PELLWICK_VERIFY_SUCCESS(fixture.executor().saveManifest(stored));
    const qsizetype before = fixture.fetcher->calls().size();

    Result<RestoreTransferManifest> manifest = fixture.run(transfer);
    PELLWICK_VERIFY_SUCCESS(manifest);
    QCOMPARE(fixture.refreshCount.load(), refreshes);
    if (complete) {
        // A complete manifest only verifies: no fetch and, as `refreshes` is 0, no refresh.
        QCOMPARE(fixture.fetcher->calls().size(), before);
        return;
    }
    // A refresh, whether for expiry or after a refused range, moves every later fetch and the
    // recorded address to freshURL.
    const QString used = refreshes > 0 ? freshURL : rawURL;
    QCOMPARE(manifest->transferURL, used);
    QCOMPARE(fixture.manifest()->transferURL, used);
    for (const auto &call : fixture.fetcher->calls())
        QVERIFY(call.url == used || refused.contains(call.url));
    QCOMPARE(*readFileContents(LocalFileManager(), transfer.destinationPath), fixture.raw);
}

void RestoreTransferExecutorTests::manifestOfAnotherChunkSize()
{
    Fixture fixture;
    // 3,000 bytes: three 1,000-byte chunks.
    fixture.raw = patternBytes(3 * smallChunk, 2);
    const RestoreTransfer transfer = fixture.transfer();
    // An earlier run with 1500-byte chunks recorded its first chunk.
    fixture.storeStartedManifest(transfer, ranges({{0, 1499}, {1000, 1999}}));

    fixture.fetcher->setGated(true);
    BackgroundRun run(fixture, transfer);
    auto &result = run.result;
    // Only 0–999 and 2000–2999 are fetched, so two fetches wait.
    QVERIFY(fixture.fetcher->waitForWaiting(2));
    fixture.fetcher->release(RestoreByteRange{0, 999});
    QTRY_VERIFY(fixture.manifest()->completedRanges.size() == 2);
    // The old chunk is dropped at the first save and never counted.
    QCOMPARE(fixture.manifest()->completedRanges, ranges({{0, 999}, {1000, 1999}}));
    // Progress counts the kept 1000–1999 and the new 0–999, 2,000 bytes, never the dropped
    // 1,500-byte chunk.
    QTRY_COMPARE(fixture.progress.rows().last().currentFileCompletedByteCount, qint64(2000));
    fixture.fetcher->release();
    run.join();
    PELLWICK_VERIFY_SUCCESS(*result);
    QCOMPARE(sortedByStart(fixture.fetcher->fetchedRanges()), ranges({{0, 999}, {2000, 2999}}));
    QCOMPARE(*readFileContents(LocalFileManager(), transfer.destinationPath), fixture.raw);
}

void RestoreTransferExecutorTests::leftoverPartIsReplaced()
{
    Fixture fixture;
    const RestoreTransfer transfer = fixture.transfer();
    QVERIFY(QDir().mkpath(fixture.partsPath()));
    // A 5,000-byte part under 0–999's name with no manifest recording it must be fetched again,
    // not trusted.
    writeFile(fixture.partsPath() + u"/0-999.part"_s, QByteArray(5000, 'x'));
    PELLWICK_VERIFY_SUCCESS(fixture.run(transfer));
    QVERIFY(fixture.fetcher->fetchedRanges().contains(RestoreByteRange{0, 999}));
    QCOMPARE(*readFileContents(LocalFileManager(), transfer.destinationPath), fixture.raw);
}

void RestoreTransferExecutorTests::destinationAppearingBeforeInstall_data()
{
    QTest::addColumn<FileOperation>("operation");
    QTest::addColumn<bool>("restoredContent");
    // The hook puts a file at the destination just before the executor's existence check or just
    // before its move.
    QTest::newRow("before the existence check") << FileOperation::FileExists << false;
    QTest::newRow("between check and move") << FileOperation::MoveItem << false;
    QTest::newRow("the restored content, between check and move")
        << FileOperation::MoveItem << true;
}

void RestoreTransferExecutorTests::destinationAppearingBeforeInstall()
{
    QFETCH(FileOperation, operation);
    QFETCH(bool, restoredContent);
    Fixture fixture;
    const RestoreTransfer transfer = fixture.transfer();
    const QByteArray theirs = restoredContent ? fixture.raw : QByteArray("the user's own file");
    // Only the first time the operation runs: the file is written only when the destination is
    // still missing.
    fixture.files->beforeOperation(operation, u"out/IMG_0001.CR3"_s, [&](const QString &) {
        if (!QFileInfo::exists(transfer.destinationPath))
            writeFile(transfer.destinationPath, theirs);
    });
    Result<RestoreTransferManifest> result = fixture.run(transfer);
    // Same bytes as the restore produced, so the run succeeds without a second copy, and the
    // destination folder is synchronised before the manifest records completion.
    if (restoredContent) { // taken as installed, its name made durable before it is recorded
        PELLWICK_VERIFY_SUCCESS(result);
        const QStringList log = fixture.files->log();
        const qsizetype flushed
            = log.indexOf(u"synchronizeDirectory "_s + QFileInfo(transfer.destinationPath).path());
        QVERIFY(flushed >= 0);
        QVERIFY(flushed < log.lastIndexOf(u"replaceItem "_s
                                          + fixture.executor().layout().manifestPath(transfer.id)));
        QCOMPARE(fixture.destinationFolder(), QStringList{u"IMG_0001.CR3"_s});
        return;
    }
    QVERIFY(!result);
    // Another file at the destination fails the run, keeps that file as it was and keeps all five
    // parts for a later run.
    QCOMPARE(result.error(), restoreError(E::DestinationAlreadyExists{transfer.destinationPath}));
    QCOMPARE(*readFileContents(LocalFileManager(), transfer.destinationPath), theirs);
    QCOMPARE(fixture.destinationFolder(), QStringList{u"IMG_0001.CR3"_s});
    QVERIFY(!fixture.manifest()->isComplete);
    QCOMPARE(fixture.partFiles().size(), 5);
}

void RestoreTransferExecutorTests::verificationFailuresRepeat()
{
    Fixture fixture;
    RestoreTransfer transfer = fixture.transfer();
    // No assembled file can match, so every run fails verification.
    transfer.expectedContentHash = u"not the hash"_s;
    const QString actual = SHA256ContentHasher::contentHash(fixture.raw);
    // Both runs fail the same way; the second reuses the five recorded parts, so the fetcher sees
    // five calls in all.
    for (int run = 0; run < 2; ++run) {
        Result<RestoreTransferManifest> result = fixture.run(transfer);
        QVERIFY(!result);
        QCOMPARE(result.error(), restoreError(E::ContentHashMismatch{u"not the hash"_s, actual}));
        QVERIFY(fixture.destinationFolder().isEmpty());
        QCOMPARE(fixture.partFiles().size(), 5);
    }
    QCOMPARE(fixture.fetcher->calls().size(), 5);

    // A part that grew is refused at assembly, before any hashing.
    QFile part(fixture.partsPath() + u"/1000-1999.part"_s);
    QVERIFY(part.open(QIODevice::Append));
    part.write("!");
    part.close();
    const qsizetype hashes = fixture.hasher->callCount();
    Result<RestoreTransferManifest> result = fixture.run(transfer);
    QVERIFY(!result);
    // A part larger than its range fails the read with EFBIG naming the part, and the hasher is
    // not called.
    QCOMPARE(result.error(), Error(FileSystemError{u"read"_s, part.fileName(), EFBIG}));
    QCOMPARE(fixture.hasher->callCount(), hashes);
}

void RestoreTransferExecutorTests::completeManifestOnlyVerifies()
{
    Fixture fixture;
    const RestoreTransfer transfer = fixture.transfer();
    PELLWICK_VERIFY_SUCCESS(fixture.run(transfer));
    const qsizetype calls = fixture.fetcher->calls().size();
    const int rows = static_cast<int>(fixture.progress.rows().size());

    Result<RestoreTransferManifest> again = fixture.run(transfer);
    PELLWICK_VERIFY_SUCCESS(again);
    QCOMPARE(fixture.fetcher->calls().size(), calls);
    // Verifying a complete manifest adds exactly one progress row, in the Verifying phase.
    QCOMPARE(fixture.progress.rows().size(), rows + 1);
    QCOMPARE(fixture.progress.rows().last().phase, TransferProgressPhase::Verifying);

    // A changed installed file fails verification and nothing is downloaded.
    writeFile(transfer.destinationPath, QByteArray(fixture.raw.size(), 'z'));
    Result<RestoreTransferManifest> changed = fixture.run(transfer);
    QVERIFY(!changed);
    QVERIFY(changed.error().as<RestoreTransferError>());
    // A changed installed file is a hash mismatch, not a reason to download again.
    QVERIFY(std::holds_alternative<E::ContentHashMismatch>(
        changed.error().as<RestoreTransferError>()->value));
    QVERIFY(QFile::remove(transfer.destinationPath));
    Result<RestoreTransferManifest> missing = fixture.run(transfer);
    // A missing installed file fails with a FileSystemError; neither case fetches anything.
    QVERIFY(!missing && missing.error().is<FileSystemError>());
    QCOMPARE(fixture.fetcher->calls().size(), calls);
}

void RestoreTransferExecutorTests::completedElsewhereIsRestoredAgain_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("rawName");
    QTest::addColumn<QByteArray>("alreadyThere"); // null: nothing at the new RAW destination
    QTest::addColumn<bool>("withSidecar");
    // Fetcher calls the second run makes: five for the RAW original, plus two for a 1,500-byte
    // sidecar.
    QTest::addColumn<int>("fetches");
    QTest::addColumn<bool>("succeeds");

    const QString cr3 = u"IMG_0001.CR3"_s;
    const QByteArray nothing;
    // A throwaway Fixture gives the default RAW bytes, the same ones every Fixture serves.
    const QByteArray raw = Fixture().raw;
    QTest::newRow("same destination, only verified")
        << u"out"_s << cr3 << nothing << true << 0 << true;
    QTest::newRow("another name in the same folder")
        << u"out"_s << u"IMG_0001-restored.CR3"_s << nothing << false << 5 << true;
    QTest::newRow("another folder") << u"other"_s << cr3 << nothing << false << 5 << true;
    QTest::newRow("another folder, with the sidecar")
        << u"other"_s << cr3 << nothing << true << 5 + 2 << true;
    // A folder already holding identical bytes is taken as installed without fetching.
    QTest::newRow("another folder already holding the content")
        << u"other"_s << cr3 << raw << false << 0 << true;
    // Another file there costs five fetches before the install is refused.
    QTest::newRow("another folder holding another file")
        << u"other"_s << cr3 << QByteArray("the user's own file") << false << 5 << false;
}

void RestoreTransferExecutorTests::completedElsewhereIsRestoredAgain()
{
    QFETCH(QString, folder);
    QFETCH(QString, rawName);
    QFETCH(QByteArray, alreadyThere);
    QFETCH(bool, withSidecar);
    QFETCH(int, fetches);
    QFETCH(bool, succeeds);

    // A restore that finished into one place and is then run for another (another folder, or
    // the name chosen after a conflict) puts the file there too; the first copy is left alone.
    Fixture fixture;
    if (withSidecar)
        fixture.sidecar = patternBytes(1500, 11);
    const RestoreTransfer first = fixture.transfer();
    PELLWICK_VERIFY_SUCCESS(fixture.run(first));
    RestoreTransfer moved = first;
    moved.destinationPath = fixture.folder.filePath(folder + u'/' + rawName);
    if (withSidecar)
        moved.sidecar->destinationPath = fixture.folder.filePath(folder + u"/IMG_0001.xmp"_s);
    // A null array leaves nothing at the new destination; otherwise its bytes are written there
    // first.
    if (!alreadyThere.isNull()) {
        QVERIFY(QDir().mkpath(parentPath(moved.destinationPath)));
        writeFile(moved.destinationPath, alreadyThere);
    }
    const qsizetype before = fixture.fetcher->calls().size();

    Result<RestoreTransferManifest> again = fixture.run(moved);
    QCOMPARE(fixture.fetcher->calls().size() - before, fetches);
    // The first copy is left alone in every row, success or not.
    QCOMPARE(*readFileContents(LocalFileManager(), first.destinationPath), fixture.raw);
    if (withSidecar) {
        QCOMPARE(*readFileContents(LocalFileManager(), first.sidecar->destinationPath),
                 fixture.sidecar);
    }
    if (!succeeds) {
        QVERIFY(!again);
        QCOMPARE(again.error(), restoreError(E::DestinationAlreadyExists{moved.destinationPath}));
        QCOMPARE(*readFileContents(LocalFileManager(), moved.destinationPath), alreadyThere);
        // A refused install leaves the manifest incomplete.
        QVERIFY(!fixture.manifest()->isComplete);
        return;
    }
    PELLWICK_VERIFY_SUCCESS(again);
    QCOMPARE(again->destinationPath, moved.destinationPath);
    QCOMPARE(*readFileContents(LocalFileManager(), moved.destinationPath), fixture.raw);
    QVERIFY(fixture.manifest()->isComplete);
    // The manifest now records the new destination, which is the one verified from now on.
    QCOMPARE(fixture.manifest()->destinationPath, moved.destinationPath);
    if (withSidecar) {
        QCOMPARE(*readFileContents(LocalFileManager(), moved.sidecar->destinationPath),
                 fixture.sidecar);
        QCOMPARE(fixture.manifest(RestoreTransferArtifact::Sidecar)->destinationPath,
                 moved.sidecar->destinationPath);
    }

    // From now on the new place is the one verified.
    const qsizetype calls = fixture.fetcher->calls().size();
    PELLWICK_VERIFY_SUCCESS(fixture.run(moved));
    QCOMPARE(fixture.fetcher->calls().size(), calls);
}

void RestoreTransferExecutorTests::sidecarFollowsTheRawOriginal()
{
    Fixture fixture;
    fixture.sidecar = patternBytes(1500, 11);
    const RestoreTransfer transfer = fixture.transfer();
    // The sidecar's first fetch fails; the RAW original stays installed and complete.
    fixture.fetcher->setOverride(
        [](const QString &url, const RestoreByteRange &) -> std::optional<Result<QByteArray>> {
            // Every sidecar range fails with a transport error; the RAW original's ranges are
            // served.
            if (url == sidecarURL)
                return Result<QByteArray>(failure(TransportError{7, false, false, u"refused"_s}));
            return std::nullopt;
        });
    Result<RestoreTransferManifest> failed = fixture.run(transfer);
    QVERIFY(!failed && failed.error().is<TransportError>());
    // The RAW original is already complete and installed when the sidecar fails.
    QVERIFY(fixture.manifest()->isComplete);
    QVERIFY(QFileInfo::exists(transfer.destinationPath));

    fixture.fetcher->setOverride({});
    const qsizetype before = fixture.fetcher->calls().size();
    Result<RestoreTransferManifest> raw = fixture.run(transfer);
    PELLWICK_VERIFY_SUCCESS(raw);
    QCOMPARE(raw->id, transfer.id);
    // The retry fetches from the sidecar's address only.
    for (const auto &call : fixture.fetcher->calls().mid(before))
        QCOMPARE(call.url, sidecarURL);
    QCOMPARE(*readFileContents(LocalFileManager(), transfer.sidecar->destinationPath),
             fixture.sidecar);
    QVERIFY(fixture.manifest(RestoreTransferArtifact::Sidecar)->isComplete);
    // The sidecar's rows start from the RAW original's bytes once it is complete.
    const TransferProgress last = fixture.progress.rows().last();
    QCOMPARE(last.currentFilename, u"IMG_0001.xmp"_s);
    // 4,010 RAW bytes plus 1,500 sidecar bytes: 5,510 completed of 5,510.
    QCOMPARE(last.completedByteCount, fixture.raw.size() + fixture.sidecar.size());
    QCOMPARE(last.totalByteCount, fixture.raw.size() + fixture.sidecar.size());
}

void RestoreTransferExecutorTests::sidecarWithoutFreshCapability()
{
    Fixture fixture;
    fixture.sidecar = patternBytes(10, 1);
    RestoreTransfer transfer = fixture.transfer();
    // An expiry equal to `now` counts as expired, forcing a refresh for the sidecar.
    transfer.sidecar->capabilityExpiresAt = now;
    // An empty capability with no sidecar entry.
    fixture.freshCapability = RestoreTransferCapability{};
    Result<RestoreTransferManifest> result = fixture.run(transfer);
    QVERIFY(!result);
    QCOMPARE(result.error(), restoreError(E::MissingSidecarCapability{}));
    QVERIFY(fixture.manifest()->isComplete);
    QVERIFY(QFileInfo::exists(transfer.destinationPath));
    // No sidecar manifest is saved when its capability is missing.
    QVERIFY(!fixture.manifest(RestoreTransferArtifact::Sidecar));
}

void RestoreTransferExecutorTests::discardRules()
{
    Fixture fixture;
    fixture.sidecar = patternBytes(2500, 1);
    const RestoreTransfer transfer = fixture.transfer();
    fixture.fetcher->setOverride(
        [](const QString &url, const RestoreByteRange &range) -> std::optional<Result<QByteArray>> {
            // The sidecar's 2,500 bytes need three ranges; every range after the first fails,
            // leaving it incomplete with a manifest.
            if (url == sidecarURL && range.start > 0)
                return Result<QByteArray>(failure(TransportError{7, false, false, u"refused"_s}));
            return std::nullopt;
        });
    QVERIFY(!fixture.run(transfer));
    const RestoreTransferExecutor executor = fixture.executor();
    const RestoreTransferIdentifier sidecarID{12, 345, RestoreTransferArtifact::Sidecar};
    QVERIFY(fixture.manifest(RestoreTransferArtifact::Sidecar));

    // Complete: nothing is removed.
    PELLWICK_VERIFY_SUCCESS(executor.discardIncompleteArtifacts(transfer.id));
    QVERIFY(fixture.manifest()->isComplete);
    QVERIFY(QFileInfo::exists(transfer.destinationPath));
    // Incomplete: manifest and parts go.
    PELLWICK_VERIFY_SUCCESS(executor.discardIncompleteArtifacts(sidecarID));
    // Discarding the incomplete sidecar removes its manifest and its parts folder.
    QVERIFY(!fixture.manifest(RestoreTransferArtifact::Sidecar));
    QVERIFY(!QFileInfo::exists(fixture.partsPath(RestoreTransferArtifact::Sidecar)));
    // No manifest: a parts folder alone goes too.
    QVERIFY(QDir().mkpath(fixture.partsPath(RestoreTransferArtifact::Sidecar)));
    // With no manifest, a parts folder alone is removed as well.
    PELLWICK_VERIFY_SUCCESS(executor.discardIncompleteArtifacts(sidecarID));
    QVERIFY(!QFileInfo::exists(fixture.partsPath(RestoreTransferArtifact::Sidecar)));
    // Unreadable: the error, and nothing removed.
    QVERIFY(QDir().mkpath(fixture.partsPath(RestoreTransferArtifact::Sidecar)));
    writeFile(executor.layout().manifestPath(sidecarID), "{");
    Result<void> garbage = executor.discardIncompleteArtifacts(sidecarID);
    // A manifest that fails to decode stops the discard before anything is removed.
    QVERIFY(!garbage && garbage.error().is<DecodingError>());
    QVERIFY(QFileInfo::exists(fixture.partsPath(RestoreTransferArtifact::Sidecar)));
    QVERIFY(QFileInfo::exists(executor.layout().manifestPath(sidecarID)));
}

void RestoreTransferExecutorTests::progressRows()
{
    Fixture fixture;
    // One fetch at a time, so rows come in chunk order.
    fixture.configuration.maximumParallelChunks = 1;
    // 2,001 bytes: chunks 0–999, 1000–1999 and the one-byte 2000–2000; the sidecar's seven bytes
    // are one chunk.
    fixture.raw = patternBytes(2 * smallChunk + 1, 5);
    fixture.sidecar = patternBytes(7, 5);
    const RestoreTransfer transfer = fixture.transfer();
    PELLWICK_VERIFY_SUCCESS(fixture.run(transfer));

    using P = TransferProgressPhase;

    struct Row
    {
        P phase;
        QString file;
        // The per-file counts are absent in Assembling and Verifying rows.
        std::optional<qint64> current;
        std::optional<qint64> currentTotal;
        qint64 completed;
    };

    // 2,001 RAW bytes plus 7 sidecar bytes: every row's total is 2,008.
    const qint64 total = 2 * smallChunk + 1 + 7;
    const QList<Row> expected{
        {P::Downloading, u"IMG_0001.CR3"_s, 0, 2001, 0},
        {P::Downloading, u"IMG_0001.CR3"_s, 1000, 2001, 1000},
        {P::Downloading, u"IMG_0001.CR3"_s, 2000, 2001, 2000},
        {P::Downloading, u"IMG_0001.CR3"_s, 2001, 2001, 2001},
        {P::Assembling, u"IMG_0001.CR3"_s, {}, {}, 2001},
        {P::Verifying, u"IMG_0001.CR3"_s, {}, {}, 2001},
        {P::Downloading, u"IMG_0001.xmp"_s, 0, 7, 2001},
        {P::Downloading, u"IMG_0001.xmp"_s, 7, 7, 2008},
        {P::Assembling, u"IMG_0001.xmp"_s, {}, {}, 2008},
        {P::Verifying, u"IMG_0001.xmp"_s, {}, {}, 2008},
    };
    const QList<TransferProgress> rows = fixture.progress.rows();
    QCOMPARE(rows.size(), expected.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const TransferProgress &row = rows.at(i);
        QCOMPARE(row.id, QUuid::fromString(u"{11111111-2222-3333-4444-555555555555}"_s));
        QCOMPARE(row.operationName, u"Restore Transfer"_s);
        QCOMPARE(row.phase, expected.at(i).phase);
        QCOMPARE(row.detail, std::nullopt);
        QCOMPARE(row.currentFilename, expected.at(i).file);
        QCOMPARE(row.currentFileCompletedByteCount, expected.at(i).current);
        QCOMPARE(row.currentFileTotalByteCount, expected.at(i).currentTotal);
        QCOMPARE(row.completedByteCount, expected.at(i).completed);
        QCOMPARE(row.totalByteCount, total);
        // The package count stays at zero of one in every row, the last included.
        QCOMPARE(row.completedPackageCount, qint64(0));
        QCOMPARE(row.totalPackageCount, qint64(1));
    }
}

void RestoreTransferExecutorTests::injectedFaultsLeaveAResumableState_data()
{
    QTest::addColumn<FileOperation>("operation");
    QTest::addColumn<QString>("path");
    // Which matching operation fails; `recorded` is how many ranges the manifest keeps after that
    // failure.
    QTest::addColumn<int>("occurrence");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("recorded");

    // The third write of a temporary part is the third chunk's, so two chunks stay recorded.
    QTest::newRow("no space writing a part")
        << FileOperation::Write << u".part.tmp-"_s << 3 << ENOSPC << 2;
    QTest::newRow("part flush fails")
        << FileOperation::Synchronize << u".part.tmp-"_s << 2 << EIO << 1;
    QTest::newRow("part rename fails")
        << FileOperation::ReplaceItem << u"/parts/"_s << 3 << EIO << 2;
    QTest::newRow("parts folder flush fails")
        << FileOperation::SynchronizeDirectory << u"/parts/"_s << 2 << EIO << 1;
    // Manifest writes go to a hidden file in the manifests folder: the creation, then 0–999, then
    // 1000–1999, whose save fails, leaving one range recorded.
    QTest::newRow("manifest write fails")
        << FileOperation::Write << u"manifests/."_s << 3 << ENOSPC << 1;
    // Failures from assembly on come after all five chunks are recorded.
    QTest::newRow("read error at assembly")
        << FileOperation::Read << u"2000-2999.part"_s << 1 << EIO << 5;
    QTest::newRow("no file entry for the assembled file")
        << FileOperation::CreateFile << u"/out/."_s << 1 << ENOSPC << 5;
    QTest::newRow("assembled file flush fails")
        << FileOperation::Synchronize << u"/out/"_s << 1 << EIO << 5;
    QTest::newRow("install fails") << FileOperation::MoveItem << u"/out/"_s << 1 << EIO << 5;
}

void RestoreTransferExecutorTests::injectedFaultsLeaveAResumableState()
{
    QFETCH(FileOperation, operation);
    QFETCH(QString, path);
    QFETCH(int, occurrence);
    QFETCH(int, code);
    QFETCH(int, recorded);

    Fixture fixture;
    // One fetch at a time, so the occurrence counts follow chunk order.
    fixture.configuration.maximumParallelChunks = 1;
    const RestoreTransfer transfer = fixture.transfer();
    // The rows give path fragments, such as the temporary part files, to choose which operations
    // can fail.
    fixture.files->failOperation(operation, code, path, occurrence);
    Result<RestoreTransferManifest> failed = fixture.run(transfer);
    QVERIFY(!failed);
    const FileSystemError *error = failed.error().as<FileSystemError>();
    QVERIFY2(error, qPrintable(describe(failed.error())));
    // The injected errno comes back unchanged in the FileSystemError.
    QCOMPARE(error->code, code);

    // Earlier chunks stay recorded, each with a part of exactly its length.
    const RestoreTransferManifest manifest = *fixture.manifest();
    QCOMPARE(manifest.completedRanges.size(), recorded);
    QVERIFY(!manifest.isComplete);
    for (const RestoreByteRange &range : manifest.completedRanges) {
        QCOMPARE(QFileInfo(fixture.executor().layout().partPath(transfer.id, range)).size(),
                 range.byteCount());
    }
    QVERIFY(fixture.destinationFolder().isEmpty());

    // A fresh file manager without faults for executors made from now on.
    fixture.files = std::make_shared<FaultInjectingFileManager>();
    const qsizetype before = fixture.fetcher->calls().size();
    PELLWICK_VERIFY_SUCCESS(fixture.run(transfer));
    // The resumed run fetches only what was not recorded: five minus `recorded`.
    QCOMPARE(fixture.fetcher->calls().size() - before, 5 - recorded);
    QCOMPARE(*readFileContents(LocalFileManager(), transfer.destinationPath), fixture.raw);
}

void RestoreTransferExecutorTests::installedButNotRecorded_data()
{
    QTest::addColumn<RestoreTransferArtifact>("artifact");
    QTest::addColumn<int>("completingWrite");
    QTest::addColumn<QByteArray>("changedTo");
    QTest::addColumn<bool>("accepted");

    // Manifest writes: creation, one per chunk, the assembly file's name, then complete.
    const auto raw = RestoreTransferArtifact::Raw;
    const auto sidecar = RestoreTransferArtifact::Sidecar;
    // RAW: 1 + 5 + 1 + 1 = 8 manifest writes; sidecar of 2,500 bytes: 1 + 3 + 1 + 1 = 6. The last
    // write, recording completion, fails.
    QTest::newRow("RAW original") << raw << 8 << QByteArray() << true;
    QTest::newRow("sidecar") << sidecar << 6 << QByteArray() << true;
    // Same size but other bytes, so the check goes beyond the size.
    QTest::newRow("RAW original changed since, same size")
        << raw << 8 << patternBytes(4 * smallChunk + 10, 99) << false;
    QTest::newRow("sidecar changed since, other size")
        << sidecar << 6 << QByteArray("edited") << false;
}

void RestoreTransferExecutorTests::installedButNotRecorded()
{
    QFETCH(RestoreTransferArtifact, artifact);
    QFETCH(int, completingWrite);
    QFETCH(QByteArray, changedTo);
    QFETCH(bool, accepted);

    Fixture fixture;
    fixture.sidecar = patternBytes(2500, 1);
    const RestoreTransfer transfer = fixture.transfer();
    const bool isRaw = artifact == RestoreTransferArtifact::Raw;
    const QString destination
        = isRaw ? transfer.destinationPath : transfer.sidecar->destinationPath;
    const QByteArray bytes = isRaw ? fixture.raw : fixture.sidecar;
    const QString manifestName
        = fixture.executor().layout().manifestPath({12, 345, artifact}).section(u'/', -1);
    // Only replacements of this artifact's manifest file are counted; the failing one is the
    // completing save.
    fixture.files->failOperation(FileOperation::ReplaceItem, ENOSPC, manifestName, completingWrite);
    Result<RestoreTransferManifest> failed = fixture.run(transfer);
    QVERIFY(!failed && failed.error().is<FileSystemError>());
    // The file is installed even though the manifest never recorded completion.
    QCOMPARE(*readFileContents(LocalFileManager(), destination), bytes);
    QVERIFY(!fixture.manifest(artifact)->isComplete);
    if (!changedTo.isNull())
        writeFile(destination, changedTo);

    // Retried in the same session or after a restart: the file already there is the one this
    // transfer verified, so it is taken as installed; nothing is fetched and no copy is made.
    fixture.files = std::make_shared<FaultInjectingFileManager>();
    const auto fetchesOfArtifact = [&] {
        const QString prefix
            = isRaw ? u"https://store.example/raw"_s : u"https://store.example/sidecar"_s;
        const QList<ScriptedRangeFetcher::Call> calls = fixture.fetcher->calls();
        return std::count_if(calls.cbegin(), calls.cend(), [&](const auto &call) {
            return call.url.startsWith(prefix);
        });
    };
    const auto before = fetchesOfArtifact();
    Result<RestoreTransferManifest> again = fixture.run(transfer);
    // Neither outcome fetches the artifact again.
    QCOMPARE(fetchesOfArtifact(), before);
    const QStringList installed{u"IMG_0001.CR3"_s, u"IMG_0001.xmp"_s};
    if (accepted) {
        PELLWICK_VERIFY_SUCCESS(again);
        QVERIFY(fixture.manifest(artifact)->isComplete);
        // Its name made durable before the manifest records it.
        const QStringList log = fixture.files->log();
        const qsizetype flushed
            = log.indexOf(u"synchronizeDirectory "_s + QFileInfo(destination).path());
        const qsizetype recorded = log.indexOf(
            u"replaceItem "_s + fixture.executor().layout().manifestPath({12, 345, artifact}));
        QVERIFY(flushed >= 0 && flushed < recorded);
        // On acceptance the parts folder is gone as on a normal completion.
        QVERIFY(!QFileInfo::exists(fixture.partsPath(artifact)));
        QCOMPARE(*readFileContents(LocalFileManager(), destination), bytes);
    } else {
        QVERIFY(!again);
        QCOMPARE(again.error(), restoreError(E::DestinationAlreadyExists{destination}));
        QVERIFY(!fixture.manifest(artifact)->isComplete);
        // A changed file is refused as a foreign one and kept as it is.
        QCOMPARE(*readFileContents(LocalFileManager(), destination), changedTo);
    }
    // When the RAW original is refused the sidecar is never reached, so only the CR3 name is
    // present.
    QCOMPARE(fixture.destinationFolder(), isRaw && !accepted ? installed.mid(0, 1) : installed);
}

/// A first run that fails after its hidden assembly file was made.
struct LeftoverAssembly
{
    FileOperation operation; ///< fails once in the first run
    QString path;            ///< of that failure
    bool discarded = false;  ///< cleaned up by a discard rather than by the next run
    bool removable = false;  ///< the first run's own clean-up removes the file
    /// the first flush of the destination folder after the file's removal fails
    bool removalUnflushed = false;
    /// examining the file fails with this errno in the first run, after its removal failed
    int unexaminable = 0;
    /// this operation on the file fails with `laterCode` throughout the next clean-up
    std::optional<FileOperation> laterFault = std::nullopt;
    // The errno of `laterFault`.
    int laterCode = EIO;
    /// the discard's flush of the manifests folder fails once
    bool manifestRemovalUnflushed = false;
};
Q_DECLARE_METATYPE(LeftoverAssembly)

void RestoreTransferExecutorTests::leftoverAssemblyFileIsRemoved_data()
{
    // Unless a row is removable, every removal under the destination folder fails in the first
    // run, so the hidden file stays.
    QTest::addColumn<LeftoverAssembly>("leftover");

    const auto read = FileOperation::Read;
    const auto flush = FileOperation::Synchronize;
    const auto install = FileOperation::MoveItem;
    QTest::newRow("assembly fails, next run")
        << LeftoverAssembly{.operation = read, .path = u"2000-2999.part"_s};
    QTest::newRow("assembly fails, discarded")
        << LeftoverAssembly{.operation = read, .path = u"2000-2999.part"_s, .discarded = true};
    QTest::newRow("flush fails, next run")
        << LeftoverAssembly{.operation = flush, .path = u"/out/."_s};
    QTest::newRow("install fails, discarded")
        << LeftoverAssembly{.operation = install, .path = u"/out/IMG"_s, .discarded = true};
    QTest::newRow("install fails, removal unflushed") << LeftoverAssembly{
        .operation = install, .path = u"/out/IMG"_s, .removable = true, .removalUnflushed = true};
    QTest::newRow("flush fails, removal unflushed") << LeftoverAssembly{
        .operation = flush, .path = u"/out/."_s, .removable = true, .removalUnflushed = true};
    QTest::newRow("flush fails, removal by the next run unflushed")
        << LeftoverAssembly{.operation = flush, .path = u"/out/."_s, .removalUnflushed = true};
    QTest::newRow("flush fails, removal by a discard unflushed") << LeftoverAssembly{
        .operation = flush, .path = u"/out/."_s, .discarded = true, .removalUnflushed = true};
    QTest::newRow("assembly fails, file unexaminable")
        << LeftoverAssembly{.operation = read, .path = u"2000-2999.part"_s, .unexaminable = EACCES};
    const auto examine = FileOperation::AttributesOfItem;
    QTest::newRow("next run cannot examine it") << LeftoverAssembly{
        .operation = read, .path = u"2000-2999.part"_s, .laterFault = examine, .laterCode = EACCES};
    QTest::newRow("discard cannot examine it") << LeftoverAssembly{
        .operation = read, .path = u"2000-2999.part"_s, .discarded = true, .laterFault = examine};
    QTest::newRow("next run cannot remove it") << LeftoverAssembly{
        .operation = flush, .path = u"/out/."_s, .laterFault = FileOperation::RemoveItem};
    QTest::newRow("discard's manifest removal unflushed")
        << LeftoverAssembly{.operation = flush,
                            .path = u"/out/."_s,
                            .discarded = true,
                            .manifestRemovalUnflushed = true};
}

void RestoreTransferExecutorTests::leftoverAssemblyFileIsRemoved()
{
    QFETCH(LeftoverAssembly, leftover);

    // The hidden assembly file outlives a failure whose clean-up fails too, as it outlives a
    // pulled plug: only the manifest still knows it. It stays known until its removal is durable.
    Fixture fixture;
    const RestoreTransfer transfer = fixture.transfer();
    const QString folder = QFileInfo(transfer.destinationPath).path();
    // The row's fault fails once, on its first match.
    fixture.files->failOperation(leftover.operation, EIO, leftover.path, 1);
    if (!leftover.removable)
        fixture.files->failOperation(FileOperation::RemoveItem, EIO, u"/out/."_s);
    auto failFlush = [&] {
        fixture.files->failOperation(FileOperation::SynchronizeDirectory, EIO, folder, 1);
    };
    // For removable rows the first run removes the file but its folder flush fails, so the removal
    // is not durable.
    if (leftover.removable && leftover.removalUnflushed)
        failFlush();
    // The first run can neither check for nor examine the hidden file, after failing to remove it.
    if (leftover.unexaminable) {
        const QString hidden = u".IMG_0001.CR3.tmp-"_s;
        fixture.files->failOperation(FileOperation::FileExists, leftover.unexaminable, hidden);
        fixture.files->failOperation(
            FileOperation::AttributesOfItem, leftover.unexaminable, hidden);
    }
    QVERIFY(!fixture.run(transfer));
    // The manifest still names the hidden assembly file, by the destination's name with a leading
    // dot and ".tmp-".
    const QString assembly = fixture.manifest()->assemblyPath;
    QVERIFY2(QFileInfo(assembly).fileName().startsWith(u".IMG_0001.CR3.tmp-"_s),
             qPrintable(assembly));
    QCOMPARE(fixture.destinationFolder(),
             leftover.removable ? QStringList() : QStringList{QFileInfo(assembly).fileName()});
    // Each clean-up gets a new file manager, optionally with faults, then either discards or runs
    // the transfer again.
    auto cleanUp = [&](const std::function<void()> &injectFaults = {}) -> Result<void> {
        fixture.files = std::make_shared<FaultInjectingFileManager>();
        if (injectFaults)
            injectFaults();
        if (leftover.discarded)
            return fixture.executor().discardIncompleteArtifacts(transfer.id);
        PELLWICK_TRY(fixture.run(transfer));
        return {};
    };
    // The removal happens but its flush fails: the file is gone, yet the manifest keeps naming it.
    if (!leftover.removable && leftover.removalUnflushed) {
        QVERIFY(!cleanUp(failFlush));
        QCOMPARE(fixture.destinationFolder(), QStringList());
        QCOMPARE(fixture.manifest()->assemblyPath, assembly);
    }
    // A clean-up that cannot examine or remove the file fails and keeps the file and its record.
    if (leftover.laterFault) {
        QVERIFY(!cleanUp([&] {
            fixture.files->failOperation(*leftover.laterFault, leftover.laterCode, assembly);
        }));
        QCOMPARE(fixture.destinationFolder(), QStringList{QFileInfo(assembly).fileName()});
        QCOMPARE(fixture.manifest()->assemblyPath, assembly);
    }
    const QString manifests = fixture.executor().layout().manifestsPath();
    // The manifest is removed but not made durable, so the parts stay for the next try.
    if (leftover.manifestRemovalUnflushed) {
        QVERIFY(!cleanUp([&] {
            fixture.files->failOperation(FileOperation::SynchronizeDirectory, EIO, manifests, 1);
        }));
        QVERIFY(!fixture.manifest());
        QVERIFY(!fixture.partFiles().isEmpty());
    }
    // Whether the successful clean-up still finds the file; after an unflushed removal it does
    // not, and no removeItem is logged.
    const bool present = QFileInfo::exists(assembly);

    PELLWICK_VERIFY_SUCCESS(cleanUp());
    if (leftover.discarded) {
        QCOMPARE(fixture.destinationFolder(), QStringList());
        QVERIFY(!fixture.manifest());
        // The parts go once the manifest's removal is durable.
        const QStringList log = fixture.files->log();
        const qsizetype unnamed
            = log.indexOf(u"removeItem "_s + fixture.executor().layout().manifestPath(transfer.id));
        const qsizetype flushed = log.indexOf(u"synchronizeDirectory "_s + manifests);
        QVERIFY(unnamed >= 0 && unnamed < flushed);
        // The parts folder is removed in the operation right after the manifests folder's flush.
        QCOMPARE(log.indexOf(u"removeItem "_s + fixture.partsPath()), flushed + 1);
        return;
    }
    QCOMPARE(fixture.destinationFolder(), QStringList{u"IMG_0001.CR3"_s});
    // After a successful next run the manifest no longer names an assembly file, and the CR3 is
    // installed.
    QCOMPARE(fixture.manifest()->assemblyPath, QString());
    // Its removal is durable before the manifest forgets it.
    const QStringList log = fixture.files->log();
    const qsizetype removed = log.indexOf(u"removeItem "_s + assembly);
    QCOMPARE(removed >= 0, present);
    const qsizetype flushed = log.indexOf(u"synchronizeDirectory "_s + folder);
    const qsizetype forgotten
        = log.indexOf(u"replaceItem "_s + fixture.executor().layout().manifestPath(transfer.id));
    QVERIFY(flushed >= 0 && flushed < forgotten);
    // When the file was present, the folder is flushed in the operation right after its removal.
    if (present)
        QCOMPARE(flushed, removed + 1);
}

void RestoreTransferExecutorTests::recordedAssemblyPathIsCheckedBeforeRemoval_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("asFolder");
    // Whether the discard is expected to remove what the manifest names.
    QTest::addColumn<bool>("removed");

    const QString uuid = u"0F8FAD5B-D9CB-469F-A165-70867728950E"_s;
    // Only the leading dot, the destination's name, ".tmp-" and an upper-case id, as a plain file
    // directly in the destination's folder, are removed.
    QTest::newRow("own name") << u".IMG_0001.CR3.tmp-"_s + uuid << false << true;
    QTest::newRow("the user's file") << u"notes.txt"_s << false << false;
    QTest::newRow("own name, lower-case id")
        << u".IMG_0001.CR3.tmp-"_s + uuid.toLower() << false << false;
    QTest::newRow("own name, a folder") << u".IMG_0001.CR3.tmp-"_s + uuid << true << false;
    QTest::newRow("no id") << u".IMG_0001.CR3.tmp-"_s << false << false;
    QTest::newRow("own name, another folder")
        << u"../elsewhere/.IMG_0001.CR3.tmp-"_s + uuid << false << false;
    QTest::newRow("own name, a folder within")
        << u"sub/.IMG_0001.CR3.tmp-"_s + uuid << false << false;
}

void RestoreTransferExecutorTests::recordedAssemblyPathIsCheckedBeforeRemoval()
{
    QFETCH(QString, name);
    QFETCH(bool, asFolder);
    QFETCH(bool, removed);

    // A damaged manifest may name anything; only a file of the executor's own making goes.
    Fixture fixture;
    const RestoreTransfer transfer = fixture.transfer();
    // A relative name with ".." or a subfolder resolves outside or below the destination's folder.
    const QString leftover = fixture.destination(name);
    QVERIFY(QDir().mkpath(fixture.destination(QString())));
    if (asFolder)
        QVERIFY(QDir().mkpath(leftover + u"/inside"_s));
    else
        writeFile(QDir::cleanPath(leftover), "keep?");
    // A started manifest with no ranges naming `leftover` as its assembly file.
    fixture.storeStartedManifest(transfer, {}, leftover);
    PELLWICK_VERIFY_SUCCESS(fixture.executor().discardIncompleteArtifacts(transfer.id));
    QCOMPARE(!QFileInfo::exists(QDir::cleanPath(leftover)), removed);
}

void RestoreTransferExecutorTests::hugeByteCountFailsAtTheFirstFetch()
{
    Fixture fixture;
    // 16 MiB chunks, one fetch at a time.
    fixture.configuration = {16'777'216, 1};
    RestoreTransfer transfer = fixture.transfer();
    // 2^62 bytes expected; the first range asks for 16,777,216 bytes and the fetcher returns the
    // whole 4,010-byte object.
    transfer.expectedByteCount = qint64(1) << 62;
    Result<RestoreTransferManifest> result = fixture.run(transfer);
    QVERIFY(!result);
    // The error carries the 16 MiB asked for and the 4,010 bytes received, and no second fetch is
    // made.
    QCOMPARE(result.error(), restoreError(E::InvalidRangeData{16'777'216, fixture.raw.size()}));
    QCOMPARE(fixture.fetcher->calls().size(), 1);
}

void RestoreTransferExecutorTests::longDestinationNamesAreRestored_data()
{
    QTest::addColumn<QString>("name");

    // The hidden assembly file beside the destination adds a dot, ".tmp-" and an id to its name;
    // a name the file system takes must still be restorable.
    QTest::newRow("short") << u"IMG_0001.CR3"_s;
    // A 213-byte name gives a hidden name of 1 + 213 + 5 + 36 = 255 bytes with the dot, ".tmp-"
    // and a 36-character id; from 214 bytes that pattern would no longer fit.
    QTest::newRow("213 bytes") << QString(209, u'a') + u".CR3"_s;
    QTest::newRow("214 bytes") << QString(210, u'a') + u".CR3"_s;
    QTest::newRow("255 bytes") << QString(251, u'a') + u".CR3"_s;
    // 125 × 2 + 1 + 4 and 61 × 4 + 7 + 4: both 255 bytes in UTF-8.
    QTest::newRow("255 bytes, two per character") << QString(125, u'\u00e9') + u"a.CR3"_s;
    QTest::newRow("255 bytes, four per character")
        << QString::fromUcs4(std::u32string(61, U'\U0001F4F7').c_str()) + QString(7, u'a')
               + u".CR3"_s;
}

void RestoreTransferExecutorTests::longDestinationNamesAreRestored()
{
    QFETCH(QString, name);
    QVERIFY(name.toUtf8().size() <= 255);
    Fixture fixture;
    RestoreTransfer transfer = fixture.transfer();
    transfer.destinationPath = fixture.destination(name);
    // A first run leaves its assembly file behind; the next one knows it for its own.
    fixture.files->failOperation(FileOperation::Synchronize, EIO, u"/out/."_s, 1);
    fixture.files->failOperation(FileOperation::RemoveItem, EIO, u"/out/."_s);
    QVERIFY(!fixture.run(transfer));
    QCOMPARE(fixture.destinationFolder().size(), 1);
    fixture.files = std::make_shared<FaultInjectingFileManager>();
    // The next run must recognise that leftover as its own, remove it and install under the full
    // name.
    PELLWICK_VERIFY_SUCCESS(fixture.run(transfer));
    QCOMPARE(*readFileContents(LocalFileManager(), transfer.destinationPath), fixture.raw);
    QCOMPARE(fixture.destinationFolder(), QStringList{name});
}

/// A manifest file as a damaged disk or another program may leave it.
struct HostileManifest
{
    QByteArray content{};       ///< the file's bytes instead of a sound manifest's
    qint64 padding = 0;         ///< spaces after a sound manifest
    qint64 libraryItemID = 345; ///< of the sound manifest
    bool device = false;        ///< /dev/zero in place of the file
    QString keyPath{};          ///< of the decoding error, which names the file
    /// "manifests", "parts" (the artifact's) or "all parts" (the folder of every artifact's
    /// parts): that state folder moved outside and a symbolic link left to it
    QString linkedFolder{};
    bool complete = false;  ///< the manifest records the artifact complete
    bool discarded = false; ///< discarded rather than run
};
Q_DECLARE_METATYPE(HostileManifest)

void RestoreTransferExecutorTests::hostileManifestsAreRefused_data()
{
    QTest::addColumn<HostileManifest>("manifest");
    QTest::newRow("/dev/zero") << HostileManifest{.device = true};
    QTest::newRow("beyond a manifest's size") << HostileManifest{.padding = 5 * 1024 * 1024};
    QTest::newRow("another item's") << HostileManifest{.libraryItemID = 999, .keyPath = u"id"_s};
    QTest::newRow("not JSON") << HostileManifest{.content = "{"};
    QTest::newRow("manifests folder a link") << HostileManifest{.linkedFolder = u"manifests"_s};
    QTest::newRow("parts folder a link") << HostileManifest{.linkedFolder = u"parts"_s};
    QTest::newRow("all parts a link, complete")
        << HostileManifest{.linkedFolder = u"all parts"_s, .complete = true};
    QTest::newRow("all parts a link, discarded")
        << HostileManifest{.linkedFolder = u"all parts"_s, .discarded = true};
}

void RestoreTransferExecutorTests::hostileManifestsAreRefused()
{
    QFETCH(HostileManifest, manifest);
    Fixture fixture;
    const RestoreTransfer transfer = fixture.transfer();
    const QString path = fixture.executor().layout().manifestPath(transfer.id);
    RestoreTransfer other = transfer;
    other.id.libraryItemID = manifest.libraryItemID;
    // With another item id the manifest is saved under that item's path and then moved onto this
    // transfer's path.
    fixture.storeStartedManifest(other);
    if (manifest.device) {
        QVERIFY(QFile::remove(path));
        // A link to /dev/zero in place of the manifest file.
        QVERIFY(QFile::link(u"/dev/zero"_s, path));
    } else if (!manifest.content.isNull()) {
        writeFile(path, manifest.content);
    } else if (manifest.libraryItemID != 345) {
        QVERIFY(QFile::rename(fixture.executor().layout().manifestPath(other.id), path));
    }
    if (manifest.padding > 0)
        appendToFile(path, QByteArray(manifest.padding, ' '));
    // Saved complete before the folders are linked, so the run has no download left to do.
    if (manifest.complete) {
        RestoreTransferManifest complete = *fixture.manifest();
        complete.isComplete = true;
        QVERIFY(fixture.executor().saveManifest(complete));
    }
    const QString foreign = fixture.partsPath() + u"/foreign.txt"_s;
    // A foreign file in the parts folder must survive every row.
    writeFile(foreign, "not a part");
    const QString linked
        = manifest.linkedFolder == u"manifests"_s ? fixture.executor().layout().manifestsPath()
          : manifest.linkedFolder == u"parts"_s   ? fixture.partsPath()
                                                  : QFileInfo(fixture.partsPath()).path();
    const QString outside = fixture.folder.filePath(u"outside"_s);
    if (!manifest.linkedFolder.isEmpty()) {
        // The chosen state folder is moved outside and replaced by a symbolic link to it.
        QVERIFY(QDir().rename(linked, outside));
        QVERIFY(QFile::link(outside, linked));
    }
    // The manifest's bytes before the run, to prove that a refused manifest is not rewritten.
    const QByteArray before = manifest.device ? QByteArray() : readFile(path);
    const QStringList outsideBefore = QDir(outside).entryList(QDir::Files | QDir::Hidden);

    auto outcome = [&]() -> Result<void> {
        if (manifest.discarded)
            return fixture.executor().discardIncompleteArtifacts(transfer.id);
        PELLWICK_TRY(fixture.run(transfer));
        return {};
    };
    Result<void> result = outcome();
    QVERIFY(!result);
    QVERIFY(QFileInfo::exists(foreign));
    if (manifest.device) {
        // Reading /dev/zero fails with EINVAL naming the manifest path.
        QCOMPARE(result.error(), Error(FileSystemError{u"read"_s, path, EINVAL}));
    } else if (!manifest.linkedFolder.isEmpty()) {
        // A linked folder fails to open with ELOOP naming the link, and nothing behind it changes.
        QCOMPARE(result.error(), Error(FileSystemError{u"open"_s, linked, ELOOP}));
        QCOMPARE(readFile(path), before);
        QCOMPARE(QDir(outside).entryList(QDir::Files | QDir::Hidden), outsideBefore);
    } else {
        const DecodingError *error = result.error().as<DecodingError>();
        QVERIFY2(error, qPrintable(describe(result.error())));
        // The decoding error's description begins with the manifest path; the key path is empty
        // except for the other item's row, where it is "id".
        QVERIFY2(error->description.startsWith(path + u": "_s), qPrintable(error->description));
        QCOMPARE(error->keyPath, manifest.keyPath);
        QCOMPARE(readFile(path), before);
    }
    // No row fetches anything or installs anything.
    QCOMPARE(fixture.fetcher->calls().size(), 0);
    QVERIFY(fixture.destinationFolder().isEmpty());
}

/// A recorded part file that is no longer what was downloaded.
struct HostilePart
{
    qint64 lengthChange = 0; ///< bytes added to the part (cut when negative)
    bool device = false;     ///< /dev/zero in place of the part
    int code = EIO;          ///< of the failure naming the part
};
Q_DECLARE_METATYPE(HostilePart)

void RestoreTransferExecutorTests::partsOfAnotherKindFailAssembly_data()
{
    QTest::addColumn<HostilePart>("part");
    // Reading /dev/zero fails with EINVAL; a short part fails with the default EIO.
    QTest::newRow("/dev/zero") << HostilePart{.device = true, .code = EINVAL};
    QTest::newRow("one byte short") << HostilePart{.lengthChange = -1};
}

void RestoreTransferExecutorTests::partsOfAnotherKindFailAssembly()
{
    QFETCH(HostilePart, part);
    Fixture fixture;
    const RestoreTransfer transfer = fixture.transfer();
    const QList<RestoreByteRange> all
        = ranges({{0, 999}, {1000, 1999}, {2000, 2999}, {3000, 3999}, {4000, 4009}});
    // All five ranges recorded, each with a part copied from `raw`.
    fixture.storeStartedManifest(transfer, all);
    // The third part, 2000–2999, is the one replaced.
    const QString path = fixture.executor().layout().partPath(transfer.id, all.at(2));
    if (part.device) {
        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::link(u"/dev/zero"_s, path));
    } else {
        // 999 bytes where its range needs 1,000.
        writeFile(path, fixture.raw.mid(2000, 1000 + part.lengthChange));
    }

    Result<RestoreTransferManifest> result = fixture.run(transfer);
    QCOMPARE(errorOf(result), Error(FileSystemError{u"read"_s, path, part.code}));
    // Nothing fetched, the hidden assembly file gone, the recorded state kept.
    QCOMPARE(fixture.fetcher->calls().size(), 0);
    QVERIFY(fixture.destinationFolder().isEmpty());
    QCOMPARE(fixture.manifest()->completedRanges, all);
    QCOMPARE(fixture.partFiles().size(), all.size());
}

/// Completed ranges a damaged manifest or another chunk size may list.
struct RecordedRanges
{
    // The completed ranges written to the started manifest.
    QList<RestoreByteRange> stored{};
    qint64 counted = 0;                 ///< bytes the first progress row shows
    QList<RestoreByteRange> partless{}; ///< of those stored, the ones whose part is gone
};
Q_DECLARE_METATYPE(RecordedRanges)

void RestoreTransferExecutorTests::progressCountsOnlyChunksOfTheFile_data()
{
    QTest::addColumn<RecordedRanges>("recorded");
    QTest::newRow("off the chunk grid") << RecordedRanges{.stored = ranges({{500, 1499}})};
    // 0–999 counts once and the overlapping 0–1499 not at all.
    QTest::newRow("overlapping") << RecordedRanges{.stored = ranges({{0, 999}, {0, 1499}}),
                                                   .counted = 1000};
    QTest::newRow("the same chunk twice")
        << RecordedRanges{.stored = ranges({{3000, 3999}, {3000, 3999}}), .counted = 1000};
    // 4000–4999 does not match the 10-byte last chunk 4000–4009, and the others lie outside the
    // file, so nothing counts.
    QTest::newRow("beyond the file")
        << RecordedRanges{.stored = ranges({{4000, 4999}, {5000, 5999}, {-1000, -1}})};
    // 1000–1999 lost its part, so only 0–999's 1,000 bytes count.
    QTest::newRow("recorded without its part")
        << RecordedRanges{.stored = ranges({{0, 999}, {1000, 1999}}),
                          .counted = 1000,
                          .partless = ranges({{1000, 1999}})};
}

void RestoreTransferExecutorTests::progressCountsOnlyChunksOfTheFile()
{
    QFETCH(RecordedRanges, recorded);
    Fixture fixture;
    const RestoreTransfer transfer = fixture.transfer();
    fixture.storeStartedManifest(transfer, recorded.stored);
    for (const RestoreByteRange &range : recorded.partless)
        QVERIFY(QFile::remove(fixture.executor().layout().partPath(transfer.id, range)));
    // Room is asked only for the chunks the run will fetch.
    const Result<RestoreSpaceNeed> need = fixture.executor().spaceNeeded(transfer);
    // The destination needs the whole 4,010 bytes; state needs only what is still to fetch, 4,010
    // − counted.
    QCOMPARE(need->destinationBytes, fixture.raw.size());
    QCOMPARE(need->stateBytes, fixture.raw.size() - recorded.counted);
    PELLWICK_VERIFY_SUCCESS(fixture.run(transfer));

    const QList<TransferProgress> rows = fixture.progress.rows();
    QVERIFY(!rows.isEmpty());
    // The first progress row starts from the counted bytes, and no row goes above its totals.
    QCOMPARE(rows.first().currentFileCompletedByteCount, recorded.counted);
    for (const TransferProgress &row : rows) {
        QVERIFY(row.completedByteCount <= row.totalByteCount);
        QVERIFY(row.currentFileCompletedByteCount <= row.currentFileTotalByteCount);
    }
    // Dropped at the first save: the manifest lists each chunk of the file once.
    QCOMPARE(fixture.manifest()->completedRanges,
             ranges({{0, 999}, {1000, 1999}, {2000, 2999}, {3000, 3999}, {4000, 4009}}));
    QCOMPARE(*readFileContents(LocalFileManager(), transfer.destinationPath), fixture.raw);
}

QTEST_GUILESS_MAIN(RestoreTransferExecutorTests)
#include "RestoreTransferExecutorTests.moc"

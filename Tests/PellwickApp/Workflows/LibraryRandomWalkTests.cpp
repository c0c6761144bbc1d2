// A seeded random walk over adds, re-adds, imports, removals, refreshes, moves, rebuilds, reopens
// and interruptions of the library and the Ingest Cache (Support/LibraryRandomWalk.h), each step
// taken through the workflows the window's buttons call, on a shell view model. PELLWICK_RANDOM_WALK_SEEDS=<n> (or <a>-<b>)
// walks those seeds in a long run instead of the default ones; PELLWICK_RANDOM_WALK_SEED=<s>
// replays one, shown whole; PELLWICK_RANDOM_WALK_DRIVE_STAYS=1 keeps the cache's drive in place,
// to look at other faults apart, and PELLWICK_RANDOM_WALK_PULL_OUT=0 lets it leave only as a lazy
// unmount; PELLWICK_RANDOM_WALK_NO_BIND_MOUNT=1 walks as where no bind mount
// can be made; `cmake --build build --target random-walk-long` runs the long
// walk.

#include "../Shell/ManualTimers.h"
#include "../Shell/ShellViewModelFixture.h"

#include <PellwickApp/Feedback/ImportFeedback.h>
#include <PellwickApp/Feedback/IngestCacheFeedback.h>
#include <PellwickApp/Shell/State/ImportState.h>
#include <PellwickApp/Shell/State/IngestCacheState.h>
#include <PellwickApp/Shell/State/LibraryState.h>
#include <PellwickApp/Workflows/Import/ImportWorkflows.h>
#include <PellwickApp/Workflows/IngestCache/IngestCacheWorkflows.h>
#include <PellwickCore/Backend/CurlFetch.h>
#include <PellwickCore/Library/IngestCacheFolders.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QHashSeed>
#include <QRegularExpression>
#include <QTest>

#include <Support/FaultInjectingFileManager.h>
#include <Support/ImporterFakes.h>
#include <Support/LibraryRandomWalk.h>

using namespace Pellwick;
using namespace Pellwick::Test;
using namespace Qt::StringLiterals;

namespace {

/// The first twenty-five seeds, thirty-six steps each: within half a minute, and deep enough for
/// the faults that show only once a walk has built up some history. A long run
/// (PELLWICK_RANDOM_WALK_SEEDS=2000) walks more.
const QList<quint32> defaultSeeds{1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                                  14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25};
constexpr int defaultSteps = 36;

/// The seeds that failed, each with its message whole (a test's message would be cut short).
QStringList failingSeeds(const QList<quint32> &seeds, const LibraryWalkPasses &passes, int steps)
{
    QStringList failures;
    for (const quint32 seed : seeds) {
        const LibraryWalkOutcome outcome = runLibraryRandomWalk(seed, passes, steps);
        // A seed replayed alone is shown whole, passing or not.
        if (outcome.failure.isEmpty() && seeds.size() > 1)
            continue;
        qWarning().noquote() << outcome.report();
        if (!outcome.failure.isEmpty())
            failures.append(QString::number(seed));
    }
    return failures;
}

/// The counts an Add's message tells, read back through the text the window shows; none when
/// the message is not one of its texts.
std::optional<WalkAddCounts> addCounts(const QString &message)
{
    const auto number = [&message](const QString &pattern) -> qint64 {
        const QRegularExpressionMatch found = QRegularExpression(pattern).match(message);
        return found.hasMatch() ? found.captured(1).toLongLong() : 0;
    };
    const QString held = u"(\\d+) (?:files? )?(?:was|were) already (?:in Ingest Cache|there); "_s;
    const WalkAddCounts counts{
        number(u"Added (\\d+) files? to Ingest Cache"_s),
        number(u"(\\d+) files? already archived"_s),
        number(held + u"(?:its copy was|their copies were) replaced"_s),
        number(held + u"(?:its earlier copy was|their earlier copies were) not removed"_s)};
    if (ImportFeedback::addedToIngestCacheMessage(
            counts.added, counts.alreadyArchived, counts.replaced, counts.kept)
        != message)
        return std::nullopt;
    return counts;
}

/// A shell view model over the walk's folders, made as the window's tests make one, signed in
/// to the walk's account, its timers moved by no one: each step runs what its button runs and
/// waits until that and what it started end.
class ShellWalkApplication final : public WalkApplication
{
public:
    ShellWalkApplication(const WalkWorld &world,
                         const std::shared_ptr<InMemoryIngestCacheLocationStore> &store)
        : m_files(world.files)
    {
        m_fixture.root = world.root;
        m_fixture.library = *world.library;
        m_fixture.ingestCacheRoot = world.cacheRoot;
        m_fixture.locationStore = store;
        m_fixture.timers = m_timers.factory();
        m_fixture.backendURL = QUrl(world.backendURL);
        m_fixture.sessionFetch = HttpFetch(CurlFetch());
        m_fixture.fileManager = world.files;
        m_fixture.contentHasher = world.hasher;
        m_fixture.metadataExtractor
            = std::make_shared<FixedMetadataExtractor>(PhotoMetadata::unknown());
        m_fixture.uploadIdleLimit = std::chrono::seconds(5);
        if (!store->save(world.cacheRoot))
            qFatal("the location store refused the cache root");
        m_model = m_fixture.make();
        m_model->ingestCacheWorkflows().setMountTables(world.mountTables);
        m_model->sessionState().setSession(AuthenticatedLibrarySession{
            world.token, LibraryUser{1, world.email, {}}, world.userLibrary});
        settle();
    }

    ~ShellWalkApplication() override
    {
        settle();
        m_model.reset();
        QCoreApplication::processEvents();
    }

    ShellWalkApplication(const ShellWalkApplication &) = delete;
    ShellWalkApplication &operator=(const ShellWalkApplication &) = delete;

    WalkStepResult start() override
    {
        return step([this] { return m_model->importWorkflows().recoverInterruptedImports(); });
    }

    WalkAddResult add(const QString &cardName, const QString &cardFolder) override
    {
        clearMessages();
        m_model->importWorkflows().scanImportSources(
            [source = ImportScanVolume{cardName, cardFolder, std::nullopt},
             builder = ImportReviewBuilder(m_files)](std::stop_token stop) {
                return builder.buildReview({source}, stop);
            });
        settle();
        // A card that cannot be read offers nothing to add: the window shows why.
        if (WalkStepResult scanned = collect(); scanned.error)
            return WalkAddResult{std::move(scanned), {}};
        WalkAddResult result{
            step([this] { return m_model->importWorkflows().addReviewToIngestCache(); }), {}};
        if (!result.error)
            result.counts = addCounts(result.message);
        return result;
    }

    WalkImportResult startImport(const QSet<QUuid> &ids) override
    {
        m_model->libraryState().setSelectedLibraryItemIDs(ids);
        WalkStepResult asked = step(
            [this] { return m_model->importWorkflows().requestSelectedImportConfirmation(); });
        WalkImportResult result;
        if (asked.error || !m_model->importState().importSelectionConfirmation())
            static_cast<WalkStepResult &>(result)
                = refused(asked, u"Start Import offered no confirmation"_s);
        else
            static_cast<WalkStepResult &>(result)
                = step([this] { return m_model->importWorkflows().startSelectedImports(); });
        result.filesChanged = result.error == ImportFeedback::selectedCacheFilesChangedMessage();
        return result;
    }

    WalkRemovalResult removeFromCache(const QSet<QUuid> &ids) override
    {
        m_model->libraryState().setSelectedLibraryItemIDs(ids);
        IngestCacheWorkflows &workflows = m_model->ingestCacheWorkflows();
        WalkStepResult asked = step(
            [&workflows] { return workflows.requestSelectedIngestCacheRemovalConfirmation(); });
        const std::optional<IngestCacheRemovalConfirmation> confirmation
            = m_model->ingestCacheState().ingestCacheRemovalConfirmation();
        if (asked.error || !confirmation)
            return {refused(asked, u"Remove from Cache offered no confirmation"_s), false};
        return {step([&workflows, &confirmation] {
                    return workflows.removeSelectedIngestCachePackages(*confirmation);
                }),
                true};
    }

    WalkStepResult refresh() override
    {
        clearMessages();
        m_model->ingestCacheWorkflows().scheduleUserManagedIngestCacheRefresh();
        settle();
        return collect();
    }

    WalkStepResult cleanUp() override
    {
        clearMessages();
        const Result<IngestCacheWorkflows::ArchivedCacheCleanup> cleanup = QCoro::waitFor(
            m_model->ingestCacheWorkflows().cleanupArchivedCachePackages(std::nullopt));
        settle();
        WalkStepResult result = collect();
        // Told as the import tells its own cleanup's failure: the folder that left, not available.
        if (!cleanup && !result.error) {
            const IngestCacheError *cacheError = cleanup.error().as<IngestCacheError>();
            result.error = cacheError
                                   && std::holds_alternative<IngestCacheError::FolderUnavailable>(
                                       cacheError->value)
                               ? m_model->ingestCacheWorkflows().folderAbsenceMessage(std::nullopt)
                               : describe(cleanup.error());
        }
        return result;
    }

    WalkMoveResult moveCache(const QString &target) override
    {
        IngestCacheState &cache = m_model->ingestCacheState();
        cache.setNewIngestCacheConfirmation(std::nullopt);
        WalkMoveResult result;
        static_cast<WalkStepResult &>(result) = step([this, &target] {
            return m_model->ingestCacheWorkflows().beginIngestCacheMigration(target);
        });
        result.archivePackagesActive
            = result.error == IngestCacheFeedback::activeArchivePackagesMessage();
        if (const std::optional<NewIngestCacheConfirmation> &asked
            = cache.newIngestCacheConfirmation())
            result.newCacheAsked = asked->waitingCount;
        return result;
    }

    WalkStepResult startNewCache() override
    {
        IngestCacheState &cache = m_model->ingestCacheState();
        const std::optional<NewIngestCacheConfirmation> asked = cache.newIngestCacheConfirmation();
        cache.setNewIngestCacheConfirmation(std::nullopt);
        if (!asked)
            return {u"Move Cache asked no question"_s, {}};
        return step(
            [this, &asked] { return m_model->ingestCacheWorkflows().startNewIngestCache(*asked); });
    }

    WalkStepResult checkOldCache() override
    {
        return step(
            [this] { return m_model->ingestCacheWorkflows().synchronizeRetainedIngestCache(); });
    }

    WalkDeletionResult deleteOldCache() override
    {
        IngestCacheState &cache = m_model->ingestCacheState();
        cache.setRetainedIngestCacheForgetConfirmation(std::nullopt);
        WalkDeletionResult result;
        static_cast<WalkStepResult &>(result)
            = step([this] { return m_model->ingestCacheWorkflows().deleteRetainedIngestCache(); });
        result.forgetAsked = cache.retainedIngestCacheForgetConfirmation().has_value();
        return result;
    }

    WalkStepResult forgetOldCache() override
    {
        if (!m_model->ingestCacheState().retainedIngestCacheForgetConfirmation())
            return {u"Delete Old Cache asked no question"_s, {}};
        clearMessages();
        m_model->ingestCacheWorkflows().forgetMissingRetainedIngestCache();
        settle();
        return collect();
    }

    QString activeCacheRoot() const override
    {
        return m_model->ingestCacheWorkflows().ingestCache().rootURL();
    }

    std::optional<QString> retainedCacheRoot() const override
    {
        return m_model->ingestCacheState().retainedIngestCacheURL();
    }

private:
    /// Waits until no work of the model runs: a step's coroutine may leave a refresh, a cleanup
    /// or an import behind it.
    void settle() const
    {
        const ImportState &imports = m_model->importState();
        const IngestCacheState &cache = m_model->ingestCacheState();
        const IngestCacheWorkflows &workflows = m_model->ingestCacheWorkflows();
        for (int round = 0; round < 3; ++round)
            QCoreApplication::processEvents();
        if (!QTest::qWaitFor(
                [&] {
                    return !imports.isScanningImportSources() && !imports.isImporting()
                           && !imports.isStartingImport()
                           && !imports.isRecoveringInterruptedImports()
                           && !cache.isMigratingIngestCache()
                           && !workflows.isIngestCacheRefreshRunning()
                           && !workflows.isIngestCacheRefreshPending();
                },
                120000))
            qFatal("the application's work did not end");
    }

    void clearMessages() const
    {
        m_model->importState().setImportErrorMessage(std::nullopt);
        m_model->importState().setImportRecoveryMessage(std::nullopt);
        m_model->ingestCacheState().setIngestCacheMigrationMessage(std::nullopt);
    }

    /// What the window shows after a step: its error, or what it said.
    WalkStepResult collect() const
    {
        WalkStepResult result;
        const ImportState &imports = m_model->importState();
        const IngestCacheState &cache = m_model->ingestCacheState();
        if (const std::optional<QString> &said = imports.importErrorMessage()) {
            // The warning that a card changed since its copy is no failure of the step.
            if (imports.isImportMessageSuccess()
                || *said == ImportFeedback::sourceMediaChangedMessage())
                result.message = *said;
            else
                result.error = *said;
        }
        if (const std::optional<QString> &recovery = imports.importRecoveryMessage()) {
            if (isNotice(*recovery)) {
                if (result.message.isEmpty())
                    result.message = *recovery;
            } else if (!result.error)
                result.error = *recovery;
        }
        if (const std::optional<QString> &move = cache.ingestCacheMigrationMessage()) {
            if (!cache.isIngestCacheMigrationFailure())
                result.message = *move;
            else if (!result.error)
                result.error = *move;
        }
        return result;
    }

    /// Whether a line of the recovery's place tells of the state the walk left (files changed by
    /// hand or on a card, a copy-in cut short, a cleanup to retry) rather than of a failure.
    static bool isNotice(const QString &said)
    {
        static const QRegularExpression count(u"^(\\d+) photos? needs? attention"_s);
        const QRegularExpressionMatch interrupted = count.match(said);
        return said == IngestCacheFeedback::changedFilesMessage()
               || said == ImportFeedback::sourceMediaChangedMessage()
               || said == ImportFeedback::recoveringMessage()
               || said == ImportFeedback::recoveryCleanupWillRetryMessage()
               || (interrupted.hasMatch()
                   && said
                          == IngestCacheFeedback::interruptedCopyMessage(
                              interrupted.captured(1).toLongLong()));
    }

    /// Runs the task `begin` makes once the messages of the step before are cleared: a task runs
    /// as soon as it is made, and may say what it says before its first wait.
    template<typename Begin>
    WalkStepResult step(Begin begin) const
    {
        clearMessages();
        QCoro::waitFor(begin());
        settle();
        return collect();
    }

    static WalkStepResult refused(WalkStepResult asked, const QString &otherwise)
    {
        if (!asked.error)
            asked.error = otherwise;
        return asked;
    }

    std::shared_ptr<FaultInjectingFileManager> m_files;
    ManualTimers m_timers;
    ShellViewModelFixture m_fixture;
    std::unique_ptr<LibraryShellViewModel> m_model;
};

LibraryWalkPasses applicationPasses()
{
    LibraryWalkPasses passes;
    // What the application remembers of its cache folders, one walk long.
    const auto store = std::make_shared<std::shared_ptr<InMemoryIngestCacheLocationStore>>();
    passes.beginWalk
        = [store](const QString &cacheRoot, const MountTablePaths &mountTables) -> Result<void> {
        *store = std::make_shared<InMemoryIngestCacheLocationStore>();
        return IngestCacheFolders(std::make_shared<LocalFileManager>(), *store, {}, mountTables)
            .takeOnChosenFolder(cacheRoot)
            .map([](const IdentifiedFolder &) {});
    };
    passes.forgetIdentities = [store] {
        for (const IngestCacheFolderRole role : {IngestCacheFolderRole::Active,
                                                 IngestCacheFolderRole::MoveTarget,
                                                 IngestCacheFolderRole::Retained})
            (void) (*store)->rememberFolder(role, std::nullopt);
    };
    passes.open = [store](const WalkWorld &world) -> std::unique_ptr<WalkApplication> {
        return std::make_unique<ShellWalkApplication>(world, *store);
    };
    return passes;
}

} // namespace

class LibraryRandomWalkTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:

    void initTestCase()
    {
        CurlFetch::initializeGlobally();
        // A replayed seed visits hashed sets in the same order; only the cache's batch names
        // differ from run to run.
        QHashSeed::setDeterministicGlobalSeed();
    }

    void recordsAndCopiesFollowEachOther_data();
    void recordsAndCopiesFollowEachOther();
};

void LibraryRandomWalkTests::recordsAndCopiesFollowEachOther_data()
{
    QTest::addColumn<QList<quint32>>("seeds");
    QTest::addColumn<int>("steps");
    // Each seed walked again must take the same steps to the same state; with
    // `againWithoutBindMount`, the second walk on a system where no bind mount can be made.
    QTest::addColumn<bool>("twice");
    QTest::addColumn<bool>("againWithoutBindMount");

    QTest::newRow("the seeds of the run")
        << randomWalkSeeds(defaultSeeds) << randomWalkSteps(defaultSteps) << false << false;
    QTest::newRow("a seed replays") << QList<quint32>{2380} << 30 << true << false;
    QTest::newRow("a seed replays where no bind mount can be made")
        << QList<quint32>{7} << 30 << true << true;
}

void LibraryRandomWalkTests::recordsAndCopiesFollowEachOther()
{
    QFETCH(QList<quint32>, seeds);
    QFETCH(int, steps);
    QFETCH(bool, twice);
    QFETCH(bool, againWithoutBindMount);

    const LibraryWalkPasses passes = applicationPasses();
    if (twice) {
        for (const quint32 seed : seeds) {
            const LibraryWalkOutcome first = runLibraryRandomWalk(seed, passes, steps);
            if (againWithoutBindMount)
                qputenv("PELLWICK_RANDOM_WALK_NO_BIND_MOUNT", "1");
            const LibraryWalkOutcome second = runLibraryRandomWalk(seed, passes, steps);
            qunsetenv("PELLWICK_RANDOM_WALK_NO_BIND_MOUNT");
            QCOMPARE(second.steps, first.steps);
            QCOMPARE(second.failure, first.failure);
            QCOMPARE(second.state, first.state);
        }
        return;
    }
    const QStringList failures = failingSeeds(seeds, passes, steps);
    QVERIFY2(failures.isEmpty(), qPrintable(u"failing seeds: "_s + failures.join(u", "_s)));
}

QTEST_GUILESS_MAIN(LibraryRandomWalkTests)
#include "LibraryRandomWalkTests.moc"

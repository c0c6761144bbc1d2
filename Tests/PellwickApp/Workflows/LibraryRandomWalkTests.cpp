// A seeded random walk over adds, re-adds, imports, removals, refreshes, rebuilds, reopens and
// interruptions of the library and the Ingest Cache, with the application's own cleanup and
// refresh passes (Support/LibraryRandomWalk.h). PELLWICK_RANDOM_WALK_SEEDS=<n> (or <a>-<b>)
// walks those seeds in a long run instead of the first twenty; PELLWICK_RANDOM_WALK_SEED=<s>
// replays one, shown whole; PELLWICK_RANDOM_WALK_DRIVE_STAYS=1 keeps the cache's drive in place,
// to look at other faults apart; `cmake --build build --target random-walk-long` runs the long
// walk.

#include <PellwickApp/Stores/InMemoryIngestCacheLocationStore.h>
#include <PellwickApp/Workflows/IngestCache/ArchivedCacheCleanupPass.h>
#include <PellwickApp/Workflows/IngestCacheRefreshGeneration.h>
#include <PellwickApp/Workflows/UserManagedIngestCacheRefreshWorker.h>
#include <PellwickCore/Backend/CurlFetch.h>

#include <QHashSeed>
#include <QTest>

#include <Support/ImporterFakes.h>
#include <Support/LibraryRandomWalk.h>

using namespace Pellwick;
using namespace Pellwick::Test;
using namespace Qt::StringLiterals;

namespace {

/// The first twenty seeds: a long run (PELLWICK_RANDOM_WALK_SEEDS=2000) walks more.
const QList<quint32> defaultSeeds{1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                  11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
constexpr int defaultSteps = 25;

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

LibraryWalkPasses applicationPasses()
{
    LibraryWalkPasses passes;
    // The cache folder's identity as the application remembers it, one walk long.
    const auto store = std::make_shared<std::shared_ptr<InMemoryIngestCacheLocationStore>>();
    const auto tables = std::make_shared<MountTablePaths>();
    passes.beginWalk = [store, tables](const QString &cacheRoot,
                                       const MountTablePaths &mountTables) -> Result<void> {
        *store = std::make_shared<InMemoryIngestCacheLocationStore>();
        *tables = mountTables;
        return IngestCacheFolders(std::make_shared<LocalFileManager>(), *store, {}, *tables)
            .takeOnChosenFolder(cacheRoot)
            .map([](const IdentifiedFolder &) {});
    };
    passes.cleanUpArchivedCopies = [](const std::optional<QList<LocalLibraryItem>> &given,
                                      const IngestCache &cache,
                                      const LocalLibraryCache &library,
                                      const StagingArea &staging) -> Result<WalkArchivedCleanup> {
        PELLWICK_TRY_ASSIGN(const IngestCacheWorkflows::ArchivedCacheCleanup cleanup,
                            cleanUpArchivedPackages(given, cache, library, staging, {}));
        return WalkArchivedCleanup{cleanup.removedItemIDs, cleanup.pendingCount};
    };
    passes.refreshCache = [store, tables](const IngestCache &cache,
                                          const LocalLibraryCache &library,
                                          const StagingArea &staging) -> Result<void> {
        const auto generation = std::make_shared<IngestCacheRefreshGeneration>();
        const UserManagedIngestCacheRefreshWorker worker(
            cache,
            library,
            ImportReviewBuilder(library.fileManager()),
            std::make_shared<FixedMetadataExtractor>(PhotoMetadata::unknown()),
            generation,
            generation->value(),
            IngestCacheFolders(cache.sharedFileManager(), *store, {}, *tables),
            staging);
        return worker.reconcile(nullptr).map([](const IngestCacheReconciliation &) {});
    };
    passes.holdCacheFolderIfThere
        = [store,
           tables](const IngestCache &cache,
                   const LocalLibraryCache &library) -> Result<std::optional<IdentifiedFolder>> {
        PELLWICK_TRY_ASSIGN(const IngestCacheFolderLookup found,
                            IngestCacheFolders(cache.sharedFileManager(), *store, {}, *tables)
                                .findActive(cache.rootURL(), library));
        return found ? std::optional(*found) : std::nullopt;
    };
    passes.rememberMove = [store](const FileManager &files,
                                  const QString &oldRoot,
                                  const QString &newRoot) -> Result<void> {
        const auto identityOf = [&](const QString &folder) -> Result<QString> {
            PELLWICK_TRY_ASSIGN(const std::optional<QString> found,
                                IdentifiedFolder::identityIn(files, folder));
            return found ? Result<QString>(*found)
                         : IdentifiedFolder::writeNewIdentity(files, folder);
        };
        PELLWICK_TRY_ASSIGN(const QString oldIdentity, identityOf(oldRoot));
        PELLWICK_TRY_ASSIGN(const QString newIdentity, identityOf(newRoot));
        PELLWICK_TRY((*store)->rememberFolder(IngestCacheFolderRole::Retained,
                                              RememberedIngestCacheFolder{oldRoot, oldIdentity}));
        return (*store)->rememberFolder(IngestCacheFolderRole::Active,
                                        RememberedIngestCacheFolder{newRoot, newIdentity});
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
    QTest::addColumn<bool>(
        "twice"); // each seed walked again must take the same steps to the same state

    QTest::newRow("the seeds of the run")
        << randomWalkSeeds(defaultSeeds) << randomWalkSteps(defaultSteps) << false;
    QTest::newRow("a seed replays") << QList<quint32>{2380} << 40 << true;
}

void LibraryRandomWalkTests::recordsAndCopiesFollowEachOther()
{
    QFETCH(QList<quint32>, seeds);
    QFETCH(int, steps);
    QFETCH(bool, twice);

    const LibraryWalkPasses passes = applicationPasses();
    if (twice) {
        for (const quint32 seed : seeds) {
            const LibraryWalkOutcome first = runLibraryRandomWalk(seed, passes, steps);
            const LibraryWalkOutcome second = runLibraryRandomWalk(seed, passes, steps);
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

#pragma once

// A seeded random walk over the ways library records and the Ingest Cache's copies follow each
// other: cards added and added again, archived, removed from the cache, the cache refreshed, the
// library rebuilt from the backend, reopened with the cache named through a symbolic link, a bind
// mount or its real path, files changed by hand in the cache and on the cards, the cache's drive
// unmounted (at times in the middle of an add) and mounted again, and any of them cut short by an
// injected failure or a full disk and followed by a reopen and the start's recovery. Every step is followed by the invariant checks;
// the first one that fails ends the seed and is reported with the steps that led to it.

#include <PellwickCore/Import/StagingArea.h>
#include <PellwickCore/Ingest/IngestCache.h>
#include <PellwickCore/Library/LocalLibraryCache.h>
#include <PellwickCore/Support/IdentifiedFolder.h>
#include <PellwickCore/Support/MountTable.h>
#include <PellwickCore/Support/Result.h>

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>

namespace Pellwick::Test {

/// What a cleanup pass over archived records' cached copies reports.
struct WalkArchivedCleanup
{
    /// The records whose copies it removed.
    QSet<QUuid> removedItemIDs;
    /// How many copies it could not remove yet.
    qint64 pendingCount = 0;
};

/// The application's passes over the library that the walk runs where the application would:
/// given by the test, which links them.
struct LibraryWalkPasses
{
    /// The cleanup of the cached copies of archived records among `given` (none: every record).
    std::function<Result<WalkArchivedCleanup>(const std::optional<QList<LocalLibraryItem>> &given,
                                              const IngestCache &cache,
                                              const LocalLibraryCache &library,
                                              const StagingArea &staging)>
        cleanUpArchivedCopies;
    /// Refresh Cache: the reconciliation of the library with the cache and the removal of
    /// redundant copies that follows it (the walk runs the archived cleanup after it).
    std::function<Result<void>(
        const IngestCache &cache, const LocalLibraryCache &library, const StagingArea &staging)>
        refreshCache;
    /// The check an Add makes before it copies: the cache's folder found by its identity (and
    /// held), none when it is away. The Add copies through it, as the application's does.
    std::function<Result<std::optional<IdentifiedFolder>>(const IngestCache &cache,
                                                          const LocalLibraryCache &library)>
        holdCacheFolderIfThere;
    /// What the application remembers of a move once its copy is done: the folders' identities.
    std::function<Result<void>(
        const FileManager &files, const QString &oldRoot, const QString &newRoot)>
        rememberMove;
    /// Forgets what one walk's passes remembered (the cache folder's identity), before the next,
    /// and takes on the new walk's empty cache folder `cacheRoot` as the application's first run
    /// does; `mountTables` name every folder the walk's cache may be in as a drive's mount point,
    /// with no drive mounted.
    std::function<Result<void>(const QString &cacheRoot, const MountTablePaths &mountTables)>
        beginWalk;
};

/// One seed's walk: the steps taken, one line each, the first invariant that failed (empty when
/// every one held) and what the walk left: the records, the cache's files and the archive's items.
struct LibraryWalkOutcome
{
    quint32 seed = 0;
    QStringList steps;
    QString failure;
    QString state;

    /// The seed, the failure, the steps and the state left, for a test's message.
    QString report() const;
};

/// Walks `steps` random steps from `seed` in a fresh temporary folder against a fresh test
/// backend account. The same seed takes the same steps to the same state: every step runs on the
/// calling thread, one file at a time, and Core's new record ids and batch names are drawn from
/// the seed's own random stream.
LibraryWalkOutcome runLibraryRandomWalk(quint32 seed, const LibraryWalkPasses &passes, int steps);

/// The seeds of a run: `defaultSeeds`, or 1 ... n with PELLWICK_RANDOM_WALK_SEEDS=n (a ... b
/// with "a-b") in a long run, or only s with PELLWICK_RANDOM_WALK_SEED=s to replay one.
QList<quint32> randomWalkSeeds(const QList<quint32> &defaultSeeds);
/// The steps per seed: `defaultSteps`, or PELLWICK_RANDOM_WALK_STEPS.
int randomWalkSteps(int defaultSteps);

} // namespace Pellwick::Test

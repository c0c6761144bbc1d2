#pragma once

// A seeded random walk over the ways library records and the Ingest Cache's copies follow each
// other, each step taken through the application's own workflows: cards added and added again,
// archived, removed from the cache, the cache refreshed, cleaned up, moved and its old copy
// deleted, the library rebuilt from the backend, reopened with the cache named through a symbolic
// link, a bind mount or its real path, files changed by hand in the cache and on the cards, the
// cache's id deleted. Every step is followed by the invariant checks; the first one that fails
// ends the seed and is reported with the steps that led to it.
//
// What each draw is for:
// - The cache's drive leaves between steps or at a drawn file operation of a step (a write, or
//   any operation, a check's reads and a hash included; or, pulled out, as an add reads the
//   batch it copied back for its records), and comes back at times at one (unmounted, at times
//   a few operations after it went, within the one step: what held the folder must never have
//   read it by its path meanwhile; drawn on purpose as an import's check first reads a chosen
//   photo). It leaves in one of two ways: unmounted lazily (its folder renamed aside, so that work holding
//   it goes on through its descriptor) or pulled out (from that operation on, every operation
//   on it fails as for a device that is gone, EIO or ENODEV, or a folder's listing reads as
//   empty, whether reached through a held descriptor, a file opened there or its path, which
//   shows the bare mount point at once or only once the step has ended; put back, the drive is
//   a new mount whose files are new, and the old descriptors stay dead). Either must leave the
//   records as they were (what the step itself made aside), nothing written where the drive
//   was mounted, and a failure that says the folder is not available; an add that tells no
//   failure copied every photo. At its path it leaves its bare mount point, at times another
//   folder, a card, another cache, an older copy of the cache without its id (lacking a ready
//   photo's files) or a copy of the cache with it; the other folder, the card and the older copy
//   at times another drive mounted there. None of them is taken on or written into.
// - Move Cache while the cache's drive is away asks whether to start a new cache at the folder
//   chosen, counting every photo waiting; answered yes, the waiting photos need attention and
//   keep naming the folder left, which is the old cache, its drive away: no record naming it is
//   dropped, nothing is written where it was mounted, and no move forgets it. Its drive comes
//   back at times, and Check Old Cache brings every photo whose files there hold its bytes over,
//   ready again only when the new cache made it wait (not when it needed attention before).
// - A move that failed is done again, at times, to its target removed and made anew: it moves.
// - A move's target drive and the old cache's drive leave the same two ways during Move Cache
//   and Check or Delete Old Cache; the old cache's is also away (or another folder at its path)
//   before them, at times with its folder gone with it, when Delete Old Cache may ask whether
//   to forget it (answered yes at times). Nothing is written where they were mounted, an old
//   cache forgotten left nothing on its drive but by that answer, nothing is told as deleted
//   while its drive is away, and a move whose target left says so (one whose cache's drive left
//   names the cache's folder, not its target).
// - A step cut short: an injected failure or a full disk at a drawn occurrence of an operation
//   (for an import, at times the archive refusing an upload: a failed upload), or a cut at a
//   drawn change to the disk (a write, a rename, a removal, a flush), each change of the step
//   as likely as another to be the last to reach the disk (drawn over as many as that kind of
//   step made the last time it ran whole: the few around the old cache's id and a removal's
//   rename and unlink among them, at times drawn over those alone), followed by a reopen and the
//   start's recovery. A removal, an archive or a cleanup cut short in the cache (whose cleanup
//   hides each file under a removal's name before it unlinks it) is followed at times by a move
//   or a deletion of the old cache (then at times a move) before the start's recovery, so that
//   its hidden names reach them, and no file may be left under such a name once the recovery
//   ran; a deletion of the old cache cut short is asked again, at times once its drive was
//   unmounted by hand (an empty folder at its path that no table names, and not the one the
//   deletion emptied; more often when the cut fell at the old cache's id), and, telling no
//   failure, it leaves no file of the old cache under a removal's hidden name; an import cut
//   short by a refresh or by a
//   start that cannot read the Staging Area, so that a record needing attention that a staged
//   import names meets them; an add cut short by an add of its card again, changed or not,
//   which takes up what the cut left.
// - Every record's change of status is checked against what the walk knows: it is ready again
//   after needing attention only with every file it names holding its bytes and no staged
//   import naming it; it needs attention only for a cause (its files changed or gone by hand,
//   a batch whose copy-in was cut short, a step cut short, a new cache started while it waited
//   in the folder away); archived, it stays archived.

#include <PellwickCore/Backend/EntitlementState.h>
#include <PellwickCore/Ingest/ContentHashing.h>
#include <PellwickCore/Library/LocalLibraryCache.h>
#include <PellwickCore/Support/MountTable.h>
#include <PellwickCore/Support/Result.h>

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace Pellwick::Test {

class FaultInjectingFileManager;

/// What a step taken through the window ended with: the error it showed (none when it
/// succeeded) and what it said.
struct WalkStepResult
{
    std::optional<QString> error;
    QString message;
};

/// What an Add told: the photos added, those the archive held already, and those the cache held
/// already whose copies were replaced or kept.
struct WalkAddCounts
{
    qint64 added = 0;
    qint64 alreadyArchived = 0;
    qint64 replaced = 0;
    qint64 kept = 0;
};

/// What Start Import ended with.
struct WalkImportResult : WalkStepResult
{
    /// Whether its check refused the selection for cached files changed or missing.
    bool filesChanged = false;
};

/// What Move Cache ended with.
struct WalkMoveResult : WalkStepResult
{
    /// Whether it was refused for packages still being archived or cleaned up.
    bool archivePackagesActive = false;
    /// The photos it counted as waiting only in the cache's folder that is not available, when it
    /// asked whether to start a new Ingest Cache at the folder chosen; none when it did not ask.
    std::optional<qsizetype> newCacheAsked;
};

/// What Delete Old Cache ended with.
struct WalkDeletionResult : WalkStepResult
{
    /// Whether it asked whether to forget the old cache it found missing.
    bool forgetAsked = false;
};

/// What Remove from Cache ended with.
struct WalkRemovalResult : WalkStepResult
{
    /// Whether its confirmation was asked for.
    bool asked = false;
};

struct WalkAddResult : WalkStepResult
{
    /// The counts its message told; none when it failed or told none the walk can read.
    std::optional<WalkAddCounts> counts;
};

/// The application as its window drives it, over the walk's folders, from one start to the next:
/// each call is the entry point a button calls, waited for until it and the work it started end.
class WalkApplication
{
public:
    virtual ~WalkApplication() = default;

    /// What a start runs once its session is known: the reconciliation, the cleanup and the
    /// imports a quit cut short.
    virtual WalkStepResult start() = 0;
    /// The card scanned, then Add to Ingest Cache.
    virtual WalkAddResult add(const QString &cardName, const QString &cardFolder) = 0;
    /// `ids` selected, Start Import confirmed.
    virtual WalkImportResult startImport(const QSet<QUuid> &ids) = 0;
    /// `ids` selected, Remove from Cache confirmed.
    virtual WalkRemovalResult removeFromCache(const QSet<QUuid> &ids) = 0;
    virtual WalkStepResult refresh() = 0;
    /// The cleanup of archived records' cached copies.
    virtual WalkStepResult cleanUp() = 0;
    /// Move Cache to `target`; a question it asks is left unanswered (`startNewCache`).
    virtual WalkMoveResult moveCache(const QString &target) = 0;
    /// The question Move Cache asked last answered by starting the new Ingest Cache.
    virtual WalkStepResult startNewCache() = 0;
    virtual WalkStepResult checkOldCache() = 0;
    /// Delete Old Cache; a question it asks is left unanswered (`forgetOldCache`).
    virtual WalkDeletionResult deleteOldCache() = 0;
    /// The question Delete Old Cache asked last answered by forgetting the old cache.
    virtual WalkStepResult forgetOldCache() = 0;
    /// The active cache's folder and the old one kept, as the application now names them.
    virtual QString activeCacheRoot() const = 0;
    virtual std::optional<QString> retainedCacheRoot() const = 0;
};

/// The walk's folders and services, for the application it starts.
struct WalkWorld
{
    /// The folder holding the library, the Staging Area and the application's other folders.
    QString root;
    /// The library the walk reads: a copy shares its records.
    const LocalLibraryCache *library = nullptr;
    /// The cache's folder as this start names it.
    QString cacheRoot;
    std::shared_ptr<FaultInjectingFileManager> files;
    std::shared_ptr<const ContentHashing> hasher;
    QString backendURL;
    QString token;
    QString email;
    UserLibrary userLibrary;
    /// Tables naming every folder the cache may be in as a drive's mount point.
    MountTablePaths mountTables;
};

/// How the walk starts the application, given by the test, which links it.
struct LibraryWalkPasses
{
    /// Forgets what one walk's application remembered (the cache folders and their ids), before
    /// the next, and takes on the new walk's empty cache folder `cacheRoot` as the application's
    /// first run does.
    std::function<Result<void>(const QString &cacheRoot, const MountTablePaths &mountTables)>
        beginWalk;
    /// Forgets the ids remembered of the cache folders, as an earlier version left them.
    std::function<void()> forgetIdentities;
    /// Starts the application over `world`.
    std::function<std::unique_ptr<WalkApplication>(const WalkWorld &world)> open;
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

/*
 * Tests how IngestCacheMigrator reconciles a retained old cache with the active cache. The
 * operations are synchronising files across into the active cache, listing conflicts, resolving
 * them and finally removing the old cache. Each test builds a RetainedFixture, which adds an
 * OldCache folder beside the fixture's active root and passes its baseline hashes to every
 * synchronize and remove call. Hooks and one-shot failures injected through the fixture's file
 * manager cut operations at chosen steps. The tests then check the error kind and that every
 * written version still exists somewhere. The expected order is synchronize, resolve each
 * conflict, synchronize again, then remove; removal is refused while a conflict is open.
 */
#include "Support/MigrationFixture.h"
#include "Support/ScopedBindMount.h"
#include "Support/StopAtCheckpoint.h"
#include "Support/TestErrors.h"
#include "Support/TestFiles.h"

#include <PellwickCore/Ingest/IngestCacheMigrator.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <cerrno>
#include <cstdio>

using namespace Pellwick;
using namespace Pellwick::Test;

using namespace Qt::StringLiterals;
using Resolution = IngestCacheMigrationConflictResolution;

// QTest runs these slots in declaration order. Each _data slot fills the table that its namesake
// reads through QFETCH, and the namesake runs once per row.
class RetainedCacheTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Rows are numbered by case so that several baselines can exercise the same case.
    void synchronisationFollowsTheTable_data();
    void synchronisationFollowsTheTable();
    void conflictsAreListedInPathOrderNamingBothFiles();
    void removalWaitsUntilEveryConflictIsResolved_data();
    void removalWaitsUntilEveryConflictIsResolved();
    void keepingBothAddsAConflictCopyOnce();
    void conflictCopyNames_data();
    void conflictCopyNames();
    void emptyOrDeletedRetainedCachesAreRemoved();
    void removalTakesOnlyWhatItChecked_data();
    void removalTakesOnlyWhatItChecked();
    void keepingAVanishedVersionLosesNothing();
    void retainedCacheOverlappingTheActiveCacheIsRefused();
    void failedCopiesBecomeVerificationFailures();
    void listingAndHashingFailuresAreReported();
    void stoppedCopiesAreCancellationsAndLoseNothing_data();
    void stoppedCopiesAreCancellationsAndLoseNothing();
};

namespace {

// Relative path shared by most tests, and the default for oldFile and activeFile, so both caches
// hold the same path.
const QString imagePath = QStringLiteral("2024/03/05-0a1b2c3d4e5f/IMG_0001.CR3");

// Builds on MigrationFixture, whose temporary directory, active root and migrator are used here.
// It adds an old cache inside that temporary directory.
struct RetainedFixture : MigrationFixture
{
    RetainedFixture()
        : old(directory.path() + QStringLiteral("/OldCache"))
    {
        // The old cache exists, empty, from the start. Tests that need it absent point old
        // elsewhere or delete the folder.
        QDir().mkpath(old);
    }

    QString oldFile(const QString &relative = imagePath) const
    {
        return old + QLatin1Char('/') + relative;
    }

    QString activeFile(const QString &relative = imagePath) const
    {
        return root + QLatin1Char('/') + relative;
    }

    // Reads baseline at call time, so a test can change baseline between calls and the next call
    // sees the change.
    Result<IngestCacheMigrationReconciliation> synchronize() const
    {
        return migrator().synchronizeRetainedCache(old, baseline);
    }

    // Removal also runs a synchronisation: the refused removal in
    // removalWaitsUntilEveryConflictIsResolved still copies other.CR3 into the active cache.
    Result<void> remove() const { return migrator().removeRetainedCache(old, baseline); }

    // Absolute path of the retained cache. Tests reassign it to point at unmounted drives or
    // missing folders.
    QString old;
    // Maps a relative path to the hash that both sides are compared against. With no entry,
    // differing contents count as a conflict (row 3 of the table).
    QHash<QString, QString> baseline;
};

// Three payloads of different lengths, so any mix-up between retained, active and baseline content
// shows in a comparison.
const QByteArray retainedBytes = patternBytes(900, 11);
const QByteArray activeBytes = patternBytes(700, 12);
const QByteArray movedBytes = patternBytes(800, 13);

} // namespace

void RetainedCacheTests::synchronisationFollowsTheTable_data()
{
    QTest::addColumn<bool>("activePresent");
    QTest::addColumn<bool>("sameContent");
    QTest::addColumn<QString>("baseline"); // "none", "retained", "active" or "moved"
    QTest::addColumn<int>("synchronized");
    QTest::addColumn<bool>("conflict");
    QTest::addColumn<bool>("activeBecomesRetained");

    // No active file: the retained file is copied in whatever the baseline, so the count is 1 and
    // the active copy ends up equal to the retained one.
    QTest::newRow("1 missing in the active cache")
        << false << false << "moved" << 1 << false << true;
    QTest::newRow("1 missing, no baseline") << false << false << "none" << 1 << false << true;
    // Identical contents need no copy, so the count is 0 and there is no conflict, even with no
    // baseline.
    QTest::newRow("2 same content, no baseline") << true << true << "none" << 0 << false << true;
    QTest::newRow("2 same content, both changed alike")
        << true << true << "moved" << 0 << false << true;
    // Different contents and no baseline: a conflict is reported and nothing is copied.
    QTest::newRow("3 different content, no baseline")
        << true << false << "none" << 0 << true << false;
    // The baseline equals the active content, so only the retained side changed. Its version
    // overwrites the active file and the count is 1.
    QTest::newRow("4 changed only in the retained cache")
        << true << false << "active" << 1 << false << true;
    // The baseline equals the retained content, so only the active side changed. The active edit
    // stays and nothing is copied.
    QTest::newRow("5 changed only in the active cache")
        << true << false << "retained" << 0 << false << false;
    // The baseline matches neither side, so both changed. This is a conflict, and both files keep
    // their bytes.
    QTest::newRow("6 changed on both sides") << true << false << "moved" << 0 << true << false;
}

void RetainedCacheTests::synchronisationFollowsTheTable()
{
    QFETCH(bool, activePresent);
    QFETCH(bool, sameContent);
    QFETCH(QString, baseline);
    QFETCH(int, synchronized);
    QFETCH(bool, conflict);
    QFETCH(bool, activeBecomesRetained);

    RetainedFixture fixture;
    writeFile(fixture.oldFile(), retainedBytes);
    if (activePresent)
        writeFile(fixture.activeFile(), sameContent ? retainedBytes : activeBytes);
    // Another file only in the active cache: never looked at, never removed.
    writeFile(fixture.activeFile(QStringLiteral("2024/only-active.CR3")), "a");
    // Maps a baseline name to the hash of the matching payload. "none" has no entry and leaves the
    // fixture's baseline empty.
    const QMap<QString, QString> baselines{
        {QStringLiteral("retained"), referenceSha256(retainedBytes)},
        {QStringLiteral("active"), referenceSha256(activeBytes)},
        {QStringLiteral("moved"), referenceSha256(movedBytes)}};
    if (baseline != QLatin1String("none"))
        fixture.baseline.insert(imagePath, baselines.value(baseline));

    Result<IngestCacheMigrationReconciliation> reconciliation = fixture.synchronize();
    QVERIFY2(reconciliation, failureText(reconciliation).constData());
    QCOMPARE(reconciliation->synchronizedFileCount, synchronized);
    if (conflict) {
        const IngestCacheMigrationConflict expected{
            imagePath, fixture.oldFile(), fixture.activeFile()};
        QCOMPARE(reconciliation->conflicts, QList<IngestCacheMigrationConflict>{expected});
        // A conflict's id is its relative path.
        QCOMPARE(reconciliation->conflicts.first().id(), imagePath);
    } else {
        QVERIFY(reconciliation->conflicts.isEmpty());
    }
    // No row changes the retained file: synchronisation only writes into the active cache.
    QCOMPARE(readFile(fixture.oldFile()), retainedBytes);
    // In row 5 neither flag is set, so activeBytes is expected. In rows 2 the active file already
    // held retainedBytes, so the flag and the content agree.
    const QByteArray expectedActive
        = activeBecomesRetained ? retainedBytes : (sameContent ? retainedBytes : activeBytes);
    QCOMPARE(readFile(fixture.activeFile()), expectedActive);
    // The active-only file in a subfolder must come through with its one byte intact.
    QCOMPARE(readFile(fixture.activeFile(QStringLiteral("2024/only-active.CR3"))), "a");
}

void RetainedCacheTests::conflictsAreListedInPathOrderNamingBothFiles()
{
    RetainedFixture fixture;
    // Written out of order, so the sorted result shows that the migrator does the ordering.
    const QStringList paths{QStringLiteral("b/IMG_2.CR3"),
                            QStringLiteral("a/IMG_9.CR3"),
                            QStringLiteral("a-z.CR3"),
                            QStringLiteral("a/IMG_1.CR3")};
    for (const QString &path : paths) {
        writeFile(fixture.oldFile(path), retainedBytes);
        writeFile(fixture.activeFile(path), activeBytes);
    }
    // a/new.CR3 exists only in the old cache and is copied. That accounts for the single
    // synchronised file, while the four pairs are all conflicts.
    writeFile(fixture.oldFile(QStringLiteral("a/new.CR3")), movedBytes);

    Result<IngestCacheMigrationReconciliation> reconciliation = fixture.synchronize();
    QVERIFY(reconciliation);
    QCOMPARE(reconciliation->synchronizedFileCount, 1);
    QStringList conflicted;
    for (const IngestCacheMigrationConflict &conflict : reconciliation->conflicts) {
        QCOMPARE(conflict.oldURL, fixture.oldFile(conflict.relativePath));
        QCOMPARE(conflict.activeURL, fixture.activeFile(conflict.relativePath));
        conflicted.append(conflict.relativePath);
    }
    // "a-z.CR3" comes before "a/IMG_1.CR3" because '-' sorts below '/'. The order therefore
    // compares whole path strings, not folder by folder.
    QCOMPARE(conflicted,
             (QStringList{QStringLiteral("a-z.CR3"),
                          QStringLiteral("a/IMG_1.CR3"),
                          QStringLiteral("a/IMG_9.CR3"),
                          QStringLiteral("b/IMG_2.CR3")}));
    QCOMPARE(readFile(fixture.activeFile(QStringLiteral("a/new.CR3"))), movedBytes);
}

void RetainedCacheTests::removalWaitsUntilEveryConflictIsResolved_data()
{
    QTest::addColumn<Resolution>("resolution");
    QTest::addColumn<QByteArray>("kept");
    // Each row pairs a resolution with the bytes both sides must hold afterwards. Keep both leaves
    // the active version at the original path.
    QTest::newRow("keep old") << Resolution::KeepOld << retainedBytes;
    QTest::newRow("keep new") << Resolution::KeepNew << activeBytes;
    QTest::newRow("keep both") << Resolution::KeepBoth << activeBytes;
}

void RetainedCacheTests::removalWaitsUntilEveryConflictIsResolved()
{
    QFETCH(Resolution, resolution);
    QFETCH(QByteArray, kept);
    RetainedFixture fixture;
    writeFile(fixture.oldFile(), retainedBytes);
    writeFile(fixture.activeFile(), activeBytes);
    writeFile(fixture.oldFile(QStringLiteral("2024/other.CR3")), movedBytes);
    // Snapshot taken so the refused removal can be shown to leave every retained file as it was.
    const QMap<QString, QString> retainedBefore = fileManifest(fixture.old);

    // One conflict is still open, so removal must fail with RetainedCacheConflicts.
    Result<void> refused = fixture.remove();
    QVERIFY(!refused);
    QVERIFY(MigrationFixture::ingestCacheError<IngestCacheError::RetainedCacheConflicts>(
        refused.error()));
    QCOMPARE(fileManifest(fixture.old), retainedBefore);
    // The synchronisation done on the way still counts.
    QCOMPARE(readFile(fixture.activeFile(QStringLiteral("2024/other.CR3"))), movedBytes);

    // Removal does not hand back the conflict, so a synchronisation is run to obtain it for
    // resolving.
    Result<IngestCacheMigrationReconciliation> reconciliation = fixture.synchronize();
    QVERIFY(reconciliation && reconciliation->conflicts.size() == 1);
    QVERIFY(fixture.migrator().resolveRetainedCacheConflict(reconciliation->conflicts.first(),
                                                            resolution));
    // After resolving, both paths hold the kept bytes. That is why the next synchronisation finds
    // nothing to reconcile.
    QCOMPARE(readFile(fixture.activeFile()), kept);
    QCOMPARE(readFile(fixture.oldFile()), kept);

    Result<IngestCacheMigrationReconciliation> after = fixture.synchronize();
    QVERIFY(after);
    QVERIFY(after->conflicts.isEmpty());
    // With no conflict left, removal deletes the old cache folder and leaves the active file
    // alone.
    QVERIFY2(fixture.remove(), "removal after resolving");
    QVERIFY(!QFileInfo::exists(fixture.old));
    QCOMPARE(readFile(fixture.activeFile()), kept);
}

void RetainedCacheTests::keepingBothAddsAConflictCopyOnce()
{
    RetainedFixture fixture;
    writeFile(fixture.oldFile(), retainedBytes);
    writeFile(fixture.activeFile(), activeBytes);
    Result<IngestCacheMigrationReconciliation> reconciliation = fixture.synchronize();
    QVERIFY(reconciliation && reconciliation->conflicts.size() == 1);
    const IngestCacheMigrationConflict conflict = reconciliation->conflicts.first();

    QVERIFY(fixture.migrator().resolveRetainedCacheConflict(conflict, Resolution::KeepBoth));
    // The copy's name inserts .old-cache-conflict before the last extension. The displaced
    // retained version goes there.
    const QString copy = fixture.activeFile(
        QStringLiteral("2024/03/05-0a1b2c3d4e5f/IMG_0001.old-cache-conflict.CR3"));
    QCOMPARE(readFile(copy), retainedBytes);
    QCOMPARE(readFile(fixture.activeFile()), activeBytes);
    // The old cache takes the active bytes, so the two sides agree and the pair no longer
    // conflicts.
    QCOMPARE(readFile(fixture.oldFile()), activeBytes);

    // The conflict copy now exists, so a second KeepBoth fails instead of overwriting it.
    Result<void> again
        = fixture.migrator().resolveRetainedCacheConflict(conflict, Resolution::KeepBoth);
    QVERIFY(!again);
    const auto *failed
        = MigrationFixture::ingestCacheError<IngestCacheError::VerificationFailed>(again.error());
    QVERIFY(failed);
    // The failure names the copy by its file name alone, not by its path relative to the cache
    // root.
    QCOMPARE(failed->relativePath, QStringLiteral("IMG_0001.old-cache-conflict.CR3"));
    QCOMPARE(readFile(copy), retainedBytes);

    // The conflict copy is an ordinary file of the active cache.
    Result<IngestCacheMigrationReconciliation> after = fixture.synchronize();
    QVERIFY(after);
    // The copy exists only in the active cache, so nothing is copied and nothing conflicts.
    QCOMPARE(after->synchronizedFileCount, 0);
    QVERIFY(after->conflicts.isEmpty());
    QVERIFY(QFileInfo::exists(copy));
}

void RetainedCacheTests::conflictCopyNames_data()
{
    QTest::addColumn<QString>("active");
    QTest::addColumn<QString>("copy");
    // The marker goes before the final dot-suffix. A name with no dot, or whose only dot leads it,
    // gets the marker appended.
    QTest::newRow("RAW original") << "/c/2024/IMG_0001.CR3"
                                  << "/c/2024/IMG_0001.old-cache-conflict.CR3";
    QTest::newRow("no extension") << "/c/notes"
                                  << "/c/notes.old-cache-conflict";
    // Only the last suffix, .gz, stays after the marker.
    QTest::newRow("two extensions") << "/c/a.tar.gz"
                                    << "/c/a.tar.old-cache-conflict.gz";
    QTest::newRow("hidden file") << "/c/.hidden"
                                 << "/c/.hidden.old-cache-conflict";
    // A trailing dot gives an empty suffix, which counts as no extension, so the marker is
    // appended after the dot.
    QTest::newRow("trailing dot") << "/c/name."
                                  << "/c/name..old-cache-conflict";
}

void RetainedCacheTests::conflictCopyNames()
{
    QFETCH(QString, active);
    QFETCH(QString, copy);
    // Called on the class with a bare path; no fixture or file on disk is involved.
    QCOMPARE(IngestCacheMigrator::conflictCopyURL(active), copy);
}

void RetainedCacheTests::emptyOrDeletedRetainedCachesAreRemoved()
{
    RetainedFixture fixture;
    Result<IngestCacheMigrationReconciliation> empty = fixture.synchronize();
    QVERIFY(empty);
    // An empty old cache produces a reconciliation equal to the default-constructed one: no count,
    // no conflicts.
    QCOMPARE(*empty, IngestCacheMigrationReconciliation{});
    QVERIFY(fixture.remove());
    QVERIFY(!QFileInfo::exists(fixture.old));

    // Already deleted by the user: synchronises to nothing and counts as removed.
    Result<IngestCacheMigrationReconciliation> missing = fixture.synchronize();
    QVERIFY(missing);
    QCOMPARE(*missing, IngestCacheMigrationReconciliation{});
    // A second removal of a folder that is already gone still succeeds.
    QVERIFY2(fixture.remove(), "a deleted retained cache is removed");

    // On a volume that is not there: kept, so it can be reconciled once it is back.
    RetainedFixture unplugged;
    // Both OldCache and its parent folder Volume are missing. Removal fails with ENOENT instead of
    // treating the cache as already removed.
    unplugged.old = unplugged.directory.path() + QStringLiteral("/Volume/OldCache");
    Result<void> away = unplugged.remove();
    QVERIFY(!away);
    QCOMPARE(MigrationFixture::fileSystemCode(away.error()), ENOENT);
}

struct RemovalCase
{
    /// Passes of the removal before whose first deletion the sidecar grows by a byte and a new
    /// file appears in the old cache, as an editor still saving there would do.
    int changes = 0;
    bool sidecarSavedAsItGoes = false; ///< saved anew by a rename as the sidecar is unlinked
    bool bindActiveAtOld = false;      ///< the old path is the active cache, mounted there again
    /// The old cache is "Drive/OldCache" and is missing: "Drive" is a mount point of the file
    /// systems table that is not mounted.
    bool onConfiguredDrive = false;
    /// The old cache was "media/DISK", a drive mounted in a folder of removable drives; DISK is
    /// missing.
    bool onRemovableDrive = false;
    /// The first deletion is cut while a file is under its hidden name (the unlink and the move
    /// back fail), then run again: "image" as the RAW original goes, "saved sidecar" as the
    /// sidecar, which an editor saved by a rename just then, is to get its name back.
    QString cutWhileHidden = {};
    /// The active copies are flushed before their retained twins go, the old cache's parent
    /// folder after the last removal.
    bool flushOrder = false;
    // Error the final removal must return. When unset, removal must succeed and the old cache
    // folder must be gone.
    std::optional<IngestCacheError> error = std::nullopt;
};

// Registers RemovalCase with the meta-type system so a QTest column can hold it.
Q_DECLARE_METATYPE(RemovalCase)

void RetainedCacheTests::removalTakesOnlyWhatItChecked_data()
{
    QTest::addColumn<RemovalCase>("c");
    QTest::newRow("checked and unchanged") << RemovalCase{};
    // One change after the check: the removal still succeeds and the new file and the edited
    // sidecar must survive.
    QTest::newRow("a file created and a sidecar changed after the check")
        << RemovalCase{.changes = 1};
    QTest::newRow("a sidecar saved by a rename as it goes")
        << RemovalCase{.sidecarSavedAsItGoes = true};
    // Changes before each of three passes. Only the file created at the third pass and the sidecar
    // are named, and removal fails with RetainedCacheChanged.
    QTest::newRow("changes at every pass are kept and named")
        << RemovalCase{.changes = 3,
                       .error = IngestCacheError{IngestCacheError::RetainedCacheChanged{
                           {QStringLiteral("2024/03/05-0a1b2c3d4e5f/IMG_0000-3.CR3"),
                            QStringLiteral("2024/03/05-0a1b2c3d4e5f/IMG_0001.xmp")}}}};
    QTest::newRow("cut between hiding a file and its unlink, then run again")
        << RemovalCase{.cutWhileHidden = u"image"_s};
    QTest::newRow("cut as a sidecar saved meanwhile was hidden, then run again")
        << RemovalCase{.cutWhileHidden = u"saved sidecar"_s};
    QTest::newRow("an active copy found equal is durable before its twin goes")
        << RemovalCase{.flushOrder = true};
    // The old path is the active cache itself, reached through a bind mount, so removal is refused
    // as an invalid target.
    QTest::newRow("the active cache bound at the old path")
        << RemovalCase{.bindActiveAtOld = true,
                       .error = IngestCacheError{IngestCacheError::InvalidMigrationTarget{}}};
    QTest::newRow("on a configured drive that is not mounted")
        << RemovalCase{.onConfiguredDrive = true,
                       .error = IngestCacheError{IngestCacheError::RetainedCacheNotFound{}}};
    QTest::newRow("on a removable drive that is away")
        << RemovalCase{.onRemovableDrive = true,
                       .error = IngestCacheError{IngestCacheError::RetainedCacheNotFound{}}};
}

void RetainedCacheTests::removalTakesOnlyWhatItChecked()
{
    QFETCH(RemovalCase, c);
    RetainedFixture fixture;
    const QString sidecar = QStringLiteral("2024/03/05-0a1b2c3d4e5f/IMG_0001.xmp");
    // Both caches get the same image and sidecar, and the baseline matches both, so they start in
    // agreement.
    for (const QString &file : {fixture.activeFile(), fixture.oldFile()})
        writeFile(file, retainedBytes);
    for (const QString &file : {fixture.activeFile(sidecar), fixture.oldFile(sidecar)})
        writeFile(file, "sidecar");
    fixture.baseline
        = {{imagePath, referenceSha256(retainedBytes)}, {sidecar, referenceSha256("sidecar")}};
    const QString base = fixture.directory.path();
    // A file-systems-table line registers base/Drive as a nofail ext4 mount point. Drive exists
    // only as an empty folder, so OldCache under it is missing.
    if (c.onConfiguredDrive) {
        QDir().mkpath(base + QStringLiteral("/Drive"));
        writeFile(fixture.mountTables.fileSystemTable,
                  "LABEL=PHOTOS " + QFile::encodeName(base) + "/Drive ext4 defaults,nofail 0 2\n");
        fixture.old = base + QStringLiteral("/Drive/OldCache");
    }
    // media is listed as a base folder for removable drives. DISK under it does not exist.
    if (c.onRemovableDrive) {
        QDir().mkpath(base + QStringLiteral("/media"));
        fixture.mountTables.removableMountBases = {base + QStringLiteral("/media")};
        fixture.old = base + QStringLiteral("/media/DISK");
    }
    // Snapshot of the active cache, compared at the end when no sidecar save happened.
    const QMap<QString, QString> active = fileManifest(fixture.root);
    std::unique_ptr<ScopedBindMount> bound;
    if (c.bindActiveAtOld) {
        // The old folder is deleted first, so the bind mount can put the active root at that path.
        QVERIFY(QDir(fixture.old).removeRecursively());
        bound = ScopedBindMount::create(fixture.root, fixture.old);
        if (!bound)
            QSKIP("a bind mount needs the administrator");
    }
    // Newest sidecar content written into the old cache. Each change appends one character, so the
    // final check knows which bytes must survive.
    QByteArray edited = "sidecar";
    int changed = 0;
    // Before a removal of anything but the sidecar, which is checked again just before it goes.
    const auto created
        = [](int n) { return QStringLiteral("2024/03/05-0a1b2c3d4e5f/IMG_0000-%1.CR3").arg(n); };
    // Runs before each RemoveItem on a path containing /OldCache and returns once changed reaches
    // c.changes. With changes 1, the first non-sidecar removal bumps the sidecar to "sidecar+" and
    // creates IMG_0000-1.CR3.
    fixture.fileManager->beforeOperation(
        FileOperation::RemoveItem, QStringLiteral("/OldCache"), [&](const QString &path) {
            if (changed == c.changes || path.contains(QLatin1String(".xmp")))
                return;
            edited += '+';
            writeFile(fixture.oldFile(sidecar), edited);
            writeFile(fixture.oldFile(created(++changed)), "new");
        });
    // An editor saving the sidecar by a rename, once.
    const auto saveSidecarOnce = [&](char mark) {
        if (edited.endsWith(mark))
            return;
        edited += mark;
        const QString saving = fixture.oldFile(sidecar) + QStringLiteral(".saving");
        writeFile(saving, edited);
        // std::rename replaces the sidecar in one step, the way an editor's save by rename does.
        // It returns 0 on success.
        QVERIFY(std::rename(QFile::encodeName(saving).constData(),
                            QFile::encodeName(fixture.oldFile(sidecar)).constData())
                == 0);
    };
    // Saves the sidecar just before the removal touches IMG_0001.xmp.
    if (c.sidecarSavedAsItGoes)
        fixture.fileManager->beforeOperation(FileOperation::RemoveItem,
                                             QStringLiteral("IMG_0001.xmp"),
                                             [&](const QString &) { saveSidecarOnce('!'); });
    // Fails, once each, the unlink of the image's hidden name and the move of the image path. The
    // first removal is therefore left with the image under its hidden name.
    if (c.cutWhileHidden == u"image") {
        fixture.fileManager->failOperation(
            FileOperation::RemoveItem, EIO, QStringLiteral("/.IMG_0001.CR3."), 1);
        fixture.fileManager->failOperation(FileOperation::MoveItem, EIO, fixture.oldFile(), 1);
    } else if (!c.cutWhileHidden.isEmpty()) {
        // Just before the sidecar is moved to its hidden name, an editor saves it; the move back
        // of the sidecar then fails once.
        fixture.fileManager->beforeOperation(FileOperation::ReplaceItem,
                                             QStringLiteral("/.IMG_0001.xmp."),
                                             [&](const QString &) { saveSidecarOnce('#'); });
        fixture.fileManager->failOperation(
            FileOperation::MoveItem, EIO, fixture.oldFile(sidecar), 1);
    }
    // The cut run must fail. Its injected failures are cleared so that the second run meets none
    // of them.
    if (!c.cutWhileHidden.isEmpty()) {
        QVERIFY(!fixture.remove());
        fixture.fileManager->clearFailures();
    }

    const Result<void> removed = fixture.remove();
    if (c.error) {
        QVERIFY(!removed);
        QVERIFY2(removed.error() == Error(*c.error), qPrintable(describe(removed.error())));
    } else {
        QVERIFY2(removed, failureText(removed).constData());
        QVERIFY(!QFileInfo::exists(fixture.old));
    }
    // Every version written survives, in the active cache or in the old one.
    const auto survives = [&](const QString &file, const QByteArray &bytes) {
        return (QFileInfo::exists(fixture.activeFile(file))
                && readFile(fixture.activeFile(file)) == bytes)
               || (QFileInfo::exists(fixture.oldFile(file))
                   && readFile(fixture.oldFile(file)) == bytes);
    };
    // The newest sidecar version is kept in one cache or the other, whatever the case.
    QVERIFY(survives(sidecar, edited));
    // No file in the active root may keep a removal's temporary name after the run.
    for (const QString &file : fileManifest(fixture.root).keys())
        QVERIFY2(!file.endsWith(QLatin1String(".pellwick-removing")), qPrintable(file));
    // The file manager logs each change as an operation name followed by a path. These indexes
    // show the flush order.
    if (c.flushOrder) {
        const QStringList changes = fixture.fileManager->changes();
        const qsizetype twinFlushed = changes.indexOf(u"synchronize "_s + fixture.activeFile());
        const qsizetype folderFlushed
            = changes.indexOf(u"synchronizeDirectory "_s + QFileInfo(fixture.activeFile()).path());
        const qsizetype hidden
            = changes.indexOf(QRegularExpression(u"replaceItem .*/OldCache/.*IMG_0001\\.CR3.*"_s));
        QVERIFY2(twinFlushed >= 0 && folderFlushed >= 0 && hidden >= 0,
                 qPrintable(changes.join(u'\n')));
        // The active twin and its folder are flushed before the retained image is moved to its
        // hidden name.
        QVERIFY(twinFlushed < hidden && folderFlushed < hidden);
        // The last recorded change flushes the temporary directory, the parent of the old cache.
        QCOMPARE(changes.last(), u"synchronizeDirectory "_s + fixture.directory.path());
    }
    // Every file created during removal must survive with its content.
    for (int n = 1; n <= changed; ++n)
        QVERIFY(survives(created(n), "new"));
    // Only when nothing was saved meanwhile must the active cache match its starting snapshot
    // exactly. The bind mount is released first.
    if (edited == "sidecar") { // nothing saved meanwhile
        bound.reset();
        QCOMPARE(fileManifest(fixture.root), active);
    }
}

void RetainedCacheTests::keepingAVanishedVersionLosesNothing()
{
    RetainedFixture fixture;
    writeFile(fixture.oldFile(), retainedBytes);
    writeFile(fixture.activeFile(), activeBytes);
    Result<IngestCacheMigrationReconciliation> reconciliation = fixture.synchronize();
    QVERIFY(reconciliation && reconciliation->conflicts.size() == 1);
    // The retained version disappears after the conflict was listed, so the KeepOld resolution has
    // nothing to copy.
    QVERIFY(QFile::remove(fixture.oldFile()));

    Result<void> kept = fixture.migrator().resolveRetainedCacheConflict(
        reconciliation->conflicts.first(), Resolution::KeepOld);
    QVERIFY(!kept);
    QCOMPARE(MigrationFixture::fileSystemCode(kept.error()), ENOENT);
    // The failed KeepOld leaves the active version in place.
    QCOMPARE(readFile(fixture.activeFile()), activeBytes);
}

void RetainedCacheTests::retainedCacheOverlappingTheActiveCacheIsRefused()
{
    RetainedFixture fixture;
    writeFile(fixture.activeFile(), activeBytes);
    const QMap<QString, QString> active = fileManifest(fixture.root);
    // A symbolic link to the active root, so the check must also catch a path that only reaches
    // the cache through a link.
    QVERIFY(QFile::link(fixture.root, fixture.directory.path() + QStringLiteral("/Link")));
    // The candidates are the active root, its parent, a folder inside it and the link. Each
    // overlaps the active cache.
    for (const QString &old : QStringList{fixture.root,
                                          fixture.directory.path(),
                                          fixture.root + QStringLiteral("/2024"),
                                          fixture.directory.path() + QStringLiteral("/Link")}) {
        // An empty baseline is enough, since each removal must be refused before any comparison.
        Result<void> removed = fixture.migrator().removeRetainedCache(old, {});
        QVERIFY2(!removed, qPrintable(old));
        QVERIFY(MigrationFixture::ingestCacheError<IngestCacheError::InvalidMigrationTarget>(
            removed.error()));
    }
    // None of the refused removals touched the active cache.
    QCOMPARE(fileManifest(fixture.root), active);
}

void RetainedCacheTests::failedCopiesBecomeVerificationFailures()
{
    // Copying a missing file back: the copy's error becomes a verification failure.
    RetainedFixture fixture;
    writeFile(fixture.oldFile(), retainedBytes);
    // The first creation of a partial file fails. The copy back of the retained image therefore
    // fails before the active file exists.
    fixture.fileManager->failOperation(
        FileOperation::CreateFile, EIO, QStringLiteral(".pellwick-partial"), 1);
    Result<IngestCacheMigrationReconciliation> failed = fixture.synchronize();
    QVERIFY(!failed);
    const auto *verification
        = MigrationFixture::ingestCacheError<IngestCacheError::VerificationFailed>(failed.error());
    QVERIFY(verification);
    // The failure names the file by its file name alone, and keeps the copy's error as its cause.
    QCOMPARE(verification->relativePath, QStringLiteral("IMG_0001.CR3"));
    QVERIFY(verification->cause && verification->cause.get()->is<VerifiedFileCopyError>());
    QVERIFY(!QFileInfo::exists(fixture.activeFile()));
    // The injected failure fired only once, so the retry copies the file across.
    QVERIFY(fixture.synchronize());
    QCOMPARE(readFile(fixture.activeFile()), retainedBytes);

    // Replacing an unchanged active file: it is gone when the copy fails, and the next
    // synchronisation brings it back from the retained cache.
    RetainedFixture replacing;
    writeFile(replacing.oldFile(), retainedBytes);
    writeFile(replacing.activeFile(), activeBytes);
    // The baseline equals the active content, so the retained version is due to replace the active
    // file.
    replacing.baseline.insert(imagePath, referenceSha256(activeBytes));
    // The first write to a path containing /Cache/ fails with ENOSPC, partway through the
    // replacement.
    replacing.fileManager->failOperation(
        FileOperation::Write, ENOSPC, QStringLiteral("/Cache/"), 1);
    Result<IngestCacheMigrationReconciliation> full = replacing.synchronize();
    QVERIFY(!full);
    QVERIFY(MigrationFixture::ingestCacheError<IngestCacheError::VerificationFailed>(full.error()));
    const Error *cause = full.error().cause();
    QVERIFY(cause);
    QCOMPARE(MigrationFixture::fileSystemCode(*cause), ENOSPC);
    // The retained version the copy came from is left intact.
    QCOMPARE(readFile(replacing.oldFile()), retainedBytes);
    Result<IngestCacheMigrationReconciliation> recovered = replacing.synchronize();
    QVERIFY(recovered);
    // The active file was lost in the failed replacement, so this pass counts one copy and
    // restores it.
    QCOMPARE(recovered->synchronizedFileCount, 1);
    QCOMPARE(readFile(replacing.activeFile()), retainedBytes);
}

void RetainedCacheTests::listingAndHashingFailuresAreReported()
{
    RetainedFixture fixture;
    writeFile(fixture.oldFile(), retainedBytes);
    writeFile(fixture.activeFile(), activeBytes);
    // A symbolic link in the old cache is not a file the migrator handles, so listing stops with
    // UnsupportedMigrationItem.
    QVERIFY(QFile::link(fixture.oldFile(), fixture.oldFile(QStringLiteral("2024/link.CR3"))));
    Result<IngestCacheMigrationReconciliation> linked = fixture.synchronize();
    QVERIFY(!linked);
    const auto *unsupported
        = MigrationFixture::ingestCacheError<IngestCacheError::UnsupportedMigrationItem>(
            linked.error());
    QVERIFY(unsupported);
    QCOMPARE(unsupported->relativePath, QStringLiteral("2024/link.CR3"));
    // Removal lists the old cache too, so it fails with the same error and deletes nothing.
    QVERIFY(fixture.remove().error() == linked.error());
    QVERIFY(QFileInfo::exists(fixture.oldFile()));

    QVERIFY(QFile::remove(fixture.oldFile(QStringLiteral("2024/link.CR3"))));
    // Hashing any path containing /OldCache/ fails with EIO. The hasher records each path it was
    // asked for.
    auto failing = std::make_shared<FailingContentHasher>(
        QStringLiteral("/OldCache/"), Error(FileSystemError{QStringLiteral("read"), {}, EIO}));
    Result<IngestCacheMigrationReconciliation> unreadable
        = fixture.migrator({}, failing).synchronizeRetainedCache(fixture.old, {});
    QVERIFY(!unreadable);
    QCOMPARE(MigrationFixture::fileSystemCode(unreadable.error()), EIO);
    // The retained file is hashed first: the active one was never read.
    QCOMPARE(failing->hashedPaths(), QStringList{fixture.oldFile()});
}

void RetainedCacheTests::stoppedCopiesAreCancellationsAndLoseNothing_data()
{
    // Which operation copies a retained version over, stopped as its copy writes.
    QTest::addColumn<QString>("operation");
    // addRow formats the row name from operation with %s.
    for (const char *operation : {"copy back", "replace", "keep old", "keep new", "keep both"})
        QTest::addRow("%s", operation) << QString::fromLatin1(operation);
}

void RetainedCacheTests::stoppedCopiesAreCancellationsAndLoseNothing()
{
    QFETCH(QString, operation);
    // Big enough that the copy looks at the stop request between its chunks.
    const QByteArray oldBig = patternBytes(3 * 1024 * 1024, 21);
    // The five extra bytes give the active version a length of its own, unequal to the retained
    // one.
    const QByteArray activeBig = patternBytes(3 * 1024 * 1024 + 5, 22);
    RetainedFixture fixture;
    writeFile(fixture.oldFile(), oldBig);
    // "copy back" has no active file, so synchronisation copies the retained file across.
    if (operation != QLatin1String("copy back"))
        writeFile(fixture.activeFile(), activeBig);
    // "replace" sets the baseline to the active content, so the retained version overwrites it.
    if (operation == QLatin1String("replace"))
        fixture.baseline.insert(imagePath, referenceSha256(activeBig));
    // Built by hand, so the keep rows resolve it without running a synchronisation first.
    const IngestCacheMigrationConflict conflict{imagePath, fixture.oldFile(), fixture.activeFile()};

    StopAtCheckpoint stop(1);
    // checkpoint runs before every write to a partial file, so the stop lands while a copy is
    // being written.
    fixture.fileManager->beforeOperation(FileOperation::Write,
                                         QStringLiteral(".pellwick-partial"),
                                         [&](const QString &) { stop.checkpoint(); });
    // This migrator carries the stop token. The retry below uses one without it.
    const IngestCacheMigrator migrator = fixture.migrator({}, {}, stop.token());
    const Result<void> stopped = stop.run([&]() -> Result<void> {
        if (operation == QLatin1String("keep old"))
            return migrator.resolveRetainedCacheConflict(conflict, Resolution::KeepOld);
        if (operation == QLatin1String("keep new"))
            return migrator.resolveRetainedCacheConflict(conflict, Resolution::KeepNew);
        if (operation == QLatin1String("keep both"))
            return migrator.resolveRetainedCacheConflict(conflict, Resolution::KeepBoth);
        Result<IngestCacheMigrationReconciliation> synchronized
            = migrator.synchronizeRetainedCache(fixture.old, fixture.baseline);
        // A synchronisation error is passed on as this lambda's Result<void>.
        if (!synchronized)
            return tl::unexpected<Error>(synchronized.error());
        return {};
    });
    QVERIFY(stop.stopped());
    QVERIFY(!stopped);
    // Stopping must surface as a CancellationError, not as a file system or verification failure.
    QVERIFY2(stopped.error() == Error(CancellationError{}), qPrintable(describe(stopped.error())));

    // The version to keep is still whole somewhere, and no partial file is left. (A replaced
    // version may be gone: it was the one to be given up.)
    const QMap<QString, QByteArray> left = fileContents(fixture.directory.path());
    for (auto it = left.cbegin(); it != left.cend(); ++it)
        QVERIFY2(!it.key().endsWith(QLatin1String(".pellwick-partial")), qPrintable(it.key()));
    // The version the operation keeps survives whole; keep both must also keep the active version.
    QVERIFY(left.values().contains(operation == QLatin1String("keep new") ? activeBig : oldBig));
    if (operation == QLatin1String("keep both"))
        QVERIFY(left.values().contains(activeBig));

    // Once the stop is lifted, the same operation completes.
    const IngestCacheMigrator again = fixture.migrator();
    if (operation == QLatin1String("keep old") || operation == QLatin1String("keep new")) {
        const auto keeping
            = operation == QLatin1String("keep old") ? Resolution::KeepOld : Resolution::KeepNew;
        QVERIFY(again.resolveRetainedCacheConflict(conflict, keeping));
    } else if (operation != QLatin1String("keep both")) {
        QVERIFY(again.synchronizeRetainedCache(fixture.old, fixture.baseline));
    }
    // Except for keep both, which is not retried, both caches now hold the kept version.
    if (operation != QLatin1String("keep both")) {
        QCOMPARE(readFile(fixture.activeFile()),
                 operation == QLatin1String("keep new") ? activeBig : oldBig);
        QCOMPARE(readFile(fixture.oldFile()), readFile(fixture.activeFile()));
    }
}

// Supplies main with a non-GUI application object, then runs every test slot.
QTEST_GUILESS_MAIN(RetainedCacheTests)

#include "RetainedCacheTests.moc"

#include "IngestCacheMigrator.h"
#include "IngestCacheMigrator_p.h"
#include "ParallelHashing_p.h"
#include "RemovalLeftovers.h"
#include "VerifiedFileCopy.h"

#include <PellwickCore/Support/DirectoryWalk.h>
#include <PellwickCore/Support/FileIdentity.h>
#include <PellwickCore/Support/FileRemoval.h>
#include <PellwickCore/Support/IdentifiedFolder.h>
#include <PellwickCore/Support/MountTable.h>

#include <algorithm>
#include <cerrno>
#include <initializer_list>

namespace Pellwick {

namespace {

tl::unexpected<Error> verificationFailure(const QString &relativePath, ErrorCause cause = {})
{
    return ingestCacheFailure(IngestCacheError::VerificationFailed{relativePath, std::move(cause)});
}

/// A failed copy as the failed verification of the file it was to place, keeping why it failed.
/// A copy stopped on request stays a cancellation: the file was not found wrong, nobody looked.
Result<void> placed(Result<void> copied, const QString &destination)
{
    if (!copied && copied.error().is<CancellationError>())
        return copied;
    if (!copied)
        return verificationFailure(lastPathComponent(destination),
                                   ErrorCause(std::move(copied).error()));
    return {};
}

/// Whether the folder at `oldRootURL` is the one a deletion of the old cache emptied and took
/// the id from before it was cut short (the very folder, by device and inode): still the old
/// cache, into which files may have been written since.
bool isFolderItsDeletionLeft(const FileManager &files,
                             const QString &oldRootURL,
                             const RetainedCacheIdentity &identity)
{
    if (!identity.identityRemoved || !identity.device || !identity.inode)
        return false;
    const Result<FileAttributes> there = files.attributesOfItem(oldRootURL);
    return there && there->type == FileAttributes::Type::Directory
           && there->device == *identity.device && there->inode == *identity.inode;
}

/// Whether the old cache's folder left during work on it: its path, read through `files`, no
/// longer leads to the folder seen there before the work (`before`), or that folder no longer
/// reads as itself: its id fails to read (as on a drive pulled out, every read there failing),
/// or, with `identity`, the id it had as the cache, it holds another id or none and is not the
/// folder its deletion emptied. Through the descriptor of a folder held, its path cannot lead
/// elsewhere: only reading fails.
bool retainedFolderLeft(const FileManager &files,
                        const QString &oldRootURL,
                        const std::optional<RetainedCacheIdentity> &identity,
                        const std::optional<FileIdentity> &before)
{
    const Result<FileAttributes> now = files.attributesOfItem(oldRootURL);
    if (!now || FileIdentity::of(*now) != before)
        return true;
    const Result<std::optional<QString>> id = IdentifiedFolder::identityIn(files, oldRootURL);
    if (!id)
        return true;
    return identity && *id != identity->identity
           && !isFolderItsDeletionLeft(files, oldRootURL, *identity);
}

/// Whether `error` may be what a drive pulled out gives: a file system's failure, or a copy or a
/// listing it stopped; not a refusal the work decided (the cache reached by another path).
bool mayComeFromAGoneDrive(const Error &error)
{
    using E = IngestCacheError;
    const E *cacheError = error.as<E>();
    if (!cacheError)
        return !error.is<CancellationError>();
    return std::holds_alternative<E::VerificationFailed>(cacheError->value)
           || std::holds_alternative<E::MigrationSourceIsUnavailable>(cacheError->value);
}

/// Whether `error` tells that the old cache is not found.
bool isNotFound(const Error &error)
{
    const auto *cacheError = error.as<IngestCacheError>();
    return cacheError
           && std::holds_alternative<IngestCacheError::RetainedCacheNotFound>(cacheError->value);
}

/// What `work` on the old cache at `oldRootURL` gave; a failure while its folder left meanwhile
/// (its drive pulled out) as the old cache not found, as for a drive unmounted before the work.
template<typename T, typename Work>
Result<T> unlessRetainedFolderLeft(const IngestCache &cache,
                                   const QString &oldRootURL,
                                   const std::optional<RetainedCacheIdentity> &identity,
                                   Work work)
{
    const Result<FileAttributes> seen = cache.fileManager().attributesOfItem(oldRootURL);
    const std::optional<FileIdentity> before = seen ? FileIdentity::of(*seen) : std::nullopt;
    Result<T> done = work();
    if (!done && mayComeFromAGoneDrive(done.error())
        && retainedFolderLeft(cache.fileManager(), oldRootURL, identity, before))
        return ingestCacheFailure(IngestCacheError::RetainedCacheNotFound{});
    return done;
}

} // namespace

Result<void> synchronizeFolders(const FileManager &files, const QStringList &folders)
{
    for (const QString &folder : folders) {
        Result<void> flushed = files.synchronizeDirectory(folder);
        if (!flushed && !leadsNowhere(flushed.error()))
            return tl::unexpected<Error>(std::move(flushed).error());
    }
    return {};
}

Result<IngestCacheMigrationReconciliation>
IngestCache::synchronizeRetainedCache(const QString &oldRootURL,
                                      const QHash<QString, QString> &baselineHashes,
                                      const std::optional<RetainedCacheIdentity> &identity,
                                      const MountTablePaths &mountTables) const
{
    return unlessRetainedFolderLeft<IngestCacheMigrationReconciliation>(
        *this, oldRootURL, identity, [&]() -> Result<IngestCacheMigrationReconciliation> {
            const IngestCacheMigrator migrator(*this, {}, mountTables);
            Result<IngestCacheMigrator> through
                = migrator.throughRetainedFolder(oldRootURL, baselineHashes, identity);
            // The folder a deletion cut short left without its id is read by its path: what was
            // written into it since comes over.
            if (!through && identity
                && isFolderItsDeletionLeft(fileManager(), oldRootURL, *identity))
                through = migrator;
            // Such a deletion that removed the folder too had brought everything over before.
            if (!through && isNotFound(through.error()) && identity && identity->identityRemoved) {
                PELLWICK_TRY_ASSIGN(const std::optional<RetainedCacheRemoval> gone,
                                    migrator.isDeletedRetainedRoot(oldRootURL, *identity));
                if (gone)
                    return IngestCacheMigrationReconciliation{};
            }
            PELLWICK_TRY(through);
            return through->synchronizeRetainedCache(oldRootURL, baselineHashes);
        });
}

Result<void>
IngestCache::unlessRetainedCacheLeft(const QString &oldRootURL,
                                     const std::optional<RetainedCacheIdentity> &identity,
                                     const std::function<Result<void>()> &work) const
{
    return unlessRetainedFolderLeft<void>(*this, oldRootURL, identity, work);
}

Result<RetainedCacheRemoval>
IngestCache::removeRetainedCache(const QString &oldRootURL,
                                 const QHash<QString, QString> &baselineHashes,
                                 const std::optional<RetainedCacheIdentity> &identity,
                                 const MountTablePaths &mountTables) const
{
    const IngestCacheMigrator migrator(*this, {}, mountTables);
    if (identity)
        return migrator.removeIdentifiedRetainedCache(oldRootURL, baselineHashes, *identity);
    // Remembered by an earlier version, without its id or device: a missing folder may be on a
    // drive that is away or mounted elsewhere, which only the user can tell.
    if (!fileManager().fileExists(oldRootURL))
        return ingestCacheFailure(IngestCacheError::RetainedCacheNotFound{true});
    return unlessRetainedFolderLeft<RetainedCacheRemoval>(
        *this, oldRootURL, std::nullopt, [&]() -> Result<RetainedCacheRemoval> {
            PELLWICK_TRY(migrator.throughRetainedFolder(oldRootURL, baselineHashes, std::nullopt));
            PELLWICK_TRY(migrator.removeRetainedCache(oldRootURL, baselineHashes));
            return RetainedCacheRemoval::Deleted;
        });
}

Result<void> IngestCache::resolveRetainedCacheConflict(
    const IngestCacheMigrationConflict &conflict,
    IngestCacheMigrationConflictResolution keeping,
    const QString &oldRootURL,
    const std::optional<RetainedCacheIdentity> &identity) const
{
    if (!identity)
        return IngestCacheMigrator(*this).resolveRetainedCacheConflict(conflict, keeping);
    return unlessRetainedFolderLeft<void>(*this, oldRootURL, identity, [&]() -> Result<void> {
        PELLWICK_TRY_ASSIGN(
            const IngestCacheMigrator migrator,
            IngestCacheMigrator(*this).throughRetainedFolder(oldRootURL, {}, identity));
        return migrator.resolveRetainedCacheConflict(conflict, keeping);
    });
}

Result<IngestCacheMigrator> IngestCacheMigrator::throughRetainedFolder(
    const QString &oldRootURL,
    const QHash<QString, QString> &baselineHashes,
    const std::optional<RetainedCacheIdentity> &identity) const
{
    // The cache itself reached by another path is told as what it is.
    PELLWICK_TRY(refuseOverlapWithRoot(oldRootURL));
    if (identity) {
        PELLWICK_TRY_ASSIGN(
            const std::optional<IdentifiedFolder> folder,
            IdentifiedFolder::find(m_cache.sharedFileManager(), oldRootURL, identity->identity));
        if (!folder)
            return ingestCacheFailure(IngestCacheError::RetainedCacheNotFound{});
        return IngestCacheMigrator(
            m_cache.replacingFileManager(folder->fileManager()), m_stop, m_mountTables);
    }
    PELLWICK_TRY_ASSIGN(const MigrationContents contents,
                        migrationContents(oldRootURL, std::nullopt));
    bool holdsFiles = false;
    for (const QString &file : contents.files) {
        const QString name = lastPathComponent(file);
        if (isRemovalLeftoverName(name) || IdentifiedFolder::isTemporaryIdentityName(name))
            continue;
        if (baselineHashes.contains(relativePath(file, oldRootURL)))
            return *this;
        holdsFiles = true;
    }
    if (holdsFiles)
        return ingestCacheFailure(IngestCacheError::RetainedCacheNotFound{});
    return *this;
}

struct IngestCacheMigrator::RetainedCacheCheck
{
    IngestCacheMigrationReconciliation reconciliation;
    /// Each retained file found equal or brought over (or changed only in the active cache), with
    /// what it was just before it was compared.
    QList<std::pair<QString, FileAttributes>> settled;
    /// The hash of each file brought over, which both caches now hold.
    QHash<QString, QString> broughtOver;
    QStringList directories;
};

Result<IngestCacheMigrationReconciliation>
IngestCacheMigrator::synchronizeRetainedCache(const QString &oldRootURL,
                                              const QHash<QString, QString> &baselineHashes) const
{
    PELLWICK_TRY_ASSIGN(RetainedCacheCheck check, checkRetainedCache(oldRootURL, baselineHashes));
    return std::move(check.reconciliation);
}

Result<void> IngestCacheMigrator::settleRemovalLeftoversIn(const QString &root,
                                                           MigrationContents &contents) const
{
    bool leftovers = false;
    for (const QString &file : std::as_const(contents.files)) {
        if (!isRemovalLeftoverName(lastPathComponent(file)))
            continue;
        PELLWICK_TRY(settleRemovalLeftover(
            m_cache.fileManager(), m_cache.contentHasher(), file, std::nullopt, m_stop));
        leftovers = true;
    }
    if (leftovers) {
        PELLWICK_TRY_ASSIGN(contents, migrationContents(root, std::nullopt));
    }
    return {};
}

Result<IngestCacheMigrator::RetainedCacheCheck>
IngestCacheMigrator::checkRetainedCache(const QString &oldRootURL,
                                        const QHash<QString, QString> &baselineHashes) const
{
    // The retained cache is deleted once it is reconciled: it must never be the active cache or
    // hold it.
    PELLWICK_TRY(refuseOverlapWithRoot(oldRootURL));

    PELLWICK_TRY_ASSIGN(MigrationContents retained, migrationContents(oldRootURL, std::nullopt));
    // What an interrupted deletion left under its hidden names, given a visible name, is checked
    // as any file written there.
    PELLWICK_TRY(settleRemovalLeftoversIn(oldRootURL, retained));

    RetainedCacheCheck check;
    check.directories = std::move(retained.directories);
    IngestCacheMigrationReconciliation &reconciliation = check.reconciliation;
    for (const QString &oldURL : std::as_const(retained.files)) {
        if (isRemovalLeftoverName(lastPathComponent(oldURL)))
            continue; // not a file it could settle: kept, and so is the old cache
        // Read before the file is compared, so that a change made during the comparison or after
        // it keeps the file from the deletion.
        PELLWICK_TRY_ASSIGN(const FileAttributes seen,
                            m_cache.fileManager().attributesOfItem(oldURL));
        const auto settle = [&] { check.settled.append({oldURL, seen}); };
        const QString path = relativePath(oldURL, oldRootURL);
        const QString activeURL = appendingPathComponent(m_cache.rootURL(), path);
        if (!m_cache.fileManager().fileExists(activeURL)) {
            // Gone from the active cache since the move (cleaned up after archiving, or removed
            // by the user): it comes back only when the old cache holds a newer version.
            if (const auto baseline = baselineHashes.constFind(path);
                baseline != baselineHashes.cend()) {
                PELLWICK_TRY_ASSIGN(const QString retainedHash,
                                    m_cache.contentHasher().contentHash(oldURL, m_stop));
                if (retainedHash == *baseline) {
                    settle();
                    continue;
                }
            }
            PELLWICK_TRY_ASSIGN(check.broughtOver[path],
                                copyAndVerify(oldURL, oldRootURL, m_cache.rootURL()));
            ++reconciliation.synchronizedFileCount;
            settle();
            continue;
        }

        PELLWICK_TRY_ASSIGN(auto hashes,
                            contentHashPair(m_cache.contentHasher(), oldURL, activeURL, m_stop));
        const auto &[retainedHash, activeHash] = hashes;
        const auto baseline = baselineHashes.constFind(path);
        const bool retainedUnchanged
            = baseline != baselineHashes.cend() && retainedHash == *baseline;
        if (retainedHash == activeHash || retainedUnchanged) {
            settle(); // equal, or changed only in the active cache
        } else if (baseline != baselineHashes.cend() && activeHash == *baseline) {
            PELLWICK_TRY_ASSIGN(check.broughtOver[path], replaceAndVerify(activeURL, oldURL));
            ++reconciliation.synchronizedFileCount;
            settle();
        } else {
            reconciliation.conflicts.append({path, oldURL, activeURL});
        }
    }
    return check;
}

Result<void>
IngestCacheMigrator::removeRetainedCache(const QString &oldRootURL,
                                         const QHash<QString, QString> &baselineHashes) const
{
    // A drive that is away leaves a missing or an empty folder, which says nothing of the cache
    // it holds: never taken for a cache the user deleted.
    if (mayLieOnAbsentDrive(m_cache.fileManager(), oldRootURL, m_mountTables))
        return ingestCacheFailure(IngestCacheError::RetainedCacheNotFound{});

    // Files written into the old cache while a pass checks it are left for the next one, which
    // knows what the earlier ones brought over: a file changed again only in the old cache is no
    // conflict.
    QHash<QString, QString> baseline = baselineHashes;
    constexpr int passes = 3;
    for (int pass = 1; pass <= passes; ++pass) {
        PELLWICK_TRY_ASSIGN(const RetainedCacheCheck check,
                            checkRetainedCache(oldRootURL, baseline));
        baseline.insert(check.broughtOver);
        if (!check.reconciliation.conflicts.isEmpty())
            return ingestCacheFailure(IngestCacheError::RetainedCacheConflicts{});

        // A folder the user already deleted is removed; one whose parent is away too is not, so
        // the application keeps it until it can be reconciled.
        Result<FileAttributes> retained = m_cache.fileManager().attributesOfItem(oldRootURL);
        const auto *missing = retained ? nullptr : retained.error().as<FileSystemError>();
        if (missing && missing->code == ENOENT) {
            if (isReadableDirectory(parentPath(oldRootURL)))
                return {};
            return m_cache.fileManager().removeItem(oldRootURL);
        }
        PELLWICK_TRY_ASSIGN(const bool removed, removeCheckedRetainedFiles(oldRootURL, check));
        if (removed)
            return {};
    }
    PELLWICK_TRY_ASSIGN(const MigrationContents left, migrationContents(oldRootURL, std::nullopt));
    QStringList remaining;
    for (const QString &file : left.files)
        remaining.append(relativePath(file, oldRootURL));
    return ingestCacheFailure(IngestCacheError::RetainedCacheChanged{remaining});
}

Result<bool> IngestCacheMigrator::removeCheckedRetainedFiles(const QString &oldRootURL,
                                                             const RetainedCacheCheck &check) const
{
    const FileManager &files = m_cache.fileManager();
    const auto tolerated = [](const Result<void> &removed, std::initializer_list<int> codes) {
        const auto *error = removed ? nullptr : removed.error().as<FileSystemError>();
        return removed
               || (error && std::find(codes.begin(), codes.end(), error->code) != codes.end());
    };
    PELLWICK_TRY(makeActiveTwinsDurable(oldRootURL, check));
    for (const auto &[file, seen] : check.settled) {
        if (m_stop.stop_requested())
            return failure(CancellationError{});
        // Another version saved since (in place or by a rename) is not what was brought over.
        PELLWICK_TRY(removeFileIfStill(files, file, seen));
    }
    // Deepest first; a folder that holds anything new stays with it.
    for (qsizetype index = check.directories.size() - 1; index >= 0; --index) {
        if (Result<void> removed = files.removeDirectory(check.directories.at(index));
            !tolerated(removed, {ENOENT, ENOTEMPTY, EEXIST}))
            return tl::unexpected<Error>(std::move(removed).error());
    }
    PELLWICK_TRY_ASSIGN(const bool gone, removeRetainedRoot(oldRootURL));

    // Reported only once it lasts: the folders that lost entries are flushed, and the root's
    // parent when the root went (the root itself stays when it is a drive's mount point).
    QStringList changed = check.directories;
    changed.append(oldRootURL);
    if (gone)
        changed = {oldRootURL, parentPath(oldRootURL)};
    PELLWICK_TRY(synchronizeFolders(files, changed));
    return gone;
}

Result<void> IngestCacheMigrator::makeActiveTwinsDurable(const QString &oldRootURL,
                                                         const RetainedCacheCheck &check) const
{
    // A retained file goes on the strength of its active twin, which a copy may have placed
    // without its folder being flushed (an earlier pass cut short): a power cut must not take the
    // twin back to an older version once the retained one is gone.
    const FileManager &files = m_cache.fileManager();
    QStringList folders;
    QSet<QString> seenFolders;
    for (const auto &settled : check.settled) {
        const QString active
            = appendingPathComponent(m_cache.rootURL(), relativePath(settled.first, oldRootURL));
        PELLWICK_TRY_ASSIGN(const std::optional<FileAttributes> present,
                            presentAttributes(files, active));
        if (!present || present->type != FileAttributes::Type::Regular)
            continue;
        PELLWICK_TRY_ASSIGN(const std::unique_ptr<FileHandle> twin, files.openForReading(active));
        PELLWICK_TRY(twin->synchronize());
        if (const QString folder = parentPath(active); !seenFolders.contains(folder)) {
            seenFolders.insert(folder);
            folders.append(folder);
        }
    }
    for (const QString &folder : std::as_const(folders)) {
        PELLWICK_TRY(files.synchronizeDirectory(folder));
        // Each folder's own entry, up to the root, as a copy may have made the folders.
        for (QString made = folder; isSameOrInside(made, m_cache.rootURL());
             made = parentPath(made))
            PELLWICK_TRY(makeDirectoryDurable(files, made));
    }
    return {};
}

Result<void> IngestCacheMigrator::resolveRetainedCacheConflict(
    const IngestCacheMigrationConflict &conflict,
    IngestCacheMigrationConflictResolution keeping) const
{
    const auto done = [](const QString &) {};
    switch (keeping) {
    case IngestCacheMigrationConflictResolution::KeepOld:
        return replaceAndVerify(conflict.activeURL, conflict.oldURL).map(done);
    case IngestCacheMigrationConflictResolution::KeepNew:
        return replaceAndVerify(conflict.oldURL, conflict.activeURL).map(done);
    case IngestCacheMigrationConflictResolution::KeepBoth: {
        const QString copy = conflictCopyURL(conflict.activeURL);
        PELLWICK_TRY(placed(copyVerifiedFile(conflict.oldURL, copy), copy));
        return replaceAndVerify(conflict.oldURL, conflict.activeURL).map(done);
    }
    }
    return {};
}

Result<QString> IngestCacheMigrator::copyAndVerify(const QString &file,
                                                   const QString &root,
                                                   const QString &otherRoot) const
{
    const QString path = relativePath(file, root);
    const QString destination = appendingPathComponent(otherRoot, path);
    PELLWICK_TRY(m_cache.fileManager().createDirectory(parentPath(destination)));
    if (!m_cache.fileManager().fileExists(destination))
        PELLWICK_TRY(placed(copyVerifiedFile(file, destination), destination));

    return verifySameContent(file, destination, path);
}

Result<QString> IngestCacheMigrator::replaceAndVerify(const QString &destination,
                                                      const QString &source) const
{
    // The destination goes only once its replacement is known to be there: removing it for a
    // source that vanished meanwhile would lose both versions.
    PELLWICK_TRY(m_cache.fileManager().attributesOfItem(source));

    // Already gone when an earlier replacement was stopped or failed before its copy was in
    // place: the choice can be made again.
    if (Result<void> removed = m_cache.fileManager().removeItem(destination); !removed) {
        const auto *error = removed.error().as<FileSystemError>();
        if (!error || error->code != ENOENT)
            return tl::unexpected<Error>(std::move(removed).error());
    }
    PELLWICK_TRY(placed(copyVerifiedFile(source, destination), destination));

    return verifySameContent(destination, source, lastPathComponent(destination));
}

Result<QString> IngestCacheMigrator::verifySameContent(const QString &first,
                                                       const QString &second,
                                                       const QString &failurePath) const
{
    PELLWICK_TRY_ASSIGN(auto hashes,
                        contentHashPair(m_cache.contentHasher(), first, second, m_stop));
    if (hashes.first != hashes.second)
        return verificationFailure(failurePath);
    return hashes.first;
}

Result<void>
IngestCacheMigrator::copyVerifiedFile(const QString &source,
                                      const QString &destination,
                                      const std::function<void(qint64)> &didCopyBytes) const
{
    return VerifiedFileCopy::copy(source,
                                  destination,
                                  m_cache.fileManager(),
                                  m_cache.contentHasher(),
                                  {},
                                  didCopyBytes,
                                  nullptr,
                                  m_stop);
}

QString IngestCacheMigrator::conflictCopyURL(const QString &activeURL)
{
    const QString name = lastPathComponent(activeURL);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const bool hasExtension = dot > 0 && dot < name.size() - 1;
    const QString stem = hasExtension ? name.left(dot) : name;
    QString copyName = stem + QStringLiteral(".old-cache-conflict");
    if (hasExtension)
        copyName += name.mid(dot);
    return appendingPathComponent(parentPath(activeURL), copyName);
}

} // namespace Pellwick

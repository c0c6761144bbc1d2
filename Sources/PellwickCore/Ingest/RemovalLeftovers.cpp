/*
 * Finishes or undoes removals that were cut short, working from the hidden files they left behind.
 * settleRemovalLeftover and the batch settleRemovalLeftovers each check that a leftover is still a
 * regular file and hash it. They then hand the hash to settleHashedLeftover, which either deletes
 * the leftover or renames it to a visible name, flushing the folder after either change.
 * removalLeftoversBelow collects candidates for the batch by walking a tree, and
 * settleRemovalLeftoversOf settles the ones beside a single path by listing its folder. The stop
 * token reaches only the hashing.
 */
#include "RemovalLeftovers.h"

#include "IngestCacheMigrator.h"

#include <PellwickCore/Support/DirectoryWalk.h>
#include <PellwickCore/Support/FileIdentity.h>
#include <PellwickCore/Support/FileRemoval.h>

#include <cerrno>

namespace Pellwick {

namespace {

/// How many visible names a leftover is offered before it stays hidden: its own, then conflict
/// names of conflict names.
constexpr int visibleNameTries = 4;

/// Whether a regular file at `path` holds the bytes of `hash`.
Result<bool> holds(const FileManager &fileManager,
                   const ContentHashing &contentHasher,
                   const QString &path,
                   const QString &hash,
                   std::stop_token stop)
{
    // A name with no entry reads as not holding the bytes, which leaves the caller free to try
    // moving the leftover there.
    PELLWICK_TRY_ASSIGN(const std::optional<FileAttributes> present,
                        presentAttributes(fileManager, path));
    // Folders, links and other non-regular entries never count as holding the bytes, even under a
    // matching name, and they are not hashed.
    if (!present || present->type != FileAttributes::Type::Regular)
        return false;
    PELLWICK_TRY_ASSIGN(const QString found, contentHasher.contentHash(path, stop));
    return found == hash;
}

/// `settleRemovalLeftover` for a leftover whose bytes hash to `hash`; `kept` tells whether they
/// are kept elsewhere.
Result<std::optional<QString>> settleHashedLeftover(const FileManager &fileManager,
                                                    const ContentHashing &contentHasher,
                                                    const QString &leftover,
                                                    const QString &hash,
                                                    bool kept,
                                                    std::stop_token stop)
{
    // The removal step succeeds only when both the delete and the folder flush succeed, so none is
    // returned only after the deletion has been flushed.
    const QString folder = parentPath(leftover);
    const QString name = lastPathComponent(leftover);
    const auto removeLeftover = [&]() -> Result<std::optional<QString>> {
        PELLWICK_TRY(fileManager.removeItem(leftover));
        PELLWICK_TRY(fileManager.synchronizeDirectory(folder));
        return std::nullopt;
    };
    // Bytes kept elsewhere make the leftover redundant, so no visible name is examined.
    if (kept)
        return removeLeftover();

    // When the original name cannot be read from the leftover's name, the first character is
    // dropped instead. For example, a leftover ".abc" is offered as "abc".
    const std::optional<QString> original = removalLeftoverOriginalName(name);
    QString visible = appendingPathComponent(folder, original ? *original : name.mid(1));
    // Each try ends in one of three ways. The same bytes already under the name remove the
    // leftover. A free name takes the leftover by a move. A taken name advances to its conflict
    // name. With visibleNameTries at 4, the original name and three successive conflict names are
    // tried.
    for (int tries = 0; tries < visibleNameTries; ++tries) {
        PELLWICK_TRY_ASSIGN(const bool same,
                            holds(fileManager, contentHasher, visible, hash, stop));
        // An identical file already at the visible name means the version is not lost, so only the
        // hidden copy goes.
        if (same)
            return removeLeftover();
        // Never over another file: a name taken meanwhile is passed over too.
        Result<void> moved = fileManager.moveItem(leftover, visible);
        // The folder is flushed after the rename so that the new visible name is on disk before it
        // is returned.
        if (moved) {
            PELLWICK_TRY(fileManager.synchronizeDirectory(folder));
            return visible;
        }
        // Only EEXIST, meaning another file took the name between the check and the move, leads to
        // the next name. Any other failure, including one that is not a FileSystemError, ends the
        // settling with that error and the leftover stays hidden.
        const auto *error = moved.error().as<FileSystemError>();
        if (!error || error->code != EEXIST)
            return tl::unexpected<Error>(std::move(moved).error());
        visible = IngestCacheMigrator::conflictCopyURL(visible);
    }
    // Every offered name was taken, so this is reported as a rename failure with EEXIST and the
    // leftover keeps its hidden name.
    return fileSystemFailure(QStringLiteral("rename"), leftover, EEXIST);
}

} // namespace

Result<std::optional<QString>> settleRemovalLeftover(const FileManager &fileManager,
                                                     const ContentHashing &contentHasher,
                                                     const QString &leftover,
                                                     const std::optional<QString> &keptHash,
                                                     std::stop_token stop)
{
    // attributesOfItem has no answer for absence other than its error, so a missing leftover fails
    // here rather than being passed over as it is in the batch.
    PELLWICK_TRY_ASSIGN(const FileAttributes attributes, fileManager.attributesOfItem(leftover));
    // A non-regular entry is answered with its own path: its content stays where it is.
    if (attributes.type != FileAttributes::Type::Regular)
        return leftover;
    PELLWICK_TRY_ASSIGN(const QString hash, contentHasher.contentHash(leftover, stop));
    // The leftover counts as kept only when keptHash is given and equals its hash. Without
    // keptHash, the visible-name check alone decides between removal and restoring.
    return settleHashedLeftover(
        fileManager, contentHasher, leftover, hash, keptHash && hash == *keptHash, stop);
}

Result<QStringList> removalLeftoversBelow(const FileManager &fileManager, const QString &root)
{
    QStringList leftovers;
    const DirectoryWalkOptions options{.passOverUnreadableRoot = true, .typesOnly = true};
    PELLWICK_TRY(walkDirectoryTree(
        fileManager, root, options, [&](const QString &folder, const DirectoryEntry &entry) {
            // The callback's result chooses whether to descend. Only folders whose names do not
            // start with "." are entered, so leftovers inside hidden folders are never listed.
            if (entry.attributes.type == FileAttributes::Type::Directory)
                return !entry.name.startsWith(QLatin1Char('.'));
            if (entry.attributes.type == FileAttributes::Type::Regular
                && isRemovalLeftoverName(entry.name))
                leftovers.append(appendingPathComponent(folder, entry.name));
            // Files have nothing to enter.
            return false;
        }));
    return leftovers;
}

Result<void> settleRemovalLeftovers(const FileManager &fileManager,
                                    const ContentHashing &contentHasher,
                                    const QStringList &leftovers,
                                    const RemovalDecided &decided,
                                    std::stop_token stop)
{
    // outcome starts as success and takes only the first failure. Later failures are dropped so
    // that the loop still settles every remaining leftover.
    Result<void> outcome;
    for (const QString &leftover : leftovers) {
        // The original name is read from the leftover's own name, so decided is asked about the
        // path the file had in the leftover's folder.
        const std::optional<QString> original
            = removalLeftoverOriginalName(lastPathComponent(leftover));
        Result<std::optional<QString>> settled = [&]() -> Result<std::optional<QString>> {
            PELLWICK_TRY_ASSIGN(const std::optional<FileAttributes> present,
                                presentAttributes(fileManager, leftover));
            if (!present || present->type != FileAttributes::Type::Regular)
                return leftover; // settled meanwhile, or no file a removal hid
            PELLWICK_TRY_ASSIGN(const QString hash, contentHasher.contentHash(leftover, stop));
            // A leftover whose original name cannot be read is never removed on decided's word. It
            // goes only when its visible name already holds its bytes.
            const bool kept
                = original
                  && decided(appendingPathComponent(parentPath(leftover), *original), hash);
            return settleHashedLeftover(fileManager, contentHasher, leftover, hash, kept, stop);
        }();
        if (!settled && outcome)
            outcome = tl::unexpected<Error>(std::move(settled).error());
    }
    return outcome;
}

Result<bool> settleRemovalLeftoversOf(const FileManager &fileManager,
                                      const ContentHashing &contentHasher,
                                      const QString &path,
                                      const std::optional<QString> &keptHash,
                                      std::stop_token stop)
{
    const QString folder = parentPath(path);
    const QString name = lastPathComponent(path);
    Result<QStringList> entries = fileManager.contentsOfDirectory(folder);
    // A listing that fails because the folder leads nowhere means there are no leftovers, giving
    // false instead of an error.
    if (!entries) {
        if (leadsNowhere(entries.error()))
            return false;
        return tl::unexpected<Error>(std::move(entries).error());
    }
    bool restored = false;
    for (const QString &entry : std::as_const(*entries)) {
        // An entry without a readable original name gives none and never matches. For path
        // "/a/IMG.CR3", only leftovers whose original name is "IMG.CR3" are settled.
        if (removalLeftoverOriginalName(entry) != name)
            continue;
        // Unlike settleRemovalLeftovers, the first leftover that fails ends the loop with its
        // error.
        PELLWICK_TRY_ASSIGN(
            const std::optional<QString> kept,
            settleRemovalLeftover(
                fileManager, contentHasher, appendingPathComponent(folder, entry), keptHash, stop));
        // Only a leftover that ends up at exactly path counts. One removed, moved to a conflict
        // name, or left as a non-regular entry does not.
        restored = restored || kept == path;
    }
    return restored;
}

} // namespace Pellwick

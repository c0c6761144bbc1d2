/*
 * Chooses the user sentences for Ingest Cache failures, along with the fixed texts of caching,
 * moving the cache, deleting or forgetting an old cache and starting a new one.
 * `message(IngestCacheError)` gives each alternative of the cache error its own sentence. The
 * builders for particular operations first look for causes they can phrase more precisely: an
 * unavailable folder, a failed room check, a lock held by another copy, or a disk refusing a write
 * at the folder concerned. Failing that, they fall back to `message` with the caller's `otherwise`
 * text. A disk failure is located by cleaning the path its `FileSystemError` carries and comparing
 * it with the folder through `isSameOrInside`.
 */
#include "IngestCacheFeedback.h"

#include <PellwickApp/Feedback/DiskFeedback.h>
#include <PellwickApp/Feedback/LibraryFeedback.h>
#include <PellwickCore/Support/FileManager.h>
#include <PellwickCore/Support/Overloaded.h>

#include <QDir>

#include <algorithm>
#include <cerrno>
#include <variant>

namespace Pellwick {

namespace {

/// The file-system failure behind `error` when it happened at `folder` or inside it, or, with
/// `orAbove`, at a folder above it (made on the way to it).
const FileSystemError *
fileSystemCauseIn(const Error &error, const QString &folder, bool orAbove = false)
{
    const FileSystemError *fileSystem = DiskFeedback::fileSystemCause(error);
    if (!fileSystem)
        return nullptr;
    // Both paths are cleaned so that trailing slashes or ".." segments do not spoil the
    // containment test.
    const QString path = QDir::cleanPath(fileSystem->path);
    const QString place = QDir::cleanPath(folder);
    // `orAbove` also accepts a failing path that contains the folder. For example, a target /A/B/C
    // whose parent /A/B failed while being created matches, because /A/B/C lies inside /A/B.
    return isSameOrInside(path, place) || (orAbove && isSameOrInside(place, path)) ? fileSystem
                                                                                   : nullptr;
}

/// `cause` when it is a disk that refused a write (no space or file entries left, read-only, no
/// permission); null for any other failure or none.
const FileSystemError *refusedWrite(const FileSystemError *cause)
{
    // A null cause is read as code 0, so the tests run unguarded. Whatever they answer, a null
    // cause still returns null.
    const int code = cause ? cause->code : 0;
    // EACCES and EPERM are permission refusals and EROFS a read-only file system; the space codes
    // are left to `isNoSpace`.
    return DiskFeedback::isNoSpace(code) || code == EACCES || code == EPERM || code == EROFS
               ? cause
               : nullptr;
}

/// The room check that refused `error`, or null for any other failure.
const IngestCacheError::InsufficientCapacity *insufficientCapacity(const Error &error)
{
    // Null when the error is not an `IngestCacheError` or holds any alternative other than
    // InsufficientCapacity.
    const IngestCacheError *cacheError = error.as<IngestCacheError>();
    return cacheError ? std::get_if<IngestCacheError::InsufficientCapacity>(&cacheError->value)
                      : nullptr;
}

} // namespace

QString IngestCacheFeedback::message(const IngestCacheError &error)
{
    // The visitor has no catch-all case, so an alternative added to `IngestCacheError` will not
    // compile until it is given a sentence here.
    return std::visit(
        Overloaded{
            [](const IngestCacheError::InsufficientCapacity &capacity) -> QString {
                // During a move the folder tells the target from the current cache.
                return DiskFeedback::shortOfSpace(
                    capacity.folder.isEmpty()
                        ? QStringLiteral("Ingest Cache")
                        : QStringLiteral("Ingest Cache (%1)").arg(capacity.folder),
                    capacity.requiredBytes,
                    capacity.availableBytes);
            },
            [](const IngestCacheError::VerificationFailed &) {
                return QStringLiteral("Ingest Cache copy verification failed.");
            },
            [](const IngestCacheError::UnsupportedMigrationItem &) {
                return QStringLiteral("Ingest Cache contains an item that cannot be migrated.");
            },
            [](const IngestCacheError::MigrationSourceChangedTooOften &) {
                return QStringLiteral(
                    "Ingest Cache files kept changing; retry migration when editing stops.");
            },
            [](const IngestCacheError::UnableToDetermineCapacity &) {
                return QStringLiteral("Ingest Cache capacity could not be determined.");
            },
            [](const IngestCacheError::MigrationTargetIsNotEmpty &) {
                return QStringLiteral("Choose an empty folder for Ingest Cache.");
            },
            [](const IngestCacheError::RetainedCacheConflicts &) {
                return QStringLiteral(
                    "Resolve retained-cache conflicts before deleting the old cache.");
            },
            [](const IngestCacheError::InvalidMigrationTarget &) {
                // Shared with the check that refuses a target inside the current cache.
                return outsideCurrentCacheMessage();
            },
            [](const IngestCacheError::MigrationSourceIsUnavailable &) {
                return QStringLiteral(
                    "Current Ingest Cache is unavailable; reconnect it before moving the cache.");
            },
            [](const IngestCacheError::PackageOutsideActiveRoot &) {
                return QStringLiteral(
                    "That cache package is no longer inside the active Ingest Cache.");
            },
            [](const IngestCacheError::RetainedCacheChanged &changed) {
                // The list of changed files is shortened in one place,
                // `retainedCacheChangedMessage`.
                return retainedCacheChangedMessage(changed.remainingFiles);
            },
            [](const IngestCacheError::RetainedCacheNotFound &) {
                return QStringLiteral("Old Ingest Cache could not be found; its drive may not be "
                                      "connected. Connect it, then delete the old cache again.");
            },
            [](const IngestCacheError::FolderUnavailable &) {
                return QStringLiteral("Ingest Cache folder is not available: its drive may need "
                                      "connecting.");
            },
        },
        error.value);
}

QString IngestCacheFeedback::message(const Error &error, const QString &otherwise)
{
    // Any error that is not a cache error, including disk and transport failures, gets the
    // caller's fallback text unchanged.
    const IngestCacheError *cacheError = error.as<IngestCacheError>();
    return cacheError ? message(*cacheError) : otherwise;
}

QString IngestCacheFeedback::copyFailedMessage(const Error &error,
                                               const QString &cacheRoot,
                                               const QString &otherwise)
{
    // Checks run in this order: cache folder away, room check, refused write at the cache root,
    // then the general mapping.
    if (const IngestCacheError *cacheError = error.as<IngestCacheError>();
        cacheError
        && std::holds_alternative<IngestCacheError::FolderUnavailable>(cacheError->value))
        return folderAwayMessage(cacheRoot);
    // The room check's own folder wins over `cacheRoot` when it is set, so a check made elsewhere
    // names that folder. Either way, retry advice is appended.
    if (const auto *capacity = insufficientCapacity(error))
        return DiskFeedback::shortOfSpace(
                   QStringLiteral("Ingest Cache (%1)")
                       .arg(capacity->folder.isEmpty() ? cacheRoot : capacity->folder),
                   capacity->requiredBytes,
                   capacity->availableBytes)
               + QStringLiteral(" Free space there, then add to Ingest Cache again.");
    // Only a refused write at or inside `cacheRoot` gets the folder-specific text; any other disk
    // failure, or a refusal elsewhere, falls back to `message`.
    const FileSystemError *refused = refusedWrite(fileSystemCauseIn(error, cacheRoot));
    if (!refused)
        return message(error, otherwise);
    // Running out of file entries gets the chosen-folder phrasing with its own retry step. Other
    // refusals name the folder, then give free-space advice for no space or the not-writable
    // sentence for permission and read-only failures.
    if (DiskFeedback::isOutOfFileEntries(*refused))
        return DiskFeedback::chosenFolderFailure(
            cacheRoot, *refused, QStringLiteral("add to Ingest Cache again"));
    return DiskFeedback::folderFailure(cacheRoot, *refused) + QLatin1Char(' ')
           + (DiskFeedback::isNoSpace(refused->code)
                  ? QStringLiteral("Free space there, then add to Ingest Cache again.")
                  : notWritableMessage());
}

QString IngestCacheFeedback::moveFailedMessage(const Error &error,
                                               const QString &target,
                                               const QString &otherwise)
{
    // `stays` is appended to every specific text below, while the fallback through `message` gets
    // none. `again` is the retry step passed to `DiskFeedback`.
    const QString stays = QStringLiteral(" The current Ingest Cache stays in use.");
    const QString again = QStringLiteral("move again");
    // Tested first: a lock refused because another copy holds it reads the same whatever cache
    // error might also apply.
    if (isHeldByAnotherCopy(error))
        return folderInUseMessage(target)
               + QStringLiteral(" Choose another folder, then move again.") + stays;
    if (const IngestCacheError *cacheError = error.as<IngestCacheError>();
        cacheError
        && std::holds_alternative<IngestCacheError::FolderUnavailable>(cacheError->value))
        return QStringLiteral("Folder %1 is not available: its drive may have been "
                              "disconnected during the move. Connect it, then move again.")
                   .arg(target)
               + stays;
    // A failed room check names the move target, not the folder inside the error, unlike
    // `copyFailedMessage`.
    if (const auto *capacity = insufficientCapacity(error))
        return DiskFeedback::chosenFolderShortOfSpace(
                   target, capacity->requiredBytes, capacity->availableBytes, {}, again)
               + stays;
    // Folders made on the way to the target are the target's too.
    const FileSystemError *refused = refusedWrite(fileSystemCauseIn(error, target, true));
    if (!refused)
        return message(error, otherwise);
    // Only refused writes reach this line, whether at the target, inside it, or at a parent
    // created on the way.
    return DiskFeedback::chosenFolderFailure(target, *refused, again) + stays;
}

QString IngestCacheFeedback::copiesNotRecordedMessage(const Error &error,
                                                      const QString &libraryFolder,
                                                      const QString &cacheRoot,
                                                      const QString &otherwise)
{
    // A cache in the library's folder (its default place when none was chosen): a failure on a
    // cache file is the cache's, not the library's.
    const bool inCache
        = fileSystemCauseIn(error, cacheRoot)
          && isSameOrInside(QDir::cleanPath(cacheRoot), QDir::cleanPath(libraryFolder));
    // The library text is used only for a disk failure inside the library folder that is not a
    // cache file.
    if (inCache || !fileSystemCauseIn(error, libraryFolder))
        return message(error, otherwise);
    return LibraryFeedback::writeErrorMessage(libraryFolder, error)
           + QStringLiteral(
               " The copies stay in the Ingest Cache; Refresh Cache finds them again.");
}

QString IngestCacheFeedback::unavailableMessage()
{
    return QStringLiteral("Ingest Cache is unavailable. Reconnect it or choose a new location.");
}

QString IngestCacheFeedback::folderAwayMessage(const QString &root)
{
    // Used by `copyFailedMessage` for an unavailable folder and by `folderAbsenceMessage` for a
    // missing folder or a bare mount point.
    return QStringLiteral("Ingest Cache folder %1 is not available: its drive may need "
                          "connecting. Its photos stay in the library, and nothing is added to "
                          "it until it is back.")
        .arg(root);
}

QString IngestCacheFeedback::folderAbsenceMessage(const IngestCacheFolderAbsence &absence)
{
    using Reason = IngestCacheFolderAbsence::Reason;
    // Appended to each of the three specific absence texts; the generic away text carries its own
    // wording instead.
    const QString keep = QStringLiteral(" Its photos stay in the library, and nothing is added to "
                                        "the cache until it is found.");
    // Missing and BareMountPoint break out to the generic away text after the switch; the other
    // three reasons return here with `keep` appended.
    switch (absence.reason) {
    case Reason::Missing:
    case Reason::BareMountPoint:
        break;
    case Reason::NotTheCache:
        return QStringLiteral("Ingest Cache folder %1 is not available: the folder there is not "
                              "this library's Ingest Cache, and nothing is written into it. "
                              "Connect the drive that holds the cache, or put the cache folder "
                              "back at this place.")
                   .arg(absence.path)
               + keep;
    case Reason::AnotherCache:
        return QStringLiteral("Ingest Cache folder %1 is not available: the folder there is "
                              "another Ingest Cache. Put this library's cache folder back at "
                              "this place, or move that one elsewhere.")
                   .arg(absence.path)
               + keep;
    case Reason::FoundTwice:
        return QStringLiteral("Ingest Cache folder %1 is not available: it is a copy of the "
                              "Ingest Cache at %2, which is still there. Use one of them: "
                              "remove or rename the other.")
                   .arg(absence.path, absence.otherPath)
               + keep;
    }
    // Also reached by any `Reason` value the switch does not list.
    return folderAwayMessage(absence.path);
}

bool IngestCacheFeedback::isHeldByAnotherCopy(const Error &error)
{
    // Only the `Error`'s own `FileSystemError` is tested: a failed "lock" operation with
    // EWOULDBLOCK, the code a non-blocking lock gives when another process already holds it.
    const FileSystemError *held = error.as<FileSystemError>();
    return held && held->operation == u"lock" && held->code == EWOULDBLOCK;
}

QString IngestCacheFeedback::folderInUseMessage(const QString &folder)
{
    return QStringLiteral("Another copy of Pellwick uses the Ingest Cache folder %1.").arg(folder);
}

QString IngestCacheFeedback::locationNeedsAttentionMessage()
{
    return QStringLiteral("Ingest Cache location needs attention.");
}

QString IngestCacheFeedback::notAFolderMessage()
{
    return QStringLiteral("Choose an existing folder for Ingest Cache.");
}

QString IngestCacheFeedback::notWritableMessage()
{
    return QStringLiteral("Ingest Cache location needs to be writable.");
}

QString IngestCacheFeedback::pendingMigrationAtLaunchMessage()
{
    return QStringLiteral(
        "Ingest Cache migration needs attention. Resume it before changing cached files.");
}

QString IngestCacheFeedback::moveWaitingToResumeMessage(const QString &target)
{
    return QStringLiteral("The move of the Ingest Cache to %1 has not finished. Choose Resume "
                          "Cache Move in the Cache menu of the Library page before changing "
                          "cached files.")
        .arg(target);
}

QString IngestCacheFeedback::outsideCurrentCacheMessage()
{
    return QStringLiteral("Choose an Ingest Cache location outside the current cache.");
}

QString IngestCacheFeedback::rootVariableNamesOldCacheNotice(const QString &variable,
                                                             const QString &oldRoot,
                                                             const QString &usedRoot)
{
    // A single multi-argument `arg` call fills all three in one pass, so a path containing "%1" is
    // not rescanned.
    return QStringLiteral(
               "%1 \"%2\" names the old Ingest Cache kept after a move; using the Ingest "
               "Cache at %3 instead")
        .arg(variable, oldRoot, usedRoot);
}

QString IngestCacheFeedback::restoreDestinationMessage()
{
    return QStringLiteral("A restore is saving files into that folder. Choose another Ingest "
                          "Cache location, or move the cache once the restore has finished.");
}

QString IngestCacheFeedback::activeArchivePackagesMessage()
{
    return QStringLiteral("Wait for active archive packages to finish before moving Ingest Cache.");
}

QString IngestCacheFeedback::readyToResumeMessage()
{
    return QStringLiteral("Ingest Cache move is ready to resume until verification completes.");
}

QString IngestCacheFeedback::migrationNeedsAttentionMessage()
{
    return QStringLiteral("Ingest Cache migration needs attention.");
}

QString IngestCacheFeedback::movedMessage()
{
    return QStringLiteral(
        "Ingest Cache moved and verified. Keep the old cache until cleanup is available.");
}

QString IngestCacheFeedback::locationChangedMessage()
{
    return QStringLiteral("Ingest Cache move cannot resume because the active cache location "
                          "changed. Start a new move.");
}

QString IngestCacheFeedback::synchronizationNeedsAttentionMessage()
{
    return QStringLiteral("Old cache synchronization needs attention.");
}

QString IngestCacheFeedback::synchronizedMessage()
{
    return QStringLiteral("Old cache is synchronized and ready for deletion confirmation.");
}

QString IngestCacheFeedback::deletionNeedsAttentionMessage()
{
    return QStringLiteral("Old Ingest Cache deletion needs attention.");
}

QString IngestCacheFeedback::deletionFailedMessage(const Error &error)
{
    // The check that refuses a move into the cache refuses this deletion: Move Cache's sentence
    // would not say what happened.
    const IngestCacheError *cacheError = error.as<IngestCacheError>();
    if (cacheError
        && std::holds_alternative<IngestCacheError::InvalidMigrationTarget>(cacheError->value))
        return QStringLiteral("The old Ingest Cache is the current Ingest Cache reached by another "
                              "path, so nothing was deleted.");
    // Any other cache error gets its usual sentence; a non-cache error reads as the deletion
    // needing attention.
    return message(error, deletionNeedsAttentionMessage());
}

QString IngestCacheFeedback::retainedCacheChangedMessage(const QStringList &remainingFiles)
{
    // Names, not paths: enough to find them, short enough for the one message line.
    constexpr qsizetype shown = 3;
    QStringList names;
    // `first(min(...))` takes at most three entries, so a shorter list is never over-read. An
    // ellipsis marks any beyond three; for example, five files a to e show "(a, b, c, …)".
    for (const QString &file : remainingFiles.first(std::min(shown, remainingFiles.size())))
        names.append(lastPathComponent(file));
    if (remainingFiles.size() > shown)
        names.append(QStringLiteral("…"));
    // The count is the whole list, not just the names shown, so five files read "5 files" even
    // though three are named.
    const qsizetype count = remainingFiles.size();
    return QStringLiteral("Old Ingest Cache kept: %1 %2 in it changed during deletion (%3). "
                          "Check Old Cache, then delete it again.")
        .arg(QString::number(count),
             count == 1 ? QStringLiteral("file") : QStringLiteral("files"),
             names.join(QStringLiteral(", ")));
}

QString IngestCacheFeedback::deletedMessage()
{
    return QStringLiteral("Old Ingest Cache deleted after verification.");
}

QString IngestCacheFeedback::foundGoneMessage(const QString &oldRoot)
{
    return QStringLiteral("Old Ingest Cache at %1 was already gone; it is no longer kept.")
        .arg(oldRoot);
}

QString IngestCacheFeedback::forgetMissingTitle(const QString &oldRoot)
{
    return QStringLiteral("Forget the old Ingest Cache at %1?").arg(oldRoot);
}

QString IngestCacheFeedback::forgetMissingText(const QString &oldRoot)
{
    return QStringLiteral("The old Ingest Cache is missing from %1. If its drive is only "
                          "disconnected or mounted elsewhere, cancel and connect it at that "
                          "place. Forgetting it deletes nothing, and changes made only there are "
                          "not brought into the Ingest Cache.")
        .arg(oldRoot);
}

QString IngestCacheFeedback::forgetMissingAction()
{
    return QStringLiteral("Forget Old Cache");
}

QString IngestCacheFeedback::forgottenMessage(const QString &oldRoot)
{
    return QStringLiteral("Old Ingest Cache at %1 forgotten; nothing was deleted.").arg(oldRoot);
}

QString IngestCacheFeedback::reconciliationFailedMessage()
{
    return QStringLiteral("Ingest Cache reconciliation needs attention");
}

QString IngestCacheFeedback::changedFilesMessage()
{
    return QStringLiteral("Changed Ingest Cache files need attention");
}

namespace {

/// "1 photo" or "<count> photos".
QString photoCount(qsizetype count)
{
    // A single multi-argument `arg` call is not needed here: one number fills the only marker.
    return count == 1 ? QStringLiteral("1 photo") : QStringLiteral("%1 photos").arg(count);
}

} // namespace

QString IngestCacheFeedback::newCacheQuestionTitle()
{
    return QStringLiteral("Start a new Ingest Cache?");
}

QString IngestCacheFeedback::newCacheActionTitle()
{
    return QStringLiteral("Start New Cache");
}

QString IngestCacheFeedback::newCacheQuestionMessage(const QString &newRoot,
                                                     const QString &unavailableRoot,
                                                     qsizetype waitingCount)
{
    QString start = QStringLiteral("The Ingest Cache at %1 is not available. Pellwick will "
                                   "start a new, empty Ingest Cache at %2.")
                        .arg(unavailableRoot, newRoot);
    // Zero or a negative count drops the waiting-photos sentence entirely.
    if (waitingCount <= 0)
        return start;
    // For example, a count of 1 gives "1 photo waiting to be imported is only in <old root>"; 2
    // gives "2 photos ... are only in".
    return start
           + QStringLiteral(" %1 waiting to be imported %2 only in %3. They stay in the library "
                            "and need attention until its drive is connected again; Check Old "
                            "Cache in the Cache menu then brings them into the new cache.")
                 .arg(photoCount(waitingCount),
                      waitingCount == 1 ? QStringLiteral("is") : QStringLiteral("are"),
                      unavailableRoot);
}

QString IngestCacheFeedback::newCacheStartedMessage(const QString &newRoot,
                                                    const QString &oldRoot,
                                                    qsizetype waitingCount)
{
    QString started = QStringLiteral("New Ingest Cache started at %1.").arg(newRoot);
    // As in `newCacheQuestionMessage`, a count of zero or less leaves the started sentence alone.
    if (waitingCount <= 0)
        return started;
    // The verb follows the count: "1 photo waits", "3 photos wait".
    return started
           + QStringLiteral(" %1 %2 in %3: connect its drive, then choose Check Old Cache.")
                 .arg(photoCount(waitingCount),
                      waitingCount == 1 ? QStringLiteral("waits") : QStringLiteral("wait"),
                      oldRoot);
}

QString IngestCacheFeedback::oldCacheHoldsWaitingPhotosMessage(const QString &oldRoot,
                                                               qsizetype count)
{
    // No guard on the count: 0 reads "0 photos waiting to be imported are only in ...".
    return QStringLiteral("%1 waiting to be imported %2 only in the old Ingest Cache at %3: "
                          "connect its drive and choose Check Old Cache, then move again.")
        .arg(photoCount(count), count == 1 ? QStringLiteral("is") : QStringLiteral("are"), oldRoot);
}

QString IngestCacheFeedback::interruptedCopyMessage(qsizetype count)
{
    const QString advice
        = QStringLiteral(" copy into the Ingest Cache was interrupted. Add the card again to "
                         "finish it.");
    // Only exactly 1 is singular; 0 and negative counts take the plural "photos ... their" text.
    if (count == 1)
        return QStringLiteral("1 photo needs attention: its") + advice;
    return QString::number(count) + QStringLiteral(" photos need attention: their") + advice;
}

QString IngestCacheFeedback::removalNeedsAttentionMessage()
{
    return QStringLiteral("Cache package removal needs attention");
}

QString IngestCacheFeedback::retainedConflictsMessage(qsizetype count)
{
    // The count is inserted as is, with the plural "conflicts" for every value.
    return QStringLiteral("Resolve ") + QString::number(count)
           + QStringLiteral(" old-cache conflicts before deletion.");
}

QString IngestCacheFeedback::removedPackagesMessage(qsizetype count)
{
    // "s" is added for every count except 1, e.g. "Removed 0 cache packages" and "Removed 1 cache
    // package".
    return QStringLiteral("Removed ") + QString::number(count) + QStringLiteral(" cache package")
           + (count == 1 ? QString() : QStringLiteral("s"));
}

} // namespace Pellwick

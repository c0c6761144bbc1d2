#pragma once

#include <PellwickCore/Ingest/IngestCacheError.h>
#include <PellwickCore/Library/IngestCacheFolders.h>
#include <PellwickCore/Support/Error.h>

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace Pellwick {

/// The user texts of the Ingest Cache: its failures, its location, its move and retained old
/// cache, its upkeep and the removal of packages. Pure functions, callable from any thread.
class IngestCacheFeedback
{
public:
    IngestCacheFeedback() = delete;

    /// The text of an Ingest Cache failure; relative paths are not shown.
    static QString message(const IngestCacheError &error);
    /// `message` of an Ingest Cache failure, `otherwise` for any other error.
    static QString message(const Error &error, const QString &otherwise);
    /// The text of a copy into the Ingest Cache at `cacheRoot` that failed with `error`. When the
    /// disk refused a write inside the cache (no space left, read-only, no permission), the
    /// folder and the reason: "No space left in <cacheRoot>. Free space there, then add to Ingest
    /// Cache again." or "<cacheRoot> cannot be written (<reason>). " + `notWritableMessage`.
    /// A room check that found too little space: "Ingest Cache (<folder>) needs <needed>;
    /// <available> available. Free space there, then add to Ingest Cache again." Otherwise
    /// `message(error, otherwise)`, so a copy whose bytes differ stays a failed verification.
    static QString
    copyFailedMessage(const Error &error, const QString &cacheRoot, const QString &otherwise);
    /// The text of a move of the Ingest Cache to `target` that failed with `error` before the
    /// new root was saved. When the disk refused a write at the target (no space left, read-only,
    /// no permission), the folder, the reason and that the cache was not moved: "No space left in
    /// <target>. Free space or choose another folder, then move again." or "<target> cannot be
    /// written (<reason>). Choose another folder, then move again.", and for a room check that
    /// found too little space "<target> needs <needed>; <available> available. Free space or
    /// choose another folder, then move again.", each followed by " The current Ingest Cache
    /// stays in use." Otherwise `message(error, otherwise)`, so copies that kept differing keep
    /// their own sentence.
    static QString
    moveFailedMessage(const Error &error, const QString &target, const QString &otherwise);
    /// The text of copies made into the Ingest Cache whose records could not be saved. When
    /// `error` is the disk's inside `libraryFolder` (and not inside `cacheRoot` lying there), the
    /// library's write failure followed by what
    /// was kept: "Pellwick could not save the library in <libraryFolder>: <reason>. The copies
    /// stay in the Ingest Cache; Refresh Cache finds them again." Otherwise `message(error,
    /// otherwise)`.
    static QString copiesNotRecordedMessage(const Error &error,
                                            const QString &libraryFolder,
                                            const QString &cacheRoot,
                                            const QString &otherwise);

    // Location.
    static QString unavailableMessage();
    /// The cache's folder at `root` is there but holds none of its photos' files, as the mount
    /// point of a drive that is not mounted: "Ingest Cache folder <root> is not available: its
    /// drive may need connecting. Its photos stay in the library, and nothing is added to it
    /// until it is back."
    static QString folderAwayMessage(const QString &root);
    /// Why the cache's folder is not available: `folderAwayMessage` when its drive may need
    /// connecting; otherwise what is at its path, and what to do.
    static QString folderAbsenceMessage(const IngestCacheFolderAbsence &absence);
    /// Whether `error` is the refusal of a folder's hold that another running copy has.
    static bool isHeldByAnotherCopy(const Error &error);
    /// "Another copy of Pellwick uses the Ingest Cache folder <folder>."
    static QString folderInUseMessage(const QString &folder);
    static QString locationNeedsAttentionMessage();
    static QString notAFolderMessage();
    static QString notWritableMessage();

    // Move and retained old cache.
    static QString pendingMigrationAtLaunchMessage();
    /// A move that stopped before it finished (the application quit during it, or it failed) and
    /// waits to be resumed: "The move of the Ingest Cache to <target> has not finished. Choose
    /// Resume Cache Move in the Cache menu of the Library page before changing cached files."
    static QString moveWaitingToResumeMessage(const QString &target);
    static QString outsideCurrentCacheMessage();
    /// For the terminal: `variable` named `oldRoot`, the old cache kept after a move, and the
    /// Ingest Cache at `usedRoot` is used instead.
    static QString rootVariableNamesOldCacheNotice(const QString &variable,
                                                   const QString &oldRoot,
                                                   const QString &usedRoot);
    static QString activeArchivePackagesMessage();
    /// "<count> photo(s) waiting to be imported are only in the old Ingest Cache at <oldRoot>:
    /// connect its drive and choose Check Old Cache, then move again."
    static QString oldCacheHoldsWaitingPhotosMessage(const QString &oldRoot, qsizetype count);
    static QString restoreDestinationMessage();
    static QString readyToResumeMessage();
    static QString migrationNeedsAttentionMessage();
    static QString movedMessage();
    static QString locationChangedMessage();
    /// "Start a new Ingest Cache?"
    static QString newCacheQuestionTitle();
    /// "Start New Cache"
    static QString newCacheActionTitle();
    /// The question before a new, empty cache is started at `newRoot` while the one at
    /// `unavailableRoot` is not available: "The Ingest Cache at <unavailableRoot> is not
    /// available. Pellwick will start a new, empty Ingest Cache at <newRoot>.", then, with
    /// photos waiting only there, " <count> photo(s) waiting to be imported are only in
    /// <unavailableRoot>. They stay in the library and need attention until its drive is
    /// connected again; Check Old Cache in the Cache menu then brings them into the new cache."
    static QString newCacheQuestionMessage(const QString &newRoot,
                                           const QString &unavailableRoot,
                                           qsizetype waitingCount);
    /// "New Ingest Cache started at <newRoot>.", then, with photos waiting in the old one,
    /// " <count> photo(s) wait in <oldRoot>: connect its drive, then choose Check Old Cache."
    static QString
    newCacheStartedMessage(const QString &newRoot, const QString &oldRoot, qsizetype waitingCount);
    static QString synchronizationNeedsAttentionMessage();
    static QString synchronizedMessage();
    /// "Resolve <count> old-cache conflicts before deletion."
    static QString retainedConflictsMessage(qsizetype count);
    static QString deletionNeedsAttentionMessage();
    /// The text of a deletion of the old cache that failed with `error`. One refused because the
    /// old cache's folder is the current cache's, reached by another path (a link or a bind
    /// mount): "The old Ingest Cache is the current Ingest Cache reached by another path, so
    /// nothing was deleted." Otherwise `message(error, deletionNeedsAttentionMessage())`.
    static QString deletionFailedMessage(const Error &error);
    static QString deletedMessage();
    /// "Old Ingest Cache at <path> was already gone; it is no longer kept."
    static QString foundGoneMessage(const QString &oldRoot);
    /// The question asked when the old cache is missing: its title, "Forget the old Ingest Cache
    /// at <path>?", its text, its button, and the text once it is forgotten.
    static QString forgetMissingTitle(const QString &oldRoot);
    static QString forgetMissingText(const QString &oldRoot);
    static QString forgetMissingAction();
    static QString forgottenMessage(const QString &oldRoot);
    /// "Old Ingest Cache kept: <count> file(s) in it changed during deletion (<names>). Check Old
    /// Cache, then delete it again.", naming the first three files by name.
    static QString retainedCacheChangedMessage(const QStringList &remainingFiles);

    // Upkeep.
    static QString reconciliationFailedMessage();
    static QString changedFilesMessage();
    /// "1 photo needs attention: its copy into the Ingest Cache was interrupted. Add the card
    /// again to finish it.", or for any other count "<count> photos need attention: their copy …".
    static QString interruptedCopyMessage(qsizetype count);

    // Removal of packages.
    /// "Removed <count> cache package", with "s" for any count but one.
    static QString removedPackagesMessage(qsizetype count);
    static QString removalNeedsAttentionMessage();
};

} // namespace Pellwick

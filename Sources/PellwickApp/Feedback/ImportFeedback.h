#pragma once

#include <PellwickCore/Backend/StorageFullState.h>
#include <PellwickCore/Support/Error.h>

#include <QString>

namespace Pellwick {

/// The user texts of the import road (scan, Add to Ingest Cache, confirmed Import, recovery and
/// source-media safety) and the log line of a confirmed Import that failed. Pure functions,
/// callable from any thread.
class ImportFeedback
{
public:
    ImportFeedback() = delete;

    /// The folders a confirmed import works in. A failure of the disk in one of them is named
    /// with it ("the Staging Area (<path>)"); a failure elsewhere with the folder of its file.
    struct Folders
    {
        QString stagingArea;
        QString library;
        QString ingestCache;
    };

    /// The sentence the shell shows for `error`. An error that would read "Import could not
    /// complete. Keep source media and retry." and comes from a failure of the disk names the
    /// folder and the system's reason after "Import could not complete: ", e.g. "no space left in
    /// the Staging Area (<path>)" or "the library (<path>) cannot be used (read-only)".
    static QString message(const Error &error, const Folders &folders = {});
    /// One key=value token that names the failure for the log, e.g. "library_http_status=503".
    static QString diagnostic(const Error &error);
    /// Writes "Confirmed Import failed: " + `diagnostic(error)` at critical level to the category
    /// "<application identifier>.import". The user text is never logged.
    static void log(const Error &error);

    /// A storage-full refusal of the backend: its own message, then "<remaining> of <limit>
    /// archive capacity remains." and `moreRoomAdvice()`; the figures alone when it sent no
    /// message.
    static QString storageFullMessage(const StorageFullState &state);
    /// "Select fewer photos, or choose a plan with more room."
    static QString moreRoomAdvice();
    /// The "Create Ingest Cache?" box's message: "Ingest Cache has not been created. Choose where
    /// to keep local copies before importing.", then the folder "Create Here" takes on: "Create
    /// Here keeps them in <folder>."
    static QString initialIngestCacheCreationMessage(const QString &folder);
    /// The title of the import confirmation when the selection does not fit: "Not Enough Archive
    /// Capacity".
    static QString selectionOverCapacityTitle();
    /// "The selection (<count> packages, <bytes>) is larger than the <remaining> archive capacity
    /// that remains. " and `moreRoomAdvice()`; "1 package" for one.
    static QString
    selectionOverCapacityMessage(qint64 packageCount, qint64 byteCount, qint64 remainingByteCount);

    /// "Connection failed. Check connection and retry.": an import that could not reach the
    /// backend or the archive's storage.
    static QString connectionFailedMessage();
    static QString importReviewFailedMessage();
    /// What an Add to Ingest Cache did, each count named when it is not zero: "Added <added>
    /// files to Ingest Cache" alone; else, joined by "; ", "Added <added> file(s) to Ingest
    /// Cache", "<archived> file(s) already archived" (then "nothing added to Ingest Cache" when
    /// nothing was), the photos the cache held already whose earlier copies the new ones
    /// replaced ("<n> were already there; their copies were replaced", or "<n> files were
    /// already in Ingest Cache; ..." when first), and those whose earlier copies stayed
    /// ("...; their earlier copies were not removed"), ending with "." when such photos are
    /// named. Counts of one read "file", "was" and "its copy".
    static QString addedToIngestCacheMessage(qint64 added,
                                             qint64 alreadyArchived,
                                             qint64 replaced = 0,
                                             qint64 kept = 0);
    static QString ingestCacheCopyNeedsAttentionMessage();
    static QString selectedCacheFilesChangedMessage();
    /// "<archived> files safely archived; " and either "<pending> cache cleanups will retry" or
    /// "cache cleanup complete".
    static QString archivedMessage(qsizetype archived, qint64 pendingCleanups);
    /// `archivedMessage` + "; <count> files need attention".
    static QString archivedNeedingAttentionMessage(qsizetype archived,
                                                   qint64 pendingCleanups,
                                                   qsizetype needingAttention);
    static QString recoveringMessage();
    static QString recoveryNeedsAttentionMessage();
    static QString recoveryCleanupNeedsAttentionMessage();
    static QString recoveryCleanupWillRetryMessage();
    static QString sourceMediaChangedMessage();
};

} // namespace Pellwick

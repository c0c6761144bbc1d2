/*
 * Turns import failures into the sentence the user sees and a one-token log diagnostic, and
 * supplies the fixed texts of scanning, caching, confirmed Import and recovery. `message` and
 * `diagnostic` probe an `Error` in the same order: a verified-backup importer error, a
 * library-session client error, a presigned upload error, a transport error, and then a
 * file-system cause that `DiskFeedback` digs out. Each one ends in a generic sentence or the
 * error's type name. Disk failures are named after the innermost configured folder that holds the
 * failing path, which `placeOf` finds. `log` writes only the diagnostic, never the user text, to a
 * logging category built once on first use.
 */
#include "ImportFeedback.h"

#include <PellwickApp/Feedback/BackendText.h>
#include <PellwickApp/Feedback/DiskFeedback.h>
#include <PellwickApp/Stores/PellwickIdentity.h>
#include <PellwickCore/Backend/HttpFetch.h>
#include <PellwickCore/Library/LibraryPresentation.h>
#include <PellwickCore/Support/FileManager.h>
#include <PellwickCore/Support/Overloaded.h>

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStringList>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include <cxxabi.h>

namespace Pellwick {

namespace {

// Maps an HTTP status to one of three sentences. 401 and 403 mean the sign-in lapsed. 408, 429 and
// every status from 500 to 599 read as the service being away for now. Any other status, including
// an unlisted 4xx, gets the upload text. For example, 503 gives "unavailable" and 404 gives "could
// not complete".
QString statusMessage(int statusCode)
{
    if (statusCode == 401 || statusCode == 403)
        return QStringLiteral("Import permission expired. Sign in again, then retry.");
    if (statusCode == 408 || statusCode == 429 || (statusCode >= 500 && statusCode <= 599))
        return QStringLiteral("Pellwick service is unavailable. Retry later.");
    return QStringLiteral("Import upload could not complete. Keep source media and retry.");
}

// Fallback for any error that `message` does not recognise, and for client errors without a
// dedicated case.
QString genericMessage()
{
    return QStringLiteral("Import could not complete. Keep source media and retry.");
}

/// The folder of `folders` that holds `path` as the user knows it, "the Staging Area
/// (<root>)"; the innermost one when they nest (a default Ingest Cache lies in the library's
/// folder). Else the folder of the file itself.
QString placeOf(const QString &path, const ImportFeedback::Folders &folders)
{
    const QString file = QDir::cleanPath(path);
    const std::pair<QString, QString> named[] = {
        {QStringLiteral("the Staging Area"), folders.stagingArea},
        {QStringLiteral("the library"), folders.library},
        {QStringLiteral("the Ingest Cache"), folders.ingestCache},
    };
    QString place;
    // -1 means no match yet. `matched` then holds the length of the longest matching root, so a
    // nested folder beats its parent. For example, with library /L and cache /L/cache, the file
    // /L/cache/a.jpg first matches the library with length 2, and then the cache replaces it with
    // length 8.
    qsizetype matched = -1;
    for (const auto &[name, root] : named) {
        const QString folder = QDir::cleanPath(root);
        // Unset (empty) folders never match. Because of the strict `>`, when two folders clean to
        // the same path the earlier entry in `named` keeps the name.
        if (!root.isEmpty() && folder.size() > matched && isSameOrInside(file, folder)) {
            place = QStringLiteral("%1 (%2)").arg(name, folder);
            matched = folder.size();
        }
    }
    // With no match, the place is the file's parent folder, e.g. /Volumes/Card/DCIM for
    // /Volumes/Card/DCIM/a.jpg.
    return matched >= 0 ? place : QFileInfo(file).path();
}

QString diskFailureMessage(const FileSystemError &failure, const ImportFeedback::Folders &folders)
{
    const QString place = placeOf(failure.path, folders);
    // Out-of-file-entries is tested first, so its text, which reports the bytes still free, is
    // used whenever it applies. After that comes no space, and any other code is described by
    // `DiskFeedback::reason`.
    const QString what
        = DiskFeedback::isOutOfFileEntries(failure)
              ? DiskFeedback::holdsNoMoreFiles(place, *failure.freeBytesWithoutFileEntries)
          : DiskFeedback::isNoSpace(failure.code)
              ? QStringLiteral("no space left in ") + place
              : QStringLiteral("%1 cannot be used (%2)")
                    .arg(place, DiskFeedback::reason(failure.code));
    return QStringLiteral("Import could not complete: ") + what
           + QStringLiteral(". Keep source media and retry.");
}

/// The unqualified name of the error's type, e.g. "DecodingError".
QString errorTypeName(const Error &error)
{
    // `typeid` is taken of the active alternative of `error.value`, not of the `Error` wrapper, so
    // the name is that of the concrete error type.
    const char *mangled
        = std::visit([](const auto &value) { return typeid(value).name(); }, error.value);
    int status = 0;
    // `__cxa_demangle` returns a malloc'd buffer, hence `std::free` as the deleter. When it fails,
    // `status` is nonzero and the mangled name is shown as is.
    const std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
    const QString name = QString::fromLatin1(status == 0 && demangled ? demangled.get() : mangled);
    // Only the part after the last "::" is kept, e.g. "a::DecodingError" gives "DecodingError"; a
    // name with no "::" is returned whole.
    const qsizetype separator = name.lastIndexOf(QLatin1String("::"));
    return separator < 0 ? name : name.mid(separator + 2);
}

const QLoggingCategory &importCategory()
{
    // Both are function-local statics, so they are built once, on first use. `name` is static too
    // because `QLoggingCategory` keeps the pointer it is given rather than a copy.
    static const QByteArray name
        = (PellwickIdentity::applicationIdentifier() + QStringLiteral(".import")).toUtf8();
    static const QLoggingCategory category(name.constData());
    return category;
}

} // namespace

// The order settles errors that could fit several branches. An importer error other than
// StorageFull falls through to the later checks, a client error always returns at its branch, and
// the disk cause is consulted only after the typed backend and transport errors.
QString ImportFeedback::message(const Error &error, const Folders &folders)
{
    if (const auto *importer = error.as<VerifiedBackupImporterError>()) {
        if (const auto *full
            = std::get_if<VerifiedBackupImporterError::StorageFull>(&importer->value))
            return storageFullMessage(full->state);
    }
    if (const auto *client = error.as<LibrarySessionClientError>()) {
        return std::visit(Overloaded{
                              [](const LibrarySessionClientError::ImportUnavailable &) {
                                  return QStringLiteral(
                                      "Import unavailable because your Paid Plan has expired. "
                                      "Renew it, then retry.");
                              },
                              [](const LibrarySessionClientError::StorageFull &full) {
                                  return storageFullMessage(full.state);
                              },
                              [](const LibrarySessionClientError::UnexpectedStatus &unexpected) {
                                  return statusMessage(unexpected.statusCode);
                              },
                              [](const auto &) { return genericMessage(); },
                          },
                          client->value);
    }
    // Upload statuses go through the same mapping as library statuses, so a 429 from storage reads
    // the same as one from the library service.
    if (const auto *upload = error.as<PresignedURLUploadError>())
        return statusMessage(
            std::get<PresignedURLUploadError::UnexpectedStatus>(upload->value).status);
    // A transport error that `isConnectionFailure` rejects goes on to the disk and generic checks.
    if (const auto *transport = error.as<TransportError>();
        transport && isConnectionFailure(*transport))
        return connectionFailedMessage();
    if (const FileSystemError *fileSystem = DiskFeedback::fileSystemCause(error))
        return diskFailureMessage(*fileSystem, folders);
    return genericMessage();
}

QString ImportFeedback::storageFullMessage(const StorageFullState &state)
{
    // The backend's sentence may say only that the storage is full: the figures it sent say how
    // much room there is, so that a smaller selection can be chosen.
    const QString told = shownBackendText(state.message).trimmed();
    // Negative figures are clamped to 0, so a remaining count of -5 is shown as the text for 0
    // bytes rather than a negative size.
    const QString figures = LibraryPresentation::byteText(std::max<qint64>(state.remainingBytes, 0))
                            + QStringLiteral(" of ")
                            + LibraryPresentation::byteText(std::max<qint64>(state.limitBytes, 0))
                            + QStringLiteral(" archive capacity remains. ") + moreRoomAdvice();
    // The backend's text comes first, then one space and the figures. Because of trimming, a
    // message made only of whitespace counts as none.
    return told.isEmpty() ? figures : told + u' ' + figures;
}

QString ImportFeedback::moreRoomAdvice()
{
    return QStringLiteral("Select fewer photos, or choose a plan with more room.");
}

QString ImportFeedback::initialIngestCacheCreationMessage(const QString &folder)
{
    return QStringLiteral("Ingest Cache has not been created. Choose where to keep local copies "
                          "before importing.\n\nCreate Here keeps them in %1.")
        .arg(folder);
}

QString ImportFeedback::selectionOverCapacityTitle()
{
    return QStringLiteral("Not Enough Archive Capacity");
}

QString ImportFeedback::selectionOverCapacityMessage(qint64 packageCount,
                                                     qint64 byteCount,
                                                     qint64 remainingByteCount)
{
    // One multi-argument `arg` call fills %1 to %4 in a single pass, so an inserted text is never
    // rescanned for markers. Only exactly 1 reads "package"; 0 reads "0 packages".
    return QStringLiteral("The selection (%1 %2, %3) is larger than the %4 archive capacity that "
                          "remains. ")
               .arg(QString::number(packageCount),
                    packageCount == 1 ? QStringLiteral("package") : QStringLiteral("packages"),
                    LibraryPresentation::byteText(byteCount),
                    LibraryPresentation::byteText(remainingByteCount))
           + moreRoomAdvice();
}

QString ImportFeedback::connectionFailedMessage()
{
    return QStringLiteral("Connection failed. Check connection and retry.");
}

QString ImportFeedback::diagnostic(const Error &error)
{
    // Any importer error gives one of two tokens: storage_full for StorageFull, and the
    // unrecoverable-staged-import token for every other alternative.
    if (const auto *importer = error.as<VerifiedBackupImporterError>()) {
        return std::holds_alternative<VerifiedBackupImporterError::StorageFull>(importer->value)
                   ? QStringLiteral("verified_backup_importer_error=storage_full")
                   : QStringLiteral("verified_backup_importer_error=unrecoverable_staged_import");
    }
    // Client errors return here only for ImportUnavailable or an unexpected status. Otherwise they
    // go on to the later checks and at worst reach error_type.
    if (const auto *client = error.as<LibrarySessionClientError>()) {
        if (std::holds_alternative<LibrarySessionClientError::ImportUnavailable>(client->value))
            return QStringLiteral("library_import_unavailable");
        if (const std::optional<int> code = client->unexpectedStatusCode())
            return QStringLiteral("library_http_status=%1").arg(*code);
    }
    if (const auto *upload = error.as<PresignedURLUploadError>()) {
        return QStringLiteral("upload_http_status=%1")
            .arg(std::get<PresignedURLUploadError::UnexpectedStatus>(upload->value).status);
    }
    // The raw `curlCode` is logged for every transport error, whether or not `message` treated it
    // as a connection failure.
    if (const auto *transport = error.as<TransportError>())
        return QStringLiteral("url_error_code=%1").arg(transport->curlCode);
    if (const FileSystemError *fileSystem = DiskFeedback::fileSystemCause(error))
        return QStringLiteral("posix_error_code=%1").arg(fileSystem->code);
    // Last resort, e.g. "error_type=DecodingError".
    return QStringLiteral("error_type=") + errorTypeName(error);
}

void ImportFeedback::log(const Error &error)
{
    // `qUtf8Printable` is passed as a %s argument, so '%' inside the diagnostic is never treated
    // as a format marker.
    qCCritical(importCategory(), "Confirmed Import failed: %s", qUtf8Printable(diagnostic(error)));
}

QString ImportFeedback::importReviewFailedMessage()
{
    return QStringLiteral("Import review failed");
}

QString ImportFeedback::addedToIngestCacheMessage(qint64 added,
                                                  qint64 alreadyArchived,
                                                  qint64 replaced,
                                                  qint64 kept)
{
    // The plain success text keeps "files" for every count; the texts naming archived or cached
    // copies count in the singular for one.
    if (alreadyArchived == 0 && replaced == 0 && kept == 0)
        return QStringLiteral("Added ") + QString::number(added)
               + QStringLiteral(" files to Ingest Cache");
    // From here on, counts of exactly 1 take the singular: files(1) is "1 file", files(0) is "0
    // files".
    const auto files = [](qint64 count) -> QString {
        return QString::number(count)
               + (count == 1 ? QStringLiteral(" file") : QStringLiteral(" files"));
    };
    QStringList parts;
    // For example, added 0 and already archived 3 gives "3 files already archived; nothing added
    // to Ingest Cache". Each count is skipped when it is zero.
    if (added > 0)
        parts.append(QStringLiteral("Added ") + files(added) + QStringLiteral(" to Ingest Cache"));
    if (alreadyArchived > 0) {
        parts.append(files(alreadyArchived) + QStringLiteral(" already archived"));
        if (added == 0)
            parts.append(QStringLiteral("nothing added to Ingest Cache"));
    }
    // Photos the cache held already: the new copies took the place of the earlier ones, which
    // went, or stayed where a file had changed since its check or could not be removed.
    const auto held = [&parts, &files](qint64 count, const QString &one, const QString &many) {
        // A zero count adds nothing, so replaced and kept each appear only when present.
        if (count == 0)
            return;
        const QString were = count == 1 ? QStringLiteral(" was") : QStringLiteral(" were");
        // The first part names the cache and says "files". Later parts lean on that and say
        // "already there". For example, added 2 and replaced 1 gives "Added 2 files to Ingest
        // Cache; 1 was already there; its copy was replaced."
        parts.append(parts.isEmpty()
                         ? files(count) + were + QStringLiteral(" already in Ingest Cache")
                         : QString::number(count) + were + QStringLiteral(" already there"));
        parts.append(count == 1 ? one : many);
    };
    held(replaced,
         QStringLiteral("its copy was replaced"),
         QStringLiteral("their copies were replaced"));
    held(kept,
         QStringLiteral("its earlier copy was not removed"),
         QStringLiteral("their earlier copies were not removed"));
    // The final "." is added only when `held` named replaced or kept photos; texts that stop at an
    // archived count end without one.
    return parts.join(QStringLiteral("; "))
           + (replaced + kept > 0 ? QStringLiteral(".") : QString());
}

QString ImportFeedback::ingestCacheCopyNeedsAttentionMessage()
{
    return QStringLiteral("Ingest Cache copy needs attention");
}

QString ImportFeedback::selectedCacheFilesChangedMessage()
{
    return QStringLiteral("Selected cache files changed or are missing; Import needs attention");
}

QString ImportFeedback::archivedMessage(qsizetype archived, qint64 pendingCleanups)
{
    // A `pendingCleanups` of 0 or less reads as "cache cleanup complete"; anything above 0 shows
    // its count.
    return QString::number(archived) + QStringLiteral(" files safely archived; ")
           + (pendingCleanups > 0
                  ? QString::number(pendingCleanups) + QStringLiteral(" cache cleanups will retry")
                  : QStringLiteral("cache cleanup complete"));
}

QString ImportFeedback::archivedNeedingAttentionMessage(qsizetype archived,
                                                        qint64 pendingCleanups,
                                                        qsizetype needingAttention)
{
    // The attention count is appended after the archive text with "; ", e.g. "4 files safely
    // archived; cache cleanup complete; 1 files need attention".
    return archivedMessage(archived, pendingCleanups) + QStringLiteral("; ")
           + QString::number(needingAttention) + QStringLiteral(" files need attention");
}

QString ImportFeedback::recoveringMessage()
{
    return QStringLiteral("Recovering interrupted Import");
}

QString ImportFeedback::recoveryNeedsAttentionMessage()
{
    return QStringLiteral("Import recovery needs attention");
}

QString ImportFeedback::recoveryCleanupNeedsAttentionMessage()
{
    return QStringLiteral("Archive verified; cache cleanup needs attention");
}

QString ImportFeedback::recoveryCleanupWillRetryMessage()
{
    return QStringLiteral("Archive verified; cache cleanup will retry");
}

QString ImportFeedback::sourceMediaChangedMessage()
{
    return QStringLiteral(
        "Source media changed; do not erase it until it is copied and archived again");
}

} // namespace Pellwick

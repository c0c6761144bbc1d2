/*
 * Checks how `ImportFeedback` turns an `Error` into two texts: the sentence shown to the user and
 * a short `key=value` diagnostic. It also checks that `log` writes only the diagnostic, as one
 * critical message in the import category. Backend status codes, transport codes, POSIX error
 * numbers and nested copy-in causes each map to a small set of sentences. Backend-supplied storage
 * text is flattened to one line and cut to `maximumShownBackendTextLength`. Logging is captured by
 * temporarily installing a message handler that records type, category and text.
 */
#include <PellwickApp/Feedback/BackendText.h>
#include <PellwickApp/Feedback/ImportFeedback.h>

#include <QTest>

#include <Support/BackendReplies.h>

using namespace Pellwick;
using namespace Pellwick::Test;
using namespace Qt::StringLiterals;

namespace {

Error clientError(LibrarySessionClientError::UnexpectedStatus status)
{
    return LibrarySessionClientError{status};
}

Error uploadError(int status)
{
    return PresignedURLUploadError{PresignedURLUploadError::UnexpectedStatus{status}};
}

// Takes `timedOut` before `cancelled`, while `TransportError` lists `cancelled` first; the helper
// places each flag in its own field.
Error transportError(int curlCode, bool timedOut = false, bool cancelled = false)
{
    return TransportError{curlCode, cancelled, timedOut, u"reason"_s};
}

// The expected figures sentence, "10 B of 100 B", is built from the third and second values.
const StorageFullState fullState{90, 100, 10, u"Storage is full: 90 of 100 bytes used."_s};

// Global so that the plain-function message handler can append to it; cleared before each capture.
QStringList captured;

// Joins type number, category and text with bars so a whole log line can be compared exactly.
void capture(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    captured.append(QStringLiteral("%1|%2|%3")
                        .arg(int(type))
                        .arg(QString::fromLatin1(context.category), message));
}

} // namespace

class ImportFeedbackTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void messageAndDiagnostic_data();
    void messageAndDiagnostic();
    void logWritesOnlyTheDiagnostic_data();
    void logWritesOnlyTheDiagnostic();
};

void ImportFeedbackTests::messageAndDiagnostic_data()
{
    QTest::addColumn<Error>("error");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("diagnostic");

    const QString expired = u"Import permission expired. Sign in again, then retry."_s;
    const QString unavailable = u"Pellwick service is unavailable. Retry later."_s;
    const QString uploadFailed
        = u"Import upload could not complete. Keep source media and retry."_s;
    const QString connection = u"Connection failed. Check connection and retry."_s;
    const QString generic = u"Import could not complete. Keep source media and retry."_s;

    // The backend's sentence with the figures it sent, so that "full" with room left makes sense.
    const QString figures
        = u" 10 B of 100 B archive capacity remains. Select fewer photos, or choose a plan with "
          u"more room."_s;
    QTest::newRow("importer storage full")
        << Error(VerifiedBackupImporterError::storageFull(fullState)) << fullState.message + figures
        << u"verified_backup_importer_error=storage_full"_s;
    QTest::newRow("unrecoverable staged import")
        << Error(VerifiedBackupImporterError::unrecoverableStagedImport()) << generic
        << u"verified_backup_importer_error=unrecoverable_staged_import"_s;
    QTest::newRow("import unavailable")
        << Error(LibrarySessionClientError{LibrarySessionClientError::ImportUnavailable{}})
        << u"Import unavailable because your Paid Plan has expired. Renew it, then retry."_s
        << u"library_import_unavailable"_s;
    QTest::newRow("client storage full")
        << Error(LibrarySessionClientError{LibrarySessionClientError::StorageFull{fullState}})
        << fullState.message + figures << u"error_type=LibrarySessionClientError"_s;
    // With no backend sentence, the figures sentence stands alone and loses its leading space,
    // hence `mid(1)`.
    QTest::newRow("client storage full without a message")
        << Error(
               LibrarySessionClientError{LibrarySessionClientError::StorageFull{{90, 100, 10, {}}}})
        << figures.mid(1) << u"error_type=LibrarySessionClientError"_s;
    // The backend's own sentence stays one line of sensible length.
    const auto storageFull = [](const QString &text) {
        return Error(
            LibrarySessionClientError{LibrarySessionClientError::StorageFull{{90, 100, 10, text}}});
    };
    const QString longest(maximumShownBackendTextLength, u'x');
    // CR, LF, tab and U+0085 each become a space. The three control characters between the
    // sentences therefore give three spaces.
    QTest::newRow("storage message over lines")
        << storageFull(u"Storage is full.\r\n\tUpgrade\u0085now."_s)
        << u"Storage is full.   Upgrade now."_s + figures
        << u"error_type=LibrarySessionClientError"_s;
    // Text of exactly the limit is shown whole, with no ellipsis.
    QTest::newRow("storage message of the longest shown length")
        << storageFull(longest) << longest + figures << u"error_type=LibrarySessionClientError"_s;
    // Longer text is cut at the limit and followed by an ellipsis, however much longer it is.
    QTest::newRow("storage message longer than shown")
        << storageFull(longest + QString(1'000'000, u'y')) << longest + u"\u2026"_s + figures
        << u"error_type=LibrarySessionClientError"_s;
    // The emoji is a surrogate pair whose first half sits at the last allowed position. Cutting at
    // the limit would split it, so the text stops one character earlier.
    QTest::newRow("storage message cut before half a character")
        << storageFull(QString(maximumShownBackendTextLength - 1, u'x') + u"\U0001F4F7 full"_s)
        << QString(maximumShownBackendTextLength - 1, u'x') + u"\u2026"_s + figures
        << u"error_type=LibrarySessionClientError"_s;

    // 401 and 403 mean expired permission. 408, 429, 500, 503 and 599 mean the service is
    // unavailable. Every other code, including 600, 200 and -1, means the upload could not
    // complete. Each code is checked for both library and upload errors, with matching
    // diagnostics.
    const QList<std::pair<int, QString>> codes{
        {401, expired},      {403, expired},      {408, unavailable},  {429, unavailable},
        {500, unavailable},  {503, unavailable},  {599, unavailable},  {400, uploadFailed},
        {402, uploadFailed}, {404, uploadFailed}, {407, uploadFailed}, {409, uploadFailed},
        {418, uploadFailed}, {422, uploadFailed}, {428, uploadFailed}, {430, uploadFailed},
        {499, uploadFailed}, {600, uploadFailed}, {200, uploadFailed}, {-1, uploadFailed},
    };
    for (const auto &[code, text] : codes) {
        QTest::addRow("library %d", code)
            << clientError({code}) << text << u"library_http_status=%1"_s.arg(code);
        QTest::addRow("upload %d", code)
            << uploadError(code) << text << u"upload_http_status=%1"_s.arg(code);
    }

    // The timed-out flag and curl codes 28, 56, 55, 52, 18 and 7 give the connection message.
    // Codes 6 and 35, and a cancelled transfer, give the generic one. The diagnostic always
    // carries the code.
    QTest::newRow("timed out flag")
        << transportError(0, true) << connection << u"url_error_code=0"_s;
    QTest::newRow("curl timeout") << transportError(28) << connection << u"url_error_code=28"_s;
    QTest::newRow("connection lost (receive)")
        << transportError(56) << connection << u"url_error_code=56"_s;
    QTest::newRow("connection lost (send)")
        << transportError(55) << connection << u"url_error_code=55"_s;
    QTest::newRow("got nothing") << transportError(52) << connection << u"url_error_code=52"_s;
    QTest::newRow("partial file") << transportError(18) << connection << u"url_error_code=18"_s;
    QTest::newRow("not connected") << transportError(7) << connection << u"url_error_code=7"_s;
    QTest::newRow("host not found") << transportError(6) << generic << u"url_error_code=6"_s;
    QTest::newRow("TLS failure") << transportError(35) << generic << u"url_error_code=35"_s;
    QTest::newRow("cancelled") << transportError(42, false, true) << generic
                               << u"url_error_code=42"_s;

    // The message names the folder of the failing path, `/cache` for `/cache/a`. POSIX 28 and 13
    // get their own sentences.
    const QString fullCache
        = u"Import could not complete: no space left in /cache. Keep source media and retry."_s;
    QTest::newRow("full disk") << Error(FileSystemError{u"write"_s, u"/cache/a"_s, 28}) << fullCache
                               << u"posix_error_code=28"_s;
    QTest::newRow("permission") << Error(FileSystemError{u"open"_s, u"/cache/a"_s, 13})
                                << u"Import could not complete: /cache cannot be used (permission "
                                   u"denied). Keep source media and retry."_s
                                << u"posix_error_code=13"_s;
    const FileSystemError fullDisk{u"write"_s, u"/cache/a"_s, 28};
    // A copy-in verification failure is unwrapped through its causes, even two levels deep. A full
    // disk underneath still yields the full-disk message and its POSIX diagnostic.
    QTest::newRow("copy-in stopped by a full disk")
        << Error(IngestCacheError::verificationFailed(u"a"_s, ErrorCause(fullDisk))) << fullCache
        << u"posix_error_code=28"_s;
    QTest::newRow("full disk below two mappings") << Error(IngestCacheError::verificationFailed(
        u"a"_s, ErrorCause(IngestCacheError::verificationFailed(u"a"_s, ErrorCause(fullDisk)))))
                                                  << fullCache << u"posix_error_code=28"_s;
    // With no cause, or with a cause other than a file-system error, the outer type name is the
    // diagnostic and the message is generic.
    QTest::newRow("copy-in without a cause") << Error(IngestCacheError::verificationFailed(u"a"_s))
                                             << generic << u"error_type=IngestCacheError"_s;
    QTest::newRow("copy-in stopped by a hash mismatch")
        << Error(IngestCacheError::verificationFailed(
               u"a"_s,
               ErrorCause(VerifiedFileCopyError{VerifiedFileCopyError::ContentHashMismatch{}})))
        << generic << u"error_type=IngestCacheError"_s;
    QTest::newRow("decoding") << Error(DecodingError{}) << generic << u"error_type=DecodingError"_s;
    QTest::newRow("cancellation") << Error(CancellationError{}) << generic
                                  << u"error_type=CancellationError"_s;
    // Restore-side and unexpected errors all get the generic message, with their type name as the
    // diagnostic.
    QTest::newRow("restore allowance") << Error(LibrarySessionClientError{
        LibrarySessionClientError::RestoreAllowanceExceeded{RestoreAllowanceKind::Paid}})
                                       << generic << u"error_type=LibrarySessionClientError"_s;
    QTest::newRow("restore refused") << Error(LibrarySessionClientError{
        LibrarySessionClientError::RestoreRequestFailed{u"not_found"_s, {}, 404}})
                                     << generic << u"error_type=LibrarySessionClientError"_s;
    QTest::newRow("grace period over") << Error(
        LibrarySessionClientError{LibrarySessionClientError::RestoreUnavailableAfterGracePeriod{}})
                                       << generic << u"error_type=LibrarySessionClientError"_s;
    QTest::newRow("restore coordinator") << Error(
        RestoreRequestCoordinatorError{RestoreRequestCoordinatorError::LocalLibraryCacheConflict{}})
                                         << generic
                                         << u"error_type=RestoreRequestCoordinatorError"_s;
    QTest::newRow("restore transfer") << Error(RestoreTransferError{RestoreTransferError::Paused{}})
                                      << generic << u"error_type=RestoreTransferError"_s;
    QTest::newRow("unexpected exception") << Error(UnexpectedExceptionError{u"boom"_s}) << generic
                                          << u"error_type=UnexpectedExceptionError"_s;
}

void ImportFeedbackTests::messageAndDiagnostic()
{
    QFETCH(Error, error);
    QFETCH(QString, message);
    QFETCH(QString, diagnostic);

    QCOMPARE(ImportFeedback::message(error), message);
    QCOMPARE(ImportFeedback::diagnostic(error), diagnostic);
}

// The logged line is the diagnostic after a fixed prefix. Neither the path nor the backend's
// storage sentence appears in it.
void ImportFeedbackTests::logWritesOnlyTheDiagnostic_data()
{
    QTest::addColumn<Error>("error");
    QTest::addColumn<QString>("line");

    QTest::newRow("full disk") << Error(FileSystemError{u"write"_s, u"/x"_s, 28})
                               << u"Confirmed Import failed: posix_error_code=28"_s;
    QTest::newRow("copy-in stopped by a full disk")
        << Error(IngestCacheError::verificationFailed(
               u"a"_s, ErrorCause(FileSystemError{u"write"_s, u"/x"_s, 28})))
        << u"Confirmed Import failed: posix_error_code=28"_s;
    QTest::newRow("backend storage full")
        << Error(LibrarySessionClientError{LibrarySessionClientError::StorageFull{fullState}})
        << u"Confirmed Import failed: error_type=LibrarySessionClientError"_s;
}

void ImportFeedbackTests::logWritesOnlyTheDiagnostic()
{
    QFETCH(Error, error);
    QFETCH(QString, line);

    captured.clear();
    // The handler is installed only around the call and restored right after, so QTest's own
    // output goes through the previous handler.
    const QtMessageHandler previous = qInstallMessageHandler(capture);
    ImportFeedback::log(error);
    qInstallMessageHandler(previous);

    // Exactly one message, at critical level, in the import category.
    QCOMPARE(
        captured,
        QStringList{u"%1|example.pellwick.Pellwick.import|%2"_s.arg(int(QtCriticalMsg)).arg(line)});
    // The backend's storage sentence, part of the shown message, must never reach the log.
    QVERIFY(!captured.first().contains(fullState.message));
}

QTEST_GUILESS_MAIN(ImportFeedbackTests)
#include "ImportFeedbackTests.moc"

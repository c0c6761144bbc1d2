/*
 * Keeps a library's id in a small file at its root. read returns the trimmed contents, or none
 * when the file is absent or holds only whitespace. readOrWrite calls read and, only when it gets
 * none, writes a fresh random UUID before returning it.
 */
#include "LibraryIdentity.h"

#include <PellwickCore/Support/AtomicFile.h>
#include <PellwickCore/Support/DirectoryWalk.h>
#include <PellwickCore/Support/FileIdentity.h>
#include <PellwickCore/Support/RandomUuid.h>

#include <QUuid>

namespace Pellwick {

const QString LibraryIdentity::fileName = QStringLiteral(".pellwick-library-id");

namespace {

/// More than any id this type writes.
constexpr qint64 maximumIdentityBytes = 256;

} // namespace

Result<std::optional<QString>> LibraryIdentity::read(const FileManager &fileManager,
                                                     const QString &libraryRoot)
{
    const Result<QByteArray> contents = readRegularFileContents(
        fileManager, appendingPathComponent(libraryRoot, fileName), maximumIdentityBytes);
    if (!contents) {
        // Errors that leadsNowhere accepts mean there is no id yet, not a failure; any other error
        // is passed on.
        if (leadsNowhere(contents.error()))
            return std::nullopt;
        return tl::unexpected<Error>(contents.error());
    }
    // Trimming drops the newline that readOrWrite writes after the id.
    const QString identity = QString::fromUtf8(contents->trimmed());
    // An emptied file names no library: a new id is written over it.
    return identity.isEmpty() ? std::nullopt : std::optional(identity);
}

Result<QString> LibraryIdentity::readOrWrite(const FileManager &fileManager,
                                             const QString &libraryRoot)
{
    PELLWICK_TRY_ASSIGN(const std::optional<QString> stored, read(fileManager, libraryRoot));
    if (stored)
        return *stored;
    const QString identity = RandomUuid::next().toString(QUuid::WithoutBraces);
    PELLWICK_TRY(writeFileAtomically(
        fileManager, appendingPathComponent(libraryRoot, fileName), identity.toUtf8() + '\n'));
    return identity;
}

} // namespace Pellwick

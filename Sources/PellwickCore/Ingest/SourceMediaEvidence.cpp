/*
 * Checks whether a source card or folder still holds, byte for byte, the RAW original and optional
 * sidecar recorded when they were copied, and reads and writes that record as JSON. safetyNow asks
 * SourceMediaRoots for the source's current root and hashes the RAW file and then the sidecar
 * through fileState. An unreadable file becomes none or Changed, depending on whether the source
 * is still there. detectsChange builds a SourceMediaRoots from this one record and calls
 * safetyNow. toJson and fromJson share the key constants, storing safety as its raw text through
 * toRaw and sourceMediaSafetyFromRaw.
 */
#include "SourceMediaEvidence.h"

#include <PellwickCore/Ingest/SourceMediaRoots.h>
#include <PellwickCore/Support/Json.h>

#include <QDir>
#include <QUrl>

namespace Pellwick {

namespace {

// These keys are shared by toJson and fromJson, so renaming one changes both the written and the
// accepted format.
const QString sourceRootURLKey = QStringLiteral("sourceRootURL");
const QString sourceIdentityKey = QStringLiteral("sourceIdentity");
const QString rawRelativePathKey = QStringLiteral("rawRelativePath");
const QString rawContentHashKey = QStringLiteral("rawContentHash");
const QString sidecarRelativePathKey = QStringLiteral("sidecarRelativePath");
const QString sidecarContentHashKey = QStringLiteral("sidecarContentHash");
const QString safetyKey = QStringLiteral("safety");

// Three outcomes are kept apart because safetyNow treats an unreadable file differently from one
// whose bytes differ.
enum class FileState {
    Unchanged,
    Differs,
    /// Missing, or it cannot be hashed.
    Unreadable,
};

/// Whether the file at `path` exists and has the content hash `expected`.
FileState fileState(const QString &path,
                    const QString &expected,
                    const FileManager &fileManager,
                    const ContentHashing &contentHasher)
{
    // Existence is checked first, so a missing file is never handed to the hasher.
    if (!fileManager.fileExists(path))
        return FileState::Unreadable;
    // The hasher is called without a stop token, and a hashing failure of any kind counts as
    // Unreadable, the same as a missing file.
    const Result<QString> hash = contentHasher.contentHash(path);
    if (!hash)
        return FileState::Unreadable;
    return *hash == expected ? FileState::Unchanged : FileState::Differs;
}

} // namespace

QString toRaw(SourceMediaSafety safety)
{
    switch (safety) {
    case SourceMediaSafety::Current:
        return QStringLiteral("current");
    case SourceMediaSafety::Changed:
        return QStringLiteral("changed");
    }
    // This is reached only for a value outside the two enumerators. The empty text it gives
    // matches neither raw value when read back.
    return {};
}

std::optional<SourceMediaSafety> sourceMediaSafetyFromRaw(const QString &raw)
{
    // Matching through toRaw keeps both directions on the same texts, so a new enumerator must be
    // added both here and in toRaw's switch.
    for (const SourceMediaSafety safety :
         {SourceMediaSafety::Current, SourceMediaSafety::Changed}) {
        if (raw == toRaw(safety))
            return safety;
    }
    return std::nullopt;
}

bool SourceMediaEvidence::detectsChange(const QList<ImportScanVolume> &availableSources,
                                        const FileManager &fileManager,
                                        const ContentHashing &contentHasher) const
{
    if (safety == SourceMediaSafety::Changed)
        return false;
    // The roots are built from this record alone, so only its own files decide whether the
    // recorded root counts. A none answer, meaning the source is unavailable, is unequal to
    // Changed and gives false.
    const SourceMediaRoots roots(availableSources, {*this}, fileManager);
    return safetyNow(roots, fileManager, contentHasher) == SourceMediaSafety::Changed;
}

std::optional<SourceMediaSafety>
SourceMediaEvidence::safetyNow(const SourceMediaRoots &roots,
                               const FileManager &fileManager,
                               const ContentHashing &contentHasher) const
{
    const std::optional<QString> root = roots.rootOf(*this);
    // With no root, nothing is read, and the answer is none rather than Changed.
    if (!root)
        return std::nullopt;
    // A file that cannot be read counts as a change only while its source is still there: a
    // card ejected or a folder removed in the middle of a check is an unavailable source, not
    // a changed one (the change would be recorded for good).
    const auto found = [&](FileState state) -> std::optional<SourceMediaSafety> {
        if (state == FileState::Unchanged)
            return SourceMediaSafety::Current;
        if (state == FileState::Unreadable && !roots.isStillThere(*this))
            return std::nullopt;
        return SourceMediaSafety::Changed;
    };
    // The RAW original is hashed first, and any result but Unchanged returns at once.
    const FileState raw = fileState(SourceMediaRoots::filePath(*root, rawRelativePath),
                                    rawContentHash,
                                    fileManager,
                                    contentHasher);
    if (raw != FileState::Unchanged)
        return found(raw);
    // When no sidecar was recorded at all, the RAW match alone makes the source Current.
    if (!sidecarRelativePath && !sidecarContentHash)
        return SourceMediaSafety::Current;
    if (!sidecarRelativePath || !sidecarContentHash)
        return SourceMediaSafety::Changed;
    return found(fileState(SourceMediaRoots::filePath(*root, *sidecarRelativePath),
                           *sidecarContentHash,
                           fileManager,
                           contentHasher));
}

bool SourceMediaEvidence::isFrom(const ImportScanVolume &source) const
{
    // A source with a UUID matches only volume evidence carrying the same UUID, wherever it is now
    // mounted. Folder evidence never matches a source that has a UUID.
    if (source.volumeUUID) {
        const auto *volume = std::get_if<ImportSourceIdentity::Volume>(&sourceIdentity.value);
        return volume && volume->uuid == *source.volumeUUID;
    }
    // Without a UUID, only paths can be compared. cleanPath makes "/Volumes/CARD/" and
    // "/Volumes/CARD" equal.
    return QDir::cleanPath(source.url) == QDir::cleanPath(sourceRootURL);
}

QJsonObject SourceMediaEvidence::toJson() const
{
    // The root is written as file URL text, which fromJson reads back through readFileURL.
    QJsonObject json{
        {sourceRootURLKey, Json::fileURLText(sourceRootURL)},
        {sourceIdentityKey, sourceIdentity.toJson()},
        {rawRelativePathKey, rawRelativePath},
        {rawContentHashKey, rawContentHash},
        {safetyKey, toRaw(safety)},
    };
    // Absent sidecar fields are left out rather than written as null.
    if (sidecarRelativePath)
        json.insert(sidecarRelativePathKey, *sidecarRelativePath);
    if (sidecarContentHash)
        json.insert(sidecarContentHashKey, *sidecarContentHash);
    return json;
}

Result<SourceMediaEvidence> SourceMediaEvidence::fromJson(const QJsonValue &json,
                                                          const QString &path)
{
    PELLWICK_TRY_ASSIGN(QJsonObject object, Json::readObject(json, path));
    const Json::ObjectReader reader(object, path);

    // Each PELLWICK_TRY_ASSIGN below returns the first error at once, so no later key is read
    // after a failure.
    SourceMediaEvidence evidence;
    PELLWICK_TRY_ASSIGN(QJsonValue rootValue, reader.value(sourceRootURLKey));
    PELLWICK_TRY_ASSIGN(evidence.sourceRootURL,
                        Json::readFileURL(rootValue, reader.keyPath(sourceRootURLKey)));

    PELLWICK_TRY_ASSIGN(QJsonValue identityValue, reader.value(sourceIdentityKey));
    PELLWICK_TRY_ASSIGN(
        evidence.sourceIdentity,
        ImportSourceIdentity::fromJson(identityValue, reader.keyPath(sourceIdentityKey)));

    // The required and optional strings are read through tables pairing each key with a pointer to
    // its member, so each loop fills evidence in place.
    const std::pair<QString, QString *> requiredTexts[] = {
        {rawRelativePathKey, &evidence.rawRelativePath},
        {rawContentHashKey, &evidence.rawContentHash},
    };
    for (const auto &[key, target] : requiredTexts) {
        PELLWICK_TRY_ASSIGN(*target, reader.string(key));
    }
    const std::pair<QString, std::optional<QString> *> optionalTexts[] = {
        {sidecarRelativePathKey, &evidence.sidecarRelativePath},
        {sidecarContentHashKey, &evidence.sidecarContentHash},
    };
    for (const auto &[key, target] : optionalTexts) {
        PELLWICK_TRY_ASSIGN(*target, reader.optionalString(key));
    }

    // readRawValue maps the text through sourceMediaSafetyFromRaw, so only "current" and "changed"
    // are accepted.
    PELLWICK_TRY_ASSIGN(
        evidence.safety,
        Json::readRawValue(
            reader, safetyKey, QStringLiteral("SourceMediaSafety"), sourceMediaSafetyFromRaw));
    return evidence;
}

} // namespace Pellwick

#pragma once

#include <PellwickCore/Ingest/ContentHashing.h>
#include <PellwickCore/Ingest/ImportScanVolume.h>
#include <PellwickCore/Ingest/ImportSourceIdentity.h>
#include <PellwickCore/Support/FileManager.h>
#include <PellwickCore/Support/Result.h>

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace Pellwick {

class SourceMediaRoots;

/// Whether the source media of an item has been seen to change since its copy. Raw values
/// "current" and "changed".
enum class SourceMediaSafety {
    Current,
    Changed,
};

QString toRaw(SourceMediaSafety safety);
/// Exact, case-sensitive match against the raw values.
std::optional<SourceMediaSafety> sourceMediaSafetyFromRaw(const QString &raw);

/// What the source held when a RAW original (and its sidecar) was copied into the Ingest Cache.
struct SourceMediaEvidence
{
    /// Root of the source at copy time (mount point or chosen folder), an absolute path.
    QString sourceRootURL;
    ImportSourceIdentity sourceIdentity;
    /// Path of the RAW original below the root, components joined by "/".
    QString rawRelativePath;
    /// SHA-256 of the RAW original, 64 lowercase hexadecimal characters.
    QString rawContentHash;
    /// The same for the paired sidecar; both absent when there is none.
    std::optional<QString> sidecarRelativePath;
    std::optional<QString> sidecarContentHash;
    SourceMediaSafety safety = SourceMediaSafety::Current;

    bool operator==(const SourceMediaEvidence &) const = default;

    /// True when the source is reachable and no longer holds the recorded files unchanged; never
    /// fails. Evidence already `Changed` is not examined again (false). Otherwise as `safetyNow`
    /// over the sources of this record alone: true when it finds `Changed`. Hashes whole files;
    /// run it off the main thread.
    bool detectsChange(const QList<ImportScanVolume> &availableSources,
                       const FileManager &fileManager,
                       const ContentHashing &contentHasher) const;

    /// What the source holds now, whatever `safety` says; never fails. None when the source is
    /// unavailable (`roots` finds no root for it); `Changed` for a different hash, a sidecar path
    /// without hash (or the reverse), and a missing file or one that cannot be hashed, the last
    /// two only while the source is still there (a source ejected or removed while it is read is
    /// unavailable); `Current` when it holds the recorded files unchanged. Stops at the first
    /// difference: the sidecar is not read when the RAW original differs. Hashes whole files.
    std::optional<SourceMediaSafety> safetyNow(const SourceMediaRoots &roots,
                                               const FileManager &fileManager,
                                               const ContentHashing &contentHasher) const;

    /// Whether `source` (a scanned volume or folder) is where this record's files were copied
    /// from: the volume with the recorded UUID, or a source without UUID at the recorded root
    /// (which cannot be told apart from the recorded one).
    bool isFrom(const ImportScanVolume &source) const;

    /// Keys "sourceRootURL" (a "file://" URL), "sourceIdentity", "rawRelativePath",
    /// "rawContentHash", "sidecarRelativePath" and "sidecarContentHash" (left out when absent)
    /// and "safety".
    QJsonObject toJson() const;
    /// Fails with a `DecodingError` for a missing or null required key, a value of the wrong
    /// type, a root that is not an absolute file URL or a safety text other than the raw values.
    /// A missing or null sidecar key reads as absent; unknown keys are ignored.
    [[nodiscard]] static Result<SourceMediaEvidence> fromJson(const QJsonValue &json,
                                                              const QString &path = {});
};

} // namespace Pellwick

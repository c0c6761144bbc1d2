/*
 * Works out where each distinct source of a set of evidence records is mounted now, or that it is
 * unavailable. The constructor groups the records by sourceKey, pools their recorded file paths,
 * and resolves each group once using its first record. rootOf and isStillThere look sources up by
 * the same key, and resolve an unknown record on its own. Resolution prefers a UUID match among
 * the available sources. Otherwise it accepts the recorded root only when recordedRootHolds finds
 * at least one recorded file there.
 */
#include "SourceMediaRoots.h"

#include <PellwickCore/Ingest/SourceMediaEvidence.h>
#include <PellwickCore/Support/FileManager.h>

#include <QDir>

#include <algorithm>

namespace Pellwick {

SourceMediaRoots::SourceMediaRoots(QList<ImportScanVolume> availableSources,
                                   const QList<SourceMediaEvidence> &recorded,
                                   const FileManager &fileManager,
                                   MountTablePaths mountTables)
    : m_availableSources(std::move(availableSources))
    , m_fileManager(fileManager)
    , m_mountTables(std::move(mountTables))
{
    // The pointers into recorded are used only within this constructor. The first record of each
    // source supplies the identity and root for resolving it.
    QHash<QString, const SourceMediaEvidence *> first;
    for (const SourceMediaEvidence &evidence : recorded) {
        const QString key = sourceKey(evidence);
        if (!first.contains(key))
            first.insert(key, &evidence);
        // Files are pooled per source, so one surviving file from any record of that source is
        // enough for recordedRootHolds to accept the root.
        m_sources[key].files += recordedFiles(evidence);
    }
    // Each group's pooled files move into resolved and come back inside the Source that replaces
    // the entry.
    for (auto source = m_sources.begin(); source != m_sources.end(); ++source)
        source.value() = resolved(*first.value(source.key()), std::move(source.value().files));
}

std::optional<QString> SourceMediaRoots::rootOf(const SourceMediaEvidence &evidence) const
{
    return sourceOf(evidence).root;
}

bool SourceMediaRoots::isStillThere(const SourceMediaEvidence &evidence) const
{
    const Source source = sourceOf(evidence);
    if (!source.root)
        return false;
    // A UUID match needs only its root to exist. A recorded root must pass recordedRootHolds
    // again, so a card pulled between reads stops counting as there.
    if (source.isFoundByUUID)
        return m_fileManager.fileExists(*source.root);
    return recordedRootHolds(*source.root, source.files);
}

QString SourceMediaRoots::filePath(const QString &root, const QString &relativePath)
{
    // This avoids a doubled slash. Root "/" with "DCIM/a.CR3" gives "/DCIM/a.CR3", while root
    // "/Volumes/CARD" gives "/Volumes/CARD/DCIM/a.CR3".
    if (root.endsWith(QLatin1Char('/')))
        return root + relativePath;
    return root + QLatin1Char('/') + relativePath;
}

QString SourceMediaRoots::sourceKey(const SourceMediaEvidence &evidence)
{
    QString identity;
    if (const auto *volume
        = std::get_if<ImportSourceIdentity::Volume>(&evidence.sourceIdentity.value)) {
        // The kind tag and the "\n" separators keep a volume key apart from a folder key and keep
        // the fields from running together.
        identity = QStringLiteral("volume\n") + volume->uuid;
    } else {
        const auto &folder = std::get<ImportSourceIdentity::Folder>(evidence.sourceIdentity.value);
        identity = QStringLiteral("folder\n") + folder.canonicalPath + QLatin1Char('\n')
                   + folder.manifestHash;
    }
    // The cleaned root is part of the key, so one identity recorded at two roots makes two
    // sources.
    return identity + QLatin1Char('\n') + QDir::cleanPath(evidence.sourceRootURL);
}

QStringList SourceMediaRoots::recordedFiles(const SourceMediaEvidence &evidence)
{
    QStringList files{evidence.rawRelativePath};
    if (evidence.sidecarRelativePath)
        files.append(*evidence.sidecarRelativePath);
    return files;
}

SourceMediaRoots::Source SourceMediaRoots::resolved(const SourceMediaEvidence &evidence,
                                                    QStringList files) const
{
    Source source{std::move(files), std::nullopt, false};
    if (const auto *volume
        = std::get_if<ImportSourceIdentity::Volume>(&evidence.sourceIdentity.value)) {
        for (const ImportScanVolume &available : m_availableSources) {
            // A volume found by UUID takes that available source's current URL, even when it
            // differs from the recorded root.
            if (available.volumeUUID && *available.volumeUUID == volume->uuid) {
                source.root = available.url;
                source.isFoundByUUID = true;
                return source;
            }
        }
        // Another card mounted where this one was: its files say nothing about this card.
        const QString recordedRoot = QDir::cleanPath(evidence.sourceRootURL);
        for (const ImportScanVolume &available : m_availableSources) {
            // A different UUID mounted at the recorded root is another card. The source stays
            // without a root, and the recorded root's files are never probed.
            if (available.volumeUUID && QDir::cleanPath(available.url) == recordedRoot)
                return source;
        }
    }
    // Folder sources, and volumes with neither a UUID match nor another card at the root, are
    // decided here using the recorded root as given.
    if (recordedRootHolds(evidence.sourceRootURL, source.files))
        source.root = evidence.sourceRootURL;
    return source;
}

SourceMediaRoots::Source SourceMediaRoots::sourceOf(const SourceMediaEvidence &evidence) const
{
    const auto known = m_sources.constFind(sourceKey(evidence));
    if (known != m_sources.constEnd())
        return *known;
    // Evidence not grouped at construction is resolved now on its own files, and the result is not
    // stored.
    return resolved(evidence, recordedFiles(evidence));
}

bool SourceMediaRoots::recordedRootHolds(const QString &root, const QStringList &files) const
{
    // A missing root, or one that may lie on an absent drive, fails before any file is probed.
    if (!m_fileManager.fileExists(root) || mayLieOnAbsentDrive(m_fileManager, root, m_mountTables))
        return false;
    // This stops at the first recorded file found under the root.
    return std::any_of(files.cbegin(), files.cend(), [&](const QString &file) {
        return m_fileManager.fileExists(filePath(root, file));
    });
}

} // namespace Pellwick

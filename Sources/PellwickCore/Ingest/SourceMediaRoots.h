#pragma once

#include <PellwickCore/Ingest/ImportScanVolume.h>
#include <PellwickCore/Support/MountTable.h>

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace Pellwick {

class FileManager;
struct SourceMediaEvidence;

/// Where the sources of recorded source-media evidence are now, decided once per source for a
/// check of many records. A volume is found among the available sources by its UUID, wherever it
/// is mounted; an available source of another UUID mounted at the recorded root is another card,
/// and the recorded one is unavailable. Otherwise the recorded root stands for the source only
/// while the source is there for certain: it exists, lies on no drive that is away
/// (`mayLieOnAbsentDrive`: a bare mount point of the file systems table) and holds at least one
/// of the files recorded from that source. A root holding none of them (an empty mount folder
/// left behind by an ejected card, another card without UUID, a folder emptied) says nothing of
/// the recorded files: the source is unavailable, never changed. A source is the pair of the
/// evidence's identity and recorded root. Keeps a reference to the file manager; reads the file
/// system when made and when asked again. Thread-compatible.
class SourceMediaRoots
{
public:
    /// `recorded` is the evidence of every file copied from the sources that will be asked for.
    SourceMediaRoots(QList<ImportScanVolume> availableSources,
                     const QList<SourceMediaEvidence> &recorded,
                     const FileManager &fileManager,
                     MountTablePaths mountTables = {});

    /// The root of `evidence`'s source, or none when the source is unavailable. Evidence whose
    /// source was not among `recorded` is decided on its own files.
    std::optional<QString> rootOf(const SourceMediaEvidence &evidence) const;

    /// Whether the source of `evidence`, found at `rootOf`, is still there, as asked after one of
    /// its files could not be read: a volume found by its UUID while something is at its root,
    /// a recorded root while it still meets the conditions above.
    bool isStillThere(const SourceMediaEvidence &evidence) const;

    /// `relativePath` ("/"-joined components) below `root`.
    static QString filePath(const QString &root, const QString &relativePath);

private:
    struct Source
    {
        /// The paths below the root of the files recorded from the source.
        QStringList files;
        std::optional<QString> root;
        bool isFoundByUUID = false;
    };

    static QString sourceKey(const SourceMediaEvidence &evidence);
    static QStringList recordedFiles(const SourceMediaEvidence &evidence);
    Source resolved(const SourceMediaEvidence &evidence, QStringList files) const;
    Source sourceOf(const SourceMediaEvidence &evidence) const;
    bool recordedRootHolds(const QString &root, const QStringList &files) const;

    QList<ImportScanVolume> m_availableSources;
    const FileManager &m_fileManager;
    MountTablePaths m_mountTables;
    QHash<QString, Source> m_sources;
};

} // namespace Pellwick

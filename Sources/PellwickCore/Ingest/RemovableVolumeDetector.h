#pragma once

#include <PellwickCore/Ingest/ImportScanVolume.h>
#include <PellwickCore/Ingest/MountedVolumeProviding.h>
#include <PellwickCore/Support/Result.h>

#include <QList>
#include <QStringList>

#include <memory>

namespace Pellwick {

class FileManager;

/// Keeps the mounted volumes that count as removable media and turns them into scan sources.
class RemovableVolumeDetector
{
public:
    explicit RemovableVolumeDetector(std::shared_ptr<const MountedVolumeProviding> provider);

    /// One scan source per volume that is removable, or ejectable, or local and not internal, in
    /// the provider's order. Fails with the provider's error, unchanged. Thread-safe.
    [[nodiscard]] Result<QList<ImportScanVolume>> removableVolumes() const;

    const std::shared_ptr<const MountedVolumeProviding> &provider() const { return m_provider; }

private:
    std::shared_ptr<const MountedVolumeProviding> m_provider;
};

/// True when `volume` holds one of `folders` (empty paths are ignored): the folder is there and is
/// its root or lies below it, however either path is spelt (`isSameOrInsideByIdentity`). A folder
/// that is not there (its drive away) holds nothing, whatever is mounted where it would be. A
/// volume holding the application's own folders (an Ingest Cache, one kept after a move, the
/// restore state) is no media to import from. Reads the file system.
bool volumeHoldsAnyOf(const ImportScanVolume &volume,
                      const QStringList &folders,
                      const FileManager &fileManager);

} // namespace Pellwick

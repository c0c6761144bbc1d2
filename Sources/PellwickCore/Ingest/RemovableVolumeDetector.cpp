#include "RemovableVolumeDetector.h"

#include <PellwickCore/Support/FileIdentity.h>

#include <algorithm>

namespace Pellwick {

namespace {

bool isRemovableMedia(const MountedVolume &volume)
{
    if (volume.isRemovable)
        return true;
    if (volume.isEjectable)
        return true;
    return volume.isLocal && !volume.isInternal;
}

} // namespace

RemovableVolumeDetector::RemovableVolumeDetector(
    std::shared_ptr<const MountedVolumeProviding> provider)
    : m_provider(std::move(provider))
{}

Result<QList<ImportScanVolume>> RemovableVolumeDetector::removableVolumes() const
{
    PELLWICK_TRY_ASSIGN(QList<MountedVolume> volumes, m_provider->mountedVolumes());
    QList<ImportScanVolume> sources;
    for (const MountedVolume &volume : volumes) {
        if (isRemovableMedia(volume))
            sources.append(
                ImportScanVolume{volume.name, volume.url, volume.volumeUUID, volume.hasValidURL});
    }
    return sources;
}

bool volumeHoldsAnyOf(const ImportScanVolume &volume,
                      const QStringList &folders,
                      const FileManager &fileManager)
{
    return std::any_of(folders.cbegin(), folders.cend(), [&](const QString &folder) {
        if (folder.isEmpty())
            return false;
        // A folder that is not there holds no volume: a card mounted where the drive of a cache
        // that is away mounts would otherwise be taken for that drive by its path.
        const Result<std::optional<FileIdentity>> present
            = presentFileIdentity(fileManager, folder);
        if (present && !*present)
            return false;
        return isSameOrInsideByIdentity(fileManager, folder, volume.url);
    });
}

} // namespace Pellwick

/*
 * Each value lives in a member field guarded by the one mutex, and every method holds that lock
 * for its whole body, so a reader never sees a half-assigned value. Saving never fails: each save
 * returns an empty success Result. Passing none clears the value in every save method. The
 * manifest is the exception: none stores an empty hash, so retainedManifest cannot tell a cleared
 * manifest from one never saved.
 */
#include "InMemoryIngestCacheLocationStore.h"

namespace Pellwick {

QString InMemoryIngestCacheLocationStore::load(const QString &defaultURL) const
{
    const QMutexLocker locker(&m_mutex);
    // With nothing saved, defaultURL is returned unchanged. A saved string is returned even if it
    // is relative, unlike IngestCacheLocationStore::load, which treats a relative path as unsaved.
    return m_location.value_or(defaultURL);
}

bool InMemoryIngestCacheLocationStore::hasSavedLocation() const
{
    const QMutexLocker locker(&m_mutex);
    return m_location.has_value();
}

Result<void> InMemoryIngestCacheLocationStore::save(const QString &url) const
{
    const QMutexLocker locker(&m_mutex);
    m_location = url;
    return {};
}

std::optional<QString> InMemoryIngestCacheLocationStore::retained() const
{
    const QMutexLocker locker(&m_mutex);
    return m_retainedLocation;
}

Result<void> InMemoryIngestCacheLocationStore::saveRetained(const std::optional<QString> &url) const
{
    const QMutexLocker locker(&m_mutex);
    m_retainedLocation = url;
    return {};
}

QHash<QString, QString> InMemoryIngestCacheLocationStore::retainedManifest() const
{
    const QMutexLocker locker(&m_mutex);
    return m_manifest;
}

Result<void> InMemoryIngestCacheLocationStore::saveRetainedManifest(
    const std::optional<QHash<QString, QString>> &manifest) const
{
    const QMutexLocker locker(&m_mutex);
    // None becomes an empty hash, so a later retainedManifest returns {} whether it was cleared or
    // never set.
    m_manifest = manifest.value_or(QHash<QString, QString>());
    return {};
}

std::optional<RememberedIngestCacheFolder>
InMemoryIngestCacheLocationStore::rememberedFolder(IngestCacheFolderRole role) const
{
    const QMutexLocker locker(&m_mutex);
    const auto found = m_folders.constFind(role);
    // A role never remembered, or one forgotten by rememberFolder with none, reads as none.
    if (found == m_folders.cend())
        return std::nullopt;
    return *found;
}

Result<void> InMemoryIngestCacheLocationStore::rememberFolder(
    IngestCacheFolderRole role, const std::optional<RememberedIngestCacheFolder> &folder) const
{
    const QMutexLocker locker(&m_mutex);
    // None removes the role's entry instead of storing an empty record, so rememberedFolder then
    // reports the role as unknown.
    if (folder)
        m_folders.insert(role, *folder);
    else
        m_folders.remove(role);
    return {};
}

std::optional<IngestCacheLocationStoring::PendingMigration>
InMemoryIngestCacheLocationStore::pendingMigration() const
{
    const QMutexLocker locker(&m_mutex);
    return m_migration;
}

Result<void> InMemoryIngestCacheLocationStore::savePendingMigration(
    const std::optional<PendingMigration> &migration) const
{
    const QMutexLocker locker(&m_mutex);
    m_migration = migration;
    return {};
}

} // namespace Pellwick

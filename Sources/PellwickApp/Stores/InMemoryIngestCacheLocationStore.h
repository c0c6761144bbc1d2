/*
 * Declares an in-memory IngestCacheLocationStoring whose methods, all const as the interface
 * requires, change state through mutable members. The single m_mutex serializes access to all five
 * values.
 */
#pragma once

#include <PellwickApp/Stores/IngestCacheLocationStoring.h>

#include <QMutex>

namespace Pellwick {

/// Keeps the locations in this process only; starts empty at every launch. Thread-safe.
class InMemoryIngestCacheLocationStore final : public IngestCacheLocationStoring
{
public:
    QString load(const QString &defaultURL) const override;
    bool hasSavedLocation() const override;
    Result<void> save(const QString &url) const override;
    std::optional<QString> retained() const override;
    Result<void> saveRetained(const std::optional<QString> &url) const override;
    QHash<QString, QString> retainedManifest() const override;
    /// None stores the empty manifest.
    Result<void>
    saveRetainedManifest(const std::optional<QHash<QString, QString>> &manifest) const override;
    std::optional<RememberedIngestCacheFolder>
    rememberedFolder(IngestCacheFolderRole role) const override;
    Result<void>
    rememberFolder(IngestCacheFolderRole role,
                   const std::optional<RememberedIngestCacheFolder> &folder) const override;
    std::optional<PendingMigration> pendingMigration() const override;
    Result<void>
    savePendingMigration(const std::optional<PendingMigration> &migration) const override;

private:
    // Mutable so the const methods can lock it. It guards every field below.
    mutable QMutex m_mutex;
    // None means nothing was saved. load then falls back to its default.
    mutable std::optional<QString> m_location;
    mutable std::optional<QString> m_retainedLocation;
    // Not optional, unlike the other values: a cleared manifest is kept as an empty hash.
    mutable QHash<QString, QString> m_manifest;
    mutable std::optional<PendingMigration> m_migration;
    // Holds at most one record per role. A role with no entry reads as none.
    mutable QHash<IngestCacheFolderRole, RememberedIngestCacheFolder> m_folders;
};

} // namespace Pellwick

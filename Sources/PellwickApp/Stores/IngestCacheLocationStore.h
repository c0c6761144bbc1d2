#pragma once

#include <PellwickApp/Stores/IngestCacheLocationStoring.h>
#include <PellwickCore/Support/FileManager.h>

#include <QMutex>
#include <QSettings>

#include <memory>
#include <optional>

namespace Pellwick {

/// The locations in the application's settings. Paths are stored as plain strings; the manifest
/// and the pending move as compact JSON bytes (the move's roots as percent-escaped file-URL
/// text). An entry holding something that does not decode reads as nothing stored and is left in
/// place until it is next written or removed. A stored path that is not absolute (empty, or
/// edited by hand) is such an entry: taken relative to wherever the application was started, it
/// would make an unrelated folder the Ingest Cache. Every write is flushed to disk before the call
/// returns, and fails when the settings could not be written. Thread-safe.
class IngestCacheLocationStore final : public IngestCacheLocationStoring
{
public:
    /// `libraryRoot`: the library whose cache folders' ids are remembered; the ids of each library
    /// are kept apart, by an id the library's folder holds (`LibraryIdentity`, written there
    /// through `fileManager` when the first folder is remembered), so that they follow the library
    /// however its path is spelt. A library whose folder holds no id reads, and one that cannot
    /// hold one also writes, the entries kept under its path as spelt. None: the local disk.
    explicit IngestCacheLocationStore(std::unique_ptr<QSettings> settings,
                                      const QString &libraryRoot = {},
                                      std::shared_ptr<const FileManager> fileManager = {});

    static QString locationKey();
    static QString retainedLocationKey();
    static QString retainedManifestKey();
    static QString pendingMigrationKey();
    /// The key of the id of `role`'s folder for the library at `libraryRoot`, by its path.
    static QString folderIdentityKey(IngestCacheFolderRole role, const QString &libraryRoot);
    /// The key of the id of `role`'s folder for the library whose folder holds `libraryIdentity`.
    static QString libraryFolderIdentityKey(IngestCacheFolderRole role,
                                            const QString &libraryIdentity);
    /// The key under which versions that kept one id for every library kept the active or the
    /// retained cache's: read while the library has none of its own.
    static QString sharedFolderIdentityKey(IngestCacheFolderRole role);

    QString load(const QString &defaultURL) const override;
    bool hasSavedLocation() const override;
    Result<void> save(const QString &url) const override;
    std::optional<QString> retained() const override;
    Result<void> saveRetained(const std::optional<QString> &url) const override;
    QHash<QString, QString> retainedManifest() const override;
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
    std::optional<QString> readPath(const QString &key) const;
    std::optional<QByteArray> readData(const QString &key) const;
    [[nodiscard]] Result<void> write(const QString &key,
                                     const std::optional<QVariant> &value) const;
    /// The id the library's folder holds; when `writing` and it holds none, one written there,
    /// the entries kept under the library's path copied under it first. None when there is none
    /// (or it cannot be read or written).
    std::optional<QString> libraryIdentity(bool writing) const;

    mutable QMutex m_mutex;
    std::unique_ptr<QSettings> m_settings;
    QString m_libraryRoot;
    std::shared_ptr<const FileManager> m_fileManager;
    mutable QMutex m_identityMutex;
    mutable std::optional<QString> m_libraryIdentity;
};

} // namespace Pellwick

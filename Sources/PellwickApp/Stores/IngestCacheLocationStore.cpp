/*
 * Persists ingest cache locations, the retained manifest, a pending migration and per-role
 * remembered folders in a QSettings store. Locations are kept as plain path strings, while the
 * manifest, migration and folder records are kept as compact JSON byte arrays. A read that finds
 * the wrong stored type or undecodable JSON yields none, or an empty manifest. Every write goes
 * through write(), which syncs and puts back the previous setting if the sync fails. Folder
 * records are keyed per library: by an identity that libraryIdentity reads from, or writes into,
 * the library folder, else by a hash of the cleaned root path. Older shared keys serve only as a
 * read fallback.
 */
#include "IngestCacheLocationStore.h"

#include <PellwickCore/Library/LibraryIdentity.h>
#include <PellwickCore/Support/Json.h>

#include <QCryptographicHash>
#include <QDir>
#include <QUrl>

#include <cerrno>

namespace Pellwick {

namespace {

// encodeMigration and decodeMigration both use these keys, so renaming one makes stored migrations
// unreadable.
const QString oldRootKey = QStringLiteral("oldRootURL");
const QString newRootKey = QStringLiteral("newRootURL");

QByteArray encodeManifest(const QHash<QString, QString> &manifest)
{
    QJsonObject object;
    for (auto it = manifest.cbegin(); it != manifest.cend(); ++it)
        object.insert(it.key(), it.value());
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// One non-string value rejects the whole manifest rather than dropping that entry, and
// retainedManifest then returns it empty.
std::optional<QHash<QString, QString>> decodeManifest(const QByteArray &data)
{
    const Result<QJsonObject> object = Json::parseObject(data);
    if (!object)
        return std::nullopt;
    QHash<QString, QString> manifest;
    for (auto it = object->constBegin(); it != object->constEnd(); ++it) {
        if (!it.value().isString())
            return std::nullopt;
        manifest.insert(it.key(), it.value().toString());
    }
    return manifest;
}

QString fileURLText(const QString &path)
{
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

/// A JSON string literal of `text`, quotes included.
QByteArray jsonString(const QString &text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    // The text is wrapped in a one-element array and the brackets are stripped. For example, a"b
    // gives ["a\"b"], and mid(1, size-2) leaves "a\"b".
    return array.mid(1, array.size() - 2);
}

QByteArray encodeMigration(const IngestCacheLocationStoring::PendingMigration &migration)
{
    // Written member by member to keep the old root first.
    return "{\"" + oldRootKey.toUtf8() + "\":" + jsonString(fileURLText(migration.oldRootURL))
           + ",\"" + newRootKey.toUtf8() + "\":" + jsonString(fileURLText(migration.newRootURL))
           + '}';
}

/// The local path of a stored file URL; none for anything else.
std::optional<QString> decodeFileURL(const Result<QString> &text)
{
    if (!text)
        return std::nullopt;
    const QUrl url(*text, QUrl::StrictMode);
    if (!url.isValid() || !url.isLocalFile() || !url.host().isEmpty() || url.path().isEmpty())
        return std::nullopt;
    return url.toLocalFile();
}

std::optional<IngestCacheLocationStoring::PendingMigration> decodeMigration(const QByteArray &data)
{
    const Result<QJsonObject> object = Json::parseObject(data);
    if (!object)
        return std::nullopt;
    const Json::ObjectReader reader(*object);
    std::optional<QString> oldRoot = decodeFileURL(reader.string(oldRootKey));
    std::optional<QString> newRoot = decodeFileURL(reader.string(newRootKey));
    // If either root fails to decode, the whole migration reads as none.
    if (!oldRoot || !newRoot)
        return std::nullopt;
    return IngestCacheLocationStoring::PendingMigration{std::move(*oldRoot), std::move(*newRoot)};
}

const QString pathKey = QStringLiteral("path");
const QString identityKey = QStringLiteral("identity");
const QString identityRemovedKey = QStringLiteral("identityRemoved");
/// Written as decimal text: a device number may not fit a JSON number exactly.
const QString deviceKey = QStringLiteral("device");
const QString inodeKey = QStringLiteral("inode");
const QString awaitingRecordsKey = QStringLiteral("awaitingRecords");

QByteArray encodeIdentity(const RememberedIngestCacheFolder &identity)
{
    // Members are written in a fixed order, and the optional ones are left out when unset, so an
    // unknown device or inode is omitted rather than written as zero.
    QByteArray encoded = "{\"" + pathKey.toUtf8() + "\":" + jsonString(fileURLText(identity.path))
                         + ",\"" + identityKey.toUtf8() + "\":" + jsonString(identity.identity);
    if (identity.identityRemoved)
        encoded += ",\"" + identityRemovedKey.toUtf8() + "\":true";
    if (identity.device)
        encoded
            += ",\"" + deviceKey.toUtf8() + "\":" + jsonString(QString::number(*identity.device));
    if (identity.inode)
        encoded += ",\"" + inodeKey.toUtf8() + "\":" + jsonString(QString::number(*identity.inode));
    if (identity.awaitingRecords) {
        QStringList ids;
        for (const QUuid &id : *identity.awaitingRecords)
            ids.append(id.toString(QUuid::WithoutBraces));
        // QSet order is unspecified, so the ids are sorted to make the same set always encode to
        // the same bytes.
        ids.sort();
        encoded += ",\"" + awaitingRecordsKey.toUtf8() + "\":"
                   + QJsonDocument(QJsonArray::fromStringList(ids)).toJson(QJsonDocument::Compact);
    }
    return encoded + '}';
}

std::optional<RememberedIngestCacheFolder> decodeIdentity(const QByteArray &data)
{
    const Result<QJsonObject> object = Json::parseObject(data);
    if (!object)
        return std::nullopt;
    const Json::ObjectReader reader(*object);
    std::optional<QString> path = decodeFileURL(reader.string(pathKey));
    const Result<QString> identity = reader.string(identityKey);
    // A record with an empty identity counts as unreadable.
    if (!path || !identity || identity->isEmpty())
        return std::nullopt;
    // Absent (an earlier version's) or unreadable: unknown.
    const auto number = [&](const QString &key) -> std::optional<quint64> {
        bool readable = false;
        // Only a decimal string parses: "64769" gives 64769, while a JSON number or a missing key
        // gives empty text and so none.
        const quint64 value = object->value(key).toString().toULongLong(&readable);
        return readable ? std::optional<quint64>(value) : std::nullopt;
    };
    std::optional<QSet<QUuid>> awaiting;
    // A missing or non-array value leaves awaiting as none (unknown). An array, even an empty one,
    // gives a set, and entries that do not parse to a non-null QUuid are skipped.
    if (const QJsonValue ids = object->value(awaitingRecordsKey); ids.isArray()) {
        awaiting.emplace();
        for (const auto &id : ids.toArray()) {
            const QUuid record = QUuid::fromString(id.toString());
            if (!record.isNull())
                awaiting->insert(record);
        }
    }
    return RememberedIngestCacheFolder{std::move(*path),
                                       *identity,
                                       object->value(identityRemovedKey).toBool(),
                                       number(deviceKey),
                                       number(inodeKey),
                                       std::move(awaiting)};
}

QString roleName(IngestCacheFolderRole role)
{
    switch (role) {
    case IngestCacheFolderRole::Active:
        return QStringLiteral("active");
    case IngestCacheFolderRole::MoveTarget:
        return QStringLiteral("moveTarget");
    case IngestCacheFolderRole::Retained:
        return QStringLiteral("retained");
    }
    // Reached only for a value outside the three enumerators, and it yields an empty name in the
    // key.
    return {};
}

// libraryIdentity walks these to move each path-keyed record under a new library id.
const IngestCacheFolderRole allRoles[] = {IngestCacheFolderRole::Active,
                                          IngestCacheFolderRole::MoveTarget,
                                          IngestCacheFolderRole::Retained};

} // namespace

// The root is cleaned so spellings such as "/a/b/" and "/a//b" hash to the same folder key. A null
// fileManager falls back to a LocalFileManager.
IngestCacheLocationStore::IngestCacheLocationStore(std::unique_ptr<QSettings> settings,
                                                   const QString &libraryRoot,
                                                   std::shared_ptr<const FileManager> fileManager)
    : m_settings(std::move(settings))
    , m_libraryRoot(QDir::cleanPath(libraryRoot))
    , m_fileManager(fileManager ? std::move(fileManager) : std::make_shared<LocalFileManager>())
{
    // Asserts only in debug builds. Every method dereferences m_settings.
    Q_ASSERT_X(m_settings, "IngestCacheLocationStore", "a settings store is required");
}

QString IngestCacheLocationStore::locationKey()
{
    return QStringLiteral("ingestCacheLocationPath");
}

QString IngestCacheLocationStore::retainedLocationKey()
{
    return QStringLiteral("retainedIngestCacheLocationPath");
}

QString IngestCacheLocationStore::retainedManifestKey()
{
    return QStringLiteral("retainedIngestCacheManifest");
}

QString IngestCacheLocationStore::pendingMigrationKey()
{
    return QStringLiteral("pendingIngestCacheMigration");
}

QString IngestCacheLocationStore::folderIdentityKey(IngestCacheFolderRole role,
                                                    const QString &libraryRoot)
{
    // The key uses the first 16 hex digits of the root's SHA-256, for example
    // "ingestCacheFolders/<16 hex>/active".
    const QByteArray library = QCryptographicHash::hash(QDir::cleanPath(libraryRoot).toUtf8(),
                                                        QCryptographicHash::Sha256)
                                   .toHex()
                                   .left(16);
    return QStringLiteral("ingestCacheFolders/") + QString::fromLatin1(library) + QLatin1Char('/')
           + roleName(role);
}

QString IngestCacheLocationStore::libraryFolderIdentityKey(IngestCacheFolderRole role,
                                                           const QString &libraryIdentity)
{
    return QStringLiteral("ingestCacheFolders/library-") + libraryIdentity + QLatin1Char('/')
           + roleName(role);
}

QString IngestCacheLocationStore::sharedFolderIdentityKey(IngestCacheFolderRole role)
{
    // Active and MoveTarget map to the same name, so callers leave this key out for MoveTarget.
    return role == IngestCacheFolderRole::Retained
               ? QStringLiteral("retainedIngestCacheFolderIdentity")
               : QStringLiteral("ingestCacheFolderIdentity");
}

QString IngestCacheLocationStore::load(const QString &defaultURL) const
{
    // readPath drops non-string or relative values, so those read as unsaved too.
    return readPath(locationKey()).value_or(defaultURL);
}

bool IngestCacheLocationStore::hasSavedLocation() const
{
    return readPath(locationKey()).has_value();
}

Result<void> IngestCacheLocationStore::save(const QString &url) const
{
    // Any string is stored as-is, but a relative one will later read as unsaved.
    return write(locationKey(), QVariant(url));
}

std::optional<QString> IngestCacheLocationStore::retained() const
{
    return readPath(retainedLocationKey());
}

Result<void> IngestCacheLocationStore::saveRetained(const std::optional<QString> &url) const
{
    return write(retainedLocationKey(), url ? std::optional<QVariant>(*url) : std::nullopt);
}

QHash<QString, QString> IngestCacheLocationStore::retainedManifest() const
{
    const std::optional<QByteArray> data = readData(retainedManifestKey());
    if (!data)
        return {};
    // Undecodable data reads the same as an absent manifest.
    return decodeManifest(*data).value_or(QHash<QString, QString>());
}

Result<void> IngestCacheLocationStore::saveRetainedManifest(
    const std::optional<QHash<QString, QString>> &manifest) const
{
    return write(retainedManifestKey(),
                 manifest ? std::optional<QVariant>(encodeManifest(*manifest)) : std::nullopt);
}

std::optional<RememberedIngestCacheFolder>
IngestCacheLocationStore::rememberedFolder(IngestCacheFolderRole role) const
{
    // The library's own entry, else what earlier versions kept under its path as spelt now, else
    // the one id they kept for every library.
    QStringList keys;
    // Passing false never creates an identity file on read.
    if (const std::optional<QString> library = libraryIdentity(false))
        keys.append(libraryFolderIdentityKey(role, *library));
    keys.append(folderIdentityKey(role, m_libraryRoot));
    if (role != IngestCacheFolderRole::MoveTarget)
        keys.append(sharedFolderIdentityKey(role));
    // The first key holding a byte array decides the result. If that record fails to decode, the
    // result is none and later keys are not tried.
    for (const QString &key : std::as_const(keys)) {
        if (const std::optional<QByteArray> data = readData(key))
            return decodeIdentity(*data);
    }
    return std::nullopt;
}

Result<void> IngestCacheLocationStore::rememberFolder(
    IngestCacheFolderRole role, const std::optional<RememberedIngestCacheFolder> &folder) const
{
    // Written for this library alone: under its own id, else (its folder cannot hold one) under
    // its path. Forgetting also forgets what earlier versions kept of that role, which would
    // otherwise read as this library's again.
    const std::optional<QString> library = libraryIdentity(true);
    // Used both as the fallback write key and for the cleanup once an identity exists.
    const QString keyByPath = folderIdentityKey(role, m_libraryRoot);
    PELLWICK_TRY(write(library ? libraryFolderIdentityKey(role, *library) : keyByPath,
                       folder ? std::optional<QVariant>(encodeIdentity(*folder)) : std::nullopt));
    // With an identity present, the path-keyed copy of this role is removed, leaving the library
    // key as its only per-library record.
    if (library)
        PELLWICK_TRY(write(keyByPath, std::nullopt));
    // The shared key is only removed, never written, and MoveTarget has none to remove.
    if (!folder && role != IngestCacheFolderRole::MoveTarget)
        return write(sharedFolderIdentityKey(role), std::nullopt);
    return {};
}

std::optional<QString> IngestCacheLocationStore::libraryIdentity(bool writing) const
{
    const QMutexLocker locker(&m_identityMutex);
    // A cached identity is returned without touching the file system, and an empty root never gets
    // one.
    if (m_libraryIdentity || m_libraryRoot.isEmpty())
        return m_libraryIdentity;
    const Result<std::optional<QString>> stored
        = LibraryIdentity::read(*m_fileManager, m_libraryRoot);
    if (stored && *stored) {
        m_libraryIdentity = **stored;
        return m_libraryIdentity;
    }
    // Only remembering a folder writes one; a library whose folder cannot hold one (missing,
    // unreadable) keeps its entries under its path.
    if (!stored || !writing)
        return std::nullopt;
    // This creates an identity file in the library folder if none exists.
    const Result<QString> written = LibraryIdentity::readOrWrite(*m_fileManager, m_libraryRoot);
    if (!written)
        return std::nullopt;
    // What was remembered under the path goes with the library from now on.
    for (const IngestCacheFolderRole role : allRoles) {
        const QString keyByPath = folderIdentityKey(role, m_libraryRoot);
        if (const std::optional<QByteArray> data = readData(keyByPath)) {
            // A failed copy leaves m_libraryIdentity unset and yields none, so the caller writes
            // under the path key.
            if (!write(libraryFolderIdentityKey(role, *written), QVariant(*data)))
                return std::nullopt;
        }
    }
    m_libraryIdentity = *written;
    return m_libraryIdentity;
}

std::optional<IngestCacheLocationStoring::PendingMigration>
IngestCacheLocationStore::pendingMigration() const
{
    const std::optional<QByteArray> data = readData(pendingMigrationKey());
    if (!data)
        return std::nullopt;
    return decodeMigration(*data);
}

Result<void> IngestCacheLocationStore::savePendingMigration(
    const std::optional<PendingMigration> &migration) const
{
    return write(pendingMigrationKey(),
                 migration ? std::optional<QVariant>(encodeMigration(*migration)) : std::nullopt);
}

std::optional<QString> IngestCacheLocationStore::readPath(const QString &key) const
{
    const QMutexLocker locker(&m_mutex);
    const QVariant value = m_settings->value(key);
    // Only an absolute path string counts as saved. A byte array or a relative path reads as none.
    if (value.typeId() != QMetaType::QString || !QDir::isAbsolutePath(value.toString()))
        return std::nullopt;
    return value.toString();
}

std::optional<QByteArray> IngestCacheLocationStore::readData(const QString &key) const
{
    const QMutexLocker locker(&m_mutex);
    const QVariant value = m_settings->value(key);
    // Any other stored type, such as a string, reads as none.
    if (value.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return value.toByteArray();
}

Result<void> IngestCacheLocationStore::write(const QString &key,
                                             const std::optional<QVariant> &value) const
{
    const QMutexLocker locker(&m_mutex);
    // Captured before assigning so a failed sync can put it back. An absent key gives an invalid
    // QVariant.
    const QVariant previous = m_settings->value(key);
    const auto assign = [this, &key](const std::optional<QVariant> &assigned) {
        if (assigned)
            m_settings->setValue(key, *assigned);
        else
            m_settings->remove(key);
    };
    assign(value);
    // sync() flushes the change to storage, and its outcome is read from status().
    m_settings->sync();
    if (m_settings->status() != QSettings::NoError) {
        // Reads in this process show what is stored, not what could not be written.
        assign(previous.isValid() ? std::optional(previous) : std::nullopt);
        return failure(
            FileSystemError{QStringLiteral("write settings"), m_settings->fileName(), EIO});
    }
    return {};
}

} // namespace Pellwick

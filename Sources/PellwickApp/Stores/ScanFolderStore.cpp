/*
 * Keeps the folder last chosen to scan, read from the settings once at construction and written
 * through with a sync on each record.
 */
#include "ScanFolderStore.h"

#include <QDir>

namespace Pellwick {

ScanFolderStore::ScanFolderStore(std::unique_ptr<QSettings> settings)
    : m_settings(std::move(settings))
{
    Q_ASSERT_X(m_settings, "ScanFolderStore", "a settings store is required");
    const QVariant saved = m_settings->value(folderKey());
    // Anything but an absolute string path, a missing key included, leaves the folder unset.
    if (saved.typeId() == QMetaType::QString && QDir::isAbsolutePath(saved.toString()))
        m_lastFolder = saved.toString();
}

QString ScanFolderStore::folderKey()
{
    return QStringLiteral("scanFolderPath");
}

std::optional<QString> ScanFolderStore::lastFolder() const
{
    return m_lastFolder;
}

void ScanFolderStore::record(const QString &folder)
{
    // Memory is set regardless of the write, so this run still answers the folder when the
    // settings cannot keep it.
    m_lastFolder = folder;
    m_settings->setValue(folderKey(), folder);
    m_settings->sync();
}

} // namespace Pellwick

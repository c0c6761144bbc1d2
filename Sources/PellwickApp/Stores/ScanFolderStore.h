#pragma once

#include <PellwickApp/Stores/ScanFolderStoring.h>

#include <QSettings>

#include <memory>

namespace Pellwick {

/// The folder last chosen to scan, in the application's settings under "scanFolderPath" as a plain
/// path. A saved path that is not absolute (edited by hand) reads as none: taken relative to
/// wherever the application was started, it would name an unrelated folder.
class ScanFolderStore final : public ScanFolderStoring
{
public:
    explicit ScanFolderStore(std::unique_ptr<QSettings> settings);

    static QString folderKey();

    std::optional<QString> lastFolder() const override;
    void record(const QString &folder) override;

private:
    std::unique_ptr<QSettings> m_settings;
    std::optional<QString> m_lastFolder;
};

} // namespace Pellwick

#pragma once

#include <QString>

#include <optional>

namespace Pellwick {

/// Remembers the folder the user last chose to scan for photos, so that the next question for
/// such a folder opens there, on any page and after a restart. Main thread only.
class ScanFolderStoring
{
public:
    ScanFolderStoring() = default;
    ScanFolderStoring(const ScanFolderStoring &) = delete;
    ScanFolderStoring &operator=(const ScanFolderStoring &) = delete;
    virtual ~ScanFolderStoring() = default;

    /// The absolute path last recorded; none before the first.
    virtual std::optional<QString> lastFolder() const = 0;
    /// Remembers `folder`. A store that cannot keep it for later starts still answers it until
    /// the application ends: the memory is a convenience, never a reason to refuse a scan.
    virtual void record(const QString &folder) = 0;
};

} // namespace Pellwick

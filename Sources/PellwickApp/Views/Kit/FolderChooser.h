#pragma once

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace Pellwick {

class ScanFolderStoring;

/// What a folder question shows: every field is optional.
struct FolderQuestion
{
    QString prompt;      ///< The accept button's text ("Use Folder"); the dialog's own when empty.
    QString message;     ///< What is chosen; the dialog's title.
    QString startFolder; ///< The folder shown first.
    bool allowsNewFolders = false;
};

/// Asks the user for one folder, without blocking: directories only, single selection. The answer
/// arrives later on the main thread as a path or nothing (cancelled). An answer that arrives after
/// `window` is gone is dropped.
class FolderChooser
{
public:
    using Answer = std::function<void(std::optional<QString> path)>;

    virtual ~FolderChooser() = default;

    virtual void chooseFolder(QWidget *window, const FolderQuestion &question, Answer answer) = 0;
};

/// Asks `target` for the folders to scan. A plain question (no start folder, no prompt of its
/// own) opens in the folder `memory` holds, the one last chosen for such a question, while it is
/// still a folder; else in the user's Pictures folder (the home folder when there is none), never
/// wherever the application was started from. Its answer is recorded in `memory`. Other
/// questions pass unchanged, and their answers are not remembered.
class RememberingFolderChooser final : public FolderChooser
{
public:
    RememberingFolderChooser(FolderChooser &target, std::shared_ptr<ScanFolderStoring> memory);

    void chooseFolder(QWidget *window, const FolderQuestion &question, Answer answer) override;

    /// The user's Pictures folder when it is a folder, else the home folder.
    static QString picturesOrHome();

private:
    FolderChooser &m_target;
    /// Shared with the answers still open, which may outlive the chooser.
    std::shared_ptr<ScanFolderStoring> m_memory;
};

/// The production chooser: a window-modal file dialog opened with `open()`.
class DialogFolderChooser final : public FolderChooser
{
public:
    void chooseFolder(QWidget *window, const FolderQuestion &question, Answer answer) override;
};

} // namespace Pellwick

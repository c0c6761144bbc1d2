/*
 * Implements two folder choosers. RememberingFolderChooser wraps another chooser: it points plain
 * questions at the last folder chosen, or at Pictures or home, and records each path chosen.
 * DialogFolderChooser opens a non-blocking QFileDialog and hands the callback exactly one path or
 * nothing.
 */
#include <PellwickApp/Stores/ScanFolderStoring.h>
#include <PellwickApp/Views/Kit/FolderChooser.h>

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QObject>
#include <QPointer>
#include <QStandardPaths>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <utility>

namespace Pellwick {

RememberingFolderChooser::RememberingFolderChooser(FolderChooser &target,
                                                   std::shared_ptr<ScanFolderStoring> memory)
    : m_target(target)
    , m_memory(std::move(memory))
{
    Q_ASSERT(m_memory);
}

void RememberingFolderChooser::chooseFolder(QWidget *window,
                                            const FolderQuestion &question,
                                            Answer answer)
{
    // A question with its own start folder or prompt goes through unchanged, and its answer is not
    // recorded.
    if (!question.startFolder.isEmpty() || !question.prompt.isEmpty()) {
        m_target.chooseFolder(window, question, std::move(answer));
        return;
    }
    FolderQuestion asked = question;
    // The last folder may have been a card's, ejected since.
    const std::optional<QString> last = m_memory->lastFolder();
    // Example: a remembered folder on a card that has since been removed is no longer a directory,
    // so the question opens in picturesOrHome() instead.
    asked.startFolder = last && QDir::isAbsolutePath(*last) && QFileInfo(*last).isDir()
                            ? *last
                            : picturesOrHome();
    m_target.chooseFolder(
        window,
        asked,
        [memory = m_memory, answer = std::move(answer)](std::optional<QString> path) {
            if (path)
                memory->record(*path);
            answer(std::move(path));
        });
}

QString RememberingFolderChooser::picturesOrHome()
{
    // The Pictures folder the user's folder settings name, or the platform's default for it.
    QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // writableLocation can return an empty string, which is not absolute, so that case falls
    // through to the home folder.
    if (QDir::isAbsolutePath(pictures) && QFileInfo(pictures).isDir())
        return pictures;
    return QDir::homePath();
}

void DialogFolderChooser::chooseFolder(QWidget *window,
                                       const FolderQuestion &question,
                                       Answer answer)
{
    auto *dialog = new QFileDialog(window);
    // The dialog deletes itself once closed. It is modal to `window` when one is given, else to
    // the whole application.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    // ReadOnly stops the dialog from making new folders unless the question allows it.
    dialog->setOption(QFileDialog::ReadOnly, !question.allowsNewFolders);
    if (!question.prompt.isEmpty())
        dialog->setLabelText(QFileDialog::Accept, question.prompt);
    if (!question.message.isEmpty())
        dialog->setWindowTitle(question.message);
    if (!question.startFolder.isEmpty())
        dialog->setDirectory(question.startFolder);

    // One answer per question: accepted gives the path, any other ending gives nothing.
    auto pending = std::make_shared<Answer>(std::move(answer));
    const QPointer<QWidget> guard(window);
    const bool hadWindow = window != nullptr;
    QObject::connect(
        dialog, &QFileDialog::finished, dialog, [dialog, pending, guard, hadWindow](int result) {
            // Taking the answer out of the shared slot means it runs at most once, even if
            // `finished` is emitted again.
            Answer reply = std::exchange(*pending, nullptr);
            // The answer is dropped only when a window was given and has since been destroyed. A
            // question asked with no window is always answered.
            if (!reply || (hadWindow && guard.isNull()))
                return;
            const QStringList chosen = dialog->selectedFiles();
            // Anything other than one selected path on acceptance counts as no choice.
            if (result == QDialog::Accepted && chosen.size() == 1)
                reply(chosen.constFirst());
            else
                reply(std::nullopt);
        });
    dialog->open();
}

} // namespace Pellwick

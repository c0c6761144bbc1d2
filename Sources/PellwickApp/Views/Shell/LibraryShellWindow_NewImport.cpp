/*
 * Builds the New import page and ties each of its four buttons to the import operations and to
 * moving the window to another section. The folder action needs the page's window to anchor the
 * chooser, but the page does not exist when its actions are set up. A shared guarded pointer,
 * filled once the page is made, bridges that gap. It also lets a late chooser answer notice that
 * the page is gone.
 */
#include "LibraryShellWindow.h"

#include <PellwickApp/Shell/Operations/ImportOperations.h>
#include <PellwickApp/Views/Kit/FolderChooser.h>
#include <PellwickApp/Views/NewImport/NewImportView.h>

#include <QPointer>

#include <memory>
#include <optional>
#include <utility>

namespace Pellwick {

NewImportView *LibraryShellWindow::newImportContent(ImportOperations &operations,
                                                    FolderChooser &chooser,
                                                    const SectionSelector &selectSection,
                                                    QWidget *parent)
{
    // The folder action needs the page it belongs to, which exists only once made.
    const auto page = std::make_shared<QPointer<NewImportView>>();
    // The lambda holds `operations` and `chooser` by reference, so both must outlive the page.
    // `selectSection` is copied, so the caller's function object may go away.
    const auto chooseFolder = [&operations, &chooser, selectSection, page] {
        if (page->isNull())
            return;
        // The answer may arrive after the page closes, so it keeps its own guarded copy rather
        // than a raw pointer.
        const QPointer<NewImportView> asking = *page;
        chooser.chooseFolder(asking->window(),
                             {},
                             [&operations, selectSection, asking](std::optional<QString> path) {
                                 // If the page is gone, or no folder was chosen, the answer is
                                 // dropped: nothing is scanned and the section stays the same.
                                 if (asking.isNull() || !path)
                                     return;
                                 operations.scanFolder(*path);
                                 selectSection(ShellSection::ImportReview);
                             });
    };
    *page = new NewImportView(
        {
            .scanRemovableMedia =
                [&operations, selectSection] {
                    operations.scanNewlyMountedImportSources();
                    selectSection(ShellSection::ImportReview);
                },
            .scanAllConnectedMedia =
                [&operations, selectSection] {
                    operations.scanAllRemovableVolumes();
                    selectSection(ShellSection::ImportReview);
                },
            .chooseFolder = chooseFolder,
            .cancel = [selectSection] { selectSection(ShellSection::LocalLibraryCache); },
        },
        parent);
    return *page;
}

} // namespace Pellwick

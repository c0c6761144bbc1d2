/*
 * Tests the New Import page. The first test checks the texts it shows and that Tab reaches every
 * button; the second presses each action of a data table and compares the operation calls and
 * shell sections that get recorded. All tests share one temporary home, set as HOME and
 * XDG_CONFIG_HOME in initTestCase, so later rows depend on folders that earlier rows left there.
 * Folder answers go through a scripted chooser wrapped in a remembering one, and each folder row
 * asks twice to check where the second question opens.
 */
#include "KeyboardNavigation.h"
#include "PageInspection.h"
#include "ScriptedFolderChooser.h"

#include <PellwickApp/Views/Kit/PellwickControlStyles.h>
#include <PellwickApp/Views/NewImport/NewImportView.h>
#include <PellwickApp/Views/Shell/LibraryShellWindow.h>

#include <QDir>
#include <QTemporaryDir>

#include <Support/RecordingOperations.h>

using namespace Pellwick;
using namespace Pellwick::Test;
using namespace Qt::StringLiterals;

namespace {

// One row of actionsScanAndSwitch; any "<home>" in its paths is replaced by the temporary home
// before use.
struct ActionCase
{
    QString pressed;
    /// What the chooser answers, when asked: a folder below the home folder ("<home>"), or
    /// nothing (cancelled).
    std::optional<QString> chosen{};
    // The expected recorded calls, in order; a folder scan records "scanFolder:" followed by its
    // path.
    QStringList calls{};
    /// The sections selected, in order.
    QList<ShellSection> sections{};
    /// Where the chooser opens, below the home folder.
    QString startFolder = u"Pictures"_s;
    /// The chosen folder is gone (a card ejected) when the chooser is asked again.
    bool chosenIsGone = false;
};

} // namespace

class NewImportViewTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:

    void initTestCase()
    {
        PellwickControlStyles::install();
        // A home of the test's own, whose folder settings name no Pictures folder: the platform's
        // default, "Pictures" below the home folder, is the one.
        QVERIFY(m_home.isValid() && QDir(m_home.path()).mkpath(u".config"_s));
        // Set before any view exists, so every later look-up of the home folder sees the temporary
        // one.
        qputenv("HOME", QFile::encodeName(m_home.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(u".config"_s)));
    }

    void showsItsTextsAndEveryButtonIsReachable()
    {
        NewImportView view({});
        view.resize(900, 600);
        // The order follows widget creation, as shownTexts reports it.
        QCOMPARE(shownTexts(view).join(u'|'),
                 u"Select an Import Source. Pellwick copies it locally before any Archive Storage "
                 u"work.|Add to Ingest Cache|Cancel|Select Import Source|Scan Removable Media|"
                 u"Scan All Connected Media|Choose Folder"_s);
        view.show();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        // Tab order is followed from Cancel; a button missing from that chain could not be reached
        // by keyboard.
        shownControl(view, u"Cancel"_s)->setFocus();
        const QList<QWidget *> reached = focusChain(view);
        for (QAbstractButton *button : view.findChildren<QAbstractButton *>())
            QVERIFY(reached.contains(button));
    }

    void actionsScanAndSwitch_data()
    {
        QTest::addColumn<ActionCase>("row");
        QTest::newRow("removable media")
            << ActionCase{.pressed = u"Scan Removable Media"_s,
                          .calls = {u"scanNewlyMountedImportSources"_s},
                          .sections = {ShellSection::ImportReview}};
        QTest::newRow("all connected media")
            << ActionCase{.pressed = u"Scan All Connected Media"_s,
                          .calls = {u"scanAllRemovableVolumes"_s},
                          .sections = {ShellSection::ImportReview}};
        QTest::newRow("folder chosen") << ActionCase{.pressed = u"new-import.choose-folder"_s,
                                                     .chosen = u"<home>/Shoot"_s,
                                                     .calls = {u"scanFolder:<home>/Shoot"_s},
                                                     .sections = {ShellSection::ImportReview}};
        QTest::newRow("folder cancelled") << ActionCase{.pressed = u"new-import.choose-folder"_s};
        // The empty start folder removes <home>/Pictures, and home.filePath of an empty name is
        // the home folder itself, which is where the chooser must then open.
        QTest::newRow("folder chosen, no Pictures folder")
            << ActionCase{.pressed = u"new-import.choose-folder"_s,
                          .chosen = u"<home>/Shoot"_s,
                          .calls = {u"scanFolder:<home>/Shoot"_s},
                          .sections = {ShellSection::ImportReview},
                          .startFolder = {}};
        // <home>/CARD is never created, so the second question falls back to the start folder.
        QTest::newRow("folder chosen, gone before the next question")
            << ActionCase{.pressed = u"new-import.choose-folder"_s,
                          .chosen = u"<home>/CARD"_s,
                          .calls = {u"scanFolder:<home>/CARD"_s},
                          .sections = {ShellSection::ImportReview},
                          .chosenIsGone = true};
        QTest::newRow("cancel") << ActionCase{.pressed = u"Cancel"_s,
                                              .sections = {ShellSection::LocalLibraryCache}};
    }

    void actionsScanAndSwitch()
    {
        QFETCH(ActionCase, row);
        RecordingImportOperations operations;
        ScriptedFolderChooser chooser;
        // Each row gets a fresh in-memory store, so no answer is remembered from an earlier row.
        RememberingFolderChooser scanning(chooser, std::make_shared<InMemoryScanFolderStore>());
        const QDir home(m_home.path());
        // Rows run in order on one home, so the row after the one without Pictures creates that
        // folder again.
        if (row.startFolder.isEmpty())
            home.rmdir(u"Pictures"_s);
        else
            home.mkpath(row.startFolder);
        const auto placed
            = [&home](QString text) { return text.replace(u"<home>"_s, home.path()); };
        if (row.chosen)
            row.chosen = placed(*row.chosen);
        for (QString &call : row.calls)
            call = placed(call);
        // The folder stays absent in the gone case, so the remembered answer is no folder.
        if (row.chosen && !row.chosenIsGone)
            home.mkpath(*row.chosen);
        QList<ShellSection> sections;
        std::unique_ptr<NewImportView> view(LibraryShellWindow::newImportContent(
            operations,
            scanning,
            [&sections](ShellSection section) { sections.append(section); },
            nullptr));
        click(*view, row.pressed);
        // The scans switch at once; the folder action only after its answer.
        QCOMPARE(sections, chooser.pendingCount() > 0 ? QList<ShellSection>() : row.sections);
        if (chooser.pendingCount() > 0) {
            QCOMPARE(chooser.asked.constFirst().startFolder, home.filePath(row.startFolder));
            // Answering is what records the scan and selects the section.
            row.chosen ? chooser.answer(*row.chosen) : chooser.cancel();
            // The next chooser opens where the last answer was, while that is a folder.
            click(*view, row.pressed);
            QCOMPARE(chooser.asked.constLast().startFolder,
                     row.chosen && !row.chosenIsGone ? *row.chosen
                                                     : home.filePath(row.startFolder));
            // Cancelled so that the row still records just one call and one section.
            chooser.cancel();
        }
        QCOMPARE(operations.calls, row.calls);
        QCOMPARE(sections, row.sections);
    }

private:
    // Shared by all tests; QTemporaryDir deletes it when the test object is destroyed.
    QTemporaryDir m_home;
};

QTEST_MAIN(NewImportViewTests)
#include "NewImportViewTests.moc"

/*
 * Checks LocalLibraryToolbar's texts, which buttons a selection enables, and how its confirmation
 * dialogs end. LibraryToolbarFixture supplies the toolbar, the states it reads (imports,
 * ingestCache, library) and operation stubs that record the names of calls, read back through
 * f.actions(). Each texts row is a lambda run against a fresh fixture twice, under the C locale
 * and under German, with one expected string, so any text that followed the default locale would
 * fail a pass. actionRules seeds stubs and states before clicking every action button.
 * confirmations opens a dialog, answers it, and checks what was cleared and called.
 */
#include "LibraryToolbarFixture.h"

#include <PellwickApp/Views/Kit/AlertStrip.h>
#include <PellwickApp/Views/Kit/PageHeader.h>
#include <PellwickApp/Views/Kit/PellwickControlStyles.h>
#include <PellwickApp/Views/Kit/PellwickSelect.h>
#include <PellwickApp/Views/Library/ConfirmationDialog.h>
#include <PellwickApp/Views/Library/LocalLibraryFilterBar.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <Support/LibraryFixtures.h>

using namespace Pellwick;
using namespace Pellwick::Test;
using namespace Qt::StringLiterals;

namespace {

using Read = std::function<QString(LibraryToolbarFixture &)>;

// Reads a toolbar button's text by its object name.
QString text(LibraryToolbarFixture &f, const QString &id)
{
    return f.toolbar.findChild<QPushButton *>(id)->text();
}

// Joins action texts with a bar. A separator has empty text, so it shows as an empty field, as
// between the two groups of the cache menu row.
QString menuTexts(const QMenu &menu)
{
    QStringList texts;
    for (const QAction *action : menu.actions())
        texts.append(action->text());
    return texts.join(u'|');
}

// Formats a filter selector as its title, its current value and its bracketed menu entries, for
// example Duplicates: Only Duplicates [Hide Duplicates|...].
QString selectorMenu(LibraryToolbarFixture &f, const QString &id)
{
    const auto *select = f.toolbar.filterBar()->findChild<PellwickMenuSelectorLabel *>(id);
    return select->title() + u": "_s + select->value() + u" ["_s + menuTexts(*select->menu())
           + u']';
}

// One actionRules row: how many items each stub holds and the blocking flags. enabled holds the
// expected state of Start Import, Restore Selected and Remove from Cache, in that order.
struct Actions
{
    int importItems = 0;
    // Each entry adds one selected restore item; nullopt leaves its archive byte count unknown.
    QList<std::optional<qint64>> restoreArchiveBytes = {};
    int removableItems = 0;
    bool importing = false;
    bool migrationPending = false;
    bool recovering = false;
    QList<bool> enabled = {false, false, false};
};

} // namespace

Q_DECLARE_METATYPE(Read)
Q_DECLARE_METATYPE(Actions)

class LibraryToolbarTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:

    // Control styles are installed once, before the first test.
    void initTestCase() { PellwickControlStyles::install(); }

    // texts changes the default locale, so each test leaves it at C.
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    void texts_data()
    {
        QTest::addColumn<Read>("read");
        QTest::addColumn<QString>("expected");
        // Builds the message from a count, a byte total and the remaining capacity.
        const auto confirmation = [](int count, qint64 bytes, qint64 remaining) {
            return LocalLibraryToolbar::importConfirmationMessage({count, bytes, remaining});
        };
        QTest::newRow("title and search") << Read([](auto &f) -> QString {
            return f.toolbar.template findChild<PageHeaderTitle *>()->title() + u'|'
                   + f.toolbar.template findChild<QLineEdit *>(u"local-library-cache.search"_s)
                         ->placeholderText();
        }) << u"Library|Search filenames"_s;
        QTest::newRow("actions") << Read([](auto &f) -> QString {
            return QStringList{text(f, u"local-library-cache.filters"_s),
                               text(f, u"local-library-cache.start-import"_s),
                               text(f, u"local-library-cache.restore-selected"_s),
                               text(f, u"local-library-cache.remove-selected"_s)}
                .join(u'|');
        }) << u"Filters|Start Import|Restore Selected|Remove from Cache"_s;
        // Sizes use powers of 1024: 2048 bytes is 2 KB, 3 << 20 is 3 MB and 5 << 30 is 5 GB. A
        // count of one is singular.
        QTest::newRow("import message, 1")
            << Read([=](auto &) -> QString { return confirmation(1, 2048, 0); })
            << u"1 package, 2 KB. 0 B archive capacity remains."_s;
        QTest::newRow("import message, 3")
            << Read([=](auto &) -> QString { return confirmation(3, 3 << 20, 5LL << 30); })
            << u"3 packages, 3 MB. 5 GB archive capacity remains."_s;
        QTest::newRow("import dialog") << Read([](auto &f) -> QString {
            const ConfirmationDialog &d = *f.toolbar.importConfirmation();
            return d.title() + u'|' + d.actionButton()->text() + u'|' + d.cancelButton()->text();
        }) << u"Start Import?|Reserve Capacity and Start Import|Cancel"_s;
        // In units of 1,048,576, 720,162,406 bytes is 686.8 MB and 543,686,656 is 518.5 MB, so the
        // selection exceeds what remains. The dialog changes its title and message and hides its
        // action button, which leaves the empty field, and its cancel button reads Close.
        QTest::newRow("import dialog, more than remains: not offered")
            << Read([](auto &f) -> QString {
                   f.imports.setImportSelectionConfirmation(
                       ImportSelectionConfirmation{64, 720'162'406, 543'686'656});
                   const ConfirmationDialog &d = *f.toolbar.importConfirmation();
                   return d.title() + u'|' + d.message() + u'|'
                          + (d.actionButton()->isHidden() ? u""_s : d.actionButton()->text()) + u'|'
                          + d.cancelButton()->text();
               })
            << u"Not Enough Archive Capacity|The selection (64 packages, 686.8 MB) is larger than "
               u"the 518.5 MB archive capacity that remains. Select fewer photos, or choose a plan "
               u"with more room.||Close"_s;
        QTest::newRow("old cache dialog")
            << Read([](auto &f) -> QString {
                   const ConfirmationDialog &d = *f.toolbar.oldCacheDeletion();
                   return d.title() + u'|' + d.actionButton()->text() + u'|' + d.message();
               })
            << u"Delete old Ingest Cache?|Delete Old Cache|Pellwick will delete the old cache only "
               u"after verifying every remaining file exists in the active cache."_s;
        // With no confirmation set, the removal dialog still reads a count of zero and 0 B.
        QTest::newRow("removal dialog, none")
            << Read([](auto &f) -> QString {
                   const ConfirmationDialog &d = *f.toolbar.removalConfirmation();
                   return d.title() + u'|' + d.actionButton()->text() + u'|' + d.message();
               })
            << u"Remove 0 cache packages?|Remove from Ingest Cache|This permanently removes 0 B "
               u"from Ingest Cache. Online Archive files cannot be removed here."_s;
        // A count of one makes the title singular.
        QTest::newRow("removal dialog, 1")
            << Read([](auto &f) -> QString {
                   f.ingestCache.setIngestCacheRemovalConfirmation(
                       IngestCacheRemovalConfirmation{1, 2048, {}});
                   const ConfirmationDialog &d = *f.toolbar.removalConfirmation();
                   return d.title() + u'|' + d.message();
               })
            << u"Remove 1 cache package?|This permanently removes 2 KB from Ingest Cache. Online "
               u"Archive files cannot be removed here."_s;
        // Capture time, location and import status show their first menu entry as the current
        // value.
        QTest::newRow("capture time") << Read([](auto &f) -> QString {
            return selectorMenu(f, u"local-library-cache.filter.capture-time"_s);
        }) << u"Capture Time: Any Capture Time [Any Capture Time|Date Range|Unknown Capture Time]"_s;
        QTest::newRow("capture location") << Read([](auto &f) -> QString {
            return selectorMenu(f, u"local-library-cache.filter.capture-location"_s);
        }) << u"Capture Location: Any Location [Any Location|GPS Known|Unknown Location]"_s;
        QTest::newRow("import status")
            << Read([](auto &f) -> QString {
                   return selectorMenu(f, u"local-library-cache.filter.import-status"_s);
               })
            << u"Import Status: All [All|Local Cache — Ready to Import|Local Cache — Uploading|"
               u"Online Archive — Verifying|Online Archive — Verified|Online Archive — Cache "
               u"Cleanup Pending|Local Cache — Needs Attention|Online Archive — Already Archived]"_s;
        // Setting the state's visibility moves the selector's shown value.
        QTest::newRow("duplicates") << Read([](auto &f) -> QString {
            f.library.setLocalLibraryDuplicateVisibility(LocalLibraryDuplicateVisibility::Only);
            return selectorMenu(f, u"local-library-cache.filter.duplicates"_s);
        }) << u"Duplicates: Only Duplicates [Hide Duplicates|Include Duplicates|Only Duplicates]"_s;
        QTest::newRow("reset") << Read([](auto &f) -> QString {
            return text(f, u"local-library-cache.reset-filters"_s);
        }) << u"Reset Filters"_s;
        // A failure appears in the alert strip in the attention tone. The expected string has no
        // grey-text suffix, so the migration message label must stay hidden.
        QTest::newRow("move failure in the attention tone") << Read([](auto &f) -> QString {
            f.ingestCache.setIngestCacheMigrationFailure(u"No space left in /media/ext."_s);
            const AlertStrip &alert = *f.toolbar.migrationAlert();
            const bool attention = alert.tone() == LibraryPresentationTone::Attention;
            return alert.text() + (attention && !alert.isHidden() ? u"|attention"_s : u""_s)
                   + (f.toolbar
                              .template findChild<QLabel *>(
                                  u"local-library-cache.migration-message"_s)
                              ->isHidden()
                          ? u""_s
                          : u"|grey text too"_s);
        }) << u"No space left in /media/ext.|attention"_s;
        // With a move pending and an old cache retained, the menu lists every item, with the
        // old-cache ones after a separator.
        QTest::newRow("cache menu")
            << Read([](auto &f) -> QString {
                   f.ingestCache.setPendingIngestCacheMigration({{u"/a"_s, u"/b"_s}});
                   f.ingestCache.setRetainedIngestCacheURL(u"/old"_s);
                   f.cacheMenuItems();
                   const QMenu &menu = *f.toolbar.cacheMenu()->menu();
                   return f.toolbar.cacheMenu()->title() + u": "_s + menuTexts(menu);
               })
            << u"Cache: Refresh Cache|Move Cache|Resume Cache Move|Choose Different Cache "
               u"Location||Check Old Cache|Delete Old Cache"_s;
    }

    void texts()
    {
        QFETCH(Read, read);
        QFETCH(QString, expected);
        // A new fixture is built for each locale, after the locale is set.
        for (const QLocale &locale : {QLocale::c(), QLocale(QLocale::German, QLocale::Germany)}) {
            QLocale::setDefault(locale);
            LibraryToolbarFixture f;
            QCOMPARE(read(f), expected);
        }
    }

    void actionRules_data()
    {
        QTest::addColumn<Actions>("c");
        QTest::newRow("no selection") << Actions{};
        // Start Import is enabled only when importable items are selected and nothing is running.
        QTest::newRow("ready items") << Actions{.importItems = 2, .enabled = {true, false, false}};
        // An import, a pending move or the recovery of interrupted imports disables the import
        // button even with items selected.
        QTest::newRow("import running") << Actions{.importItems = 2, .importing = true};
        QTest::newRow("move running or pending")
            << Actions{.importItems = 2, .migrationPending = true};
        QTest::newRow("archived") << Actions{.restoreArchiveBytes = {10, 20},
                                             .enabled = {false, true, false}};
        // One selected item without archive bytes disables Restore Selected for the whole
        // selection.
        QTest::newRow("one without archive bytes")
            << Actions{.restoreArchiveBytes = {10, std::nullopt}};
        QTest::newRow("removable") << Actions{.removableItems = 1, .enabled = {false, false, true}};
        QTest::newRow("interrupted imports recovering")
            << Actions{.importItems = 2, .removableItems = 1, .recovering = true};
    }

    void actionRules()
    {
        QFETCH(Actions, c);
        LibraryToolbarFixture f;
        // Stub items get ids from their index; restore items take the list's current count, so
        // their ids stay distinct.
        for (int n = 0; n < c.importItems; ++n)
            f.importOperations.importItems.append(minimalLibraryItem(n));
        for (const std::optional<qint64> &bytes : c.restoreArchiveBytes) {
            LocalLibraryItem item = minimalLibraryItem(int(f.restoreOperations.selected.size()));
            item.archiveByteCount = bytes;
            f.restoreOperations.selected.append(item);
        }
        for (int n = 0; n < c.removableItems; ++n)
            f.ingestCacheOperations.removableItems.append(minimalLibraryItem(n));
        f.ingestCacheOperations.migrationPending = c.migrationPending;
        f.imports.setIsImporting(c.importing);
        f.imports.setIsRecoveringInterruptedImports(c.recovering);
        f.ingestCache.setIsMigratingIngestCache(c.migrationPending);
        f.library.setSelectedLibraryItemIDs({});
        QSignalSpy restores(&f.toolbar, &LocalLibraryToolbar::restoreRequested);

        const QStringList ids{u"local-library-cache.start-import"_s,
                              u"local-library-cache.restore-selected"_s,
                              u"local-library-cache.remove-selected"_s};
        QList<bool> enabled;
        // Every button is clicked, enabled or not. QAbstractButton::click does nothing on a
        // disabled button, so the expected calls follow the enabled list.
        for (const QString &id : ids) {
            auto *button = f.toolbar.findChild<QPushButton *>(id);
            enabled.append(button->isEnabled());
            button->click();
        }
        QCOMPARE(enabled, c.enabled);
        QStringList expected;
        // Import and removal go to operation stubs, while restore is only a toolbar signal,
        // counted by the spy.
        if (c.enabled[0])
            expected.append(u"requestSelectedImportConfirmation"_s);
        if (c.enabled[2])
            expected.append(u"requestSelectedIngestCacheRemovalConfirmation"_s);
        QCOMPARE(f.actions(), expected);
        QCOMPARE(restores.size(), c.enabled[1] ? 1 : 0);
    }

    // cleared marks the state's confirmation being reset, and it comes before the operation in
    // every confirmed row. The old-cache dialog has no state confirmation, so its rows record
    // none.
    void confirmations_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("import confirmed")
            << u"import"_s << true << QStringList{u"cleared"_s, u"startSelectedImports"_s};
        QTest::newRow("import dismissed") << u"import"_s << false << QStringList{u"cleared"_s};
        QTest::newRow("removal confirmed")
            << u"removal"_s << true
            << QStringList{u"cleared"_s, u"removeSelectedIngestCachePackages"_s};
        QTest::newRow("removal dismissed") << u"removal"_s << false << QStringList{u"cleared"_s};
        QTest::newRow("old cache confirmed")
            << u"old cache"_s << true << QStringList{u"deleteRetainedIngestCache"_s};
        QTest::newRow("old cache dismissed") << u"old cache"_s << false << QStringList{};
        // The new-cache confirmation holds the new path and the unavailable one. Confirming clears
        // it, then starts the new cache.
        QTest::newRow("new cache while the cache is away, confirmed")
            << u"new cache"_s << true << QStringList{u"cleared"_s, u"startNewIngestCache"_s};
    }

    void confirmations()
    {
        QFETCH(QString, dialog);
        QFETCH(bool, confirm);
        QFETCH(QStringList, calls);
        LibraryToolbarFixture f;
        ConfirmationDialog *shown = nullptr;
        // Each branch puts a dialog up through its state or a menu item. In the first three, a
        // connection records cleared next to the operation calls, so actions() shows the order of
        // clearing and calling.
        if (dialog == u"import"_s) {
            f.imports.setImportSelectionConfirmation(ImportSelectionConfirmation{2, 10, 20});
            connect(&f.imports, &ImportState::importSelectionConfirmationChanged, this, [&] {
                f.importOperations.calls.append(u"cleared"_s);
            });
            shown = f.toolbar.importConfirmation();
            QCOMPARE(shown->message(), u"2 packages, 10 B. 20 B archive capacity remains."_s);
        } else if (dialog == u"removal"_s) {
            f.ingestCache.setIngestCacheRemovalConfirmation(
                IngestCacheRemovalConfirmation{2, 10, {}});
            connect(&f.ingestCache,
                    &IngestCacheState::ingestCacheRemovalConfirmationChanged,
                    this,
                    [&] { f.ingestCacheOperations.calls.append(u"cleared"_s); });
            shown = f.toolbar.removalConfirmation();
        } else if (dialog == u"new cache"_s) {
            f.ingestCache.setNewIngestCacheConfirmation(
                NewIngestCacheConfirmation{u"/new"_s, u"/away"_s, 0});
            connect(&f.ingestCache,
                    &IngestCacheState::newIngestCacheConfirmationChanged,
                    this,
                    [&] { f.ingestCacheOperations.calls.append(u"cleared"_s); });
            shown = f.toolbar.newCacheConfirmation();
            QCOMPARE(shown->message(),
                     u"The Ingest Cache at /away is not available. Pellwick will start a new, "
                     u"empty Ingest Cache at /new."_s);
        } else {
            // The old-cache dialog opens from the cache menu and is tracked by a toolbar flag
            // instead of a state value.
            f.ingestCache.setRetainedIngestCacheURL(u"/old"_s);
            f.triggerCacheMenuItem(u"local-library-cache.delete-old-cache"_s);
            QVERIFY(f.toolbar.confirmsOldCacheDeletion());
            shown = f.toolbar.oldCacheDeletion();
        }
        // Whichever dialog was chosen is shown window-modal. Either button hides it and leaves no
        // confirmation or old-cache flag behind.
        QVERIFY(shown->isVisible());
        QCOMPARE(shown->windowModality(), Qt::WindowModal);
        (confirm ? shown->actionButton() : shown->cancelButton())->click();
        QVERIFY(!shown->isVisible());
        QVERIFY(!f.toolbar.confirmsOldCacheDeletion());
        QVERIFY(!f.imports.importSelectionConfirmation()
                && !f.ingestCache.ingestCacheRemovalConfirmation());
        QCOMPARE(f.actions(), calls);
    }
};

QTEST_MAIN(LibraryToolbarTests)
#include "LibraryToolbarTests.moc"

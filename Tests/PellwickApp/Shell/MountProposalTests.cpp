/*
 * Data-driven tests drive a `RemovableMediaFixture` through scripted sessions of mounts, ejects
 * and work switched on and off. After each step they check which source names the shell's mount
 * proposal holds and, for some cases, which volumes the review from the last scan lists. Each case
 * mounts its launch volumes and may place the application's own folder on "EXT" as cache, retained
 * cache or restore root. Only then is the view model made and connected, so all of these are state
 * it finds at launch. A second test checks that a folder scan and a scan of all removable volumes
 * both leave out the files under the active and retained ingest caches.
 */
#include "RemovableMediaFixture.h"

#include <PellwickApp/Workflows/Import/ImportWorkflows.h>

#include <QTest>

using namespace Pellwick;
using namespace Pellwick::Test;
using namespace Qt::StringLiterals;

namespace {

/// A card session through the mount table: steps "<action> | <names proposed after it>", split
/// by ";", with the actions of `RemovableMediaFixture::perform`.
struct ProposalCase
{
    // Volumes mounted before the model is made; as the first case shows, they are not proposed
    // until they are ejected and mounted again.
    QStringList atLaunch = {};
    /// The folder of the application's own on the medium "EXT": "cache", "retained" or "restore".
    QString ownFolder = {};
    /// The drive holding it is away: nothing is at its path.
    bool ownFolderAway = false;
    // For example "mount A | A" performs "mount A" and then expects the proposal "A". Nothing
    // after the "|" means no proposal is expected.
    QString steps;
    /// The source names of the review the last scan published.
    std::optional<QString> scanned = std::nullopt;
};

// Joins the names in list order, so each expected string also checks the order. An empty list
// gives an empty string, which matches a step with nothing after its "|".
QString names(const QList<ImportScanVolume> &volumes)
{
    QStringList result;
    for (const ImportScanVolume &volume : volumes)
        result.append(volume.name);
    return result.join(u',');
}

} // namespace

Q_DECLARE_METATYPE(ProposalCase)

class MountProposalTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void proposalFollowsMediaAndWork_data();
    void proposalFollowsMediaAndWork();
    void scansLeaveOutTheIngestCaches_data();
    void scansLeaveOutTheIngestCaches();
};

void MountProposalTests::proposalFollowsMediaAndWork_data()
{
    QTest::addColumn<ProposalCase>("c");
    // "notice OLD" on a volume mounted at launch proposes nothing; only its later eject and mount
    // bring it into the proposal.
    QTest::newRow("media mounted at launch waits for its next mount") << ProposalCase{
        .atLaunch = {u"OLD"_s}, .steps = u"notice OLD |; eject OLD |; mount OLD | OLD"_s};
    QTest::newRow("a card inserted during an import, proposed when it ends")
        << ProposalCase{.steps = u"import on |; mount A |; import off | A"_s};
    // Each of the four kinds of work holds proposals back. A card and a USB stick mounted
    // meanwhile are proposed together once the work ends.
    for (const QString &work : {u"transfer"_s, u"request"_s, u"moving"_s, u"move"_s})
        QTest::addRow("none while %s", qPrintable(work)) << ProposalCase{
            .steps = work + u" on |; mount A |; mount-usb B |;"_s + work + u" off | A,B"_s};
    QTest::newRow("a running scan does not hold it back")
        << ProposalCase{.steps = u"scan on |; mount A | A"_s};
    QTest::newRow("a second card replaces the banner, sorted, even during an import")
        << ProposalCase{.steps = u"mount B | B; import on | B; mount-usb A | A,B"_s};
    // The expected order Card1, card2, CARD10 compares runs of digits by value and ignores case.
    // The test body fixes the default locale to C for this.
    QTest::newRow("numbers by value, case ignored, locale C")
        << ProposalCase{.steps = u"request on |; mount CARD10 |; mount card2 |; mount Card1 |;"
                                 u"request off | Card1,card2,CARD10"_s};
    QTest::newRow("ejecting one of two proposed cards")
        << ProposalCase{.steps = u"mount A | A; mount B | A,B; eject A | B"_s};
    // Ejecting A during the import leaves B alone at its end, so accepting scans only B.
    QTest::newRow("a proposed card ejected during an import, the other accepted after it")
        << ProposalCase{.steps = u"mount A | A; mount B | A,B; import on | A,B; eject A |;"
                                 u"import off | B; accept |"_s,
                        .scanned = u"B"_s};
    QTest::newRow("a waiting card ejected during an import")
        << ProposalCase{.steps = u"import on |; mount A |; eject A |; import off |"_s};
    QTest::newRow("dismissed until ejected")
        << ProposalCase{.steps = u"mount A | A; dismiss |; notice A |; eject A |; mount A | A"_s};
    QTest::newRow("accepting scans the proposed cards") << ProposalCase{
        .steps = u"mount B | B; mount-usb A | A,B; accept |"_s, .scanned = u"A,B"_s};
    QTest::newRow("the scan of newly mounted media takes the waiting cards")
        << ProposalCase{.steps = u"request on |; mount B |; mount A |; scan-new |; request off |"_s,
                        .scanned = u"A,B"_s};
    QTest::newRow("the scan of all removable volumes") << ProposalCase{
        .atLaunch = {u"OLD"_s},
        .steps = u"mount-internal DISK |; mount-loop IMAGE | IMAGE; scan-all | IMAGE"_s,
        .scanned = u"OLD,IMAGE"_s};
    // While listing fails, mounting A proposes nothing; after A is ejected, mounting it again
    // proposes it.
    QTest::newRow("a failing listing drops the notice")
        << ProposalCase{.steps = u"fail on |; mount A |; fail off |; eject A |; mount A | A"_s};
    // A listing held from before the eject finishes after it and must not bring the ejected card
    // back.
    QTest::newRow("an older listing does not overtake an unmount")
        << ProposalCase{.steps = u"hold |; mount A |; eject A |; release |"_s};
    // The drive holding the application's own folder is never proposed, while a card mounted after
    // it still is.
    for (const QString &folder : {u"cache"_s, u"retained"_s, u"restore"_s})
        QTest::addRow("never the drive holding the %s", qPrintable(folder))
            << ProposalCase{.ownFolder = folder, .steps = u"mount-usb EXT |; mount A | A"_s};
    // With nothing at the own folder's path, EXT is proposed like any other card.
    QTest::newRow("a card where the drive of the cache away mounts") << ProposalCase{
        .ownFolder = u"cache"_s, .ownFolderAway = true, .steps = u"mount EXT | EXT"_s};
}

void MountProposalTests::proposalFollowsMediaAndWork()
{
    QFETCH(ProposalCase, c);
    // Proposal order depends on the default locale, so fixing it to C keeps the sorting case
    // stable.
    QLocale::setDefault(QLocale::c());
    RemovableMediaFixture fixture;
    for (const QString &name : std::as_const(c.atLaunch))
        fixture.mount(name);
    // `mountPoint` is only a path here, so it is valid even when EXT is first mounted in a later
    // step.
    const QString own = fixture.mountPoint(u"EXT"_s) + u"/Pellwick"_s;
    if (!c.ownFolder.isEmpty() && !c.ownFolderAway)
        QVERIFY(QDir().mkpath(own));
    // For "cache", the path is stored in `ingestCacheRoot` first, and then that same path is saved
    // as the cache location.
    if (c.ownFolder == u"cache"_s)
        QVERIFY(fixture.locationStore->save(*(fixture.ingestCacheRoot = own)));
    else if (c.ownFolder == u"retained"_s)
        QVERIFY(fixture.locationStore->saveRetained(own));
    else if (c.ownFolder == u"restore"_s)
        fixture.restoreTransferRoot = own;
    // The model is made only after the launch mounts and settings exist, so it takes them as its
    // launch state.
    const auto model = fixture.make();
    fixture.connect(*model);

    for (const QString &step : c.steps.split(u';')) {
        // The text before the "|" is the action, and `perform` must report success for it.
        QVERIFY(fixture.perform(*model, step.section(u'|', 0, 0).trimmed()));
        // A missing proposal compares as an empty name list; the step's text is the failure
        // message.
        QVERIFY2(names(model->shellState().mountProposal().value_or(MountProposal{}).sources)
                     == step.section(u'|', 1).trimmed(),
                 qPrintable(step));
    }
    // Exactly one listing is made on the main thread, the snapshot at launch, so every later
    // listing must run elsewhere.
    QCOMPARE(fixture.observed->callsOnMainThread(), 1); // the snapshot at launch
    if (c.scanned) {
        // Accepting or scanning starts an asynchronous scan, so the review is read only once
        // scanning has ended.
        QVERIFY(QTest::qWaitFor([&] { return !model->importState().isScanningImportSources(); }));
        QCOMPARE(names(model->importState().importReviewState().review->volumes), *c.scanned);
    }
}

enum class CacheScan {
    Folder,
    AllVolumes
};

Q_DECLARE_METATYPE(CacheScan)

void MountProposalTests::scansLeaveOutTheIngestCaches_data()
{
    QTest::addColumn<CacheScan>("scan");
    QTest::newRow("a folder scan of the caches' parent") << CacheScan::Folder;
    QTest::newRow("all removable volumes, one holding both caches") << CacheScan::AllVolumes;
}

void MountProposalTests::scansLeaveOutTheIngestCaches()
{
    QFETCH(CacheScan, scan);
    RemovableMediaFixture fixture;
    // The folder case uses "Pictures" inside the fixture's directory; the all-volumes case uses
    // EXT's mount point.
    const QString parent = scan == CacheScan::Folder ? fixture.dir.filePath(u"Pictures"_s)
                                                     : fixture.mountPoint(u"EXT"_s);
    const QString active = parent + u"/Pellwick Ingest Cache"_s;
    // The trailing slash is kept, so leaving out the retained cache must not depend on how its
    // path is spelled.
    const QString retained = parent + u"/Old Cache/"_s; // as a user might have typed it
    // Only these two files at the parent are expected in the review; the batches written into both
    // caches below must not be counted.
    writeCard(parent, 2);
    writeCard(active + u"/batch"_s, 1, 2);
    writeCard(retained + u"batch"_s, 1, 3);
    fixture.ingestCacheRoot = active;
    QVERIFY(fixture.locationStore->save(active));
    QVERIFY(fixture.locationStore->saveRetained(retained));
    // EXT is mounted only for the all-volumes scan, and only after both cache locations are saved.
    if (scan == CacheScan::AllVolumes)
        fixture.mount(u"EXT"_s, Medium::UsbStick);
    const auto model = fixture.make();
    fixture.connect(*model);

    if (scan == CacheScan::Folder)
        model->importWorkflows().scanFolder(parent);
    else
        model->importWorkflows().scanAllRemovableVolumes();
    QVERIFY(QTest::qWaitFor([&] { return !model->importState().isScanningImportSources(); }));
    const ImportReview review = *model->importState().importReviewState().review;
    // Two candidates means only the parent's own card was counted; any cache batch would raise the
    // count.
    QCOMPARE(review.candidateCount(), 2);
    // Every item must lie under the parent's "DCIM", not under either cache folder.
    for (const ImportReviewItem &item : review.items)
        QVERIFY2(item.url.startsWith(parent + u"/DCIM/"_s), qPrintable(item.url));
}

QTEST_GUILESS_MAIN(MountProposalTests)
#include "MountProposalTests.moc"

/*
 * Tests the status strip that pages share: the mount proposal banner's sentence, its two buttons
 * and its width; which of banner or progress rows the region shows and at what fixed height; the
 * progress bars, which are hidden for rows without a measured total; and that outside names reach
 * the labels as plain text. The `volumes` and `progresses` helpers build numbered fixtures, and
 * the expected strings below spell out those numbers. Each widget test ends by saving a grab named
 * after its data so the look can be checked by eye.
 */
#include "ShellWindowFixture.h"

#include <PellwickApp/Views/Kit/ElidedLabel.h>
#include <PellwickApp/Views/Kit/TransferProgressRows.h>
#include <PellwickApp/Views/Shell/MountProposalBanner.h>
#include <PellwickApp/Views/Shell/SharedPageStatusRegion.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace Pellwick;
using namespace Qt::StringLiterals;
using namespace Pellwick::Test;

namespace {

// Numbers volumes from 1, so one volume is "CARD 1" at "/media/card1", the name the one-volume
// banner sentence must contain; a count of 0 or less gives an empty list.
QList<ImportScanVolume> volumes(int count)
{
    QList<ImportScanVolume> list;
    for (int index = 1; index <= count; ++index) {
        list.append({QStringLiteral("CARD %1").arg(index),
                     QStringLiteral("/media/card%1").arg(index),
                     QStringLiteral("UUID-%1").arg(index)});
    }
    return list;
}

// The first transfer is Uploading and every later one is Verifying, all at 25 of 100 bytes. That
// is why only the first line reads "25 B of 100 B" and only the first bar shows 2500 of 10000. A
// fresh uuid per entry keeps rows distinct even when other fields match.
QList<TransferProgress> progresses(int count)
{
    QList<TransferProgress> list;
    for (int index = 0; index < count; ++index) {
        TransferProgress progress;
        progress.id = QUuid::createUuid();
        progress.operationName = QStringLiteral("Import %1").arg(index + 1);
        progress.phase
            = index == 0 ? TransferProgressPhase::Uploading : TransferProgressPhase::Verifying;
        progress.completedByteCount = 25;
        progress.totalByteCount = 100;
        list.append(progress);
    }
    return list;
}

} // namespace

class SharedPageStatusRegionTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bannerMessage_data();
    void bannerMessage();
    void bannerButtonsAskTheirAction();
    void regionByState_data();
    void regionByState();
    void progressBarsShowBusyForUnmeasuredPhases();
    void outsideNamesAreShownAsTheyAre_data();
    void outsideNamesAreShownAsTheyAre();
};

// One volume is named in the sentence, while two or more are only counted; width is the banner
// width that the sentence must still fit in beside the buttons.
void SharedPageStatusRegionTests::bannerMessage_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("message");

    QTest::newRow("one volume") << 1 << 700 << u"New media detected: CARD 1"_s;
    QTest::newRow("two volumes") << 2 << 700 << u"2 new media sources detected"_s;
    QTest::newRow("three volumes") << 3 << 700 << u"3 new media sources detected"_s;
    // As wide as the shared region leaves it in the window at its minimum size.
    QTest::newRow("one volume, window at its minimum")
        << 1 << 820 << u"New media detected: CARD 1"_s;
}

void SharedPageStatusRegionTests::bannerMessage()
{
    QFETCH(int, count);
    QFETCH(int, width);
    QFETCH(QString, message);

    MountProposalBanner banner;
    // The message is read straight after setSources, before the banner is shown, so the sentence
    // must be set without waiting for layout.
    banner.setSources(volumes(count));
    QCOMPARE(banner.message(), message);
    auto *label = banner.findChild<QWidget *>(QStringLiteral("mount-proposal.message"));
    // The accessible name must equal the visible sentence so a screen reader announces the same
    // words.
    QCOMPARE(label->accessibleName(), message);
    QCOMPARE(banner.objectName(), QStringLiteral("mount-proposal"));
    // Only the width matters to the check below; QTRY_VERIFY retries until layout after show has
    // given the label its final width.
    banner.resize(width, 56);
    banner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&banner));
    // The sentence has the width to be drawn whole beside the buttons.
    QTRY_VERIFY(label->width() >= label->fontMetrics().horizontalAdvance(message));
    // The grab name carries count and width, e.g. "banner-1-volumes-820", so each data row keeps
    // its own image.
    saveGrab(banner, QStringLiteral("banner-%1-volumes-%2").arg(count).arg(width));
}

// Counts are checked after each click, so a button that emitted both signals, or the wrong one,
// fails at once.
void SharedPageStatusRegionTests::bannerButtonsAskTheirAction()
{
    MountProposalBanner banner;
    QSignalSpy review(&banner, &MountProposalBanner::reviewRequested);
    QSignalSpy dismiss(&banner, &MountProposalBanner::dismissRequested);
    auto *notNow = banner.findChild<QPushButton *>(QStringLiteral("mount-proposal.not-now"));
    auto *reviewFiles = banner.findChild<QPushButton *>(QStringLiteral("mount-proposal.review"));
    QCOMPARE(notNow->text(), QStringLiteral("Not Now"));
    QCOMPARE(reviewFiles->text(), QStringLiteral("Review Files"));
    notNow->click();
    QCOMPARE(dismiss.size(), 1);
    QCOMPARE(review.size(), 0);
    reviewFiles->click();
    QCOMPARE(review.size(), 1);
    QCOMPARE(dismiss.size(), 1);
}

// volumeCount -1 means setProposal is never called, unlike 0 or more; identifier is the object
// name the region must carry, which switches to "shared-transfer-progress" whenever progress rows
// are present.
void SharedPageStatusRegionTests::regionByState_data()
{
    QTest::addColumn<int>("volumeCount");
    QTest::addColumn<int>("progressCount");
    QTest::addColumn<QString>("identifier");

    QTest::newRow("empty") << -1 << 0 << u"shared-page-status"_s;
    QTest::newRow("banner only") << 1 << 0 << u"shared-page-status"_s;
    QTest::newRow("progress only") << -1 << 2 << u"shared-transfer-progress"_s;
    // Three volumes with two running transfers: the proposal is set but the banner stays hidden
    // while the rows show.
    QTest::newRow("banner waits behind two progress rows")
        << 3 << 2 << u"shared-transfer-progress"_s;
}

void SharedPageStatusRegionTests::regionByState()
{
    QFETCH(int, volumeCount);
    QFETCH(int, progressCount);
    QFETCH(QString, identifier);

    SharedPageStatusRegion region;
    // The checks below hold the region at 72 pixels as current, minimum and maximum height,
    // whichever content it shows.
    region.resize(900, SharedPageStatusRegion::fixedHeight);
    if (volumeCount >= 0)
        region.setProposal(MountProposal{volumes(volumeCount)});
    // A row that closes again must leave the identifier and the banner as they were.
    region.setProgresses(progresses(1));
    region.setProgresses({});
    // The region gets the final list only after a one-row list and an empty one, so stale rows or
    // a stale object name from the closed row would fail the counts.
    region.setProgresses(progresses(progressCount));

    QCOMPARE(region.objectName(), identifier);
    // Named, and never a Tab stop itself: only the banner's buttons are.
    QCOMPARE(region.accessibleName(), u"Status"_s);
    QCOMPARE(region.focusPolicy(), Qt::NoFocus);
    QCOMPARE(region.height(), 72);
    QCOMPARE(region.minimumHeight(), 72);
    QCOMPARE(region.maximumHeight(), 72);
    // Running work comes first: a proposal waits until it ends.
    QCOMPARE(region.banner()->isVisibleTo(&region), volumeCount >= 0 && progressCount == 0);
    QCOMPARE(region.progressRows()->isVisibleTo(&region), progressCount > 0);
    // Titles and lines are found by object name, and their order must follow the input list for
    // the per-index comparisons.
    const QList<QLabel *> titles
        = region.findChildren<QLabel *>(QStringLiteral("transfer-progress-title"));
    const QList<QLabel *> lines
        = region.findChildren<QLabel *>(QStringLiteral("transfer-progress-line"));
    QCOMPARE(titles.size(), progressCount);
    QCOMPARE(lines.size(), progressCount);
    for (int index = 0; index < progressCount; ++index) {
        QCOMPARE(titles[index]->text(), QStringLiteral("Import %1").arg(index + 1));
        // Only the uploading row states byte counts; a verifying row names its phase alone.
        QCOMPARE(lines[index]->text(),
                 index == 0 ? u"Uploading files — 25 B of 100 B"_s : u"Verifying files"_s);
    }
    if (progressCount > 0) {
        // Only shown when rows exist, since the check below maps the first line's bottom edge into
        // the region and needs real geometry.
        region.show();
        QVERIFY(QTest::qWaitForWindowExposed(&region));
        // The first row's name and message are in view.
        QTRY_VERIFY(lines[0]->mapTo(&region, QPoint(0, lines[0]->height())).y() <= 72);
    }
    // The data tag names the grab, e.g. "region-empty".
    saveGrab(region, QStringLiteral("region-") + QString::fromLatin1(QTest::currentDataTag()));
}

void SharedPageStatusRegionTests::progressBarsShowBusyForUnmeasuredPhases()
{
    TransferProgressRows rows;
    QList<TransferProgress> list = progresses(2);
    // A copy of the uploading entry with a new id and a byte total of 0, so only the missing total
    // separates it from the measured first row.
    TransferProgress noTotal = list.first();
    noTotal.id = QUuid::createUuid();
    noTotal.totalByteCount = 0;
    list.append(noTotal);
    rows.setProgresses(list);
    const QList<QProgressBar *> bars
        = rows.findChildren<QProgressBar *>(QStringLiteral("transfer-progress-bar"));
    QCOMPARE(bars.size(), 3);
    // The bar works on a 0–10000 scale: 25 of 100 bytes gives 2500.
    QCOMPARE(bars[0]->maximum(), 10000);
    QCOMPARE(bars[0]->value(), 2500);
    QVERIFY(!bars[0]->isHidden());
    // Verifying, and a row without a byte total, show the spinner instead.
    QVERIFY(bars[1]->isHidden());
    QVERIFY(bars[2]->isHidden());
    // Fewer rows drop the extra widgets.
    rows.setProgresses(list.mid(0, 1));
    QCOMPARE(rows.findChildren<QProgressBar *>(QStringLiteral("transfer-progress-bar")).size(), 1);
}

// Names that would act as markup, a link or HTML entities if read as rich text, plus a
// 5000-character name for width.
void SharedPageStatusRegionTests::outsideNamesAreShownAsTheyAre_data()
{
    QTest::addColumn<QString>("name");

    QTest::newRow("markup") << u"<b>CARD</b><img src=\"file:///etc/hosts\">"_s;
    QTest::newRow("link") << u"<a href=\"https://example.test/\">Click</a>"_s;
    // Must stay literal: the label must show "R&amp;D &lt;1&gt;", not "R&D <1>".
    QTest::newRow("entity") << u"R&amp;D &lt;1&gt;"_s;
    QTest::newRow("very long") << QString(5000, u'W');
}

void SharedPageStatusRegionTests::outsideNamesAreShownAsTheyAre()
{
    QFETCH(QString, name);

    MountProposalBanner banner;
    QList<ImportScanVolume> one = volumes(1);
    one.first().name = name;
    banner.setSources(one);
    auto *message = banner.findChild<ElidedLabel *>(QStringLiteral("mount-proposal.message"));
    // The text is the fixed prefix plus the name exactly as given, with nothing escaped or
    // stripped.
    QCOMPARE(message->text(), u"New media detected: "_s + name);
    // The tooltip must be the one ElidedLabel::plainToolTip builds from the text, so markup does
    // not reach the tooltip either.
    QCOMPARE(message->toolTip(), ElidedLabel::plainToolTip(message->text()));
    // Even the 5000-character name must not push the banner's minimum width to 1000 pixels or
    // more.
    QVERIFY(banner.minimumSizeHint().width() < 1000);

    TransferProgressRows rows;
    QList<TransferProgress> list = progresses(1);
    list.first().currentFilename = name;
    rows.setProgresses(list);
    auto *line = rows.findChild<QLabel *>(QStringLiteral("transfer-progress-line"));
    // PlainText keeps a file name from being read as markup.
    QCOMPARE(line->textFormat(), Qt::PlainText);
    // With currentFilename set, the uploading line names the file before the byte counts.
    QCOMPARE(line->text(), u"Uploading "_s + name + u" — 25 B of 100 B"_s);
    QVERIFY(rows.minimumSizeHint().width() < 1000);
}

// QTEST_MAIN builds the application and runs every private slot; the moc include is needed because
// the Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(SharedPageStatusRegionTests)
#include "SharedPageStatusRegionTests.moc"

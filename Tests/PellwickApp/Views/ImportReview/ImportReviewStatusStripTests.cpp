/*
 * Checks the status presentation in two layers. Each data row feeds ImportReviewStatusInputs to
 * importReviewStatusPresentation and compares the four status items and the alert list. The same
 * inputs then go to an ImportReviewStatusStrip widget, whose shown AlertStrip widgets must carry
 * the same texts in the same order. Finally the widget is laid out at a fixed width, and its
 * scrolling alert region's height is checked against the last strip's bottom edge and the class's
 * maximum height.
 */
#include <PellwickApp/Views/ImportReview/ImportReviewStatusStrip.h>
#include <PellwickApp/Views/Kit/AlertStrip.h>
#include <PellwickApp/Views/Kit/PellwickControlStyles.h>

#include <QScrollArea>
#include <QTest>

#include <Support/ImportReviewSamples.h>

using namespace Pellwick;
using namespace Pellwick::Test;
using namespace Qt::StringLiterals;

namespace {

using Tone = LibraryPresentationTone;
using Alert = ImportReviewStatusAlert;

// One data row: the inputs plus the expected outcome. The defaults describe a quiet review with
// three idle items and an attention count of "None".
struct StripCase
{
    ImportReviewStatusInputs inputs{};
    // Expected values of the four status items in order. Each of the first three counts as active
    // exactly when it differs from "Idle". The fourth is the attention count.
    QStringList values{u"Idle"_s, u"Idle"_s, u"Idle"_s, u"None"_s};
    Tone attentionTone = Tone::Secondary;
    QList<Alert> alerts{};
};

// Builds a review of count unpaired sidecars named "0.xmp", "1.xmp" and so on, so each item has
// its own name.
ImportReview unpaired(int count)
{
    QList<ImportReviewItem> items;
    for (int index = 0; index < count; ++index)
        items.append(sampleItem(SampleKind::UnpairedSidecar, QString::number(index) + u".xmp"_s));
    return sampleReview(items);
}

// Symbol shared by the attention and danger alerts.
const QString triangle = u"exclamationmark.triangle"_s;

} // namespace

class ImportReviewStatusStripTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:

    void initTestCase() { PellwickControlStyles::install(); }

    void presentation_data()
    {
        QTest::addColumn<StripCase>("row");
        QTest::newRow("idle") << StripCase{};
        QTest::newRow("one unpaired sidecar")
            << StripCase{.inputs = {.review = unpaired(1)},
                         .values = {u"Idle"_s, u"Idle"_s, u"Idle"_s, u"1 item"_s},
                         .attentionTone = Tone::Attention,
                         .alerts = {{u"Needs Attention: 1 item has an unpaired Sidecar. Review "
                                     u"before confirming Import."_s,
                                     triangle,
                                     Tone::Attention}}};
        // Attention, recovery and error alerts are expected in that order. The expected list still
        // holds a Danger alert for the empty error message.
        QTest::newRow("all three strips in order") << StripCase{
            .inputs = {.review = unpaired(3),
                       .isRecovering = true,
                       .recoveryMessage = u"Resuming 2 imports"_s,
                       .importErrorMessage = u""_s},
            .values = {u"Idle"_s, u"Idle"_s, u"Recovering interrupted Import"_s, u"3 items"_s},
            .attentionTone = Tone::Attention,
            .alerts = {{u"Needs Attention: 3 items have unpaired Sidecars. Review "
                        u"before confirming Import."_s,
                        triangle,
                        Tone::Attention},
                       {u"Resuming 2 imports"_s, u"arrow.triangle.2.circlepath"_s, Tone::Active},
                       {u""_s, triangle, Tone::Danger}}};
        // A recovery message without isRecovering leaves every item idle and shows as a danger
        // alert.
        QTest::newRow("recovery ended")
            << StripCase{.inputs = {.recoveryMessage = u"Recovery stopped"_s},
                         .alerts = {{u"Recovery stopped"_s, triangle, Tone::Danger}}};
        // Equal recovery and error texts collapse into a single alert.
        QTest::newRow("one sentence in both fields shows once") << StripCase{
            .inputs = {.recoveryMessage = u"Folder away"_s, .importErrorMessage = u"Folder away"_s},
            .alerts = {{u"Folder away"_s, triangle, Tone::Danger}}};
        // isImportMessageSuccess turns the message into a positive alert with a check mark instead
        // of a danger one.
        QTest::newRow("success text is positive") << StripCase{
            .inputs = {.importErrorMessage = u"Added 3 files to Ingest Cache"_s,
                       .isImportMessageSuccess = true},
            .alerts
            = {{u"Added 3 files to Ingest Cache"_s, u"checkmark.circle"_s, Tone::Positive}}};
    }

    void presentation()
    {
        QFETCH(StripCase, row);
        const ImportReviewStatusPresentation shown = importReviewStatusPresentation(row.inputs);
        // Only the first three items are compared on isActive; the fourth is compared on value and
        // tone below.
        for (int index = 0; index < 3; ++index) {
            QCOMPARE(shown.items[index].value, row.values[index]);
            QCOMPARE(shown.items[index].isActive, row.values[index] != u"Idle"_s);
        }
        QCOMPARE(shown.items[3].value, row.values[3]);
        QCOMPARE(shown.items[3].tone, row.attentionTone);
        QCOMPARE(shown.alerts, row.alerts);

        // The widget must show the same alerts as the pure presentation, in the same order.
        ImportReviewStatusStrip strip;
        strip.setInputs(row.inputs);
        QStringList texts;
        for (AlertStrip *alert : strip.shownAlerts())
            texts.append(alert->text());
        QCOMPARE(texts.size(), row.alerts.size());
        for (qsizetype index = 0; index < texts.size(); ++index)
            QCOMPARE(texts[index], row.alerts[index].text);
        // The region is as tall as its strips, up to its maximum, and absent without any.
        strip.setFixedWidth(420);
        strip.show();
        QVERIFY(QTest::qWaitForWindowExposed(&strip));
        QCOMPARE(strip.alertRegion()->isVisible(), !row.alerts.isEmpty());
        if (!row.alerts.isEmpty()) {
            // QRect::bottom() is top + height - 1, so adding one gives the content height. For
            // example, a last strip at y 40 with height 30 has bottom 69 and content 70. The
            // region takes the smaller of that and alertRegionMaximumHeight.
            const int content = strip.shownAlerts().constLast()->geometry().bottom() + 1;
            QCOMPARE(strip.alertRegion()->height(),
                     std::min(content, ImportReviewStatusStrip::alertRegionMaximumHeight));
        }
    }
};

QTEST_MAIN(ImportReviewStatusStripTests)
#include "ImportReviewStatusStripTests.moc"

/*
 * Checks how the import workflow handles an Ingest Cache that is not set up yet, in three steps:
 * the gate that decides whether to ask, creating the cache at a proposed location, and adopting a
 * folder the user picked. Each test builds an ImportRoadFixture, arranges what sits on disk, gives
 * it an empty in-memory location store, then makes the model and runs the async workflow calls to
 * completion with QCoro::waitFor. Each data row is a small case struct that holds both the setup
 * and every expected outcome. Fault rows make the fixture's file manager refuse one operation with
 * EACCES. createHere and chooseExistingFolder scan a card holding one file first, so a successful
 * run ends with one DNG in the new cache.
 */
#include "ImportRoadFixture.h"

#include <PellwickApp/Workflows/Import/ImportWorkflows.h>
#include <PellwickApp/Workflows/IngestCache/IngestCacheWorkflows.h>

#include <QSignalSpy>
#include <QTest>

#include <cerrno>

using namespace Pellwick;
using namespace Pellwick::Test;
using namespace Qt::StringLiterals;

namespace {

// Glob for the write-probe files the workflow creates in a candidate folder. Tests count the
// matches to see whether a probe was left behind.
const QString probePattern = u".pellwick-write-probe-*"_s;

} // namespace

class InitialIngestCacheCreationTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void gate_data();
    void gate();
    void createHere_data();
    void createHere();
    void chooseExistingFolder_data();
    void chooseExistingFolder();
};

// One gate() row. root is what exists at the cache root before the model is made, and savedBefore
// is whether the store already held that root. asks is the expected return of
// requestInitialIngestCacheCreationIfNeeded, message the expected import error, and prompt whether
// a creation prompt for the cache root is expected.
struct GateCase
{
    enum class Root {
        Folder,
        PlainFile,
        Missing
    } root = Root::Folder;
    bool savedBefore = false;
    bool asks = false;
    std::optional<QString> message = {};
    bool prompt = false;
};

Q_DECLARE_METATYPE(GateCase)

void InitialIngestCacheCreationTests::gate_data()
{
    QTest::addColumn<GateCase>("c");
    // No id was remembered for it: it may be the bare mount point of a drive no table names.
    QTest::newRow("an empty folder") << GateCase{.asks = true, .prompt = true};
    // All defaults: a plain file at the root is neither asked about nor reported, and it stays on
    // disk.
    QTest::newRow("a plain file") << GateCase{.root = GateCase::Root::PlainFile};
    // A saved location that has vanished still makes the gate return true, but it shows the
    // reconnect message instead of a creation prompt.
    QTest::newRow("missing after a saved location") << GateCase{
        .root = GateCase::Root::Missing,
        .savedBefore = true,
        .asks = true,
        .message = u"Ingest Cache is unavailable. Reconnect it or choose a new location."_s};
    // Nothing saved and nothing on disk: the gate offers to create the cache at the default root.
    QTest::newRow("first run") << GateCase{
        .root = GateCase::Root::Missing, .asks = true, .prompt = true};
}

void InitialIngestCacheCreationTests::gate()
{
    QFETCH(GateCase, c);
    ImportRoadFixture fixture;
    fixture.locationStore = std::make_shared<InMemoryIngestCacheLocationStore>();
    if (c.savedBefore)
        QVERIFY(fixture.locationStore->save(fixture.cacheRoot()));
    // Clears whatever the fixture made, so only the row's kind of root exists. Missing leaves
    // nothing there.
    QDir(fixture.cacheRoot()).removeRecursively();
    if (c.root == GateCase::Root::Folder)
        QDir().mkpath(fixture.cacheRoot());
    if (c.root == GateCase::Root::PlainFile)
        writeFile(fixture.cacheRoot(), "x");
    const auto model = fixture.make();

    QCOMPARE(QCoro::waitFor(model->importWorkflows().requestInitialIngestCacheCreationIfNeeded()),
             c.asks);

    QCOMPARE(model->importState().importErrorMessage(), c.message);
    QCOMPARE(model->importState().initialIngestCacheCreation(),
             c.prompt ? std::optional(InitialIngestCacheCreation{fixture.cacheRoot()})
                      : std::nullopt);
    // The gate neither creates nor removes the root. Folder and PlainFile rows still exist
    // afterwards, and Missing rows still do not.
    QCOMPARE(QFileInfo::exists(fixture.cacheRoot()), c.root != GateCase::Root::Missing);
}

// The defaults describe success: a location whose parent folders do not exist yet, no fault, the
// probe removed, and one file added.
struct CreateCase
{
    QString location = u"new/parents/IngestCache"_s;
    std::optional<FileOperation> fault = {};
    bool probeLeft = false;
    QString message = u"Added 1 files to Ingest Cache"_s;
};

Q_DECLARE_METATYPE(CreateCase)

void InitialIngestCacheCreationTests::createHere_data()
{
    QTest::addColumn<CreateCase>("c");
    QTest::newRow("missing parents") << CreateCase{};
    QTest::newRow("an existing folder") << CreateCase{.location = u"Existing"_s};
    const QString attention = u"Ingest Cache location needs attention."_s;
    QTest::newRow("the folder cannot be made")
        << CreateCase{.fault = FileOperation::CreateDirectory, .message = attention};
    QTest::newRow("the probe cannot be created")
        << CreateCase{.fault = FileOperation::CreateFile, .message = attention};
    QTest::newRow("the probe cannot be removed")
        << CreateCase{.fault = FileOperation::RemoveItem, .probeLeft = true, .message = attention};
}

void InitialIngestCacheCreationTests::createHere()
{
    QFETCH(CreateCase, c);
    ImportRoadFixture fixture;
    writeCard(fixture.card(0), 1);
    // The location is relative to the fixture folder and becomes the fixture's Ingest Cache root,
    // so the gate proposes it.
    const QString location = fixture.dir.filePath(c.location);
    fixture.ingestCacheRoot = location;
    if (c.location == u"Existing"_s)
        QDir().mkpath(location);
    fixture.locationStore = std::make_shared<InMemoryIngestCacheLocationStore>();
    // Refuses the row's operation with EACCES for the row's location.
    if (c.fault)
        fixture.files->failOperation(*c.fault, EACCES, c.location);
    const auto model = fixture.make();
    QVERIFY(scan(*model, {folderSource(fixture.card(0))}));
    QVERIFY(QCoro::waitFor(model->importWorkflows().requestInitialIngestCacheCreationIfNeeded()));
    // Sets the pending prompt explicitly to the location, so createInitialIngestCache has a
    // creation to complete or keep.
    model->importState().setInitialIngestCacheCreation(InitialIngestCacheCreation{location});

    QCoro::waitFor(model->importWorkflows().createInitialIngestCache(location));

    QCOMPARE(model->importState().importErrorMessage(), c.message);
    // On any fault the prompt stays open, nothing is saved and no DNG is copied. Only a refused
    // RemoveItem leaves the probe behind.
    QCOMPARE(model->importState().initialIngestCacheCreation().has_value(), c.fault.has_value());
    QCOMPARE(fixture.locationStore->hasSavedLocation(), !c.fault);
    QCOMPARE(filesNamed(location, probePattern).size(), c.probeLeft ? 1 : 0);
    QCOMPARE(filesNamed(location, u"*.DNG"_s).size(), c.fault ? 0 : 1);
}

// target is what sits at the chosen path. probeFails refuses creating files inside that folder.
struct ChooseCase
{
    enum class Target {
        Folder,
        PlainFile,
        Missing
    } target = Target::Folder;
    bool probeFails = false;
    QString message = u"Added 1 files to Ingest Cache"_s;
};

Q_DECLARE_METATYPE(ChooseCase)

void InitialIngestCacheCreationTests::chooseExistingFolder_data()
{
    QTest::addColumn<ChooseCase>("c");
    QTest::newRow("a writable folder") << ChooseCase{};
    const QString notAFolder = u"Choose an existing folder for Ingest Cache."_s;
    QTest::newRow("a regular file")
        << ChooseCase{.target = ChooseCase::Target::PlainFile, .message = notAFolder};
    QTest::newRow("nothing there")
        << ChooseCase{.target = ChooseCase::Target::Missing, .message = notAFolder};
    QTest::newRow("a read-only folder") << ChooseCase{
        .probeFails = true, .message = u"Ingest Cache location needs to be writable."_s};
}

void InitialIngestCacheCreationTests::chooseExistingFolder()
{
    QFETCH(ChooseCase, c);
    ImportRoadFixture fixture;
    writeCard(fixture.card(0), 1);
    const QString chosen = fixture.dir.filePath(u"Chosen"_s);
    if (c.target == ChooseCase::Target::Folder)
        QDir().mkpath(chosen);
    if (c.target == ChooseCase::Target::PlainFile)
        writeFile(chosen, "x");
    // The fragment "/Chosen/" limits the refusal to files created inside the chosen folder.
    if (c.probeFails)
        fixture.files->failOperation(FileOperation::CreateFile, EACCES, u"/Chosen/"_s);
    fixture.locationStore = std::make_shared<InMemoryIngestCacheLocationStore>();
    // Removes the default root so that, with nothing saved, the gate prompts as on a first run.
    QDir(fixture.cacheRoot()).removeRecursively();
    const auto model = fixture.make();
    QVERIFY(scan(*model, {folderSource(fixture.card(0))}));
    QVERIFY(QCoro::waitFor(model->importWorkflows().requestInitialIngestCacheCreationIfNeeded()));
    // The spy is attached after the gate, so only the root change caused by the choice is counted.
    QSignalSpy rootChanged(&model->ingestCacheState(), &IngestCacheState::ingestCacheRootChanged);

    QCoro::waitFor(model->importWorkflows().chooseInitialIngestCache(chosen));

    // Only an existing folder whose probe can be written is adopted. A plain file or a missing
    // path gets the same "choose an existing folder" message.
    const bool adopted = c.target == ChooseCase::Target::Folder && !c.probeFails;
    QCOMPARE(model->importState().importErrorMessage(), c.message);
    // When the choice is rejected, the cache keeps the fixture's default root. In every row the
    // state mirrors the cache's root.
    QCOMPARE(model->ingestCacheWorkflows().ingestCache().rootURL(),
             adopted ? chosen : fixture.cacheRoot());
    QCOMPARE(model->ingestCacheState().ingestCacheRoot(),
             model->ingestCacheWorkflows().ingestCache().rootURL());
    QCOMPARE(rootChanged.count(), adopted ? 1 : 0);
    QCOMPARE(fixture.locationStore->hasSavedLocation(), adopted);
    QCOMPARE(model->importState().initialIngestCacheCreation().has_value(), !adopted);
    if (adopted) {
        // The signal's first argument carries the newly adopted root path.
        QCOMPARE(rootChanged.first().first().toString(), chosen);
        QCOMPARE(filesNamed(chosen, u"*.DNG"_s).size(), 1);
        QVERIFY(filesNamed(chosen, probePattern).isEmpty());
    }
}

QTEST_GUILESS_MAIN(InitialIngestCacheCreationTests)
#include "InitialIngestCacheCreationTests.moc"

/*
 * Runs RestoreTransferExecutor end to end with the production curl fetcher, SHA-256 hasher, system
 * clock and local file manager against a loopback TestObjectStore. Scene stores the RAW original
 * and its sidecar, builds a transfer with presigned addresses, and runs it with a refresh callback
 * that signs the same objects again. restoresOverRangedGets checks a full restore, the ranges sent
 * and that a second run sends nothing. hostileReplies injects one GetFault per row, checks how the
 * error is classified and what stays recorded, then clears the fault and checks that the resumed
 * run fetches only what was missing. CurlTransfer::initializeGlobally has to run before any of
 * this.
 */
#include <PellwickCore/Restore/CurlRestoreRangeFetcher.h>
#include <PellwickCore/Restore/RestoreTransferError.h>
#include <PellwickCore/Restore/RestoreTransferExecutor.h>
#include <PellwickCore/Support/CurlTransfer.h>

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include <Support/RestoreTransferFakes.h>
#include <Support/TestErrors.h>
#include <Support/TestFiles.h>
#include <Support/TestObjectStore.h>

using namespace Pellwick;
using namespace Pellwick::Test;
using namespace Qt::StringLiterals;
using E = RestoreTransferError;
using GetFault = TestObjectStore::GetFault;

namespace {

// The class of error a hostileReplies row expects; matches() turns each value into a test on the
// returned Error.
enum class Outcome {
    ConnectionLost,
    ContentHashMismatch,
    TimedOut,
    Refused,
};

} // namespace

Q_DECLARE_METATYPE(TestObjectStore::GetFault)
Q_DECLARE_METATYPE(Outcome)

namespace {

// With 64 KiB chunks the RAW original is 327,680 bytes, exactly five full ranges with no short
// tail. The sidecar is 65,636 bytes, one full range and a 100-byte tail.
constexpr qint64 chunk = 64 * 1024;
const QByteArray rawBytes = patternBytes(5 * chunk, 21);
const QByteArray sidecarBytes = patternBytes(chunk + 100, 22);

// Flips every bit of every byte. The WrongBytes row expects the assembled file to hash as the RAW
// original inverted this way.
QByteArray inverted(QByteArray bytes)
{
    for (char &byte : bytes)
        byte = static_cast<char>(~byte);
    return bytes;
}

// Orders ranges by start, because parallel fetches finish and reach the server in any order.
QList<RestoreByteRange> sorted(QList<RestoreByteRange> ranges)
{
    std::sort(ranges.begin(), ranges.end(), [](const auto &a, const auto &b) {
        return a.start < b.start;
    });
    return ranges;
}

/// An executor with the production fetcher, hasher and file manager against a loopback object
/// store that serves the RAW original from a file and the sidecar from memory.
struct Scene
{
    // The RAW original is served from a file in the temporary folder and the sidecar from memory,
    // under keys that differ from the canonical filenames.
    Scene()
    {
        writeFile(folder.filePath(u"served.CR3"_s), rawBytes);
        store.putObjectFile(u"items/IMG 0001.CR3"_s, folder.filePath(u"served.CR3"_s));
        store.putObject(u"items/IMG 0001.xmp"_s, sidecarBytes);
    }

    RestoreTransferExecutor executor() const
    {
        // A new executor is built on each call over the same state folder, so manifests and parts
        // one run saves are seen by the next run and by recorded(). The configuration gives the
        // chunk size and at most four parallel fetches.
        return RestoreTransferExecutor(
            folder.filePath(u"state"_s),
            RestoreTransferConfiguration{chunk, 4},
            std::make_shared<CurlRestoreRangeFetcher>(
                CurlRestoreRangeFetcher::Options{std::chrono::milliseconds(500)}),
            std::make_shared<SHA256ContentHasher>(),
            std::make_shared<SystemRestoreTransferClock>(),
            std::make_shared<LocalFileManager>());
    }

    RestoreTransfer transfer() const
    {
        const Date expiry = Date::now().addingSeconds(3600);
        // The expiry is an hour ahead, so the first run can use these addresses without a refresh.
        return {{7, 8, RestoreTransferArtifact::Raw},
                u"IMG_0001.CR3"_s,
                folder.filePath(u"out/IMG_0001.CR3"_s),
                rawBytes.size(),
                SHA256ContentHasher::contentHash(rawBytes),
                store.presignedGetURL(u"items/IMG 0001.CR3"_s, expiry),
                expiry,
                RestoreTransferFile{{7, 8, RestoreTransferArtifact::Sidecar},
                                    u"IMG_0001.xmp"_s,
                                    folder.filePath(u"out/IMG_0001.xmp"_s),
                                    sidecarBytes.size(),
                                    SHA256ContentHasher::contentHash(sidecarBytes),
                                    store.presignedGetURL(u"items/IMG 0001.xmp"_s, expiry),
                                    expiry}};
    }

    Result<RestoreTransferManifest> run() const
    {
        // The backend hands out the same objects signed anew: a store that refuses the first
        // addresses refuses these too.
        return executor().execute(
            transfer(),
            [this](std::stop_token) -> Result<RestoreTransferCapability> {
                // A refreshed capability lasts two hours and names the same byte counts and
                // sidecar hash as the first transfer.
                const Date expiry = Date::now().addingSeconds(7200);
                return RestoreTransferCapability{
                    8,
                    u"IMG_0001.CR3"_s,
                    rawBytes.size(),
                    store.presignedGetURL(u"items/IMG 0001.CR3"_s, expiry),
                    expiry,
                    RestoreTransferCapabilityFile{
                        u"IMG_0001.xmp"_s,
                        sidecarBytes.size(),
                        SHA256ContentHasher::contentHash(sidecarBytes),
                        store.presignedGetURL(u"items/IMG 0001.xmp"_s, expiry),
                        expiry}};
            },
            {},
            QUuid::createUuid());
    }

    QList<RestoreByteRange> recorded() const
    {
        const Result<std::optional<RestoreTransferManifest>> manifest
            = executor().loadManifest(transfer().id);
        // Gives an empty list both when no manifest exists and when loading fails, so callers
        // cannot tell those cases apart.
        return manifest && *manifest ? (*manifest)->completedRanges : QList<RestoreByteRange>();
    }

    QStringList outFolder() const
    {
        // Hidden files are listed too, so a hidden assembly file left behind makes the comparisons
        // fail.
        return QDir(folder.filePath(u"out"_s))
            .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    QTemporaryDir folder;
    TestObjectStore store;
};

bool matches(Outcome outcome, const Error &error)
{
    // Null unless the error is a TransportError; the Refused and ContentHashMismatch cases compare
    // whole errors instead.
    const TransportError *transport = error.as<TransportError>();
    switch (outcome) {
    case Outcome::ConnectionLost:
        // Any transport failure that is neither a timeout nor a cancellation counts as a lost
        // connection.
        return transport && !transport->timedOut && !transport->cancelled;
    case Outcome::ContentHashMismatch:
        // The error must name the expected hash first and the hash of the inverted bytes as the
        // one actually found.
        return error
               == Error(
                   E{E::ContentHashMismatch{SHA256ContentHasher::contentHash(rawBytes),
                                            SHA256ContentHasher::contentHash(inverted(rawBytes))}});
    case Outcome::TimedOut:
        return transport && transport->timedOut;
    case Outcome::Refused:
        // Ignored ranges, other bytes, an understated 206 and an expired address all have to end
        // in this one error.
        return error == Error(E{E::UnexpectedRangeResponse{}});
    }
    return false;
}

QList<RestoreByteRange> allRawRanges()
{
    QList<RestoreByteRange> ranges;
    // Starts step by chunk up to the object's size: 0–65535, 65536–131071 and so on up to
    // 262144–327679.
    for (qint64 start = 0; start < rawBytes.size(); start += chunk)
        ranges.append({start, start + chunk - 1});
    return ranges;
}

} // namespace

class RestoreTransferExecutorHttpTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void restoresOverRangedGets();
    void hostileReplies_data();
    void hostileReplies();
};

void RestoreTransferExecutorHttpTests::initTestCase()
{
    // Curl's global set-up has to be done before any CurlRestoreRangeFetcher sends a request.
    CurlTransfer::initializeGlobally();
}

void RestoreTransferExecutorHttpTests::restoresOverRangedGets()
{
    Scene scene;
    const Result<RestoreTransferManifest> manifest = scene.run();
    PELLWICK_VERIFY_SUCCESS(manifest);
    QVERIFY(manifest->isComplete);
    QCOMPARE(readFile(scene.transfer().destinationPath), rawBytes);
    QCOMPARE(readFile(scene.transfer().sidecar->destinationPath), sidecarBytes);
    QCOMPARE(scene.outFolder(), (QStringList{u"IMG_0001.CR3"_s, u"IMG_0001.xmp"_s}));
    // Comparing the sorted list to allRawRanges also proves that no range was requested twice.
    QCOMPARE(sorted(requestedRanges(scene.store.requests(), u"CR3"_s)), allRawRanges());
    // The sidecar's last range is cut to its size: 65636 − 1 = 65635.
    QCOMPARE(sorted(requestedRanges(scene.store.requests(), u"xmp"_s)),
             (QList<RestoreByteRange>{{0, chunk - 1}, {chunk, chunk + 99}}));
    // Once complete, only the manifests remain of the transfer state.
    QVERIFY(QDir(scene.folder.filePath(u"state/parts"_s)).isEmpty());

    // A second run over the completed transfer must send no request at all.
    const qsizetype requests = scene.store.requests().size();
    PELLWICK_VERIFY_SUCCESS(scene.run());
    QCOMPARE(scene.store.requests().size(), requests);
}

void RestoreTransferExecutorHttpTests::hostileReplies_data()
{
    QTest::addColumn<GetFault>("fault");
    QTest::addColumn<Outcome>("expected");
    QTest::addColumn<bool>("rangesRecorded");

    // Only the wrong-bytes row records ranges: its bodies have the right length and are caught
    // only when the assembled file is hashed.
    QTest::newRow("whole object for a range") << GetFault::IgnoreRange << Outcome::Refused << false;
    QTest::newRow("206 for other bytes") << GetFault::OtherRange << Outcome::Refused << false;
    QTest::newRow("206 sending more than it names")
        << GetFault::UnderAnnounced << Outcome::Refused << false;
    QTest::newRow("body cut short") << GetFault::ShortBody << Outcome::ConnectionLost << false;
    QTest::newRow("wrong bytes") << GetFault::WrongBytes << Outcome::ContentHashMismatch << true;
    QTest::newRow("stalled body") << GetFault::Stall << Outcome::TimedOut << false;
    QTest::newRow("expired") << GetFault::Expired << Outcome::Refused << false;
}

void RestoreTransferExecutorHttpTests::hostileReplies()
{
    QFETCH(GetFault, fault);
    QFETCH(Outcome, expected);
    QFETCH(bool, rangesRecorded);
    Scene scene;
    scene.store.setGetFault(fault);

    const Result<RestoreTransferManifest> result = scene.run();
    // Runs after the failed run has returned, so any reply the Stall fault held back is released
    // before the checks and the next runs.
    scene.store.releaseStalls();
    QVERIFY(!result);
    QVERIFY2(matches(expected, result.error()), qPrintable(describe(result.error())));
    // Every recorded range must have a part file of exactly that range's byte count.
    QCOMPARE(sorted(scene.recorded()), rangesRecorded ? allRawRanges() : QList<RestoreByteRange>());
    for (const RestoreByteRange &range : scene.recorded())
        QCOMPARE(QFileInfo(scene.executor().layout().partPath(scene.transfer().id, range)).size(),
                 range.byteCount());
    // A failed run installs nothing and leaves no hidden assembly file beside the destination.
    QCOMPARE(scene.outFolder(), QStringList());

    // Bad bytes on disk fail the same way until they are discarded; then a sound server's
    // answers restore the file, fetching only what was not recorded.
    scene.store.setGetFault(GetFault::None);
    if (rangesRecorded) {
        // The rerun's error must equal the first run's in full, since the bad parts are reused and
        // not fetched again.
        QCOMPARE(errorOf(scene.run()), result.error());
        // Discarding drops the manifest and its parts, so the next run fetches every range.
        PELLWICK_VERIFY_SUCCESS(scene.executor().discardIncompleteArtifacts(scene.transfer().id));
    }
    // Ranges recorded at this point must not be requested by the run that follows.
    const QList<RestoreByteRange> before = scene.recorded();
    const qsizetype requests = scene.store.requests().size();
    PELLWICK_VERIFY_SUCCESS(scene.run());
    QCOMPARE(readFile(scene.transfer().destinationPath), rawBytes);
    QList<RestoreByteRange> fetched
        = sorted(requestedRanges(scene.store.requests().mid(requests), u"CR3"_s));
    // A request the failed run had sent may reach the server only after that run returned.
    fetched.erase(std::unique(fetched.begin(), fetched.end()), fetched.end());
    for (const RestoreByteRange &range : before)
        QVERIFY(!fetched.contains(range));
    // Recorded and newly fetched ranges together must cover each range of the file exactly once.
    fetched.append(before);
    QCOMPARE(sorted(fetched), allRawRanges());
}

QTEST_GUILESS_MAIN(RestoreTransferExecutorHttpTests)
#include "RestoreTransferExecutorHttpTests.moc"

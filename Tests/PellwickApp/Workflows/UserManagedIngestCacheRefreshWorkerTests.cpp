/*
 * Tests the worker that reconciles a user-managed Ingest Cache with the local library. Before each
 * test, init makes a temporary folder holding a cache root and a library with one archived record.
 * Each test writes files into the cache, makes a worker through worker() and calls reconcile(). It
 * then checks the returned counts, the records that summary() reads back from disk, and which
 * files remain. The scan and folder identity go through a fault-injecting file manager, so tests
 * can fail its operations, hook in before them and read its log. The last test uses a second
 * thread and /proc to catch the worker blocked on the library's lock.
 */
#include <PellwickApp/Stores/InMemoryIngestCacheLocationStore.h>
#include <PellwickApp/Workflows/UserManagedIngestCacheRefreshWorker.h>
#include <PellwickCore/Ingest/ContentHashing.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUuid>

#include <atomic>
#include <thread>

#include <Support/FaultInjectingFileManager.h>
#include <Support/ImporterFakes.h>
#include <Support/LibraryFixtures.h>
#include <Support/TestErrors.h>
#include <Support/TestFiles.h>
#include <sys/syscall.h>
#include <unistd.h>

// Lets IngestCacheReconciliation serve as a QTest data column, which QFETCH needs.
Q_DECLARE_METATYPE(Pellwick::IngestCacheReconciliation)

using namespace Pellwick;
using namespace Pellwick::Test;

namespace {

/// True once the thread sleeps in a futex wait, that is, on a lock.
bool isWaitingOnLock(pid_t thread)
{
    // Linux's per-thread syscall file starts with the number of the call the thread is blocked in;
    // a running thread shows a word there instead, which toLong reads as 0 rather than SYS_futex.
    QFile file(QStringLiteral("/proc/self/task/%1/syscall").arg(thread));
    // A thread that has ended, or whose file cannot be read, counts as not waiting.
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return file.readAll().split(' ').value(0).toLong() == SYS_futex;
}

} // namespace

/// A library holding one archived record, and an Ingest Cache whose RAW originals are given by
/// path relative to its root. A library record is summarised as "filename:status".
class UserManagedIngestCacheRefreshWorkerTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void reconcile_data();
    void reconcile();
    void scanFailureIsPassedOnAndWritesNothing();
    void moveDuringTheWaitForTheLibraryMakesTheResultStale();

private:
    // `generation` is the value the worker takes as its own; the tests compare it against the
    // shared counter in m_generation.
    UserManagedIngestCacheRefreshWorker worker(qint64 generation) const;
    QStringList summary() const;

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_cacheRoot;
    QString m_libraryRoot;
    std::shared_ptr<FaultInjectingFileManager> m_scanFiles;
    // The counter that a cache move advances; the rows show that a worker made with an older value
    // applies nothing.
    std::shared_ptr<IngestCacheRefreshGeneration> m_generation;
    std::optional<LocalLibraryCache> m_library; ///< the store the workers share
    /// Where the cache folder's id is remembered.
    std::shared_ptr<InMemoryIngestCacheLocationStore> m_folderMemory;
};

// Runs before every test function, so each one starts with a new temporary folder, a new library
// and an empty folder memory.
void UserManagedIngestCacheRefreshWorkerTests::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_cacheRoot = m_dir->filePath(QStringLiteral("Pellwick Ingest Cache"));
    m_libraryRoot = m_dir->filePath(QStringLiteral("LocalLibraryCache"));
    QVERIFY(QDir().mkpath(m_cacheRoot));
    m_scanFiles = std::make_shared<FaultInjectingFileManager>();
    m_generation = std::make_shared<IngestCacheRefreshGeneration>();
    m_folderMemory = std::make_shared<InMemoryIngestCacheLocationStore>();

    LocalLibraryItem archived = minimalLibraryItem(1);
    archived.importStatus = LibraryItemImportStatus::VerifiedBackup;
    m_library.emplace(m_libraryRoot, std::make_shared<LocalFileManager>());
    PELLWICK_VERIFY_SUCCESS(m_library->writeItems({archived}));
    // Chosen for the cache: known by its id.
    QVERIFY(IngestCacheFolders(std::make_shared<LocalFileManager>(), m_folderMemory)
                .takeOnChosenFolder(m_cacheRoot));
}

// Only the review builder and the folder identity use m_scanFiles; the cache itself reads through
// a plain LocalFileManager, so faults and the log touch just the scan side.
UserManagedIngestCacheRefreshWorker
UserManagedIngestCacheRefreshWorkerTests::worker(qint64 generation) const
{
    const auto files = std::make_shared<LocalFileManager>();
    return UserManagedIngestCacheRefreshWorker(
        IngestCache(m_cacheRoot, files, std::make_shared<SHA256ContentHasher>()),
        *m_library,
        ImportReviewBuilder(m_scanFiles),
        std::make_shared<FixedMetadataExtractor>(PhotoMetadata{}),
        m_generation,
        generation,
        IngestCacheFolders(m_scanFiles, m_folderMemory));
}

QStringList UserManagedIngestCacheRefreshWorkerTests::summary() const
{
    // A fresh store reads what is on disk, not what the worker's store holds in memory.
    const LocalLibraryCache library(m_libraryRoot, std::make_shared<LocalFileManager>());
    const Result<QList<LocalLibraryItem>> items = library.readItems();
    // An unreadable library yields one line giving the reason, so the comparison fails and shows
    // why.
    if (!items)
        return {QStringLiteral("unreadable: ") + describe(items.error())};
    QStringList lines;
    for (const LocalLibraryItem &item : *items)
        lines.append(item.originalFilename + QLatin1Char(':') + toRaw(item.importStatus));
    return lines;
}

// `counter` is the value the shared generation is advanced to; `generation` is the value given to
// the worker; `scanned` says whether the scan's file manager logged any operation.
void UserManagedIngestCacheRefreshWorkerTests::reconcile_data()
{
    QTest::addColumn<QStringList>("cacheFiles");
    QTest::addColumn<QStringList>("interruptedFolders");
    QTest::addColumn<bool>("rootDeleted");
    QTest::addColumn<int>("counter");
    QTest::addColumn<int>("generation");
    QTest::addColumn<IngestCacheReconciliation>("expected");
    QTest::addColumn<QStringList>("records");
    QTest::addColumn<bool>("scanned");
    /// An id a run cut short wrote into the root, and did not remember, is there.
    QTest::addColumn<bool>("identityInPlace");

    const QString archived = QStringLiteral("IMG_0001.CR3:verifiedBackup");
    const QStringList untouched{archived};

    // A CR3 in a batch folder with no record becomes one new staging record.
    QTest::newRow("a file copied in by another tool")
        << texts({"2026-12-01/Card/a.CR3"}) << QStringList() << false << 0 << 0
        << IngestCacheReconciliation{1, 0, true}
        << QStringList{archived, QStringLiteral("a.CR3:staging")} << true << false;
    // The marker in 2026-12-02 blocks b.CR3 as needsAttention, while a.CR3 in the unmarked folder
    // stays staging; both count, giving 2.
    QTest::newRow("a batch folder with an interrupted copy is blocked")
        << texts({"2026-12-01/Card/a.CR3", "2026-12-02/Card/b.CR3"}) << texts({"2026-12-02"})
        << false << 0 << 0 << IngestCacheReconciliation{2, 0, true}
        << QStringList{archived,
                       QStringLiteral("a.CR3:staging"),
                       QStringLiteral("b.CR3:needsAttention")}
        << true << false;
    // Counter 4 and worker 4 match, so the result applies even though the counter has moved.
    QTest::newRow("the current generation after moves")
        << texts({"b/a.CR3"}) << QStringList() << false << 4 << 4
        << IngestCacheReconciliation{1, 0, true}
        << QStringList{archived, QStringLiteral("a.CR3:staging")} << true << false;
    // Worker 3 against counter 4 is stale: nothing is applied and the library stays as it was.
    QTest::newRow("a stale generation writes nothing")
        << texts({"b/a.CR3"}) << QStringList() << false << 4 << 3
        << IngestCacheReconciliation{0, 0, false} << untouched << true << false;
    // The leftover temporary id file must be gone afterwards (see the final check) and is not
    // counted as a photo.
    QTest::newRow("the temporary file of an id write cut short goes")
        << texts({"..pellwick-folder-id.0a1b2c3d-0000-4000-8000-000000000000.tmp"}) << QStringList()
        << false << 0 << 0 << IngestCacheReconciliation{0, 0, true} << untouched << true << true;
    // The hidden removal leftover is counted as a.CR3 restored and added as staging.
    QTest::newRow("a file a removal cut short left hidden is found put back")
        << texts({".a.CR3.0a1b2c3d.pellwick-removing"}) << QStringList() << false << 0 << 0
        << IngestCacheReconciliation{1, 0, true}
        << QStringList{archived, QStringLiteral("a.CR3:staging")} << true << false;
    // With no cache files, the only work is taking on the id file found in the root.
    QTest::newRow("an id found in place is flushed before it is remembered")
        << QStringList() << QStringList() << false << 0 << 0
        << IngestCacheReconciliation{0, 0, true} << untouched << true << true;
    // The fourth field is set, scanned is false: the worker never lists a missing root.
    QTest::newRow("a deleted root gives nothing, applied, unscanned, not available")
        << texts({"b/a.CR3"}) << QStringList() << true << 0 << 0
        << IngestCacheReconciliation{0, 0, true, true} << untouched << false << false;
}

void UserManagedIngestCacheRefreshWorkerTests::reconcile()
{
    QFETCH(QStringList, cacheFiles);
    QFETCH(QStringList, interruptedFolders);
    QFETCH(bool, rootDeleted);
    QFETCH(int, counter);
    QFETCH(int, generation);
    QFETCH(IngestCacheReconciliation, expected);
    QFETCH(QStringList, records);
    QFETCH(bool, scanned);
    QFETCH(bool, identityInPlace);

    // Each file gets its own size and pattern (2048 + i bytes, seed i + 7), so no two share a
    // hash.
    for (qsizetype i = 0; i < cacheFiles.size(); ++i)
        writeFile(m_cacheRoot + QLatin1Char('/') + cacheFiles.at(i),
                  patternBytes(2048 + i, static_cast<quint32>(i + 7)));
    const IngestCache cache(
        m_cacheRoot, std::make_shared<LocalFileManager>(), std::make_shared<SHA256ContentHasher>());
    for (const QString &folder : interruptedFolders) {
        PELLWICK_VERIFY_SUCCESS(cache.writeIncompleteCopyMarker(
            m_cacheRoot + QLatin1Char('/') + folder, IncompleteCopyMarker{}));
    }
    if (rootDeleted)
        QVERIFY(QDir(m_cacheRoot).removeRecursively());
    // Brings the shared counter up to the row's value before the worker is made with `generation`.
    while (m_generation->value() < counter)
        m_generation->advance();
    const QByteArray identity = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    // A fresh, empty memory means the root's id file is the only proof. The waiting record points
    // into the cache with a matching hash, and is expected as staging.
    if (identityInPlace) {
        // Nothing remembered, the folder proves it is the cache: a waiting photo's copy is there.
        m_folderMemory = std::make_shared<InMemoryIngestCacheLocationStore>();
        writeFile(m_cacheRoot + QLatin1Char('/') + IdentifiedFolder::identityFileName,
                  identity + '\n');
        LocalLibraryItem waiting = minimalLibraryItem(2);
        waiting.ingestCacheOriginalURL = m_cacheRoot + QStringLiteral("/b/IMG_0002.CR3");
        writeFile(*waiting.ingestCacheOriginalURL, patternBytes(2048, 2));
        waiting.contentHash = referenceSha256(patternBytes(2048, 2));
        PELLWICK_VERIFY_SUCCESS(m_library->appendItems({waiting}));
        records.append(QStringLiteral("IMG_0002.CR3:staging"));
    }
    const QMap<QString, QString> libraryBefore = fileManifest(m_libraryRoot);
    bool flushedFirst = false;
    // Notes whether the root is synchronized while nothing is yet remembered as Active, that is,
    // whether the id is flushed before it is stored.
    m_scanFiles->beforeOperation(
        FileOperation::SynchronizeDirectory, m_cacheRoot, [&](const QString &folder) {
            if (folder == m_cacheRoot
                && !m_folderMemory->rememberedFolder(IngestCacheFolderRole::Active))
                flushedFirst = true;
        });

    const Result<IngestCacheReconciliation> result = worker(generation).reconcile();

    PELLWICK_VERIFY_SUCCESS(result);
    QCOMPARE(*result, expected);
    QCOMPARE(summary(), records);
    // When nothing was applied or added, the library's files must match their earlier bytes
    // exactly.
    if (!expected.didApply || expected.addedCount == 0)
        QCOMPARE(fileManifest(m_libraryRoot), libraryBefore); // byte for byte
    QCOMPARE(!m_scanFiles->log().isEmpty(), scanned);
    // Every id is on disk before it is remembered: one found in place too.
    QCOMPARE(flushedFirst, identityInPlace);
    if (identityInPlace)
        QCOMPARE(m_folderMemory->rememberedFolder(IngestCacheFolderRole::Active)
                     .value_or(RememberedIngestCacheFolder{})
                     .identity,
                 QString::fromLatin1(identity));
    // Neither kind of leftover (`*.tmp`, `*-removing`) may remain in the root, hidden or not.
    QCOMPARE(QDir(m_cacheRoot)
                 .entryList({QStringLiteral("*.tmp"), QStringLiteral("*-removing")},
                            QDir::Files | QDir::Hidden),
             QStringList());
}

// Both ways of listing a directory fail with EIO for "/Card". The reconcile must return that
// FileSystemError unchanged and leave the library's files as they were.
void UserManagedIngestCacheRefreshWorkerTests::scanFailureIsPassedOnAndWritesNothing()
{
    writeFile(m_cacheRoot + QStringLiteral("/2026-12-01/Card/a.CR3"), patternBytes(2048, 7));
    m_scanFiles->failOperation(FileOperation::EntriesOfDirectory, EIO, QStringLiteral("/Card"));
    m_scanFiles->failOperation(FileOperation::ContentsOfDirectory, EIO, QStringLiteral("/Card"));
    const QMap<QString, QString> libraryBefore = fileManifest(m_libraryRoot);

    const Result<IngestCacheReconciliation> result = worker(0).reconcile();

    QVERIFY(!result);
    QVERIFY2(result.error().as<FileSystemError>(), qPrintable(describe(result.error())));
    QCOMPARE(result.error().as<FileSystemError>()->code, EIO);
    QCOMPARE(fileManifest(m_libraryRoot), libraryBefore);
}

void UserManagedIngestCacheRefreshWorkerTests::moveDuringTheWaitForTheLibraryMakesTheResultStale()
{
    writeFile(m_cacheRoot + QStringLiteral("/b/a.CR3"), patternBytes(2048, 7));
    const QMap<QString, QString> libraryBefore = fileManifest(m_libraryRoot);
    const UserManagedIngestCacheRefreshWorker refresh = worker(0);

    std::optional<Result<IngestCacheReconciliation>> result;
    // Atomic because the worker thread writes it while this thread polls it.
    std::atomic<pid_t> workerThread = 0;
    bool sawWorkerWaiting = false;
    // Started inside the exclusive section, so the worker's scan runs while the test already holds
    // the library.
    std::thread thread;
    // As the cache move does: advance the generation while holding the library's exclusive
    // access, after the worker finished its scan and waits for that access.
    const Result<void> held = m_library->withExclusiveAccess([&]() -> Result<void> {
        thread = std::thread([&] {
            workerThread = static_cast<pid_t>(::syscall(SYS_gettid));
            result.emplace(refresh.reconcile());
        });
        // A wait seen many times in a row is the wait for the library, not a passing one.
        const QDeadlineTimer deadline(10000);
        int waitingSeen = 0;
        // Fifty futex samples in a row are required; the ten-second deadline stops a worker that
        // never blocks from hanging the test, and sawWorkerWaiting then fails it.
        while (waitingSeen < 50 && !deadline.hasExpired()) {
            const bool waiting = workerThread != 0 && isWaitingOnLock(workerThread);
            waitingSeen = waiting ? waitingSeen + 1 : 0;
            QThread::yieldCurrentThread();
        }
        sawWorkerWaiting = waitingSeen == 50;
        // Advanced while the lock is still held, so when the worker gets access its generation 0
        // no longer matches the counter's 1.
        m_generation->advance();
        return {};
    });
    // Joined before result is read, since only the worker thread writes it.
    thread.join();

    PELLWICK_VERIFY_SUCCESS(held);
    QVERIFY(sawWorkerWaiting);
    QVERIFY(result.has_value());
    PELLWICK_VERIFY_SUCCESS(*result);
    // The stale worker reports nothing added and nothing applied, and the library's bytes are
    // unchanged.
    QCOMPARE(**result, (IngestCacheReconciliation{0, 0, false}));
    QCOMPARE(fileManifest(m_libraryRoot), libraryBefore);
}

QTEST_GUILESS_MAIN(UserManagedIngestCacheRefreshWorkerTests)
#include "UserManagedIngestCacheRefreshWorkerTests.moc"

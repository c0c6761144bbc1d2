/*
 * Tests LocalLibraryCache::reconcileIngestCache, which checks the files an import review listed in
 * the Ingest Cache against the stored library records. It moves records to wherever their bytes
 * now lie, marks records needsAttention when their files changed, drops ready records whose
 * package is gone, and adds records for packages no record claims. Each scenario is written from
 * the text layouts that the class comment describes, the records are stored, reconciliation runs
 * under exclusive access, and the records read back are compared as summary lines. Other cases
 * check that a concurrent writer, a hashing error or a part of the cache the scan could not see
 * leaves the stored bytes alone, and that each file is hashed once.
 */
#include <PellwickCore/Library/LocalLibraryCache.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <cerrno>

#include <Support/ContentHasherFakes.h>
#include <Support/FaultInjectingFileManager.h>
#include <Support/ImporterFakes.h>
#include <Support/LibraryFixtures.h>
#include <Support/TestErrors.h>
#include <Support/TestFiles.h>

// Lets IngestCacheReconciliation be used as a QTest data column.
Q_DECLARE_METATYPE(Pellwick::IngestCacheReconciliation)

using namespace Pellwick;
using namespace Pellwick::Test;
using namespace Qt::StringLiterals;

namespace {

/// What every file of a scenario's cache tells of its capture.
const PhotoMetadata capture{CaptureTimeMetadata::known(Date::fromDateTime(QDateTime(
                                QDate(2024, 5, 17), QTime(10, 30, 15), QTimeZone::utc()))),
                            CaptureLocationMetadata::unknown(),
                            CameraModelMetadata::known(QStringLiteral("Cam Z"))};
// Every file reports the same capture, so a new record's canonical filename always starts with
// 20240517-103015_cam-z_.
const FixedMetadataExtractor captureMetadata{capture};

/// The bytes of a RAW original or sidecar numbered `seed` in a scenario.
QByteArray rawBytes(int seed)
{
    // The length is 4096 + seed, so different seeds differ in size as well as in content.
    return patternBytes(4096 + seed, static_cast<quint32>(seed));
}

QByteArray sidecarBytes(int seed)
{
    return patternBytes(200 + seed, static_cast<quint32>(1000 + seed));
}

} // namespace

/// A scenario: an Ingest Cache folder whose files are written from short layouts, library records
/// written from layouts, and results summarised as text.
///
/// A cache file is "path=seed": ".CR3" files are RAW originals (paired with the ".xmp" of the same
/// stem when there is one), a lone ".xmp" is an unpaired sidecar and ".JPG" an excluded target.
/// "path=seed gone" is listed by the review and deleted before the reconciliation.
/// A record is "label status seed path [sidecarPath=seed] [archive=name:seed|partial=name]
/// [id=N] [link] [copied] [staged]", path "-" for none, "link" naming the files through a
/// symbolic link to the cache, "copied" a copy verified against its card, "staged" (last) a
/// record an import's package names. A summarised record is "label:status:path:sidecarPath=seed", new
/// records labelled "+<filename>".
class IngestCacheReconciliationTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Besides the cache folder, it creates "link", a symbolic link to the cache, which the "link"
    // layout word uses.
    void init();

    void reconcile_data();
    void reconcile();
    void anotherWriterMeanwhileWritesNothing();
    void hashingFailureWritesNothing_data();
    void hashingFailureWritesNothing();
    void eachFileIsHashedOnce();
    void packageTheScanCouldNotSeeStays_data();
    void packageTheScanCouldNotSeeStays();

private:
    // Each call builds a new LocalLibraryCache over the same library folder, so reads see only
    // what was actually stored. Tests pass a FaultInjectingFileManager to record or fail file
    // operations.
    LocalLibraryCache store(std::shared_ptr<const FileManager> fileManager
                            = std::make_shared<LocalFileManager>()) const;
    // Files ending in .xmp get sidecar bytes and all others get RAW bytes, including .JPG. A "
    // gone" suffix must already be stripped, as reconcile does, because "2 gone" does not parse as
    // a seed.
    void writeCache(const QStringList &files) const;
    ImportReview review() const;
    QList<LocalLibraryItem> records(const QStringList &layouts) const;
    QStringList summary(const QList<LocalLibraryItem> &items) const;
    QByteArray storedBytes() const;

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_cache;
    QString m_library;
};

void IngestCacheReconciliationTests::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_cache = m_dir->filePath(QStringLiteral("cache"));
    m_library = m_dir->filePath(QStringLiteral("library"));
    QVERIFY(QDir().mkpath(m_cache));
    QVERIFY(QFile::link(m_cache, m_dir->filePath(QStringLiteral("link"))));
}

LocalLibraryCache
IngestCacheReconciliationTests::store(std::shared_ptr<const FileManager> fileManager) const
{
    return LocalLibraryCache(m_library, std::move(fileManager));
}

void IngestCacheReconciliationTests::writeCache(const QStringList &files) const
{
    for (const QString &file : files) {
        const QStringList parts = file.split(QLatin1Char('='));
        const int seed = parts.at(1).toInt();
        writeFile(m_cache + QLatin1Char('/') + parts.at(0),
                  parts.at(0).endsWith(QStringLiteral(".xmp")) ? sidecarBytes(seed)
                                                               : rawBytes(seed));
    }
}

// Builds what a scan of the cache would list: a single volume with no UUID. A .CR3 becomes a
// supported item carrying its same-stem .xmp, a .JPG becomes an excluded backup target, and a lone
// .xmp becomes an unpaired sidecar. A paired .xmp gets no item of its own.
ImportReview IngestCacheReconciliationTests::review() const
{
    ImportReview review;
    review.volumes.append(ImportScanVolume{QStringLiteral("Ingest Cache"), m_cache, std::nullopt});
    const QMap<QString, QString> files = fileManifest(m_cache); // sorted by relative path
    // Items follow path order, which fixes the hashing order that hashingFailureWritesNothing
    // expects.
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString relative = it.key();
        const QString url = m_cache + QLatin1Char('/') + relative;
        const QString name = lastPathComponent(relative);
        const qint64 size = QFileInfo(url).size();
        // For example, "b/1.CR3" gives "b/1", which is then used to look up "b/1.xmp".
        const QString stem = relative.left(relative.lastIndexOf(QLatin1Char('.')));
        if (relative.endsWith(QStringLiteral(".CR3"))) {
            std::optional<ImportReviewSidecar> sidecar;
            if (files.contains(stem + QStringLiteral(".xmp"))) {
                const QString sidecarURL
                    = m_cache + QLatin1Char('/') + stem + QStringLiteral(".xmp");
                sidecar = ImportReviewSidecar{
                    sidecarURL, lastPathComponent(sidecarURL), QFileInfo(sidecarURL).size()};
            }
            review.items.append(ImportReviewItem(QStringLiteral("Ingest Cache"),
                                                 url,
                                                 name,
                                                 size,
                                                 ImportReviewItemStatus::supported(),
                                                 sidecar,
                                                 relative));
        } else if (relative.endsWith(QStringLiteral(".JPG"))) {
            review.items.append(
                ImportReviewItem(QStringLiteral("Ingest Cache"),
                                 url,
                                 name,
                                 size,
                                 ImportReviewItemStatus::unsupported(
                                     ImportReviewUnsupportedReason::ExcludedBackupTarget),
                                 std::nullopt,
                                 relative));
        } else if (!files.contains(stem + QStringLiteral(".CR3"))) {
            review.items.append(ImportReviewItem(
                QStringLiteral("Ingest Cache"),
                url,
                name,
                size,
                ImportReviewItemStatus::unsupported(ImportReviewUnsupportedReason::UnpairedSidecar),
                std::nullopt,
                std::nullopt));
        }
    }
    return review;
}

// Record i gets a UUID whose first field is 16 * (i + 1), so that "id=N" below can place a record
// before or after the others. Its content hash is the SHA-256 of rawBytes(seed), so a record
// matches the cache files of the same seed.
QList<LocalLibraryItem> IngestCacheReconciliationTests::records(const QStringList &layouts) const
{
    QList<LocalLibraryItem> items;
    for (qsizetype i = 0; i < layouts.size(); ++i) {
        const QStringList words = layouts.at(i).split(QLatin1Char(' '));
        LocalLibraryItem item = minimalLibraryItem(static_cast<int>(i));
        // The 0x4000 and 0x80 set the version-4 and variant bits; only the first field tells the
        // records apart.
        item.id = QUuid(static_cast<uint>(16 * (i + 1)), 0, 0x4000, 0x80, 0, 0, 0, 0, 0, 0, 0);
        item.originalFilename = words.at(0);
        item.importStatus = *libraryItemImportStatusFromRaw(words.at(1));
        item.contentHash = referenceSha256(rawBytes(words.at(2).toInt()));
        item.preview = LocalPreviewState::available(words.at(0) + QStringLiteral(".jpg"));
        // With "-" the record has no Ingest Cache URL and no cache-relative path.
        if (words.at(3) != QStringLiteral("-")) {
            item.ingestCacheOriginalURL = m_cache + QLatin1Char('/') + words.at(3);
            item.cacheRelativePath = words.at(3);
        }
        for (const QString &word : words.mid(4)) {
            const QString key = word.section(QLatin1Char('='), 0, 0);
            const QString value = word.section(QLatin1Char('='), 1);
            // "archive=name:seed" records the archived sidecar's name, size and hash.
            // "partial=name" records only the name, which can never match.
            if (key == QStringLiteral("archive")) {
                const int seed = value.section(QLatin1Char(':'), 1).toInt();
                item.archiveSidecarFilename = value.section(QLatin1Char(':'), 0, 0);
                item.archiveSidecarByteCount = sidecarBytes(seed).size();
                item.archiveSidecarContentHash = referenceSha256(sidecarBytes(seed));
            } else if (key == QStringLiteral("partial")) {
                item.archiveSidecarFilename = value;
            } else if (key == QStringLiteral("found")) {
                // The summary shows this preview state with a "+", the same mark it gives new
                // records.
                item.preview = LocalPreviewState::discoveredInIngestCache();
            } else if (key == QStringLiteral("id")) {
                item.id = QUuid(value.toUInt(), 0, 0x4000, 0x80, 0, 0, 0, 0, 0, 0, 0);
            } else if (key == QStringLiteral("copied")) { // verified against its card
                // The evidence points at a "/card" volume that no list names, so the card counts
                // as unavailable during reconciliation.
                item.sourceMediaEvidence
                    = SourceMediaEvidence{u"/card"_s,
                                          ImportSourceIdentity::volume(u"CARD"_s),
                                          words.at(0),
                                          item.contentHash,
                                          std::nullopt,
                                          std::nullopt};
            } else if (key == QStringLiteral("staged")) { // an import's package names it
                // The callers pick this word up with endsWith, so it must be the last word of a
                // layout.
                continue;
            } else if (key == QStringLiteral("link")) {
                // Rewrites the URLs set so far to go through the link, so it must come after the
                // path and sidecar words.
                item = item.relocatingIngestCacheURLs(
                    m_cache, m_dir->filePath(QStringLiteral("link")), LocalFileManager());
            } else {
                // Any other word is "sidecarPath=seed", which gives the record's Ingest Cache
                // sidecar URL and its hash.
                item.ingestCacheSidecarURL = m_cache + QLatin1Char('/') + key;
                item.ingestCacheSidecarContentHash = referenceSha256(sidecarBytes(value.toInt()));
            }
        }
        items.append(item);
    }
    return items;
}

QStringList IngestCacheReconciliationTests::summary(const QList<LocalLibraryItem> &items) const
{
    const auto relative = [&](const std::optional<QString> &url) {
        return url ? QDir(m_cache).relativeFilePath(*url) : QStringLiteral("-");
    };
    QStringList lines;
    for (const LocalLibraryItem &item : items) {
        const bool discovered
            = item.preview
              == LocalPreviewState::failed(QStringLiteral("Discovered in Ingest Cache"));
        QString sidecar = relative(item.ingestCacheSidecarURL);
        // Finds the sidecar seed by trying seeds 0 to 99 against the stored hash; a sidecar that
        // matches none of them shows no "=seed".
        for (int seed = 0; seed < 100 && item.ingestCacheSidecarContentHash; ++seed) {
            if (referenceSha256(sidecarBytes(seed)) == *item.ingestCacheSidecarContentHash)
                sidecar += QLatin1Char('=') + QString::number(seed);
        }
        lines.append(
            QStringList{(discovered ? QStringLiteral("+") : QString()) + item.originalFilename,
                        toRaw(item.importStatus),
                        relative(item.ingestCacheOriginalURL),
                        sidecar}
                .join(QLatin1Char(':')));
    }
    return lines;
}

// Concatenates the library file and the journal where they exist, so equal bytes mean that nothing
// was written.
QByteArray IngestCacheReconciliationTests::storedBytes() const
{
    QByteArray bytes;
    for (const QString &name :
         {LocalLibraryCache::libraryFileName(), LocalLibraryCache::journalFileName()}) {
        const QString path = m_library + QLatin1Char('/') + name;
        if (QFileInfo::exists(path))
            bytes += readFile(path);
    }
    return bytes;
}

void IngestCacheReconciliationTests::reconcile_data()
{
    QTest::addColumn<QStringList>("cacheFiles");
    QTest::addColumn<QStringList>("recordSpecs");
    QTest::addColumn<QStringList>("blocked");
    QTest::addColumn<IngestCacheReconciliation>("expected");
    QTest::addColumn<QStringList>("expectedRecords");

    // The first two fields count records added and records set to needsAttention: {1, 1, true} for
    // an overwritten file means one new record and one record needing attention.
    const IngestCacheReconciliation none{0, 0, true};
    QTest::newRow("files and records agree")
        << texts({"b/1.CR3=1", "b/1.xmp=11", "b/2.CR3=2"})
        << texts(
               {"r1 staging 1 b/1.CR3 b/1.xmp=11", "r2 staging 2 b/2.CR3", "v verifiedBackup 3 -"})
        << QStringList{} << none
        << texts({"r1:staging:b/1.CR3:b/1.xmp=11", "r2:staging:b/2.CR3:-", "v:verifiedBackup:-:-"});
    // r2's bytes now lie under c/d, so the record follows them. r1 has no path and is left alone.
    QTest::newRow("package moved to another folder")
        << texts({"c/d/1.CR3=1", "c/d/1.xmp=11"})
        << texts({"r1 uploading 5 -", "r2 staging 1 b/1.CR3 b/1.xmp=11"}) << QStringList{} << none
        << texts({"r1:uploading:-:-", "r2:staging:c/d/1.CR3:c/d/1.xmp=11"});
    // New bytes at the recorded path: the record keeps its path but needs attention, and the new
    // bytes become a record of their own.
    QTest::newRow("file overwritten in place")
        << texts({"b/1.CR3=5"}) << texts({"r1 staging 1 b/1.CR3"}) << QStringList{}
        << IngestCacheReconciliation{1, 1, true}
        << texts({"r1:needsAttention:b/1.CR3:-", "+1.CR3:staging:b/1.CR3:-"});
    // Only the ready record r1 is dropped when its package is missing. Uploading, needs-attention
    // and archived records keep their stale paths.
    QTest::newRow("deleted package drops only a ready record")
        << texts({"b/5.CR3=5"})
        << texts({"r1 staging 1 b/1.CR3",
                  "r2 uploading 2 b/2.CR3",
                  "r3 needsAttention 3 b/3.CR3",
                  "r4 verifiedBackup 4 b/4.CR3",
                  "r5 staging 5 b/5.CR3"})
        << QStringList{} << none
        << texts({"r2:uploading:b/2.CR3:-",
                  "r3:needsAttention:b/3.CR3:-",
                  "r4:verifiedBackup:b/4.CR3:-",
                  "r5:staging:b/5.CR3:-"});
    // No ready record's package is present, so the cache is taken as away: nothing is dropped and
    // n/9 is not added either.
    QTest::newRow("a cache holding no ready record's package is away, not emptied")
        << texts({"n/9.CR3=9"}) << texts({"r1 staging 1 b/1.CR3", "r2 staging 2 c/2.CR3"})
        << QStringList{} << IngestCacheReconciliation{0, 0, true, true}
        << texts({"r1:staging:b/1.CR3:-", "r2:staging:c/2.CR3:-"});
    QTest::newRow("sidecar edited in place: the edited pair is a photo of its own")
        << texts({"b/1.CR3=1", "b/1.xmp=12"}) << texts({"r1 staging 1 b/1.CR3 b/1.xmp=11"})
        << QStringList{} << IngestCacheReconciliation{1, 1, true}
        << texts({"r1:needsAttention:b/1.CR3:-", "+1.CR3:staging:b/1.CR3:b/1.xmp=12"});
    QTest::newRow("sidecar edited beside a record found in the cache: it takes the edit")
        << texts({"b/1.CR3=1", "b/1.xmp=12"}) << texts({"r1 staging 1 b/1.CR3 b/1.xmp=11 found"})
        << QStringList{} << none << texts({"+r1:staging:b/1.CR3:b/1.xmp=12"});
    // The blocked folder "u" belongs to a batch cut short. Its exact copy of r1's original pair
    // does not take r1 over and is added as needing attention.
    QTest::newRow("an exact copy in a batch cut short takes no ready record from its own")
        << texts({"b/1.CR3=1", "b/1.xmp=12", "u/1.CR3=1", "u/1.xmp=11"})
        << texts({"r1 staging 1 b/1.CR3 b/1.xmp=11"}) << texts({"u"})
        << IngestCacheReconciliation{2, 1, true}
        << texts({"r1:needsAttention:b/1.CR3:-",
                  "+1.CR3:staging:b/1.CR3:b/1.xmp=12",
                  "+1.CR3:needsAttention:u/1.CR3:u/1.xmp=11"});
    QTest::newRow("record with sidecar, package without")
        << texts({"b/1.CR3=1"}) << texts({"r1 staging 1 b/1.CR3 b/1.xmp=11"}) << QStringList{}
        << IngestCacheReconciliation{0, 1, true} << texts({"r1:needsAttention:b/1.CR3:-"});
    // Blocking "b" covers b/ and b/x/ but not bb/, so folders are matched by path component, not
    // by string prefix.
    QTest::newRow("blocked folder and its prefix-sharing sibling")
        << texts({"b/1.CR3=1", "bb/2.CR3=2", "b/x/3.CR3=3"}) << QStringList{} << texts({"b"})
        << IngestCacheReconciliation{3, 0, true}
        << texts({"+1.CR3:needsAttention:b/1.CR3:-",
                  "+3.CR3:needsAttention:b/x/3.CR3:-",
                  "+2.CR3:staging:bb/2.CR3:-"});
    QTest::newRow("new packages merge into ready, uploading and needs-attention records")
        << texts({"n/1.CR3=1", "n/2.CR3=2", "n/3.CR3=3", "n/3.xmp=33"})
        << texts({"r1 staging 1 -", "r2 uploading 2 b/old.CR3", "r3 needsAttention 3 -"})
        << QStringList{} << none
        << texts({"r1:staging:n/1.CR3:-",
                  "r2:uploading:n/2.CR3:-",
                  "r3:needsAttention:n/3.CR3:n/3.xmp=33"});
    // Bytes held twice: the record keeps its still-valid path z and is not moved to a, and the
    // copy at a is not added.
    QTest::newRow("one record's bytes twice in the cache")
        << texts({"a/1.CR3=1", "z/1.CR3=1"}) << texts({"r1 staging 1 z/1.CR3"}) << QStringList{}
        << none << texts({"r1:staging:z/1.CR3:-"});
    QTest::newRow("bytes twice in the cache, their record needing attention")
        << texts({"a/1.CR3=1", "z/1.CR3=1"}) << texts({"r1 needsAttention 1 z/1.CR3"})
        << QStringList{} << none << texts({"r1:needsAttention:z/1.CR3:-"});
    // An archived record without a path takes the ready record's package when the RAW hash and the
    // archived sidecar facts match; the ready record is then dropped.
    QTest::newRow("archived record takes a ready record's package with sidecar")
        << texts({"b/1.CR3=1", "b/1.xmp=11"})
        << texts({"v verifiedBackup 1 - archive=1.xmp:11", "r staging 1 b/1.CR3 b/1.xmp=11"})
        << QStringList{} << none << texts({"v:verifiedBackup:b/1.CR3:b/1.xmp=11"});
    // w is a ready record with no path and no package, and it is kept.
    QTest::newRow("archived record takes a ready record's package without sidecar")
        << texts({"b/1.CR3=1"})
        << texts({"r staging 1 b/1.CR3", "v duplicate 1 -", "w staging 2 -"}) << QStringList{}
        << none << texts({"v:duplicate:b/1.CR3:-", "w:staging:-:-"});
    // The archived sidecar is missing from the package, so the package does not attach to v and
    // becomes a new record.
    QTest::newRow("archived record with sidecar, new package without")
        << texts({"b/1.CR3=1"}) << texts({"v verifiedBackup 1 - archive=1.xmp:11"}) << QStringList{}
        << IngestCacheReconciliation{1, 0, true}
        << texts({"v:verifiedBackup:-:-", "+1.CR3:staging:b/1.CR3:-"});
    QTest::newRow("new package attached to a matching archived record")
        << texts({"b/1.CR3=1", "b/1.xmp=11"}) << texts({"v verifiedBackup 1 - archive=1.xmp:11"})
        << QStringList{} << none << texts({"v:verifiedBackup:b/1.CR3:b/1.xmp=11"});
    // The ready record with the smallest id, r2 (id=2), hands its package to v and is dropped; r1
    // (id=9) keeps its own.
    QTest::newRow("smallest id wins the archived record")
        << texts({"a/1.CR3=1", "z/1.CR3=1"})
        << texts({"v verifiedBackup 1 -", "r1 staging 1 a/1.CR3 id=9", "r2 staging 1 z/1.CR3 id=2"})
        << QStringList{} << none << texts({"v:verifiedBackup:z/1.CR3:-", "r1:staging:a/1.CR3:-"});
    QTest::newRow("partial archive sidecar facts never match")
        << texts({"b/1.CR3=1", "b/1.xmp=11"})
        << texts({"v verifiedBackup 1 - partial=1.xmp", "r staging 1 b/1.CR3 b/1.xmp=11"})
        << QStringList{} << none << texts({"v:verifiedBackup:-:-", "r:staging:b/1.CR3:b/1.xmp=11"});
    // The duplicate's sidecar differs from the archive's, so v does not take d's package.
    QTest::newRow("a duplicate's own package, its sidecar not the archive's")
        << texts({"b/1.CR3=1", "b/1.xmp=12"})
        << texts({"v verifiedBackup 1 - archive=1.xmp:11",
                  "d duplicate 1 b/1.CR3 b/1.xmp=12 archive=1.xmp:11"})
        << QStringList{} << none
        << texts({"v:verifiedBackup:-:-", "d:duplicate:b/1.CR3:b/1.xmp=12"});
    QTest::newRow("new package attached to the second archived record of its bytes")
        << texts({"b/1.CR3=1", "b/1.xmp=11"})
        << texts({"w duplicate 1 - archive=1.xmp:12", "v verifiedBackup 1 - archive=1.xmp:11"})
        << QStringList{} << none
        << texts({"w:duplicate:-:-", "v:verifiedBackup:b/1.CR3:b/1.xmp=11"});
    // Paths that go through the link are replaced with the scan's paths for records of every
    // status, and nothing is counted.
    QTest::newRow("records of every status naming their files through a link take the scan's")
        << texts({"b/1.CR3=1", "b/1.xmp=12", "b/2.CR3=2"})
        << texts({"a needsAttention 1 b/1.CR3 link",
                  "r staging 1 b/1.CR3 b/1.xmp=12 link",
                  "v verifiedBackup 2 b/2.CR3 link"})
        << QStringList{} << none
        << texts({"a:needsAttention:b/1.CR3:-",
                  "r:staging:b/1.CR3:b/1.xmp=12",
                  "v:verifiedBackup:b/2.CR3:-"});
    // r points at an excluded .JPG and is dropped, and the unpaired .xmp adds nothing, so no
    // records are left.
    QTest::newRow("unsupported items are no packages")
        << texts({"b/1.JPG=1", "b/2.xmp=2"}) << texts({"r staging 1 b/1.JPG"}) << QStringList{}
        << none << QStringList{};
    // Two packages with identical bytes give a single new record, placed at b/1.CR3.
    QTest::newRow("two new identical packages")
        << texts({"a/1.CR3=1", "b/1.CR3=1"}) << QStringList{} << QStringList{}
        << IngestCacheReconciliation{1, 0, true} << texts({"+1.CR3:staging:b/1.CR3:-"});
    // A file deleted after the listing is treated as absent rather than as a hashing error: r2 is
    // dropped and z/9 is not added.
    QTest::newRow("a record's RAW original deleted since the listing")
        << texts({"b/1.CR3=1", "b/2.CR3=2 gone"})
        << texts({"r1 staging 1 b/1.CR3", "r2 staging 2 b/2.CR3"}) << QStringList{} << none
        << texts({"r1:staging:b/1.CR3:-"});
    QTest::newRow("a new RAW original deleted since the listing")
        << texts({"b/1.CR3=1", "z/9.CR3=9 gone"}) << texts({"r1 staging 1 b/1.CR3"})
        << QStringList{} << none << texts({"r1:staging:b/1.CR3:-"});
    // Reappearing unchanged brings the verified copy r1 back to staging. r2, which an import's
    // package names, stays needing attention.
    QTest::newRow("a copy found missing while its folder was away, back unchanged")
        << texts({"b/1.CR3=1", "b/2.CR3=2"})
        << texts(
               {"r1 needsAttention 1 b/1.CR3 copied", "r2 needsAttention 2 b/2.CR3 copied staged"})
        << QStringList{} << none << texts({"r1:staging:b/1.CR3:-", "r2:needsAttention:b/2.CR3:-"});
    // With its sidecar gone, r1 needs attention and loses its sidecar.
    QTest::newRow("a sidecar deleted since the listing")
        << texts({"b/1.CR3=1", "b/1.xmp=11 gone"}) << texts({"r1 staging 1 b/1.CR3 b/1.xmp=11"})
        << QStringList{} << IngestCacheReconciliation{0, 1, true}
        << texts({"r1:needsAttention:b/1.CR3:-"});
}

void IngestCacheReconciliationTests::reconcile()
{
    QFETCH(QStringList, cacheFiles);
    QFETCH(QStringList, recordSpecs);
    QFETCH(QStringList, blocked);
    QFETCH(IngestCacheReconciliation, expected);
    QFETCH(QStringList, expectedRecords);

    // Files marked " gone" are written and listed first, then deleted, so the review names files
    // that are absent when reconciliation runs.
    QStringList gone;
    for (QString &file : cacheFiles) {
        if (file.endsWith(u" gone"_s)) {
            file.chop(5);
            gone.append(m_cache + QLatin1Char('/') + file.section(QLatin1Char('='), 0, 0));
        }
    }
    writeCache(cacheFiles);
    const ImportReview listed = review();
    for (const QString &path : std::as_const(gone))
        QVERIFY(QFile::remove(path));
    const QList<LocalLibraryItem> before = records(recordSpecs);
    QSet<QUuid> staged;
    for (qsizetype i = 0; i < recordSpecs.size(); ++i) {
        if (recordSpecs.at(i).endsWith(u" staged"_s))
            staged.insert(before.at(i).id);
    }
    PELLWICK_VERIFY_SUCCESS(store().writeItems(before));
    const QByteArray storedBefore = storedBytes();
    QSet<QString> blockedFolders;
    for (const QString &folder : blocked)
        blockedFolders.insert(m_cache + QLatin1Char('/') + folder);

    // No faults are configured; the file manager only records changes so that the second run can
    // be shown to write nothing.
    const auto recording = std::make_shared<FaultInjectingFileManager>();
    const LocalLibraryCache cache = store(recording);
    const SHA256ContentHasher hasher;
    const Date now{8.1e8};
    const Result<IngestCacheReconciliation> outcome = cache.withExclusiveAccess([&] {
        return cache.reconcileIngestCache(
            listed, blockedFolders, hasher, captureMetadata, now, {}, staged);
    });
    PELLWICK_VERIFY_SUCCESS(outcome);
    QCOMPARE(*outcome, expected);

    const QList<LocalLibraryItem> after = store().readItems().value();
    QCOMPARE(summary(after), expectedRecords);
    // The stored bytes stay the same exactly when the records stay the same: an unchanged library
    // means no write, and any change means one.
    QCOMPARE(storedBytes() == storedBefore, after == before);
    for (const LocalLibraryItem &item : after) {
        const auto old = std::find_if(
            before.cbegin(), before.cend(), [&](const auto &b) { return b.id == item.id; });
        if (old != before.cend()) {
            // A record keeps what only this machine knows of it.
            QCOMPARE(item.preview, old->preview);
            QCOMPARE(item.importDate, old->importDate);
            // A ready record that moved must have a cache-relative path that agrees with its new
            // URL.
            if (item.ingestCacheOriginalURL != old->ingestCacheOriginalURL
                && item.importStatus == LibraryItemImportStatus::LocalCacheReady) {
                QCOMPARE(item.cacheRelativePath,
                         QDir(m_cache).relativeFilePath(*item.ingestCacheOriginalURL));
            }
            continue;
        }
        // A new record takes its import date from now, its metadata from the extractor, and its
        // source name from the listed volume. Its canonical filename joins the capture time, the
        // camera model and the first 12 characters of its content hash.
        QCOMPARE(item.importDate, now);
        QVERIFY2(item.canonicalFilename.startsWith(u"20240517-103015_cam-z_"_s)
                     && item.canonicalFilename.contains(item.contentHash.left(12)),
                 qPrintable(item.canonicalFilename));
        QCOMPARE(item.ingestSourceName, std::optional(QStringLiteral("Ingest Cache")));
        QCOMPARE(item.metadata, capture);
    }
    // Reconciling again finds everything in place and writes nothing.
    const qsizetype changed = recording->changes().size();
    // A fresh review of the reconciled cache finds nothing to do, while any unavailability of the
    // cache is still reported.
    QCOMPARE(
        cache.reconcileIngestCache(review(), blockedFolders, hasher, captureMetadata, now).value(),
        (IngestCacheReconciliation{0, 0, true, expected.cacheUnavailable}));
    QCOMPARE(recording->changes().mid(changed), QStringList());
}

// Before the first hash call, the hook removes r3 through the same cache; std::exchange makes sure
// this happens only once. Reconciliation still counts the one new package, c/3, but reports false
// and writes none of its own results.
void IngestCacheReconciliationTests::anotherWriterMeanwhileWritesNothing()
{
    writeCache(texts({"b/1.CR3=1", "c/2.CR3=2", "c/3.CR3=3"}));
    const QList<LocalLibraryItem> before
        = records(texts({"r1 staging 1 b/1.CR3", "r2 staging 2 b/2.CR3", "r3 uploading 9 -"}));
    PELLWICK_VERIFY_SUCCESS(store().writeItems(before));
    const LocalLibraryCache cache = store();

    ScriptedContentHasher hasher;
    bool changed = false;
    hasher.setBeforeEachCall([&](const QString &) {
        if (!std::exchange(changed, true)) {
            QVERIFY(cache.removeItems({before.at(2).id}).has_value());
        }
    });
    const Result<IngestCacheReconciliation> outcome = cache.withExclusiveAccess(
        [&] { return cache.reconcileIngestCache(review(), {}, hasher, captureMetadata, Date{1}); });
    PELLWICK_VERIFY_SUCCESS(outcome);
    QCOMPARE(*outcome, (IngestCacheReconciliation{1, 0, false}));
    // Only the other writer's change is in the library: the removed record stays removed.
    QCOMPARE(store().readItems().value(), before.mid(0, 2));
}

// The expected calls stop at the failing file, so hashing ends at the first error. The content
// search for r1's missing bytes reads the a/ files first, and discovery then reads z/.
void IngestCacheReconciliationTests::hashingFailureWritesNothing_data()
{
    QTest::addColumn<QString>("failingFile");
    QTest::addColumn<QStringList>("expectedCalls");

    // Calls in the order reconciliation first needs each file.
    QTest::newRow("RAW original in the content search")
        << u"a/2.CR3"_s << texts({"a/1.CR3", "a/1.xmp", "a/2.CR3"});
    QTest::newRow("sidecar in the content search") << u"a/1.xmp"_s << texts({"a/1.CR3", "a/1.xmp"});
    QTest::newRow("RAW original in discovery")
        << u"z/9.CR3"_s << texts({"a/1.CR3", "a/1.xmp", "a/2.CR3", "z/9.CR3"});
    QTest::newRow("sidecar in discovery")
        << u"z/9.xmp"_s << texts({"a/1.CR3", "a/1.xmp", "a/2.CR3", "z/9.CR3", "z/9.xmp"});
}

void IngestCacheReconciliationTests::hashingFailureWritesNothing()
{
    QFETCH(QString, failingFile);
    QFETCH(QStringList, expectedCalls);

    writeCache(texts({"a/1.CR3=1", "a/1.xmp=11", "a/2.CR3=2", "z/9.CR3=9", "z/9.xmp=19"}));
    const QList<LocalLibraryItem> before
        = records(texts({"r1 staging 1 b/1.CR3 b/1.xmp=11", "r2 staging 2 a/2.CR3"}));
    PELLWICK_VERIFY_SUCCESS(store().writeItems(before));
    const QByteArray storedBefore = storedBytes();

    const Error error = FileSystemError{QStringLiteral("read"), failingFile, EIO};
    const FailingContentHasher hasher(failingFile, error);
    const LocalLibraryCache cache = store();
    const Result<IngestCacheReconciliation> outcome = cache.withExclusiveAccess(
        [&] { return cache.reconcileIngestCache(review(), {}, hasher, captureMetadata, Date{1}); });
    QVERIFY(!outcome);
    // The hasher's error is returned exactly as it was, not wrapped.
    QCOMPARE(outcome.error(), error);
    QStringList calls;
    for (const QString &path : hasher.hashedPaths())
        calls.append(QDir(m_cache).relativeFilePath(path));
    QCOMPARE(calls, expectedCalls);
    QCOMPARE(storedBytes(), storedBefore);
    QCOMPARE(store().readItems().value(), before);
}

// Ten files can be hashed; the .JPG is excluded from hashing. An equal count before and after
// removeDuplicates shows that none of them was hashed twice.
void IngestCacheReconciliationTests::eachFileIsHashedOnce()
{
    // Moved, overwritten, twice-held, sidecar-edited and new packages together.
    writeCache(texts({"a/1.CR3=1",
                      "a/1.xmp=11",
                      "c/2.CR3=2",
                      "b/3.CR3=7",
                      "d/4.CR3=4",
                      "d/4.xmp=45",
                      "e/5.CR3=5",
                      "f/5.CR3=5",
                      "g/8.CR3=8",
                      "g/8.xmp=18",
                      "x/1.JPG=3"}));
    const QList<LocalLibraryItem> before = records(texts({"r1 staging 1 a/1.CR3 a/1.xmp=11",
                                                          "r2 staging 2 b/2.CR3",
                                                          "r3 staging 3 b/3.CR3",
                                                          "r4 staging 4 d/4.CR3 d/4.xmp=44",
                                                          "r5 staging 5 e/5.CR3",
                                                          "r6 staging 6 gone/6.CR3",
                                                          "v verifiedBackup 8 -"}));
    PELLWICK_VERIFY_SUCCESS(store().writeItems(before));

    const CountingContentHasher counting;
    const LocalLibraryCache cache = store();
    const Result<IngestCacheReconciliation> outcome = cache.withExclusiveAccess([&] {
        return cache.reconcileIngestCache(review(), {}, counting, captureMetadata, Date{1});
    });
    PELLWICK_VERIFY_SUCCESS(outcome);
    QCOMPARE(*outcome, (IngestCacheReconciliation{3, 2, true}));
    QStringList hashed = counting.hashedPaths();
    QCOMPARE(hashed.size(), 10);
    hashed.removeDuplicates();
    QCOMPARE(hashed.size(), 10);

    // The production hasher, taking the hashes in parallel, gives the same library.
    const QList<LocalLibraryItem> sequential = store().readItems().value();
    // The original records are restored, so the production hasher starts from the same library as
    // the counting run.
    PELLWICK_VERIFY_SUCCESS(store().writeItems(before));
    const LocalLibraryCache again = store();
    const SHA256ContentHasher production;
    QCOMPARE(again.reconcileIngestCache(review(), {}, production, captureMetadata, Date{1}).value(),
             *outcome);
    const QList<LocalLibraryItem> parallel = again.readItems().value();
    QCOMPARE(summary(parallel), summary(sequential));
}

void IngestCacheReconciliationTests::packageTheScanCouldNotSeeStays_data()
{
    QTest::addColumn<QStringList>("cacheFiles");
    QTest::addColumn<QStringList>("recordSpecs");
    // The scan passed over this folder of the cache ("" for the whole cache).
    QTest::addColumn<QString>("unseenFolder");
    // Examining a path in that folder fails with this errno (0: it succeeds).
    QTest::addColumn<int>("statError");
    QTest::addColumn<QStringList>("expectedRecords");

    const QStringList files = texts({"b/1.CR3=1", "c/2.CR3=2"});
    const QStringList specs = texts({"r1 staging 1 b/1.CR3", "r2 staging 2 c/2.CR3"});
    const QStringList unchanged = texts({"r1:staging:b/1.CR3:-", "r2:staging:c/2.CR3:-"});
    // An unseen folder that cannot be examined, through EACCES or EIO, keeps its records. So does
    // one that is examined and still holds the file. Only a file or folder that is confirmed gone
    // drops r1.
    QTest::newRow("unreadable folder") << files << specs << "b/" << EACCES << unchanged;
    QTest::newRow("unreadable cache") << files << specs << "" << EACCES << unchanged;
    QTest::newRow("failing drive") << files << specs << "" << EIO << unchanged;
    QTest::newRow("file still there") << files << specs << "b/" << 0 << unchanged;
    QTest::newRow("file gone") << texts({"c/2.CR3=2"}) << specs << "b/" << 0
                               << texts({"r2:staging:c/2.CR3:-"});
    QTest::newRow("folder gone") << texts({"c/2.CR3=2"}) << specs << "b/" << ENOENT
                                 << texts({"r2:staging:c/2.CR3:-"});
}

void IngestCacheReconciliationTests::packageTheScanCouldNotSeeStays()
{
    QFETCH(QStringList, cacheFiles);
    QFETCH(QStringList, recordSpecs);
    QFETCH(QString, unseenFolder);
    QFETCH(int, statError);
    QFETCH(QStringList, expectedRecords);

    writeCache(cacheFiles);
    const QList<LocalLibraryItem> before = records(recordSpecs);
    QSet<QUuid> staged;
    for (qsizetype i = 0; i < recordSpecs.size(); ++i) {
        if (recordSpecs.at(i).endsWith(u" staged"_s))
            staged.insert(before.at(i).id);
    }
    PELLWICK_VERIFY_SUCCESS(store().writeItems(before));
    // An empty unseenFolder makes the prefix the cache root followed by "/", so every item is
    // taken out of the review.
    const QString unseen = m_cache + QLatin1Char('/') + unseenFolder;
    ImportReview seen = review();
    seen.items.removeIf([&](const ImportReviewItem &item) { return item.url.startsWith(unseen); });
    auto files = std::make_shared<FaultInjectingFileManager>();
    // Attribute lookups on paths under the unseen prefix fail with the given errno, standing for a
    // folder the scan could not read.
    if (statError != 0)
        files->failOperation(FileOperation::AttributesOfItem, statError, unseen);

    const LocalLibraryCache cache(m_library, files);
    const Result<IngestCacheReconciliation> outcome = cache.withExclusiveAccess([&] {
        return cache.reconcileIngestCache(
            seen, {}, SHA256ContentHasher(), captureMetadata, Date{8.1e8});
    });
    PELLWICK_VERIFY_SUCCESS(outcome);
    // Whether or not a record was dropped, nothing is counted as added or as needing attention.
    QCOMPARE(*outcome, (IngestCacheReconciliation{0, 0, true}));
    QCOMPARE(summary(store().readItems().value()), expectedRecords);
}

QTEST_GUILESS_MAIN(IngestCacheReconciliationTests)
#include "IngestCacheReconciliationTests.moc"

// Revalidation of the source-media evidence of the library's records.
#include "LocalLibraryCache.h"
#include "LocalLibraryCache_p.h"

#include <PellwickCore/Ingest/SourceMediaRoots.h>

namespace Pellwick {

namespace {

/// One evidence record of each source whose records include one marked changed, in stored order.
QList<SourceMediaEvidence> changedSources(const LocalLibraryCacheRecords &records)
{
    QList<SourceMediaEvidence> sources;
    for (qsizetype p = 0; p < records.size(); ++p) {
        const auto &evidence = records.at(p).sourceMediaEvidence;
        if (!evidence || evidence->safety != SourceMediaSafety::Changed)
            continue;
        const bool known
            = std::any_of(sources.cbegin(), sources.cend(), [&](const SourceMediaEvidence &source) {
                  return source.sourceIdentity == evidence->sourceIdentity
                         && source.sourceRootURL == evidence->sourceRootURL;
              });
        if (!known)
            sources.append(*evidence);
    }
    return sources;
}

} // namespace

Result<SourceMediaRevalidation>
LocalLibraryCache::revalidateSourceMedia(const QList<ImportScanVolume> &availableSources,
                                         const FileManager &fileManager,
                                         const ContentHashing &contentHasher,
                                         std::stop_token stop) const
{
    Result<LocalLibraryCacheRecords> snapshot = cachedRecords();
    PELLWICK_TRY(snapshot);

    // The slow part, reading the sources, holds no lock.
    QList<SourceMediaEvidence> recorded;
    for (qsizetype p = 0; p < snapshot->size(); ++p) {
        if (const auto &evidence = snapshot->at(p).sourceMediaEvidence)
            recorded.append(*evidence);
    }
    const SourceMediaRoots roots(availableSources, recorded, fileManager);
    // The evidence examined whose safety differs now, by id; an id that a hand-edited file holds
    // twice keeps every such copy, so that each record is compared with what was examined of it.
    QHash<QUuid, QList<SourceMediaEvidence>> suspects;
    // A check stopped before its end still records what it found: were each check of a large card
    // stopped, a change seen early on would otherwise never be recorded.
    bool stopped = false;
    for (qsizetype p = 0; p < snapshot->size(); ++p) {
        if (stop.stop_requested()) {
            stopped = true;
            break;
        }
        const LocalLibraryItem &record = snapshot->at(p);
        if (!record.sourceMediaEvidence)
            continue;
        const std::optional<SourceMediaSafety> now
            = record.sourceMediaEvidence->safetyNow(roots, fileManager, contentHasher);
        if (now && *now != record.sourceMediaEvidence->safety)
            suspects[record.id].append(*record.sourceMediaEvidence);
    }
    const auto finished
        = [stopped](SourceMediaRevalidation found) -> Result<SourceMediaRevalidation> {
        if (stopped)
            return failure(CancellationError{});
        return found;
    };
    if (suspects.isEmpty())
        return finished({});

    const std::lock_guard guard(m_storage->mutationLock);
    Result<LocalLibraryCacheRecords> current = cachedRecords();
    PELLWICK_TRY(current);
    // Only records still holding the evidence examined are changed: a new copy's evidence is
    // looked at next time. Any other change made meanwhile (an import that has just verified
    // the item, above all) leaves the finding true, and the record is changed.
    Change change;
    SourceMediaRevalidation found;
    for (qsizetype p = 0; p < current->size(); ++p) {
        const LocalLibraryItem &record = current->at(p);
        const auto suspect = suspects.constFind(record.id);
        if (suspect == suspects.constEnd() || !record.sourceMediaEvidence
            || !suspect->contains(*record.sourceMediaEvidence))
            continue;
        LocalLibraryItem changed = record;
        const bool wasChanged = record.sourceMediaEvidence->safety == SourceMediaSafety::Changed;
        changed.sourceMediaEvidence->safety
            = wasChanged ? SourceMediaSafety::Current : SourceMediaSafety::Changed;
        ++(wasChanged ? found.markedCurrent : found.markedChanged);
        change.assignments.append({p, std::move(changed)});
    }
    if (change.isEmpty())
        return finished({});
    PELLWICK_TRY(commit(*current, change));
    Result<LocalLibraryCacheRecords> after = cachedRecords();
    PELLWICK_TRY(after);
    found.changedSources = changedSources(*after);
    return finished(std::move(found));
}

} // namespace Pellwick

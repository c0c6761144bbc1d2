/*
 * Setters of the Ingest Cache page's state: each stores its value, then emits its change signal
 * without comparing to the old value, so every call notifies. Only the root's signal carries the
 * new value; the others carry none and listeners read the getter. The migration text is shared by
 * progress, success and failure, told apart by a flag that both text setters assign.
 */
#include "IngestCacheState.h"

namespace Pellwick {

IngestCacheState::IngestCacheState(QObject *parent)
    : QObject(parent)
{}

void IngestCacheState::setIngestCacheRoot(QString value)
{
    m_ingestCacheRoot = std::move(value);
    // Emitted with the stored member after the move, so the argument is the new root, never the
    // moved-from parameter.
    Q_EMIT ingestCacheRootChanged(m_ingestCacheRoot);
}

void IngestCacheState::setIsMigratingIngestCache(bool value)
{
    // `isIngestCacheMigrationPending` reads this and the pending migration but has no signal; its
    // listeners need this signal and `pendingIngestCacheMigrationChanged`.
    m_isMigratingIngestCache = value;
    Q_EMIT isMigratingIngestCacheChanged();
}

void IngestCacheState::setIngestCacheMigrationMessage(std::optional<QString> value)
{
    m_ingestCacheMigrationMessage = std::move(value);
    // Clearing the text with nullopt also clears the failure flag, so a later message never shows
    // as a failure by mistake.
    m_isIngestCacheMigrationFailure = false;
    Q_EMIT isIngestCacheMigrationFailureChanged();
    Q_EMIT ingestCacheMigrationMessageChanged();
}

void IngestCacheState::setIngestCacheMigrationFailure(QString value)
{
    m_ingestCacheMigrationMessage = std::move(value);
    m_isIngestCacheMigrationFailure = true;
    Q_EMIT isIngestCacheMigrationFailureChanged();
    Q_EMIT ingestCacheMigrationMessageChanged();
}

void IngestCacheState::setRetainedIngestCacheURL(std::optional<QString> value)
{
    m_retainedIngestCacheURL = std::move(value);
    Q_EMIT retainedIngestCacheURLChanged();
}

void IngestCacheState::setRetainedIngestCacheConflicts(QList<IngestCacheMigrationConflict> value)
{
    m_retainedIngestCacheConflicts = std::move(value);
    Q_EMIT retainedIngestCacheConflictsChanged();
}

void IngestCacheState::setPendingIngestCacheMigration(
    std::optional<IngestCacheLocationStoring::PendingMigration> value)
{
    m_pendingIngestCacheMigration = std::move(value);
    Q_EMIT pendingIngestCacheMigrationChanged();
}

void IngestCacheState::setIngestCacheRemovalConfirmation(
    std::optional<IngestCacheRemovalConfirmation> value)
{
    m_ingestCacheRemovalConfirmation = std::move(value);
    Q_EMIT ingestCacheRemovalConfirmationChanged();
}

void IngestCacheState::setUnfinishedIngestCacheBatches(QSet<QString> value)
{
    m_unfinishedIngestCacheBatches = std::move(value);
    Q_EMIT unfinishedIngestCacheBatchesChanged();
}

void IngestCacheState::setNewIngestCacheConfirmation(
    std::optional<NewIngestCacheConfirmation> value)
{
    m_newIngestCacheConfirmation = std::move(value);
    Q_EMIT newIngestCacheConfirmationChanged();
}

void IngestCacheState::setRetainedIngestCacheForgetConfirmation(std::optional<QString> value)
{
    m_retainedIngestCacheForgetConfirmation = std::move(value);
    Q_EMIT retainedIngestCacheForgetConfirmationChanged();
}

} // namespace Pellwick

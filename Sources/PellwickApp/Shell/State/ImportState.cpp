/*
 * Setters of the import page's state: each stores its value and then emits its change signal, with
 * no equality check, so every call notifies even when nothing differs. The failure and success
 * setters write one shared text field and differ only in the flag beside it, and the two recovery
 * setters likewise share one text and differ in the media list they leave.
 */
#include "ImportState.h"

namespace Pellwick {

ImportState::ImportState(QObject *parent)
    : QObject(parent)
{}

void ImportState::setImportReviewState(ImportReviewState value)
{
    m_importReviewState = std::move(value);
    Q_EMIT importReviewStateChanged();
}

void ImportState::setIsScanningImportSources(bool value)
{
    m_isScanningImportSources = value;
    Q_EMIT isScanningImportSourcesChanged();
}

void ImportState::setIsImporting(bool value)
{
    m_isImporting = value;
    Q_EMIT isImportingChanged();
}

void ImportState::setIsRecoveringInterruptedImports(bool value)
{
    m_isRecoveringInterruptedImports = value;
    Q_EMIT isRecoveringInterruptedImportsChanged();
}

void ImportState::setIsStartingImport(bool value)
{
    m_isStartingImport = value;
    Q_EMIT isStartingImportChanged();
}

void ImportState::setImportErrorMessage(std::optional<QString> value)
{
    m_importErrorMessage = std::move(value);
    // Both fields are assigned before either signal, so a handler of either signal reads the text
    // and its flag together.
    m_isImportMessageSuccess = false;
    Q_EMIT isImportMessageSuccessChanged();
    Q_EMIT importErrorMessageChanged();
}

void ImportState::setImportSuccessMessage(QString value)
{
    // Success text goes in the failure field; only the flag tells them apart, and clearing with
    // `setImportErrorMessage` resets the flag.
    m_importErrorMessage = std::move(value);
    m_isImportMessageSuccess = true;
    Q_EMIT isImportMessageSuccessChanged();
    Q_EMIT importErrorMessageChanged();
}

void ImportState::setImportRecoveryMessage(std::optional<QString> value)
{
    m_importRecoveryMessage = std::move(value);
    // A plain recovery text carries no media, so the list is emptied; no signal of its own
    // announces that, listeners reread it on the text's signal.
    m_changedSourceMedia.clear();
    Q_EMIT importRecoveryMessageChanged();
}

void ImportState::setSourceMediaChangedMessage(QString message, QList<SourceMediaEvidence> sources)
{
    m_importRecoveryMessage = std::move(message);
    m_changedSourceMedia = std::move(sources);
    Q_EMIT importRecoveryMessageChanged();
}

void ImportState::setImportSelectionConfirmation(std::optional<ImportSelectionConfirmation> value)
{
    m_importSelectionConfirmation = std::move(value);
    Q_EMIT importSelectionConfirmationChanged();
}

void ImportState::setInitialIngestCacheCreation(std::optional<InitialIngestCacheCreation> value)
{
    m_initialIngestCacheCreation = std::move(value);
    Q_EMIT initialIngestCacheCreationChanged();
}

} // namespace Pellwick

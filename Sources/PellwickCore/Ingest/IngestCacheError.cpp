/*
 * Turns each alternative of an IngestCacheError into one line of text for logs, and tells whether
 * a general Error is the cache-folder-left case. describe visits the variant with one lambda per
 * alternative; isFolderUnavailable unwraps the Error first, then checks which alternative is held.
 */
#include "IngestCacheError.h"

#include <PellwickCore/Support/Error.h>
#include <PellwickCore/Support/Overloaded.h>

namespace Pellwick {

QString describe(const IngestCacheError &error)
{
    using E = IngestCacheError;
    // Overloaded needs a lambda for every alternative in the variant: an alternative added to
    // IngestCacheError without one here fails to compile.
    return std::visit(
        Overloaded{
            [](const E::InsufficientCapacity &c) {
                // %1 takes the required bytes and %2 the available ones, so 5000 and 1200 read
                // "5000 bytes required, 1200 available"; the folder is not part of the text.
                return QStringLiteral("insufficient capacity: %1 bytes required, %2 available")
                    .arg(c.requiredBytes)
                    .arg(c.availableBytes);
            },
            [](const E::VerificationFailed &c) {
                // Only the path is written; the carried cause is left out.
                return QStringLiteral("verification failed for %1").arg(c.relativePath);
            },
            [](const E::UnsupportedMigrationItem &c) {
                return QStringLiteral("unsupported migration item %1").arg(c.relativePath);
            },
            [](const E::MigrationSourceChangedTooOften &c) {
                return QStringLiteral("migration source changed too often: %1").arg(c.relativePath);
            },
            [](const E::UnableToDetermineCapacity &) {
                return QStringLiteral("unable to determine capacity");
            },
            [](const E::MigrationTargetIsNotEmpty &) {
                return QStringLiteral("migration target is not empty");
            },
            [](const E::RetainedCacheConflicts &) {
                return QStringLiteral("retained cache conflicts");
            },
            [](const E::InvalidMigrationTarget &) {
                return QStringLiteral("invalid migration target");
            },
            [](const E::MigrationSourceIsUnavailable &) {
                return QStringLiteral("migration source is unavailable");
            },
            [](const E::PackageOutsideActiveRoot &) {
                return QStringLiteral("package outside the active cache root");
            },
            [](const E::RetainedCacheChanged &c) {
                // The files are joined with ", ", so {"a/b", "c"} reads "a/b, c kept".
                return QStringLiteral("retained cache changed during its deletion: %1 kept")
                    .arg(c.remainingFiles.join(QStringLiteral(", ")));
            },
            [](const E::RetainedCacheNotFound &) {
                // The missing flag does not change the text.
                return QStringLiteral("retained cache not found; its drive may be away");
            },
            [](const E::FolderUnavailable &) {
                return QStringLiteral("cache folder left its path; its drive may be away");
            },
        },
        error.value);
}

bool isFolderUnavailable(const Error &error)
{
    const IngestCacheError *cacheError = error.as<IngestCacheError>();
    // An Error of another kind gives a null pointer here, and so false.
    return cacheError
           && std::holds_alternative<IngestCacheError::FolderUnavailable>(cacheError->value);
}

} // namespace Pellwick

/*
 * Holds one process-wide identifier source behind a mutex, so `next` and `setSource` never run at
 * once and a replaced source serves every later `next`.
 */
#include "RandomUuid.h"

#include <mutex>

namespace Pellwick {

namespace {

struct SharedSource
{
    std::mutex mutex;
    RandomUuid::Source source;
};

SharedSource &sharedSource()
{
    static SharedSource shared;
    return shared;
}

} // namespace

QUuid RandomUuid::next()
{
    SharedSource &shared = sharedSource();
    const std::lock_guard lock(shared.mutex);
    // An empty source falls back to the system's random identifier.
    return shared.source ? shared.source() : QUuid::createUuid();
}

void RandomUuid::setSource(Source source)
{
    SharedSource &shared = sharedSource();
    const std::lock_guard lock(shared.mutex);
    shared.source = std::move(source);
}

} // namespace Pellwick

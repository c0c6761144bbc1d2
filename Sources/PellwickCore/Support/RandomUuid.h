#pragma once

#include <QUuid>

#include <functional>

namespace Pellwick {

/// Where Core's new random identifiers come from (record ids, batch folder names, folder ids): the system's
/// random source, unless a test that replays a run gives its own. Thread-safe.
class RandomUuid
{
public:
    using Source = std::function<QUuid()>;

    /// A new identifier from the current source.
    static QUuid next();
    /// Replaces the source for every later `next`; an empty one restores the system's. Call it
    /// before starting Core work (work already running may draw from either).
    static void setSource(Source source);
};

} // namespace Pellwick

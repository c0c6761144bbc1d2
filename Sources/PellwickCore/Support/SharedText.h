#pragma once

#include <QString>
#include <QStringView>

#include <utility>

namespace Pellwick {

/// `tail` as a string that shares the storage of `text` when `text` ends with it: a file's name
/// and its path relative to a folder end the file's path, which so holds them once for many
/// thousand records. The result holds one more reference to `text`'s block and starts inside it,
/// as a string that had text removed in front does; it is a copy like any other, changed on its
/// own terms. Gives a copy of `tail` when `text` does not end with it or has no block of its own.
inline QString sharedTail(const QString &text, QStringView tail)
{
    if (tail.isEmpty() || !text.data_ptr().isMutable() || !QStringView(text).endsWith(tail))
        return tail.toString();
    QString::DataPointer shared = text.data_ptr(); // one more reference to the block
    shared.ptr += shared.size - tail.size();
    shared.size = tail.size();
    return QString(std::move(shared));
}

} // namespace Pellwick

#pragma once

#include <PellwickCore/Ingest/ContentHashing.h>
#include <PellwickCore/Support/IdentifiedFolder.h>

#include <memory>

namespace Pellwick {

/// `hasher` reading the files at or below `folder`'s path from the folder found and held, wherever
/// that path leads now; failures name the paths as given.
class HeldFolderContentHasher final : public ContentHashing
{
public:
    HeldFolderContentHasher(std::shared_ptr<const ContentHashing> hasher, IdentifiedFolder folder)
        : m_hasher(std::move(hasher))
        , m_folder(std::move(folder))
    {}

    Result<QString> contentHash(const QString &path, std::stop_token stop) const override
    {
        return m_folder.readThrough(
            path, [&](const QString &held) { return m_hasher->contentHash(held, stop); });
    }

    bool allowsConcurrentCalls() const override { return m_hasher->allowsConcurrentCalls(); }

    bool hashIsSha256OfContent() const override { return m_hasher->hashIsSha256OfContent(); }

private:
    std::shared_ptr<const ContentHashing> m_hasher;
    IdentifiedFolder m_folder;
};

} // namespace Pellwick

/*
 * Finds an embedded page file by exact path, treating "/index.html" as "/".
 */
#include "dashboard/assets.h"

const Asset *findAsset(const std::string &path)
{
    const std::string plain = path == "/index.html" ? "/" : path;
    for (std::size_t i = 0; i < embeddedAssetCount; ++i)
        if (plain == embeddedAssets[i].path)
            return &embeddedAssets[i];
    return nullptr;
}

// The page's files, embedded in the binary at build time from the bundle.
#ifndef TESMORA_DASHBOARD_ASSETS_H
#define TESMORA_DASHBOARD_ASSETS_H

#include <cstddef>
#include <string>

struct Asset {
    const char *path; // "/" for index.html
    const char *contentType;
    const unsigned char *bytes;
    std::size_t size;
};

// Defined in the generated dashboard_assets.cpp.
extern const Asset embeddedAssets[];
extern const std::size_t embeddedAssetCount;

// The asset served at `path` (without the query), or null.
const Asset *findAsset(const std::string &path);

#endif

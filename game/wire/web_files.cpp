/*
 * Finds an embedded web file by its exact path with a binary search, which relies on web_files()
 * being sorted by path.
 */
#include "wire/web_files.h"

#include <algorithm>

const WebFile* web_file(std::string_view path) {
    const std::span<const WebFile> files = web_files();
    const auto found = std::lower_bound(files.begin(), files.end(), path,
                                        [](const WebFile& file, std::string_view key) { return file.path < key; });
    return found != files.end() && found->path == path ? &*found : nullptr;
}

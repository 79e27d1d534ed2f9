// The web client's files as built in: the whole of web/, byte for byte, each with its type.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "wire/web_files.h"

namespace {

namespace fs = std::filesystem;

// Compares the web files built into the program with the folder TILORA_WEB_DIR names. One test
// walks the folder, sorts the paths it finds and expects the built-in table to have the same paths
// in the same order, with the bytes that file_bytes reads from disk. The other expects a lookup to
// match whole paths only.
std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

TEST(WebFiles, HoldEveryFileOfTheWebFolderByteForByte) {
    const fs::path folder = TILORA_WEB_DIR;
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    std::vector<std::string> on_disk;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string relative = fs::relative(entry.path(), folder).generic_string();
        // Files under a dot name, at any depth, do not count as part of the client.
        if (entry.is_regular_file() && relative.find('.') != 0 && relative.find("/.") == std::string::npos)
            on_disk.push_back("/" + relative);
    }
    std::sort(on_disk.begin(), on_disk.end());

    std::vector<std::string> built_in;
    for (const WebFile& file : web_files()) built_in.emplace_back(file.path);
    EXPECT_EQ(built_in, on_disk);  // sorted, as web_file's search needs

    for (const WebFile& file : web_files()) {
        // The leading slash is cut off because joining an absolute path would replace the folder
        // instead of extending it.
        EXPECT_EQ(file.bytes, file_bytes(folder / fs::path(file.path.substr(1)))) << file.path;
        EXPECT_EQ(web_file(file.path), &file);
    }
    for (const char* path : {"/index.html", "/style.css", "/app.js"}) EXPECT_NE(web_file(path), nullptr) << path;
}

TEST(WebFiles, FindOnlyExactPaths) {
    for (const char* path : {"", "/", "index.html", "/index.htm", "/index.html ", "/Index.html", "/app.js/"})
        EXPECT_EQ(web_file(path), nullptr) << path;
}

}  // namespace

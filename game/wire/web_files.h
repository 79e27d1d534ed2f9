#pragma once
// The web client's files, built into the executable from the repository's web/ folder
// (cmake/web_files.cmake writes the table at build time); nothing is read from disk.
#include <span>
#include <string_view>

struct WebFile {
    std::string_view path;  // "/index.html": '/' and the file's path under web/
    std::string_view content_type;
    std::string_view bytes;
};

// Every file, ordered by path.
std::span<const WebFile> web_files();
// The file at exactly `path`, or nullptr. No decoding, no normalising: the table's paths
// hold only letters, digits, '.', '-', '_' and single '/' between names, so a target with
// "..", '%', '\' or a NUL names nothing.
const WebFile* web_file(std::string_view path);

// Mapping a file with a Windows file mapping.
#include "paint/mapped_file.h"

#include <windows.h>

namespace {

// Converts in two passes: the first call only measures, the second fills the buffer. The length is
// passed explicitly, so no terminator is counted in n, and an empty text gives n = 0 and an empty
// result.
std::wstring wide_of(const std::string& text) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

// Turns a Windows error code into text that can follow "path: " on one line. A code the system has
// no message for leaves `text` null and becomes "error" with its number.
std::string system_text(DWORD err) {
    char* text = nullptr;
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, err, MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT), reinterpret_cast<char*>(&text), 0, nullptr);
    std::string out = text ? text : "error " + std::to_string(err);
    // FormatMessageA allocated the buffer, so it is released here, after `out` has copied it;
    // LocalFree accepts null.
    LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.')) out.pop_back();
    return out;
}

}  // namespace

Result<std::shared_ptr<const MappedFile>> MappedFile::map(const std::string& path) {
    // Sharing only reads means the open fails if another process already has the file open for
    // writing.
    const HANDLE file = CreateFileW(wide_of(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Status::failure(path + ": " + system_text(GetLastError()));
    LARGE_INTEGER size{};
    void* data = nullptr;
    DWORD failure = ERROR_HANDLE_EOF;  // an empty file
    if (!GetFileSizeEx(file, &size)) {
        failure = GetLastError();
    } else if (size.QuadPart > 0) {
        // The view keeps the mapping alive; both handles can go at once.
        const HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        // CreateFileMappingW reports failure with null, unlike CreateFileW and its
        // INVALID_HANDLE_VALUE.
        if (mapping) {
            data = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
            // Read before CloseHandle, which may replace the thread's last error.
            if (!data) failure = GetLastError();
            CloseHandle(mapping);
        } else {
            failure = GetLastError();
        }
    }
    CloseHandle(file);
    // One test covers each way of ending without a view; an empty file skips the mapping and still
    // carries the end-of-file code set at the start.
    if (!data) return Status::failure(path + ": " + system_text(failure));
    return std::shared_ptr<const MappedFile>(new MappedFile(data, static_cast<std::size_t>(size.QuadPart)));
}

MappedFile::~MappedFile() { UnmapViewOfFile(data_); }

// Kept files on Windows. Paths are UTF-8 inside the game and wide at every file call: the
// narrow calls read them in the ANSI code page, where a Chinese user name fails.
#include "base/kept_file.h"

#include <windows.h>
#include <shlobj.h>

#include <string>
#include <utility>

#include "base/mutex.h"

namespace kept_file {
namespace {

std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string narrow(const std::wstring& text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::string failure(const char* what, const std::string& path, DWORD error) {
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string reason = text ? narrow(text) : "错误 " + std::to_string(error);
    if (text) LocalFree(text);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ')) reason.pop_back();
    return std::string(what) + " " + path + ": " + reason;
}

bool is_folder(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string folder_of(const std::string& path) {
    const auto slash = path.find_last_of("\\/");
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

struct Handle {
    HANDLE h;
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};

std::string temporary_beside(const std::string& path) {
    static Mutex mutex;
    static unsigned long counter GUARDED_BY(mutex) = 0;
    MutexLock lock(mutex);
    return path + ".tmp-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
}

}  // namespace

std::string data_folder(std::string* why) {
    std::wstring base;
    if (const DWORD n = GetEnvironmentVariableW(L"APPDATA", nullptr, 0); n > 1) {
        base.resize(n);
        base.resize(GetEnvironmentVariableW(L"APPDATA", base.data(), n));
    }
    if (base.empty()) {
        wchar_t* known = nullptr;
        if (SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &known) == S_OK) base = known;
        CoTaskMemFree(known);
    }
    if (base.empty()) {
        if (why) *why = "没有应用数据目录 (APPDATA 未设置)";
        return {};
    }
    return join(narrow(base), "Tilora");
}

std::string make_folder(const std::string& folder) {
    if (folder.empty() || is_folder(folder)) return {};
    const std::string parent = folder_of(folder);
    if (parent != folder && parent.size() > 3) {
        if (std::string error = make_folder(parent); !error.empty()) return error;
    }
    if (!CreateDirectoryW(wide(folder).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return failure("创建目录", folder, GetLastError());
    return {};
}

std::string join(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '\\' || folder.back() == '/') return folder + name;
    return folder + "\\" + name;
}

std::string backup_of(const std::string& path) { return path + ".bak"; }

std::string replace(const std::string& path, std::string_view bytes) {
    const std::string temporary = temporary_beside(path);
    const std::wstring temporary_w = wide(temporary);
    {
        Handle out{CreateFileW(temporary_w.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr)};
        if (out.h == INVALID_HANDLE_VALUE) return failure("创建", temporary, GetLastError());
        DWORD written = 0;
        std::string error;
        if (!WriteFile(out.h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
            written != bytes.size())
            error = failure("写入", temporary, GetLastError());
        else if (!FlushFileBuffers(out.h))
            error = failure("同步", temporary, GetLastError());
        if (!error.empty()) {
            CloseHandle(std::exchange(out.h, INVALID_HANDLE_VALUE));
            DeleteFileW(temporary_w.c_str());
            return error;
        }
    }
    const std::wstring path_w = wide(path);
    // The backup is a copy put in place by its own rename, so that `path` itself is only
    // ever replaced in one step and never goes missing.
    const std::wstring backup_w = wide(backup_of(path));
    const std::wstring backup_temporary_w = wide(temporary_beside(backup_of(path)));
    if (CopyFileW(path_w.c_str(), backup_temporary_w.c_str(), FALSE)) {
        MoveFileExW(backup_temporary_w.c_str(), backup_w.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        DeleteFileW(backup_temporary_w.c_str());  // left only when the move failed
    } else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
        const DWORD error = GetLastError();
        DeleteFileW(temporary_w.c_str());
        return failure("备份", path, error);
    }
    // Another program reading the file (a second game, a virus scanner) may hold it open for
    // a moment, and a file open anywhere cannot be replaced. This runs on the keeper's own
    // thread, so it can afford to wait up to a second for a gap.
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(temporary_w.c_str(), path_w.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return {};
        const DWORD error = GetLastError();
        if (attempt < 100 && (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED)) {
            Sleep(10);
            continue;
        }
        DeleteFileW(temporary_w.c_str());
        return failure("替换", path, error);
    }
}

std::optional<std::string> read(const std::string& path, std::string* why) {
    Handle in{CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (in.h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (why)
            *why = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? std::string()
                                                                                  : failure("打开", path, error);
        return std::nullopt;
    }
    std::string bytes;
    char chunk[4096];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(in.h, chunk, sizeof chunk, &n, nullptr)) {
            if (why) *why = failure("读取", path, GetLastError());
            return std::nullopt;
        }
        if (n == 0) return bytes;
        bytes.append(chunk, n);
        if (bytes.size() > (1u << 20)) {
            if (why) *why = "文件过大: " + path;
            return std::nullopt;
        }
    }
}

std::string rename_to(const std::string& from, const std::string& to) {
    if (!MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return failure("重命名", from, GetLastError());
    return {};
}

Lock::Lock(const std::string& path) {
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    OVERLAPPED at{};
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
        CloseHandle(h);
        return;
    }
    handle_ = reinterpret_cast<long long>(h);
}

Lock::~Lock() {
    if (held()) CloseHandle(reinterpret_cast<HANDLE>(handle_));  // closing releases the lock
}

}  // namespace kept_file

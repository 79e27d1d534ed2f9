// Kept files on Windows: the file calls, the data folder and the lock. Paths are UTF-8
// inside the game and wide at every file call: the narrow calls read them in the ANSI code
// page, where a Chinese user name fails.
#include "base/kept_file.h"

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "base/mutex.h"

namespace kept_file {
namespace {

// The first call only measures and the second fills. An explicit length goes in, so no terminator
// is counted in `n`. Empty text returns early because the conversion call rejects a length of 0.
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

// Takes the error code as an argument, since the calls made here could overwrite the thread's last
// error. The system allocates the message, hence LocalFree. An unknown code, say 99999, falls back
// to "错误 99999". System messages end in a line break, which is trimmed so the reason stays on one
// line.
Status failure(const char* what, const std::string& path, DWORD error) {
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string reason = text ? narrow(text) : "错误 " + std::to_string(error);
    if (text) LocalFree(text);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ')) reason.pop_back();
    return Status::failure(std::string(what) + " " + path + ": " + reason);
}

// False both for a path that does not exist and for one that names a plain file.
bool is_folder(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Closes the handle on each way out of `read`, including the failures in mid-file.
struct OwnedHandle {
    HANDLE h;
    ~OwnedHandle() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};

HANDLE handle_of(Files::Handle handle) { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(handle)); }

std::chrono::system_clock::time_point time_of(const FILETIME& time) {
    // 100 ns steps since 1601; the system clock counts from 1970.
    const unsigned long long ticks = (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    // In 100 ns steps: 11,644,473,600 seconds times 10,000,000. A time one second past 1970 leaves
    // 10,000,000 steps, and times 100 that is 1,000,000,000 ns. The subtraction is signed, so
    // earlier dates come out negative.
    constexpr unsigned long long FROM_1601_TO_1970 = 116444736000000000ULL;
    const long long since_1970 = static_cast<long long>(ticks) - static_cast<long long>(FROM_1601_TO_1970);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(since_1970 * 100)));
}

class SystemFiles final : public Files {
public:
    Status create(const std::string& path, Files::Handle& handle) override {
        // CREATE_NEW fails if the file exists, so an existing file is never overwritten. Share
        // mode 0 keeps others from opening it until `close`.
        const HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return failure("创建", path, GetLastError());
        handle = static_cast<Files::Handle>(reinterpret_cast<std::intptr_t>(h));
        return Status::success();
    }

    Status write(Files::Handle handle, std::string_view bytes, const std::string& path) override {
        while (!bytes.empty()) {
            // WriteFile counts in a DWORD, so large data goes out in pieces of at most 1 GiB: 2.5
            // GiB takes at least three rounds.
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
            DWORD written = 0;
            if (!WriteFile(handle_of(handle), bytes.data(), chunk, &written, nullptr)) return failure("写入", path, GetLastError());
            // A successful write of zero bytes would leave `bytes` unchanged and loop forever, so
            // it counts as a failure.
            if (written == 0) return failure("写入", path, ERROR_WRITE_FAULT);
            bytes.remove_prefix(written);
        }
        return Status::success();
    }

    Status sync(Files::Handle handle, const std::string& path) override {
        if (!FlushFileBuffers(handle_of(handle))) return failure("同步", path, GetLastError());
        return Status::success();
    }

    Status close(Files::Handle handle, const std::string& path) override {
        if (!CloseHandle(handle_of(handle))) return failure("关闭", path, GetLastError());
        return Status::success();
    }

    // A file or folder that is not there is a success with `missing` set; other open errors are
    // failures. After a failed read, `bytes` may hold the part read so far.
    Status read(const std::string& path, std::size_t limit, std::string& bytes, bool& missing) override {
        bytes.clear();
        missing = false;
        OwnedHandle in{CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
        if (in.h == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
                missing = true;
                return Status::success();
            }
            return failure("打开", path, error);
        }
        char chunk[4096];
        // Stops once `bytes` is longer than `limit`, without cutting it back. With a limit of
        // 10000, a long file read in full chunks stops at 12288 bytes, so a size above the limit
        // is how a caller can tell the file was too long.
        while (bytes.size() <= limit) {
            DWORD n = 0;
            if (!ReadFile(in.h, chunk, sizeof chunk, &n, nullptr)) return failure("读取", path, GetLastError());
            if (n == 0) break;
            bytes.append(chunk, n);
        }
        return Status::success();
    }

    Status rename(const std::string& from, const std::string& to) override {
        const std::wstring from_w = wide(from);
        const std::wstring to_w = wide(to);
        // Another program reading the target (a second game, a virus scanner) may hold it
        // open for a moment, and a file open anywhere cannot be replaced. This runs on the
        // keeper's own thread, so it can afford to wait up to a second for a gap.
        for (int attempt = 0;; ++attempt) {
            if (MoveFileExW(from_w.c_str(), to_w.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return Status::success();
            const DWORD error = GetLastError();
            // Tries 101 times in all, with 100 sleeps of 10 ms. A lasting refusal, such as missing
            // rights, also costs the whole wait before it is reported; other errors return at
            // once.
            if (attempt < 100 && (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED)) {
                Sleep(10);
                continue;
            }
            return failure("重命名", from, error);
        }
    }

    // Unlike `read`, a file that is already gone is a failure here.
    Status remove(const std::string& path) override {
        if (!DeleteFileW(wide(path).c_str())) return failure("删除", path, GetLastError());
        return Status::success();
    }

    // MOVEFILE_WRITE_THROUGH has flushed each rename; a folder has no flush of its own here.
    Status sync_folder(const std::string&) override { return Status::success(); }

    Status list(const std::string& folder, std::vector<Entry>& entries) override {
        entries.clear();
        WIN32_FIND_DATAW found;
        const HANDLE search = FindFirstFileW(wide(join(folder, "*")).c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            // No match at all means an empty list. A folder that does not exist gives a different
            // error, path not found, and is a failure.
            return error == ERROR_FILE_NOT_FOUND ? Status::success() : failure("列出", folder, error);
        }
        do {
            const std::string name = narrow(found.cFileName);
            if (name != "." && name != "..") entries.push_back({name, time_of(found.ftLastWriteTime)});
        } while (FindNextFileW(search, &found));
        FindClose(search);
        return Status::success();
    }
};

}  // namespace

// One object serves the whole process; it has no fields, so callers share no state through it.
Files& system_files() {
    static SystemFiles files;
    return files;
}

Result<std::string> data_folder() {
    std::wstring base;
    // The measuring call counts the terminator, so 1 means set but empty. For `C:\A` it gives 5,
    // and the second call returns 4, the length without the terminator, which trims `base`.
    if (const DWORD n = GetEnvironmentVariableW(L"APPDATA", nullptr, 0); n > 1) {
        base.resize(n);
        base.resize(GetEnvironmentVariableW(L"APPDATA", base.data(), n));
    }
    if (base.empty()) {
        wchar_t* known = nullptr;
        if (SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &known) == S_OK) base = known;
        // The buffer is the caller's to free whether or not the lookup succeeded; freeing null
        // does nothing.
        CoTaskMemFree(known);
    }
    if (base.empty()) {
        return Status::failure("没有应用数据目录 (APPDATA 未设置)");
    }
    return join(narrow(base), "Tilora");
}

// Creates the missing parents first, from the outermost in.
Status make_folder(const std::string& folder) {
    if (folder.empty() || is_folder(folder)) return Status::success();
    const std::string parent = folder_of(folder);
    // A parent of three characters or fewer, the length of `C:\`, is a drive root and is not
    // created. The comparison with `folder` ends the recursion where a path is its own parent.
    if (parent != folder && parent.size() > 3) {
        if (Status made = make_folder(parent); !made) return made;
    }
    // Another process may create the folder between the check above and this call, so "already
    // exists" is no failure.
    if (!CreateDirectoryW(wide(folder).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return failure("创建目录", folder, GetLastError());
    return Status::success();
}

std::string join(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '\\' || folder.back() == '/') return folder + name;
    return folder + "\\" + name;
}

// Only makes up a name; no file is created. The process id keeps two games apart and the counter
// keeps calls within one game apart: process 812 first gets `path.tmp-812-1`. Staying in the same
// folder keeps a later rename on one volume.
std::string temporary_beside(const std::string& path) {
    static Mutex mutex;
    static unsigned long counter GUARDED_BY(mutex) = 0;
    MutexLock lock(mutex);
    return path + ".tmp-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
}

// Reports no error: if opening or locking fails, `handle_` is left unset, so callers must check
// `held()`. The file is created if needed and stays behind afterwards. Sharing is allowed so that
// a second process can open it and then wait at the lock.
Lock::Lock(const std::string& path) {
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    OVERLAPPED at{};
    // Locks one byte at offset 0, which works even in an empty file. Without the fail-immediately
    // flag this blocks until the other holder lets go.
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

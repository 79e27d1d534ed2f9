// Kept files on POSIX: the file calls, the data folder and the lock.
#include "base/kept_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/mutex.h"

namespace kept_file {
namespace {

// The error code comes in as an argument, so errno is read before the string building here can
// change it.
Status failure(const char* what, const std::string& path, int error) {
    return Status::failure(std::string(what) + " " + path + ": " + std::strerror(error));
}

bool is_folder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Closes on every path out.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

class SystemFiles final : public Files {
public:
    Status create(const std::string& path, Handle& handle) override {
        // O_EXCL makes an existing name fail instead of being overwritten; 0600 lets only the
        // owner read and write the file.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return failure("创建", path, errno);
        handle = fd;
        return Status::success();
    }

    Status write(Handle handle, std::string_view bytes, const std::string& path) override {
        // One call may take only part of the bytes, so the loop drops what was taken and goes on
        // with the rest; after EINTR nothing was taken.
        while (!bytes.empty()) {
            const ssize_t n = ::write(static_cast<int>(handle), bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return failure("写入", path, errno);
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return Status::success();
    }

    Status sync(Handle handle, const std::string& path) override {
        if (::fsync(static_cast<int>(handle)) != 0) return failure("同步", path, errno);
        return Status::success();
    }

    Status close(Handle handle, const std::string& path) override {
        if (::close(static_cast<int>(handle)) != 0) return failure("关闭", path, errno);
        return Status::success();
    }

    Status read(const std::string& path, std::size_t limit, std::string& bytes, bool& missing) override {
        bytes.clear();
        missing = false;
        Fd in{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
        if (in.fd < 0) {
            // Only ENOENT counts as missing: make_backup takes a missing file for a first version,
            // so a permission error reported that way would skip the backup silently.
            if (errno == ENOENT) {
                missing = true;
                return Status::success();
            }
            return failure("打开", path, errno);
        }
        char chunk[4096];
        // At exactly `limit` bytes one more read is made, which finds either the end or the excess
        // that marks the file as too large: with a limit of 1048576, a 257th read follows 256 full
        // chunks.
        while (bytes.size() <= limit) {
            const ssize_t n = ::read(in.fd, chunk, sizeof chunk);
            if (n < 0) {
                if (errno == EINTR) continue;
                return failure("读取", path, errno);
            }
            if (n == 0) break;
            bytes.append(chunk, static_cast<std::size_t>(n));
        }
        return Status::success();
    }

    Status rename(const std::string& from, const std::string& to) override {
        // POSIX replaces the name in one step, so another process opening `to` finds either the
        // old file or the new one.
        if (::rename(from.c_str(), to.c_str()) != 0) return failure("重命名", from, errno);
        return Status::success();
    }

    Status remove(const std::string& path) override {
        if (::unlink(path.c_str()) != 0) return failure("删除", path, errno);
        return Status::success();
    }

    Status sync_folder(const std::string& folder) override {
        Fd fd{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
        if (fd.fd < 0 || ::fsync(fd.fd) != 0) return failure("同步目录", folder, errno);
        return Status::success();
    }

    Status list(const std::string& folder, std::vector<Entry>& entries) override {
        entries.clear();
        DIR* dir = ::opendir(folder.c_str());
        if (dir == nullptr) return failure("列出", folder, errno);
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            struct stat st {};
            // A symbolic link is listed with its own time, not its target's.
            if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
            entries.push_back({name, std::chrono::system_clock::from_time_t(st.st_mtime)});
        }
        ::closedir(dir);
        return Status::success();
    }
};

}  // namespace

Files& system_files() {
    static SystemFiles files;
    return files;
}

Result<std::string> data_folder() {
    // A relative XDG_DATA_HOME is invalid and ignored, as the base directory rules say.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/')
        return join(xdg, "tilora");
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        return Status::failure("没有主目录 (HOME 未设置)");
    }
    // Checked here because make_folder would otherwise try to create the missing home itself.
    if (!is_folder(home)) {
        return Status::failure(std::string("主目录不存在: ") + home);
    }
    return join(join(home, ".local/share"), "tilora");
}

Status make_folder(const std::string& folder) {
    if (folder.empty() || is_folder(folder)) return Status::success();
    const std::string parent = folder_of(folder);
    // The recursion ends at the first folder that exists; "/" is its own parent, and this test
    // stops it there.
    if (parent != folder) {
        if (Status made = make_folder(parent); !made) return made;
    }
    // EEXIST is accepted because another process may have made the folder since the check above.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return failure("创建目录", folder, errno);
    return Status::success();
}

std::string join(const std::string& folder, const std::string& name) {
    // folder_of gives "/" for a file in the root, so "/" and "a" must give "/a", without a second
    // separator.
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

std::string temporary_beside(const std::string& path) {
    static Mutex mutex;
    static unsigned long counter GUARDED_BY(mutex) = 0;
    MutexLock lock(mutex);
    // The process id keeps running processes apart, the counter the calls within one: process 412
    // asking first for "save" gets "save.tmp-412-1".
    return path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

Lock::Lock(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // handle_ stays INVALID on a failure, so the owner learns of it only through held().
    if (fd < 0) return;
    int result;
    // Blocks until the holder lets go. The lock belongs to this opening of the file, so a second
    // Lock on the same path waits even within one process, and a thread already holding one would
    // wait for itself.
    do result = ::flock(fd, LOCK_EX);
    while (result != 0 && errno == EINTR);
    if (result != 0) {
        ::close(fd);
        return;
    }
    handle_ = fd;
}

Lock::~Lock() {
    if (held()) ::close(static_cast<int>(handle_));  // closing releases the lock
}

}  // namespace kept_file

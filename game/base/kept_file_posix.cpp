// Kept files on POSIX: write beside, fsync, link the old one as the backup, rename over
// it, fsync the folder.
#include "base/kept_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/mutex.h"

namespace kept_file {
namespace {

std::string failure(const char* what, const std::string& path, int error) {
    return std::string(what) + " " + path + ": " + std::strerror(error);
}

bool is_folder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string folder_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Closes on every path out.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

std::string write_all(int fd, std::string_view bytes, const std::string& path) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return failure("写入", path, errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Unique among the threads and the processes writing beside `path`.
std::string temporary_beside(const std::string& path) {
    static Mutex mutex;
    static unsigned long counter GUARDED_BY(mutex) = 0;
    MutexLock lock(mutex);
    return path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

}  // namespace

std::string data_folder(std::string* why) {
    // A relative XDG_DATA_HOME is invalid and ignored, as the base directory rules say.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/')
        return join(xdg, "tilora");
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        if (why) *why = "没有主目录 (HOME 未设置)";
        return {};
    }
    if (!is_folder(home)) {
        if (why) *why = std::string("主目录不存在: ") + home;
        return {};
    }
    return join(join(home, ".local/share"), "tilora");
}

std::string make_folder(const std::string& folder) {
    if (folder.empty() || is_folder(folder)) return {};
    const std::string parent = folder_of(folder);
    if (parent != folder) {
        if (std::string error = make_folder(parent); !error.empty()) return error;
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return failure("创建目录", folder, errno);
    return {};
}

std::string join(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

std::string backup_of(const std::string& path) { return path + ".bak"; }

std::string replace(const std::string& path, std::string_view bytes) {
    const std::string temporary = temporary_beside(path);
    {
        Fd out{::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
        if (out.fd < 0) return failure("创建", temporary, errno);
        std::string error = write_all(out.fd, bytes, temporary);
        if (error.empty() && ::fsync(out.fd) != 0) error = failure("同步", temporary, errno);
        if (error.empty() && ::close(std::exchange(out.fd, -1)) != 0) error = failure("关闭", temporary, errno);
        if (!error.empty()) {
            ::unlink(temporary.c_str());
            return error;
        }
    }
    // The backup is a second name for the old version, so `path` never goes missing.
    const std::string backup = backup_of(path);
    if (::unlink(backup.c_str()) != 0 && errno != ENOENT) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return failure("删除", backup, error);
    }
    if (::link(path.c_str(), backup.c_str()) != 0 && errno != ENOENT) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return failure("备份", path, error);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return failure("替换", path, error);
    }
    Fd folder{::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (folder.fd < 0 || ::fsync(folder.fd) != 0) return failure("同步目录", folder_of(path), errno);
    return {};
}

std::optional<std::string> read(const std::string& path, std::string* why) {
    Fd in{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) {
        if (why) *why = errno == ENOENT ? std::string() : failure("打开", path, errno);
        return std::nullopt;
    }
    std::string bytes;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(in.fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (why) *why = failure("读取", path, errno);
            return std::nullopt;
        }
        if (n == 0) return bytes;
        bytes.append(chunk, static_cast<std::size_t>(n));
        // Nothing this game writes comes near this; a larger file is not ours.
        if (bytes.size() > (1u << 20)) {
            if (why) *why = "文件过大: " + path;
            return std::nullopt;
        }
    }
}

std::string rename_to(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return failure("重命名", from, errno);
    return {};
}

Lock::Lock(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    int result;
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

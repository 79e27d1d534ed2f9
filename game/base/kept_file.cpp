// Kept files on any platform, through the platform's file calls: the write beside, the
// backup made as a copy, reading with a bound, setting a file aside and clearing away the
// temporary files of writes that never finished.
#include "base/kept_file.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <utility>

namespace kept_file {
namespace {

// Writes `bytes` to the new file `path` and flushes it; removes it again on a failure.
Status write_new(Files& files, const std::string& path, std::string_view bytes) {
    Files::Handle handle = 0;
    if (Status created = files.create(path, handle); !created) return created;
    Status written = files.write(handle, bytes, path);
    if (written) written = files.sync(handle, path);
    if (Status closed = files.close(handle, path); written) written = std::move(closed);
    if (!written) (void)files.remove(path);
    return written;
}

// A copy of the version in place becomes the backup: written beside, then renamed over
// the old backup, which therefore stays until a new one exists. A copy rather than a
// second name (a hard link): many file systems have none (FAT, exFAT, SMB shares, sshfs),
// and a file another user owns may not be linked (protected hard links).
Status make_backup(Files& files, const std::string& path) {
    std::string old;
    bool missing = false;
    if (Status read = files.read(path, MAX_BYTES, old, missing); !read) return read;
    if (missing) return Status::success();  // the first version has nothing to back up
    const std::string backup = backup_of(path);
    const std::string temporary = temporary_beside(backup);
    if (Status written = write_new(files, temporary, old); !written) return written;
    if (Status renamed = files.rename(temporary, backup); !renamed) {
        (void)files.remove(temporary);
        return renamed;
    }
    return Status::success();
}

std::string local_time_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &local);
    return text;
}

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

#ifdef _WIN32
constexpr const char* SEPARATORS = "\\/";
#else
constexpr const char* SEPARATORS = "/";
#endif

std::string folder_of(const std::string& path) {
    const auto slash = path.find_last_of(SEPARATORS);
    if (slash == std::string::npos) return ".";
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    const auto slash = path.find_last_of(SEPARATORS);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string backup_of(const std::string& path) { return path + ".bak"; }

Replaced replace(const std::string& path, std::string_view bytes, Files& files) {
    const std::string temporary = temporary_beside(path);
    if (Status written = write_new(files, temporary, bytes); !written)
        return {false, std::move(written), Status::success()};
    Status backed_up = make_backup(files, path);
    if (Status renamed = files.rename(temporary, path); !renamed) {
        (void)files.remove(temporary);
        return {false, std::move(renamed), std::move(backed_up)};
    }
    return {true, files.sync_folder(folder_of(path)), std::move(backed_up)};
}

Result<std::optional<std::string>> read(const std::string& path, Files& files) {
    std::string bytes;
    bool missing = false;
    if (Status read = files.read(path, MAX_BYTES, bytes, missing); !read) return read;
    if (missing) return std::optional<std::string>();
    if (bytes.size() > MAX_BYTES) return Status::failure("文件过大: " + path);
    return std::optional<std::string>(std::move(bytes));
}

Result<std::string> set_aside(const std::string& path, Files& files, std::size_t keep) {
    const std::string folder = folder_of(path);
    const std::string prefix = name_of(path) + ".bad-";
    std::vector<Files::Entry> entries;
    (void)files.list(folder, entries);  // when the folder cannot be listed, the rename says why
    // The time says when, and keeps a file set aside earlier from being replaced; within
    // one second a count follows it, larger than any before.
    const std::string stamped = prefix + local_time_stamp();
    long count = 0;
    for (const Files::Entry& entry : entries) {
        if (entry.name == stamped) count = std::max(count, 1L);
        if (starts_with(entry.name, stamped + "-"))
            count = std::max(count, std::strtol(entry.name.c_str() + stamped.size() + 1, nullptr, 10));
    }
    const std::string name = count == 0 ? stamped : stamped + "-" + std::to_string(count + 1);
    const std::string target = join(folder, name);
    if (Status renamed = files.rename(path, target); !renamed) return renamed;

    entries.push_back({name, {}});
    std::vector<std::string> set_aside_names;
    for (const Files::Entry& entry : entries)
        if (starts_with(entry.name, prefix)) set_aside_names.push_back(entry.name);
    // Newest last: by the time in the name, then by the count (none counts as 1).
    const auto order = [&](const std::string& set_aside_name) {
        const std::string rest = set_aside_name.substr(prefix.size());
        const auto dash = rest.find('-');
        return std::pair{rest.substr(0, dash), dash == std::string::npos ? 1L : std::strtol(rest.c_str() + dash + 1, nullptr, 10)};
    };
    std::sort(set_aside_names.begin(), set_aside_names.end(),
              [&](const std::string& a, const std::string& b) { return order(a) < order(b); });
    for (std::size_t k = 0; k + keep < set_aside_names.size(); ++k) (void)files.remove(join(folder, set_aside_names[k]));
    return target;
}

void remove_stale_temporaries(const std::string& path, std::chrono::seconds age, Files& files) {
    const std::string folder = folder_of(path);
    std::vector<Files::Entry> entries;
    if (!files.list(folder, entries)) return;
    const auto before = std::chrono::system_clock::now() - age;
    for (const std::string& prefix : {name_of(path) + ".tmp-", name_of(backup_of(path)) + ".tmp-"})
        for (const Files::Entry& entry : entries)
            if (starts_with(entry.name, prefix) && entry.modified < before) (void)files.remove(join(folder, entry.name));
}

}  // namespace kept_file

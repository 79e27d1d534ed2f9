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
std::string write_new(Files& files, const std::string& path, std::string_view bytes) {
    Files::Handle handle = 0;
    if (std::string error = files.create(path, handle); !error.empty()) return error;
    std::string error = files.write(handle, bytes, path);
    if (error.empty()) error = files.sync(handle, path);
    if (std::string closed = files.close(handle, path); error.empty()) error = std::move(closed);
    if (!error.empty()) files.remove(path);
    return error;
}

// A copy of the version in place becomes the backup: written beside, then renamed over
// the old backup, which therefore stays until a new one exists. A copy rather than a
// second name (a hard link): many file systems have none (FAT, exFAT, SMB shares, sshfs),
// and a file another user owns may not be linked (protected hard links).
std::string make_backup(Files& files, const std::string& path) {
    std::string old;
    bool missing = false;
    if (std::string error = files.read(path, MAX_BYTES, old, missing); !error.empty()) return error;
    if (missing) return {};  // the first version has nothing to back up
    const std::string backup = backup_of(path);
    const std::string temporary = temporary_beside(backup);
    if (std::string error = write_new(files, temporary, old); !error.empty()) return error;
    if (std::string error = files.rename(temporary, backup); !error.empty()) {
        files.remove(temporary);
        return error;
    }
    return {};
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
    if (std::string error = write_new(files, temporary, bytes); !error.empty()) return {false, std::move(error), {}};
    std::string backup_error = make_backup(files, path);
    if (std::string error = files.rename(temporary, path); !error.empty()) {
        files.remove(temporary);
        return {false, std::move(error), std::move(backup_error)};
    }
    return {true, files.sync_folder(folder_of(path)), std::move(backup_error)};
}

std::optional<std::string> read(const std::string& path, std::string* why, Files& files) {
    std::string bytes;
    bool missing = false;
    std::string error = files.read(path, MAX_BYTES, bytes, missing);
    if (error.empty() && missing) {
        if (why) why->clear();
        return std::nullopt;
    }
    if (error.empty() && bytes.size() > MAX_BYTES) error = "文件过大: " + path;
    if (!error.empty()) {
        if (why) *why = std::move(error);
        return std::nullopt;
    }
    return bytes;
}

std::string set_aside(const std::string& path, std::string* aside, Files& files, std::size_t keep) {
    const std::string folder = folder_of(path);
    const std::string prefix = name_of(path) + ".bad-";
    std::vector<Files::Entry> entries;
    files.list(folder, entries);  // when the folder cannot be listed, the rename says why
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
    if (std::string error = files.rename(path, target); !error.empty()) return error;
    if (aside) *aside = target;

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
    for (std::size_t k = 0; k + keep < set_aside_names.size(); ++k) files.remove(join(folder, set_aside_names[k]));
    return {};
}

void remove_stale_temporaries(const std::string& path, std::chrono::seconds age, Files& files) {
    const std::string folder = folder_of(path);
    std::vector<Files::Entry> entries;
    if (!files.list(folder, entries).empty()) return;
    const auto before = std::chrono::system_clock::now() - age;
    for (const std::string& prefix : {name_of(path) + ".tmp-", name_of(backup_of(path)) + ".tmp-"})
        for (const Files::Entry& entry : entries)
            if (starts_with(entry.name, prefix) && entry.modified < before) files.remove(join(folder, entry.name));
}

}  // namespace kept_file

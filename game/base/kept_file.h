#pragma once
// Files the player cannot afford to lose. A new version is written whole to a temporary
// name beside the old one and flushed to the disk; a copy of the old one becomes the
// backup, and the new one takes its place in one step; the folder is flushed too. Paths
// are UTF-8; each platform turns them into what its file calls take.
//
// Every operation that can fail returns a Status, or a Result with its value: on a failure,
// the reason as one line.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace kept_file {

// The largest kept file read; nothing this game writes comes near it, so a larger file is
// not one of ours.
inline constexpr std::size_t MAX_BYTES = std::size_t{1} << 20;

// The file calls that kept files are read and written with: the platform's own
// (system_files), or in tests one in front of it that fails chosen calls as a full disk,
// a scanner holding a file or a power cut would.
class Files {
public:
    using Handle = long long;
    struct Entry {
        std::string name;  // within the folder
        std::chrono::system_clock::time_point modified;
    };
    virtual ~Files() = default;

    // A new file, refused when one of that name exists.
    virtual Status create(const std::string& path, Handle& handle) = 0;
    virtual Status write(Handle handle, std::string_view bytes, const std::string& path) = 0;
    virtual Status sync(Handle handle, const std::string& path) = 0;
    // Releases the handle whatever it reports.
    virtual Status close(Handle handle, const std::string& path) = 0;
    // The whole file, or its first `limit` + 1 bytes when it is longer. *missing tells a
    // file that is not there from one that cannot be read.
    virtual Status read(const std::string& path, std::size_t limit, std::string& bytes, bool& missing) = 0;
    // Replaces `to` when it exists.
    virtual Status rename(const std::string& from, const std::string& to) = 0;
    virtual Status remove(const std::string& path) = 0;
    virtual Status sync_folder(const std::string& folder) = 0;
    virtual Status list(const std::string& folder, std::vector<Entry>& entries) = 0;
};
Files& system_files();

// The game's folder for this user's data: $XDG_DATA_HOME/tilora (~/.local/share/tilora
// when unset) on Linux, %APPDATA%\Tilora on Windows; a failure says why there is none.
Result<std::string> data_folder();

// Creates `folder` and whatever is missing above it, up to an existing home.
Status make_folder(const std::string& folder);

// `folder` + separator + `name`, and back.
std::string join(const std::string& folder, const std::string& name);
std::string folder_of(const std::string& path);
std::string name_of(const std::string& path);

// The backup kept beside `path`: the version it replaced last.
std::string backup_of(const std::string& path);

// A name beside `path` that no other write of this process or another one uses:
// `path`.tmp-<process>-<count>.
std::string temporary_beside(const std::string& path);

// Two outcomes, since a write may succeed while its backup fails.
struct Replaced {
    bool in_place = false;  // `path` holds the new version
    Status written;         // why it does not, or why the folder was not flushed after it
    Status backed_up;       // why no new backup was made; the old one is as it was
};
// Puts `bytes` in place of `path`. The version it replaces is copied to a temporary name
// first and that copy renamed over the backup, so the old backup goes only once a new one
// exists; a backup that cannot be made costs only the backup. On a failure before the
// replace `path` is left as it was and the temporary file is removed; a folder that cannot
// be flushed after it is reported too, since the new version is in place but may not
// survive a power cut.
Replaced replace(const std::string& path, std::string_view bytes, Files& files = system_files());

// The whole file, up to MAX_BYTES; none for a missing file, which is no fault.
Result<std::optional<std::string>> read(const std::string& path, Files& files = system_files());

// Renames `path` to `path`.bad-<local time>, with a count added when that name is taken,
// and keeps the newest `keep` of those names; gives the name used.
Result<std::string> set_aside(const std::string& path, Files& files = system_files(), std::size_t keep = 3);

// Removes temporary files beside `path` (its own and its backup's) last written longer
// than `age` ago: those of a write that never finished. A younger one may be another
// game's write in progress.
void remove_stale_temporaries(const std::string& path, std::chrono::seconds age, Files& files = system_files());

// Holds an exclusive lock on `path` (created when missing) while it lives, so that two
// games never read-modify-write the kept file at the same time.
class Lock {
public:
    explicit Lock(const std::string& path);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    bool held() const { return handle_ != INVALID; }

private:
    static constexpr long long INVALID = -1;
    long long handle_ = INVALID;
};

}  // namespace kept_file

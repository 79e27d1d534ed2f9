#pragma once
// Files the player cannot afford to lose. A new version is written whole to a temporary
// name beside the old one and flushed to the disk; the old one becomes the backup and the
// new one takes its place in one step, and the folder is flushed too. Paths are UTF-8;
// each platform turns them into what its file calls take.
//
// Every operation that can fail returns "" on success, else the reason as one line.
#include <optional>
#include <string>
#include <string_view>

namespace kept_file {

// The game's folder for this user's data: $XDG_DATA_HOME/tilora (~/.local/share/tilora
// when unset) on Linux, %APPDATA%\Tilora on Windows. "" with *why when there is none.
std::string data_folder(std::string* why);

// Creates `folder` and whatever is missing above it, up to an existing home.
std::string make_folder(const std::string& folder);

// `folder` + separator + `name`.
std::string join(const std::string& folder, const std::string& name);

// The backup kept beside `path`: the version it replaced last.
std::string backup_of(const std::string& path);

// Puts `bytes` in place of `path`; the version it replaces becomes the backup. On a
// failure before the replace `path` is left as it was and the temporary file is removed;
// a folder that cannot be flushed after it is reported too, since the new version is in
// place but may not survive a power cut.
std::string replace(const std::string& path, std::string_view bytes);

// The whole file. None when it cannot be read; *why then says why, "" for a missing file.
std::optional<std::string> read(const std::string& path, std::string* why);

// Renames `from` to `to`, replacing `to`.
std::string rename_to(const std::string& from, const std::string& to);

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

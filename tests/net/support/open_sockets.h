#pragma once
// The sockets this process holds open, as the kernel names them ("socket:[inode]"), so a
// test can tell whether one particular descriptor was closed whatever else comes and goes.
// Linux lists them in /proc; elsewhere the list is empty and can_list_sockets() false.
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>

#ifdef _WIN32
inline bool can_list_sockets() { return false; }
inline std::set<std::string> open_sockets() { return {}; }
#else
inline bool can_list_sockets() { return true; }
inline std::set<std::string> open_sockets() {
    std::set<std::string> sockets;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        char target[128] = {};
        const ssize_t n = ::readlink(entry.path().c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)).starts_with("socket:"))
            sockets.emplace(target, static_cast<std::size_t>(n));
    }
    return sockets;
}
#endif

// The sockets of `now` that were not open in `before`.
inline std::set<std::string> sockets_since(const std::set<std::string>& before,
                                           const std::set<std::string>& now = open_sockets()) {
    std::set<std::string> fresh;
    std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::inserter(fresh, fresh.end()));
    return fresh;
}

// True while any of `sockets` is still open.
inline bool any_open(const std::set<std::string>& sockets) {
    const std::set<std::string> now = open_sockets();
    return std::any_of(sockets.begin(), sockets.end(), [&](const std::string& s) { return now.count(s) != 0; });
}

/*
 * Points the process's stdout descriptor at a temporary file, so output from all its threads lands
 * there, and puts the old one back on destruction. Every query reads the whole file again through
 * text(); lines() cuts that into lines, and the counts and waits build on it. Reading does not
 * flush, so a line shows up only once stdio has written it out. Take mark() before the action
 * under test and pass it as `since`, or an earlier identical line satisfies the wait.
 */
#pragma once
// Standard output sent to a temporary file for the life of the object, so a test can wait
// for the lines the network threads print. A failed test gets the text echoed afterwards.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#else
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class ConsoleCapture {
public:
    ConsoleCapture() {
        // Text still buffered from before would otherwise be written into the file and count as
        // captured.
        std::fflush(stdout);
#ifdef _WIN32
        // A named file, read through handles of its own: Windows has no pread, and its
        // tmpfile() writes to the drive's root. Lines end in LF as on Linux.
        static int count = 0;
        path_ = (std::filesystem::temp_directory_path() /
                 ("tilora-console-" + std::to_string(_getpid()) + "-" + std::to_string(++count)))
                    .string();
        file_ = std::fopen(path_.c_str(), "w+b");
#else
        file_ = std::tmpfile();
#endif
        if (!file_) throw std::runtime_error("tmpfile failed");
        // dup2 below closes what the descriptor referred to, so this copy is the only way back for
        // the destructor.
        saved_ = ::dup(STDOUT_FILENO);
        ::dup2(::fileno(file_), STDOUT_FILENO);
#ifdef _WIN32
        saved_mode_ = _setmode(STDOUT_FILENO, _O_BINARY);
#endif
    }
    ~ConsoleCapture() {
        // Must come before the descriptor is restored, or the last buffered lines would miss the
        // file.
        std::fflush(stdout);
        // Read before fclose, which deletes a tmpfile.
        const std::string captured = text();
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        std::fclose(file_);
#ifdef _WIN32
        _setmode(STDOUT_FILENO, saved_mode_);
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
#endif
        if (::testing::Test::HasFailure()) {
            std::fputs("---- console of the failed test ----\n", stdout);
            std::fwrite(captured.data(), 1, captured.size(), stdout);
            std::fflush(stdout);
        }
    }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    std::string text() const {
        std::string out;
        char chunk[8192];
#ifdef _WIN32
        FILE* reader = std::fopen(path_.c_str(), "rb");
        if (!reader) return out;
        for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, reader)) > 0;) out.append(chunk, got);
        std::fclose(reader);
        return out;
#else
        off_t at = 0;
        for (;;) {
            // The duplicated descriptor shares its file position with stdout; pread leaves that
            // position alone, where a seek and read would move the place the next print goes to.
            const ssize_t got = ::pread(::fileno(file_), chunk, sizeof chunk, at);
            if (got <= 0) return out;
            out.append(chunk, static_cast<std::size_t>(got));
            at += got;
        }
#endif
    }

    // Complete lines only: a line still being written is left out.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        const std::string all = text();
        std::size_t start = 0;
        // For "a\nb\nc", start goes 0, 2, 4 and the result is "a", "b".
        for (std::size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1)
            out.push_back(all.substr(start, nl - start));
        return out;
    }

    // Where the lines printed from now on begin.
    std::size_t mark() const { return lines().size(); }
    std::vector<std::string> lines_since(std::size_t mark) const {
        std::vector<std::string> all = lines();
        // A mark past the end gives an empty list: with mark 5 and 3 lines, both iterators are
        // end().
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(mark, all.size())),
                                        all.end());
    }

    std::size_t count(std::string_view line, std::size_t since = 0) const {
        std::size_t n = 0;
        for (const auto& l : lines_since(since)) n += l == line;
        return n;
    }
    std::size_t count_prefix(std::string_view prefix, std::size_t since = 0) const {
        std::size_t n = 0;
        // Searching back from position 0 can match only at the start of the line.
        for (const auto& l : lines_since(since)) n += l.rfind(prefix, 0) == 0;
        return n;
    }

    bool wait_for_line(std::string_view line, std::size_t since = 0,
                       std::chrono::milliseconds limit = std::chrono::seconds(3)) const {
        return wait([&] { return count(line, since) > 0; }, limit);
    }
    bool wait_for_prefix(std::string_view prefix, std::size_t since = 0,
                         std::chrono::milliseconds limit = std::chrono::seconds(3)) const {
        return wait([&] { return count_prefix(prefix, since) > 0; }, limit);
    }

private:
    template <class Pred>
    static bool wait(Pred done, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // The condition is tested before the deadline, so a zero limit still gets one look, as
        // does a line that arrives during the last sleep.
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    std::FILE* file_ = nullptr;
    int saved_ = -1;
#ifdef _WIN32
    std::string path_;
    int saved_mode_ = 0;
#endif
};

#pragma once
// This test binary run again as a child process that plays one role (chosen by the
// environment variable TILORA_TEST_ROLE and a disabled test that only that role runs),
// for what must not happen inside the test process itself: a lowered descriptor limit, a
// private network namespace. Its standard output and error are read through a pipe; its
// standard input is a pipe whose end tells it to finish.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

inline constexpr const char* TEST_ROLE_VARIABLE = "TILORA_TEST_ROLE";

inline std::string own_executable() {
    char path[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) throw std::runtime_error("cannot read /proc/self/exe");
    return std::string(path, static_cast<std::size_t>(n));
}

// The role this process was started for, or "" in an ordinary run.
inline std::string test_role() {
    const char* role = std::getenv(TEST_ROLE_VARIABLE);
    return role ? role : "";
}

class ChildProcess {
public:
    // `prefix` runs before the test binary (e.g. {"unshare", "-n", "--"}); `test` is the
    // disabled test to run.
    ChildProcess(const std::string& role, const std::string& test, const std::vector<std::string>& prefix = {}) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        std::vector<std::string> args = prefix;
        args.push_back(own_executable());
        args.push_back("--gtest_also_run_disabled_tests");
        args.push_back("--gtest_filter=" + test);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);

        // The child runs its one test whatever shard of the suite its parent runs.
        const auto inherited = [](const char* entry) {
            for (const char* name : {TEST_ROLE_VARIABLE, "GTEST_TOTAL_SHARDS=", "GTEST_SHARD_INDEX=", "GTEST_SHARD_STATUS_FILE="})
                if (std::strncmp(entry, name, std::strlen(name)) == 0) return false;
            return true;
        };
        std::vector<std::string> env_text;
        for (char** e = environ; *e; ++e)
            if (inherited(*e)) env_text.emplace_back(*e);
        env_text.push_back(std::string(TEST_ROLE_VARIABLE) + "=" + role);
        std::vector<char*> envp;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
        const int rc = ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        to_child_ = in[1];
        from_child_ = out[0];
        if (rc != 0) {
            pid_ = -1;
            throw std::runtime_error(std::string("cannot start the child: ") + std::strerror(rc));
        }
    }
    ~ChildProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (to_child_ >= 0) ::close(to_child_);
        if (from_child_ >= 0) ::close(from_child_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The first whole line that starts with `prefix`, read within the limit.
    std::optional<std::string> line_starting(const std::string& prefix, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            for (std::size_t start = 0, nl; (nl = output_.find('\n', start)) != std::string::npos; start = nl + 1)
                if (output_.compare(start, prefix.size(), prefix) == 0) return output_.substr(start, nl - start);
            if (!read_some(deadline)) return std::nullopt;
        }
    }

    // Closes the child's input, reads the rest of its output and its exit; kills it when
    // it takes longer than the limit. The exit status, or -1 when it had to be killed.
    int finish(std::chrono::milliseconds limit) {
        ::close(to_child_);
        to_child_ = -1;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (read_some(deadline)) {
        }
        int status = 0;
        if (std::chrono::steady_clock::now() >= deadline) ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    const std::string& output() const { return output_; }

private:
    // False at the end of the output or at the deadline.
    bool read_some(std::chrono::steady_clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd pfd{from_child_, POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return false;
        char chunk[4096];
        const ssize_t got = ::read(from_child_, chunk, sizeof chunk);
        if (got <= 0) return false;
        output_.append(chunk, static_cast<std::size_t>(got));
        return true;
    }

    pid_t pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
    std::string output_;
};

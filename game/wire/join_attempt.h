#pragma once
// One attempt to join a room, run on a thread of its own so the window keeps painting.
// The record keeps the attempt that is running; 取消 or a newer attempt cancels it, which
// wakes its waits and shuts its connection down at once. The attempt has its own mutex,
// never held while the record's guard is taken.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/mutex.h"
#include "wire/socket.h"

class JoinAttempt : public std::enable_shared_from_this<JoinAttempt> {
public:
    using Clock = std::chrono::steady_clock;
    // A host name's IPv4 address in dotted form; throws NetError with the platform's words.
    using Lookup = std::function<std::string(const std::string& host)>;

    // The connect to a dotted address, as Socket::connect_tcp makes it; throws NetError.
    using Connect = std::function<Socket(const std::string& address, int port, std::chrono::milliseconds timeout,
                                         const Socket::CancelCheck& cancelled)>;

    // The name lookup and the connect together must end by `deadline`.
    explicit JoinAttempt(Clock::time_point deadline, Connect connect = Socket::connect_tcp)
        : deadline_(deadline), connect_(std::move(connect)) {}

    // Time left for the connect; throws ConnectTimeout once the deadline has passed.
    std::chrono::milliseconds time_left() const;

    // The dotted address of `host`. A name is looked up on a thread of its own, so the
    // wait ends at the deadline (ConnectTimeout) or at cancel (Cancelled) however long the
    // platform's resolver takes; a late answer is dropped.
    std::string resolve(const std::string& host, Lookup lookup = system_lookup);

    // Connects to `address` within the time left, giving up at cancel (Cancelled), and
    // keeps the connection so that cancel can shut it down.
    SocketPtr connect(const std::string& address, int port);

    // Keeps the attempt's connection so that cancel can shut it down. When the attempt
    // was cancelled already, the connection is shut down here instead and Cancelled thrown.
    void adopt(const SocketPtr& link);

    void cancel() noexcept;
    // Also the connect's cancel check: a connect still in progress gives up within a slice.
    bool cancelled() const;

    static std::string system_lookup(const std::string& host);

private:
    const Clock::time_point deadline_;
    const Connect connect_;
    mutable Mutex mutex_;
    ConditionVariable wake_;
    bool cancelled_ GUARDED_BY(mutex_) = false;
    SocketPtr link_ GUARDED_BY(mutex_);
    bool looked_up_ GUARDED_BY(mutex_) = false;
    std::optional<std::string> address_ GUARDED_BY(mutex_);
    std::string lookup_error_ GUARDED_BY(mutex_);
};

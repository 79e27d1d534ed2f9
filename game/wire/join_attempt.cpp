#include "wire/join_attempt.h"

#include "base/background.h"
#include "base/mutex.h"

#include <thread>

std::chrono::milliseconds JoinAttempt::time_left() const {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
    if (left.count() <= 0) throw ConnectTimeout("连接超时");
    return left;
}

std::string JoinAttempt::resolve(const std::string& host, Lookup lookup) {
    if (is_ipv4_address(host)) return host;

    // The resolver cannot be interrupted, so it runs detached and reports back here; this
    // attempt stays alive for it through the shared pointer.
    spawn_detached([self = shared_from_this(), host, lookup = std::move(lookup)] {
        std::optional<std::string> address;
        std::string error;
        try {
            address = lookup(host);
        } catch (const std::exception& failure) {
            error = failure.what();
        }
        MutexLock lock(self->mutex_);
        self->looked_up_ = true;
        self->address_ = std::move(address);
        self->lookup_error_ = std::move(error);
        self->wake_.notify_all();
    });

    MutexLock lock(mutex_);
    if (!wait_until_done(wake_, lock, [this] { mutex_.assert_held(); return looked_up_ || cancelled_; }, deadline_))
        throw ConnectTimeout("连接超时");
    if (cancelled_) throw Cancelled();
    if (!address_) throw NetError(lookup_error_);
    return *address_;
}

SocketPtr JoinAttempt::connect(const std::string& address, int port) {
    auto link = std::make_shared<Socket>(connect_(address, port, time_left(), [this] { return cancelled(); }));
    adopt(link);
    return link;
}

void JoinAttempt::adopt(const SocketPtr& link) {
    MutexLock lock(mutex_);
    if (cancelled_) {
        link->shutdown();
        throw Cancelled();
    }
    link_ = link;
}

void JoinAttempt::cancel() noexcept {
    MutexLock lock(mutex_);
    cancelled_ = true;
    // Shut down, not closed: the join thread may still be blocked on the descriptor, and
    // closes it itself once it lets go.
    if (link_) link_->shutdown();
    wake_.notify_all();
}

bool JoinAttempt::cancelled() const {
    MutexLock lock(mutex_);
    return cancelled_;
}

std::string JoinAttempt::system_lookup(const std::string& host) { return lookup_ipv4(host); }

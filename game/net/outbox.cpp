#include "net/outbox.h"

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <sys/socket.h>

// Shared with the writer thread, which outlives the Outbox by as long as it takes to
// write what was left (bounded by the stall time) and so never has to be waited for.
struct Outbox::State {
    explicit State(SocketPtr s) : socket(std::move(s)) {}

    SocketPtr socket;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::string> queue;  // guarded by mutex
    std::size_t queued_bytes = 0;   // queued or being written
    bool writing = false;
    bool finishing = false;  // write what is queued, then shut down
    bool over = false;       // nothing more is written
    bool stalled = false;

    // Caller holds mutex.
    void end_locked() {
        over = true;
        queue.clear();
        wake.notify_all();
    }
};

Outbox::Outbox(SocketPtr socket) : socket_(std::move(socket)), state_(std::make_shared<State>(socket_)) {
    // Each send call may wait this long for room in the kernel's buffer; no progress in
    // that time ends the connection.
    socket_->set_send_timeout(STALL_TIME);
    // The kernel's share of what waits for a slow peer is bounded too.
    int kernel_bytes = static_cast<int>(KERNEL_SEND_BUFFER);
    ::setsockopt(socket_->fd(), SOL_SOCKET, SO_SNDBUF, &kernel_bytes, sizeof kernel_bytes);
    std::thread([state = state_] { write_loop(state); }).detach();
}

Outbox::~Outbox() {
    std::lock_guard guard(state_->mutex);
    state_->finishing = true;
    state_->wake.notify_all();
}

bool Outbox::push(std::string packet) {
    {
        std::lock_guard guard(state_->mutex);
        if (state_->over || state_->finishing) return false;
        if (state_->queued_bytes + packet.size() <= MAX_QUEUED_BYTES) {
            state_->queued_bytes += packet.size();
            state_->queue.push_back(std::move(packet));
            state_->wake.notify_all();
            return true;
        }
        state_->stalled = true;
        state_->end_locked();
    }
    socket_->shutdown();  // wakes a writer blocked in send, and this connection's reader
    return false;
}

bool Outbox::push(std::string_view type, const Json& payload) {
    return push(Packet::create(Packet::make_mid(), type, 0, 0, payload));
}

bool Outbox::wait_flushed(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock guard(state_->mutex);
    return state_->wake.wait_until(guard, deadline, [&] {
        return state_->over || (state_->queue.empty() && !state_->writing);
    });
}

void Outbox::end() {
    {
        std::lock_guard guard(state_->mutex);
        state_->end_locked();
    }
    socket_->shutdown();
}

bool Outbox::stalled() const {
    std::lock_guard guard(state_->mutex);
    return state_->stalled;
}

void Outbox::write_loop(const std::shared_ptr<State>& state) {
    std::unique_lock guard(state->mutex);
    for (;;) {
        state->wake.wait(guard, [&] { return state->over || state->finishing || !state->queue.empty(); });
        if (state->over || state->queue.empty()) break;
        std::deque<std::string> batch;
        batch.swap(state->queue);
        state->writing = true;
        guard.unlock();

        std::size_t bytes = 0;
        for (const auto& packet : batch) bytes += packet.size();
        bool written;
        errno = 0;
        if (batch.size() == 1) {
            written = state->socket->write_all(batch.front().data(), bytes);
        } else {
            // Packets that piled up go out in one write.
            std::string joined;
            joined.reserve(bytes);
            for (const auto& packet : batch) joined += packet;
            written = state->socket->write_all(joined.data(), joined.size());
        }
        const bool timed_out = !written && (errno == EAGAIN || errno == EWOULDBLOCK);

        guard.lock();
        state->writing = false;
        state->queued_bytes -= bytes;
        if (!written) {
            // A write that failed or made no progress within the stall time may have left
            // half a packet behind: the stream is unusable.
            state->stalled = state->stalled || timed_out;
            state->end_locked();
            break;
        }
        state->wake.notify_all();
    }
    state->over = true;
    state->wake.notify_all();
    guard.unlock();
    state->socket->shutdown();
}

#include "net/outbox.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

// Shared with the writer thread, which outlives the Outbox by as long as it takes to
// write what was left (bounded by the stall time) and so never has to be waited for.
struct Outbox::State {
    explicit State(SocketPtr s) : socket(std::move(s)) {}

    SocketPtr socket;
    std::mutex mutex;
    std::condition_variable wake;      // the writer thread
    std::condition_variable progress;  // wait_flushed
    std::deque<std::string> queue;  // guarded by mutex
    std::size_t queued_bytes = 0;   // queued or being written
    bool writing = false;    // a thread (the writer or a flushing sender) is writing
    bool finishing = false;  // write what is queued, then shut down
    std::chrono::steady_clock::time_point close_after{};  // when finishing, not before then
    bool over = false;       // nothing more is written
    bool stalled = false;

    // Caller holds mutex.
    void end_locked() {
        over = true;
        queue.clear();
        wake.notify_all();
        progress.notify_all();
    }

    // Caller holds mutex; the queue is not empty. Packets that piled up go out in one write.
    std::string take_batch_locked() {
        std::string joined;
        if (queue.size() == 1) {
            joined = std::move(queue.front());
        } else {
            std::size_t bytes = 0;
            for (const auto& packet : queue) bytes += packet.size();
            joined.reserve(bytes);
            for (const auto& packet : queue) joined += packet;
        }
        queue.clear();
        return joined;
    }
};

Outbox::Outbox(SocketPtr socket) : socket_(std::move(socket)), state_(std::make_shared<State>(socket_)) {
    // Each send call may wait this long for room in the kernel's buffer; no progress in
    // that time ends the connection.
    socket_->set_send_timeout(STALL_TIME);
    // The kernel's share of what waits for a slow peer is bounded too.
    socket_->set_send_buffer(static_cast<int>(KERNEL_SEND_BUFFER));
    std::thread([state = state_] { write_loop(state); }).detach();
}

Outbox::~Outbox() { finish(); }

void Outbox::finish(std::chrono::steady_clock::time_point close_after) {
    std::lock_guard guard(state_->mutex);
    if (!state_->finishing) state_->close_after = close_after;
    state_->finishing = true;
    state_->wake.notify_all();
}

bool Outbox::push(std::string packet) { return enqueue(std::move(packet), true); }

bool Outbox::queue(std::string packet) { return enqueue(std::move(packet), false); }

bool Outbox::enqueue(std::string packet, bool wake_writer) {
    {
        std::lock_guard guard(state_->mutex);
        if (state_->over || state_->finishing) return false;
        if (state_->queued_bytes + packet.size() <= MAX_QUEUED_BYTES) {
            state_->queued_bytes += packet.size();
            state_->queue.push_back(std::move(packet));
            if (wake_writer) state_->wake.notify_all();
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

void Outbox::flush() {
    State& state = *state_;
    std::unique_lock guard(state.mutex);
    // Packets queued by others while this thread writes are taken on the next round.
    while (!state.over && !state.writing && !state.queue.empty()) {
        const std::string data = state.take_batch_locked();
        state.writing = true;
        guard.unlock();

        std::size_t sent = 0;
        bool failed = false;
        while (sent < data.size()) {
            const auto put = socket_->send_without_waiting(data.data() + sent, data.size() - sent);
            if (!put || *put == 0) {
                failed = !put;
                break;
            }
            sent += *put;
        }

        guard.lock();
        state.writing = false;
        state.queued_bytes -= sent;
        if (failed) {
            state.end_locked();
            guard.unlock();
            socket_->shutdown();
            return;
        }
        if (sent < data.size()) {
            // The kernel's buffer is full: the writer waits for room, within the stall bound.
            if (!state.over) state.queue.push_front(data.substr(sent));
            state.wake.notify_all();
            return;
        }
        // Only a finishing writer waits for this; waking it for each packet is what flushing
        // here saves.
        if (state.finishing) state.wake.notify_all();
        state.progress.notify_all();
    }
}

bool Outbox::wait_flushed(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock guard(state_->mutex);
    return state_->progress.wait_until(guard, deadline, [&] {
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
        state->wake.wait(guard, [&] {
            return state->over || (!state->writing && (state->finishing || !state->queue.empty()));
        });
        if (state->over || state->queue.empty()) break;
        const std::string data = state->take_batch_locked();
        state->writing = true;
        guard.unlock();

        const bool written = state->socket->write_all(data.data(), data.size());
        const bool timed_out = !written && last_write_timed_out();

        guard.lock();
        state->writing = false;
        state->queued_bytes -= data.size();
        if (!written) {
            // A write that failed or made no progress within the stall time may have left
            // half a packet behind: the stream is unusable.
            state->stalled = state->stalled || timed_out;
            state->end_locked();
            break;
        }
        state->progress.notify_all();
    }
    if (!state->over) state->wake.wait_until(guard, state->close_after, [&] { return state->over; });
    state->over = true;
    state->progress.notify_all();
    guard.unlock();
    state->socket->shutdown();
}

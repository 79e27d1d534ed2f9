#include "wire/outbox.h"

#include "base/background.h"
#include "base/mutex.h"

#include <condition_variable>
#include <cstring>
#include <thread>
#include <vector>

// A queued packet, or what is left of one: its own bytes, then the shared ones.
struct Outbox::Piece {
    std::string own;
    std::shared_ptr<const std::string> shared;

    std::size_t size() const { return own.size() + (shared ? shared->size() : 0); }
    void drop_front(std::size_t n) {
        if (n <= own.size()) {
            own.erase(0, n);
        } else {
            own = shared->substr(n - own.size());
            shared.reset();
        }
    }
};

namespace {

// Pieces written per call: enough for a burst of copies, small enough for the stack.
constexpr int IOV_PER_CALL = 64;
constexpr std::size_t GATHER_BYTES = 8 * 1024;

// Writes pieces[index...] in order, the first `offset` bytes of pieces[index] already
// written, moving index and offset along. Returns the bytes written and leaves in `stop`
// why the writing ended short, if it did.
template <class Pieces>
std::size_t write_pieces(Socket& socket, Pieces& pieces, std::size_t& index, std::size_t& offset, bool wait,
                         Socket::Sent::Stop& stop) {
    auto advance = [&](std::size_t bytes) {
        offset += bytes;
        while (index < pieces.size() && offset >= pieces[index].size()) offset -= pieces[index++].size();
    };
    std::size_t written = 0;
    stop = Socket::Sent::Stop::none;
    advance(0);
    char gathered[GATHER_BYTES];
    while (index < pieces.size()) {
        std::string_view parts[IOV_PER_CALL];
        int count = 0;
        std::size_t skip = offset;
        for (std::size_t i = index; i < pieces.size() && count + 2 <= IOV_PER_CALL; ++i) {
            const std::string_view own = pieces[i].own;
            const std::string_view shared = pieces[i].shared ? std::string_view(*pieces[i].shared) : std::string_view();
            for (const std::string_view part : {own, shared}) {
                if (skip >= part.size()) {
                    skip -= part.size();
                    continue;
                }
                parts[count++] = part.substr(skip);
                skip = 0;
            }
        }
        std::size_t total = 0;
        for (int k = 0; k < count; ++k) total += parts[k].size();
        if (count > 1 && total <= sizeof gathered) {
            // The kernel takes one range for less than a list of them: small batches are
            // copied together first.
            char* at = gathered;
            for (int k = 0; k < count; ++k) {
                std::memcpy(at, parts[k].data(), parts[k].size());
                at += parts[k].size();
            }
            parts[0] = std::string_view(gathered, total);
            count = 1;
        }
        const Socket::Sent sent = socket.send_parts(parts, count, wait);
        written += sent.bytes;
        advance(sent.bytes);
        // A waiting send that ran out of time part way was still taking bytes: a slow
        // reader is not a stalled one. Only a wait that took nothing at all stops here.
        if (wait && sent.stop == Socket::Sent::Stop::no_room && sent.bytes > 0) continue;
        if (sent.stop != Socket::Sent::Stop::none) {
            stop = sent.stop;
            break;
        }
    }
    return written;
}

}  // namespace

// Shared with the writer thread, which outlives the Outbox by as long as it takes to
// write what was left (bounded by the stall time) and so never has to be waited for.
struct Outbox::State {
    explicit State(SocketPtr s) : socket(std::move(s)) {}

    SocketPtr socket;
    Mutex mutex;
    ConditionVariable wake;      // the writer thread
    ConditionVariable progress;  // wait_flushed
    std::vector<Piece> queue GUARDED_BY(mutex);
    // What the writing thread took from the queue; only that thread touches it (the one
    // that set `writing`). Swapped with the queue, so both keep their capacity and a
    // steady stream allocates nothing.
    std::vector<Piece> batch;
    std::size_t queued_bytes GUARDED_BY(mutex) = 0;  // queued or being written
    bool writing GUARDED_BY(mutex) = false;    // a thread (the writer or a flushing sender) is writing
    bool finishing GUARDED_BY(mutex) = false;  // write what is queued, then shut down
    std::chrono::steady_clock::time_point close_after GUARDED_BY(mutex){};  // when finishing, not before then
    bool over GUARDED_BY(mutex) = false;       // nothing more is written

    void end_locked() REQUIRES(mutex) {
        over = true;
        queue.clear();
        wake.notify_all();
        progress.notify_all();
    }

    // The queue is not empty. Everything that piled up goes out in as few calls as the
    // kernel allows.
    std::vector<Piece>& take_batch_locked() REQUIRES(mutex) {
        batch.swap(queue);
        writing = true;
        return batch;
    }

    // Called with the mutex taken again after writing the batch up to `index` and
    // `offset`: what was not written goes back in front of anything queued meanwhile.
    void return_rest_locked(std::size_t index, std::size_t offset) REQUIRES(mutex) {
        if (!over && index < batch.size()) {
            batch[index].drop_front(offset);
            queue.insert(queue.begin(), std::make_move_iterator(batch.begin() + static_cast<std::ptrdiff_t>(index)),
                         std::make_move_iterator(batch.end()));
        }
        batch.clear();
        writing = false;
    }
};

Outbox::Outbox(SocketPtr socket) : socket_(std::move(socket)), state_(std::make_shared<State>(socket_)) {
    // Each send call may wait this long for room in the kernel's buffer; no progress in
    // that time ends the connection.
    socket_->set_send_timeout(STALL_TIME);
    // The kernel's share of what waits for a slow peer is bounded too.
    socket_->set_send_buffer(static_cast<int>(KERNEL_SEND_BUFFER));
    spawn_detached([state = state_] { write_loop(state); });
}

Outbox::~Outbox() { finish(); }

void Outbox::finish(std::chrono::steady_clock::time_point close_after) {
    MutexLock lock(state_->mutex);
    if (!state_->finishing) state_->close_after = close_after;
    state_->finishing = true;
    state_->wake.notify_all();
}

bool Outbox::push(std::string packet) { return enqueue({std::move(packet), nullptr}, true); }

bool Outbox::queue(std::string packet) { return enqueue({std::move(packet), nullptr}, false); }

bool Outbox::push(std::string head, std::shared_ptr<const std::string> body) {
    return enqueue({std::move(head), std::move(body)}, true);
}

bool Outbox::queue(std::string head, std::shared_ptr<const std::string> body) {
    return enqueue({std::move(head), std::move(body)}, false);
}

bool Outbox::enqueue(Piece piece, bool wake_writer) {
    const std::size_t size = piece.size();
    {
        MutexLock lock(state_->mutex);
        if (state_->over || state_->finishing) return false;
        if (state_->queued_bytes + size <= MAX_QUEUED_BYTES) {
            // A writer that is busy, or has a queue waiting already, needs no new wake-up.
            const bool idle = !state_->writing && state_->queue.empty();
            state_->queued_bytes += size;
            state_->queue.push_back(std::move(piece));
            if (wake_writer && idle) state_->wake.notify_all();
            return true;
        }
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
    MutexLock lock(state.mutex);
    // Packets queued by others while this thread writes are taken on the next round.
    while (!state.over && !state.writing && !state.queue.empty()) {
        auto& batch = state.take_batch_locked();
        lock.unlock();

        std::size_t index = 0, offset = 0;
        Socket::Sent::Stop stop;
        const std::size_t sent = write_pieces(*socket_, batch, index, offset, false, stop);

        lock.lock();
        state.queued_bytes -= sent;
        state.return_rest_locked(index, offset);
        if (stop == Socket::Sent::Stop::failed) {
            state.end_locked();
            lock.unlock();
            socket_->shutdown();
            return;
        }
        if (stop != Socket::Sent::Stop::none) {
            // The kernel's buffer is full: the writer waits for room, within the stall bound.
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
    MutexLock lock(state_->mutex);
    return wait_until_done(
        state_->progress, lock, [&] { state_->mutex.assert_held(); return state_->over || (state_->queue.empty() && !state_->writing); }, deadline);
}

void Outbox::end() {
    {
        MutexLock lock(state_->mutex);
        state_->end_locked();
    }
    socket_->shutdown();
}

void Outbox::write_loop(const std::shared_ptr<State>& state) {
    MutexLock lock(state->mutex);
    for (;;) {
        wait_until_done(state->wake, lock, [&] {
            state->mutex.assert_held();
            return state->over || (!state->writing && (state->finishing || !state->queue.empty()));
        });
        if (state->over || state->queue.empty()) break;
        auto& batch = state->take_batch_locked();
        lock.unlock();

        // Blocking, so each call waits up to the stall time for room in the kernel's buffer.
        std::size_t index = 0, offset = 0;
        Socket::Sent::Stop stop;
        const std::size_t sent = write_pieces(*state->socket, batch, index, offset, true, stop);

        lock.lock();
        state->queued_bytes -= sent;
        state->return_rest_locked(index, offset);
        if (stop != Socket::Sent::Stop::none) {
            // A write that failed or took nothing within the stall time may have left half a
            // packet behind: the stream is unusable.
            state->end_locked();
            break;
        }
        state->progress.notify_all();
    }
    if (!state->over)
        wait_until_done(state->wake, lock, [&] { state->mutex.assert_held(); return state->over; }, state->close_after);
    state->over = true;
    state->progress.notify_all();
    lock.unlock();
    state->socket->shutdown();
}

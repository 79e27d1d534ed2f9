#include "wire/outbox.h"

#include "base/background.h"
#include "base/mutex.h"
#include "wire/websocket.h"

#include <algorithm>
#include <vector>

namespace {

// A queued packet, or what is left of one: its own bytes, then the bytes it shares with
// other connections' copies.
struct Piece {
    std::string own;
    std::shared_ptr<const std::string> shared;

    std::size_t size() const { return own.size() + (shared ? shared->size() : 0); }
};

// Parts per send call: enough for a burst of packets, small enough for the stack.
constexpr int PARTS_PER_CALL = 64;
constexpr std::size_t GATHER_BYTES = 8 * 1024;

// Why a round of writing ended short.
enum class Stop { none, no_room, failed };

// Writes `pieces` in order and gives the bytes written. `wait`: each send call may wait up
// to the send time-out for room; a waiting send that took some bytes before running out
// of time goes on, since a slow reader that keeps taking bytes is not stalled. `stop`
// tells why the writing ended short, if it did.
std::size_t write_pieces(Socket& socket, const std::vector<Piece>& pieces, bool wait, Stop& stop) {
    std::size_t index = 0, offset = 0;  // the first byte not yet written
    std::size_t written = 0;
    stop = Stop::none;
    while (index < pieces.size()) {
        std::string_view parts[PARTS_PER_CALL];
        int count = 0;
        std::size_t skip = offset;
        for (std::size_t i = index; i < pieces.size() && count + 2 <= PARTS_PER_CALL; ++i) {
            const std::string_view shared = pieces[i].shared ? std::string_view(*pieces[i].shared) : std::string_view();
            for (const std::string_view part : {std::string_view(pieces[i].own), shared}) {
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
        char gathered[GATHER_BYTES];
        if (count > 1 && total <= sizeof gathered) {
            // The kernel takes one range for less than a list of them: a small batch is
            // copied together first.
            char* at = gathered;
            for (int k = 0; k < count; ++k) at = std::copy(parts[k].begin(), parts[k].end(), at);
            parts[0] = std::string_view(gathered, total);
            count = 1;
        }
        std::size_t sent = 0;
        try {
            sent = socket.send_parts(parts, count, wait);
        } catch (const std::exception&) {
            // A NetError, or anything else a send met: the stream is unusable either way,
            // and the connection's reader reports its end.
            stop = Stop::failed;
            break;
        }
        written += sent;
        offset += sent;
        while (index < pieces.size() && offset >= pieces[index].size()) offset -= pieces[index++].size();
        if (sent == total) continue;
        if (wait && sent > 0) continue;
        stop = Stop::no_room;
        break;
    }
    return written;
}

// What is left of `pieces` after its first `written` bytes.
void drop_written(std::vector<Piece>& pieces, std::size_t written) {
    std::size_t whole = 0;
    while (whole < pieces.size() && written >= pieces[whole].size()) written -= pieces[whole++].size();
    pieces.erase(pieces.begin(), pieces.begin() + static_cast<std::ptrdiff_t>(whole));
    if (written == 0 || pieces.empty()) return;
    Piece& first = pieces.front();
    if (written <= first.own.size()) {
        first.own.erase(0, written);
    } else {
        first.own = first.shared->substr(written - first.own.size());
        first.shared.reset();
    }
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
    std::size_t queued_bytes GUARDED_BY(mutex) = 0;  // queued or being written
    bool writing GUARDED_BY(mutex) = false;          // a thread (the writer or a flushing sender) is writing
    bool finishing GUARDED_BY(mutex) = false;        // write what is queued, then shut down
    std::chrono::steady_clock::time_point close_after GUARDED_BY(mutex){};  // when finishing, not before then
    bool over GUARDED_BY(mutex) = false;             // nothing more is written

    void end_locked() REQUIRES(mutex) {
        over = true;
        queue.clear();
        wake.notify_all();
        progress.notify_all();
    }

    // The writing thread takes the whole queue, writes it without the mutex, and then
    // settles: what was not written goes back in front of anything queued meanwhile. Only
    // one thread writes at a time, so packets keep their order.
    std::vector<Piece> take_locked() REQUIRES(mutex) {
        std::vector<Piece> batch;
        batch.swap(queue);
        writing = true;
        return batch;
    }
    void settle_locked(std::vector<Piece>& batch, std::size_t written, Stop stop) REQUIRES(mutex) {
        writing = false;
        queued_bytes -= written;
        if (!over && stop != Stop::none) {
            drop_written(batch, written);
            batch.insert(batch.end(), std::make_move_iterator(queue.begin()), std::make_move_iterator(queue.end()));
            queue.swap(batch);
        }
    }
};

Outbox::Outbox(SocketPtr socket, Framing framing)
    : socket_(std::move(socket)), framing_(framing), state_(std::make_shared<State>(socket_)) {
    // Each send call may wait this long for room in the kernel's buffer; no progress in
    // that time ends the connection.
    socket_->set_send_timeout(STALL_TIME);
    // The kernel's share of what waits for a slow peer is bounded too.
    socket_->set_send_buffer(static_cast<int>(KERNEL_SEND_BUFFER));
    try {
        spawn_detached([state = state_] { write_loop(state); });
    } catch (const std::system_error& error) {
        throw NetError(error.what());
    }
}

Outbox::~Outbox() { finish(); }

void Outbox::finish(std::chrono::steady_clock::time_point close_after) {
    MutexLock lock(state_->mutex);
    if (!state_->finishing) state_->close_after = close_after;
    state_->finishing = true;
    state_->wake.notify_all();
}

void Outbox::queue(std::string head, std::shared_ptr<const std::string> body) {
    head = frame_head(std::move(head), body);
    enqueue(std::move(head), std::move(body), false);
}

void Outbox::push(std::string head, std::shared_ptr<const std::string> body) {
    head = frame_head(std::move(head), body);
    enqueue(std::move(head), std::move(body), true);
}

void Outbox::push_bytes(std::string bytes) { enqueue(std::move(bytes), {}, true); }

std::string Outbox::frame_head(std::string head, const std::shared_ptr<const std::string>& body) const {
    if (framing_ == Framing::packets) return head;
    if (head.size() < Packet::HEADER_SIZE) throw PacketError("packet without its length");
    // The message is the packet's body: what follows the length header, the shared part
    // included.
    const std::size_t size = head.size() - Packet::HEADER_SIZE + (body ? body->size() : 0);
    return websocket_frame_header(WebSocketOpcode::text, size) + head.substr(Packet::HEADER_SIZE);
}

void Outbox::push(std::string_view type, const Json& payload) {
    push(Packet::create(Packet::make_mid(), type, 0, 0, payload));
}

void Outbox::enqueue(std::string head, std::shared_ptr<const std::string> body, bool wake_writer) {
    Piece piece{std::move(head), std::move(body)};
    const std::size_t size = piece.size();
    {
        MutexLock lock(state_->mutex);
        if (state_->over || state_->finishing) return;
        if (state_->queued_bytes + size <= MAX_QUEUED_BYTES) {
            // A writer that is busy, or has a queue waiting already, needs no new wake-up.
            const bool idle = !state_->writing && state_->queue.empty();
            state_->queued_bytes += size;
            state_->queue.push_back(std::move(piece));
            if (wake_writer && idle) state_->wake.notify_all();
            return;
        }
        state_->end_locked();
    }
    socket_->shutdown();  // wakes a writer blocked in send, and this connection's reader
}

bool Outbox::over() const {
    MutexLock lock(state_->mutex);
    return state_->over;
}

void Outbox::flush() {
    State& state = *state_;
    MutexLock lock(state.mutex);
    // Packets queued by others while this thread writes are taken on the next round.
    while (!state.over && !state.writing && !state.queue.empty()) {
        std::vector<Piece> batch = state.take_locked();
        lock.unlock();
        Stop stop;
        const std::size_t written = write_pieces(*socket_, batch, false, stop);
        lock.lock();
        state.settle_locked(batch, written, stop);
        if (stop == Stop::failed) {
            state.end_locked();
            lock.unlock();
            socket_->shutdown();
            return;
        }
        if (stop == Stop::no_room) {
            // The kernel's buffer is full: the writer waits for room, within the stall bound.
            state.wake.notify_all();
            return;
        }
        // Only a finishing writer waits for this; waking it for each packet is what writing
        // here saves.
        if (state.finishing) state.wake.notify_all();
        state.progress.notify_all();
    }
}

bool Outbox::wait_flushed(std::chrono::steady_clock::time_point deadline) {
    MutexLock lock(state_->mutex);
    return wait_until_done(
        state_->progress, lock,
        [&] {
            state_->mutex.assert_held();
            return state_->over || (state_->queue.empty() && !state_->writing);
        },
        deadline);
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
        // Blocking: each call waits up to the stall time for room in the kernel's buffer. A
        // write that failed or took nothing in that time may have left half a packet
        // behind, so the stream is unusable.
        std::vector<Piece> batch = state->take_locked();
        lock.unlock();
        Stop stop;
        const std::size_t written = write_pieces(*state->socket, batch, true, stop);
        lock.lock();
        state->settle_locked(batch, written, stop);
        if (stop != Stop::none) {
            state->end_locked();
            break;
        }
        state->progress.notify_all();
    }
    if (!state->over)
        wait_until_done(
            state->wake, lock,
            [&] {
                state->mutex.assert_held();
                return state->over;
            },
            state->close_after);
    state->over = true;
    state->progress.notify_all();
    lock.unlock();
    state->socket->shutdown();
}

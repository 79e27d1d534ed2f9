#pragma once
// A connection's outgoing packets. Senders queue whole packets (under whatever locks they
// hold); once those locks are released, the sender writes what it queued itself with
// flush(), which never waits for the peer. Whatever the kernel does not take at once is
// left to the connection's own writer thread. Only one thread writes a connection at a
// time, so packets keep their order. A peer that lets MAX_QUEUED_BYTES pile up, or takes
// no byte for STALL_TIME, is stalled: its connection is shut down and its reader ends as on
// any loss. A slow reader that keeps taking bytes is not.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "wire/packet.h"
#include "wire/socket.h"

class Outbox {
public:
    // How packets go on the wire: as they are, or each body as one WebSocket text message
    // (a browser's connection), the length header left off.
    enum class Framing { packets, websocket };

    static constexpr std::size_t MAX_QUEUED_BYTES = 256 * 1024;
    static constexpr std::chrono::milliseconds STALL_TIME{2000};
    static constexpr std::size_t KERNEL_SEND_BUFFER = 64 * 1024;

    // Starts the writer thread; throws NetError when it cannot.
    explicit Outbox(SocketPtr socket, Framing framing = Framing::packets);
    // What is still queued is written, within the stall bound, by the writer, which then
    // shuts the socket down. Never waits.
    ~Outbox();
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    // Queues one packet: its own head and, when given, a body whose bytes other
    // connections' copies share (see PacketCopies). Never writes, so it may be called
    // under locks; the caller then calls flush() once it holds none. A packet that would
    // take the queue past its bound ends the connection as stalled. Once the connection is
    // over, packets are dropped: its end is for its reader to report, which sees the
    // stream end.
    void queue(std::string head, std::shared_ptr<const std::string> body = {});
    // Queues bytes to go out exactly as given, whatever the framing (an HTTP response, a
    // WebSocket control frame), and wakes the writer.
    void push_bytes(std::string bytes);
    // Writes what is queued without waiting for the peer, unless another thread is writing
    // this connection already; what the kernel does not take at once goes to the writer.
    // Writing here spares a wake-up of the writer thread per packet and peer, which a
    // room's relay feels (see relay_bench).
    void flush();
    // Queues one packet for the writer thread to write; for a sender that holds a lock and
    // will not flush.
    void push(std::string head, std::shared_ptr<const std::string> body = {});
    // The same for a packet built here with a fresh mid. Throws PacketError when it cannot
    // be built.
    void push(std::string_view type, const Json& payload);
    // Writes what is queued (within the stall bound) and then, not before close_after,
    // shuts the connection down; nothing more is taken. Never waits.
    void finish(std::chrono::steady_clock::time_point close_after = {});
    // Waits until everything queued so far is written or the connection is over; false
    // when the deadline came first.
    bool wait_flushed(std::chrono::steady_clock::time_point deadline);
    // Ends the connection now; whatever is queued is dropped.
    void end();
    // Whether the connection is over: ended, stalled, failed, or finished and shut down.
    bool over() const;

    const SocketPtr& socket() const { return socket_; }

private:
    struct State;
    static void write_loop(const std::shared_ptr<State>& state);
    void enqueue(std::string head, std::shared_ptr<const std::string> body, bool wake_writer);
    // A packet's head made into the head of its WebSocket message.
    std::string frame_head(std::string head, const std::shared_ptr<const std::string>& body) const;

    SocketPtr socket_;
    Framing framing_;
    std::shared_ptr<State> state_;
};

using OutboxPtr = std::shared_ptr<Outbox>;

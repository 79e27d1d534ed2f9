#pragma once
// A connection's outgoing packets. Senders queue whole packets (under whatever locks they
// hold); once those locks are released, the sender may write what it queued itself with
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
    static constexpr std::size_t MAX_QUEUED_BYTES = 256 * 1024;
    static constexpr std::chrono::milliseconds STALL_TIME{2000};
    static constexpr std::size_t KERNEL_SEND_BUFFER = 64 * 1024;

    // Starts the writer thread; throws (std::system_error, std::bad_alloc) when it cannot.
    explicit Outbox(SocketPtr socket);
    // What is still queued is written, within the stall bound, by the writer, which then
    // shuts the socket down. Never waits.
    ~Outbox();
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    // Queues one packet for the writer thread. False when the connection is already over,
    // or when this packet would take it past its bound: the connection is then ended as
    // stalled.
    bool push(std::string packet);
    // The same without waking the writer: the caller calls flush() once it holds no lock.
    bool queue(std::string packet);
    // A packet in two parts, written one after the other: its own head and a body whose
    // bytes other connections' packets share (see PacketCopies).
    bool queue(std::string head, std::shared_ptr<const std::string> body);
    bool push(std::string head, std::shared_ptr<const std::string> body);
    // Writes what is queued without waiting for the peer, unless another thread is writing
    // this connection already; what the kernel does not take at once goes to the writer.
    void flush();
    // Writes what is queued (within the stall bound) and then, not before close_after,
    // shuts the connection down; nothing more is taken. Never waits.
    void finish(std::chrono::steady_clock::time_point close_after = {});
    // Builds the packet with a fresh mid and queues it. Throws PacketError when it cannot
    // be built.
    bool push(std::string_view type, const Json& payload);
    // Waits until everything queued so far is written or the connection is over; false
    // when the deadline came first.
    bool wait_flushed(std::chrono::steady_clock::time_point deadline);
    // Ends the connection now; whatever is queued is dropped.
    void end();

    const SocketPtr& socket() const { return socket_; }

private:
    struct Piece;
    struct State;
    static void write_loop(const std::shared_ptr<State>& state);
    bool enqueue(Piece piece, bool wake_writer);

    SocketPtr socket_;
    std::shared_ptr<State> state_;
};

using OutboxPtr = std::shared_ptr<Outbox>;

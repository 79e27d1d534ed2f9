// Packets of a full host state: built, parsed, and sent across loopback TCP and back.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "wire/packet.h"

namespace {

// The largest state a game realistically publishes: both seats taken, every cell a
// large tile, the prompt in Chinese.
Json full_host_state() {
    // Tiles double from cell to cell: the first is 2 * 1024 = 2048 and the sixteenth 65536 * 1024
    // = 67108864, so the numbers take four to eight digits in the packet.
    Json board = Json::array();
    long long tile = 2;
    for (int row = 0; row < 4; ++row) {
        Json cells = Json::array();
        for (int col = 0; col < 4; ++col, tile *= 2) cells.push_back(tile * 1024);
        board.push_back(std::move(cells));
    }
    return Json{{"type", "content"},
                {"players", Json{{"0", Json::array({"玩家_1234", "玩家_5678"})}, {"1", "玩家_1234"}, {"2", "玩家_5678"}}},
                {"score", 987654321},
                {"turn", 2},
                {"message", "玩家2: 点击格子放置数字"},
                {"selected_cell", Json::array({3, 3})},
                {"board", std::move(board)},
                {"state", 1},
                {"mode", "dual"}};
}

// The payload and the id are made once outside the loop, so only the building of the packet is
// timed; BM_MakeMid times the id by itself.
void BM_PacketCreate(benchmark::State& state) {
    const Json payload = full_host_state();
    const std::string mid = Packet::make_mid();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string packet = Packet::create(mid, "content", 0, 0, payload);
        bytes += packet.size();
        benchmark::DoNotOptimize(packet);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_PacketCreate);

void BM_ParseBody(benchmark::State& state) {
    const std::string packet = Packet::create(Packet::make_mid(), "content", 0, 0, full_host_state());
    // A view into the packet just past its header, not a copy, so the packet must outlive the
    // loop.
    const std::string_view body = std::string_view(packet).substr(Packet::HEADER_SIZE);
    for (auto _ : state) {
        auto value = parse_body(body);
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ParseBody);

void BM_MakeMid(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(Packet::make_mid());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MakeMid);

// A packet to an echoing peer on loopback and back: shows what writing header and body
// as one piece buys against Nagle and delayed acknowledgements.
void BM_LoopbackRoundTrip(benchmark::State& state) {
    Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener.fd(), 1) != 0)
        throw std::runtime_error("loopback listener failed");
    // Connecting before accepting works on one thread because the kernel completes the handshake
    // into the listener's backlog.
    Socket client = Socket::connect_tcp("127.0.0.1", listener.local_port(), std::chrono::seconds(2));
    std::string peer;
    Socket server = listener.accept(peer);

    // The echo loop has no exit but an exception, which comes when the connection ends. It uses
    // the server socket by reference, so the thread must be joined before that socket goes out of
    // scope.
    std::thread echo([&server] {
        try {
            for (;;) Packet::send(server, "content", Packet::receive(server)["payload"]);
        } catch (const std::exception&) {
        }
    });
    const Json payload = full_host_state();
    for (auto _ : state) {
        Json reply;
        try {
            Packet::send(client, "content", payload);
            reply = Packet::receive(client);
        } catch (const NetError& error) {
            // Leaves the loop and not the function, so the shutdown and the join below still run.
            state.SkipWithError(error.what());
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
    // Shutting down first is what makes the echo thread's receive fail; without it the join would
    // wait forever.
    client.shutdown();
    echo.join();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoopbackRoundTrip)->UseRealTime();

}  // namespace

// Supplies the main function for every benchmark linked into the same program, so the other
// benchmark files only register theirs; a second one would clash at link time.
BENCHMARK_MAIN();

// Rooms found on the local network, between real game processes in network namespaces of
// the test's own: the hosts in one, the joiner in the other, joined by a veth pair with
// private addresses. Nothing reaches any other network. The windows are driven by XTest
// and read back as pixels; the traffic is counted by nft in the hosts' namespace.
// Needs root for the namespaces; without root or the tools every case is skipped with the
// reason, and a step that fails where both are there fails the case.
#include <fcntl.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gui/namespace_pair.h"
#include "gui/room_view.h"
#include "gui/tilora_view.h"
#include "gui/x_harness.h"

namespace gui::tilora {
namespace {

using Clock = std::chrono::steady_clock;

// The list of found rooms: rows 36 pixels tall from y 350, as wide as the boxes.
constexpr int kRows = 3;
constexpr Point row_centre(int row) { return {300, 368 + 36 * row}; }
// The left edge of a row's plate, clear of its text.
constexpr Point row_edge(int row) { return {62, 368 + 36 * row}; }
constexpr Rect kFirstRow{60, 350, 480, 36};
constexpr Rect kAddressBoxInside{64, 304, 470, 32};
constexpr Rgb kCaption{249, 246, 242};
// Inside seat button 1 of the room screen, clear of its label.
constexpr Point kSeat1Fill{403, 330};

bool plate(const Rgb& c) { return c == kButton || c == kButtonHover; }

int rows_shown(const Image& image) {
    int rows = 0;
    while (rows < kRows && plate(image.at(row_edge(rows)))) ++rows;
    return rows;
}

// A UDP socket made inside `ns`; it stays there whichever thread uses it afterwards.
int udp_socket_in(const std::string& ns) {
    int fd = -1;
    std::thread([&] {
        const int ns_fd = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        if (ns_fd >= 0 && setns(ns_fd, CLONE_NEWNET) == 0) fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (ns_fd >= 0) close(ns_fd);
    }).join();
    return fd;
}

sockaddr_in ipv4(const std::string& address, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    return a;
}

class Discovery : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(net_.require());
        if (IsSkipped()) return;
        char folder[] = "/tmp/tilora-discovery-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        homes_ = folder;
    }
    void TearDown() override {
        GuiTest::TearDown();  // the games go before their namespaces
        if (!homes_.empty()) std::filesystem::remove_all(homes_);
    }

    // The game inside `ns`, with discovery on and a home of its own.
    RunningGame* launch_in(const std::string& ns, int slot) {
        static const char* candidates[] = {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"};
        std::string ip = "ip";
        for (const char* c : candidates)
            if (access(c, X_OK) == 0) {
                ip = c;
                break;
            }
        const std::string home = homes_ + "/" + std::to_string(slot);
        std::filesystem::create_directories(home + "/run");
        chmod((home + "/run").c_str(), 0700);
        RunningGame* game = launch_command({ip, "netns", "exec", ns, "/usr/bin/env", "HOME=" + home,
                                            "XDG_CONFIG_HOME=" + home + "/.config", "XDG_CACHE_HOME=" + home + "/.cache",
                                            "XDG_DATA_HOME=" + home + "/.local/share",
                                            "XDG_RUNTIME_DIR=" + home + "/run", "TILORA_DISCOVERY=on", TILORA_BINARY},
                                           slot);
        if (game) game->window->focus();
        return game;
    }

    Image shot(RunningGame* game) {
        for (int attempt = 0; attempt < 10; ++attempt) {
            if (auto image = game->window->capture()) return *image;
            std::this_thread::sleep_for(20ms);
        }
        ADD_FAILURE() << "window cannot be captured";
        return Image(0, 0, {});
    }

    bool shows(RunningGame* game, Screen screen, Millis timeout = 5s) {
        return game->window->wait_until([&](const Image& image) { return screen_of(image) == screen; }, timeout);
    }

    // Menu → connection screen, optionally naming the player and the room's port, then
    // "创建房间" when `host`.
    void open_connection_screen(RunningGame* game, const std::string& name = "", const std::string& address = "") {
        XWindow& w = *game->window;
        w.click(kMenuNetwork);
        ASSERT_TRUE(shows(game, Screen::kConnect));
        if (!name.empty()) {
            w.click(kIdBox);
            w.type_text(name);
        }
        if (!address.empty()) {
            w.click(kIpBox);
            w.type_text(address);
        }
        w.pointer_to(kPointerPark);
    }
    void create_room(RunningGame* game, const std::string& name = "", const std::string& address = "") {
        open_connection_screen(game, name, address);
        game->window->click(kCreateRoom);
        game->window->pointer_to(kPointerPark);
        ASSERT_TRUE(shows(game, Screen::kRoom));
    }

    // Waits until the joiner's list shows `rows` rows; how long it took.
    std::optional<Millis> wait_for_rows(RunningGame* joiner, int rows, Millis timeout) {
        const auto start = Clock::now();
        if (!joiner->window->wait_until([&](const Image& image) { return rows_shown(image) == rows; }, timeout))
            return std::nullopt;
        return std::chrono::duration_cast<Millis>(Clock::now() - start);
    }

    // A real question, as the joiner's game broadcasts it on opening its connection
    // screen, heard beside the hosts; "" when none comes.
    std::string hear_question(RunningGame* joiner) {
        const int listener = udp_socket_in(net_.hosts);
        if (listener < 0) return {};
        const int one = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        const sockaddr_in any = ipv4("0.0.0.0", 1145);
        timeval wait_limit{5, 0};
        setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &wait_limit, sizeof wait_limit);
        std::string question;
        if (bind(listener, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0) {
            open_connection_screen(joiner, "joiner");
            char buffer[2048];
            if (const ssize_t got = recv(listener, buffer, sizeof buffer, 0); got > 0)
                question.assign(buffer, static_cast<std::size_t>(got));
        }
        close(listener);
        return question;
    }

    // A socket on the joiner's side sending from `address`, which it adds to the veth.
    int asker_at(const std::string& address) {
        if (!quietly("ip -n " + net_.joiner + " addr add " + address + "/24 dev " + net_.joiner_veth)) return -1;
        const int fd = udp_socket_in(net_.joiner);
        const sockaddr_in from = ipv4(address, 0);
        if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

    NamespacePair net_;
    std::string homes_;
};

TEST_F(Discovery, JoinerFindsTheHostAndJoinsByItsRow) {
    RunningGame* joiner = launch_in(net_.joiner, 1);
    ASSERT_TRUE(joiner);
    open_connection_screen(joiner, "joiner");
    // Nothing found yet: the first row's place says so in the caption colour, and no row shows.
    const Image searching = shot(joiner);
    EXPECT_GT(pixels_near(searching, kFirstRow, kCaption, 40), 50);
    EXPECT_EQ(rows_shown(searching), 0);

    RunningGame* host = launch_in(net_.hosts, 0);
    ASSERT_TRUE(host);
    create_room(host, "host");
    const auto found = wait_for_rows(joiner, 1, 5s);
    ASSERT_TRUE(found) << "the host's room never showed in the joiner's list";
    EXPECT_LE(found->count(), 3000) << "found after " << found->count() << " ms";
    EXPECT_EQ(rows_shown(shot(joiner)), 1);

    // The row fills the address box; "确认" then joins as a typed address would.
    EXPECT_EQ(pixels_near(shot(joiner), kAddressBoxInside, kCaption, 40), 0) << "the address box was empty";
    joiner->window->click(row_centre(0));
    ASSERT_TRUE(joiner->window->wait_until(
        [](const Image& image) { return pixels_near(image, kAddressBoxInside, kCaption, 40) > 50; }, 2s))
        << "the row did not fill the address box";
    joiner->window->click(kJoin);
    joiner->window->pointer_to(kPointerPark);
    ASSERT_TRUE(shows(joiner, Screen::kRoom));
    EXPECT_TRUE(host->window->wait_until([](const Image& image) { return room_list_length(image) == 2; }, 5s));
    EXPECT_TRUE(joiner->window->wait_until([](const Image& image) { return room_list_length(image) == 2; }, 5s));
    EXPECT_NE(host->process->output().find("玩家 joiner 加入房间"), std::string::npos) << host->process->output();
    EXPECT_NE(host->process->output().find("客户端连接：('" + net_.address(2) + "'"), std::string::npos)
        << "the joiner came over the veth pair, not loopback";
}

TEST_F(Discovery, TwoHostsOnOneMachineBothShowAndALeaverGoes) {
    RunningGame* first = launch_in(net_.hosts, 0);
    RunningGame* second = launch_in(net_.hosts, 1);
    RunningGame* joiner = launch_in(net_.joiner, 2);
    ASSERT_TRUE(first && second && joiner);
    create_room(first, "first");
    create_room(second, "second", ":1146");
    open_connection_screen(joiner, "joiner");
    ASSERT_TRUE(wait_for_rows(joiner, 2, 5s)) << "both rooms should show";
    std::this_thread::sleep_for(2500ms);  // another round of questions changes nothing
    EXPECT_EQ(rows_shown(shot(joiner)), 2);

    // "返回菜单" ends the second room; its row goes, the first stays.
    second->window->click(kRoomBack);
    second->window->pointer_to(kPointerPark);
    ASSERT_TRUE(shows(second, Screen::kMenu));
    const auto gone = wait_for_rows(joiner, 1, 9s);
    ASSERT_TRUE(gone) << "the room that ended stayed in the list";
    EXPECT_LE(gone->count(), 7000) << "gone after " << gone->count() << " ms";

    // The row left is the first room's: joining by it lands there.
    joiner->window->click(row_centre(0));
    joiner->window->click(kJoin);
    joiner->window->pointer_to(kPointerPark);
    ASSERT_TRUE(shows(joiner, Screen::kRoom));
    EXPECT_TRUE(first->window->wait_until([](const Image& image) { return room_list_length(image) == 2; }, 5s));
}

TEST_F(Discovery, ARoomOnTheSameMachineShowsOnceUnderItsNetworkAddress) {
    // The joiner's question reaches the host on loopback and on the network's broadcast
    // address; both answers are the one room, listed under the address the others type.
    RunningGame* host = launch_in(net_.hosts, 0);
    RunningGame* joiner = launch_in(net_.hosts, 1);
    ASSERT_TRUE(host && joiner);
    create_room(host, "host");
    open_connection_screen(joiner, "joiner");
    ASSERT_TRUE(wait_for_rows(joiner, 1, 5s));
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(rows_shown(shot(joiner)), 1);

    joiner->window->click(row_centre(0));
    joiner->window->click(kJoin);
    joiner->window->pointer_to(kPointerPark);
    ASSERT_TRUE(shows(joiner, Screen::kRoom));
    EXPECT_NE(host->process->output().find("客户端连接：('" + net_.address(1) + "'"), std::string::npos)
        << host->process->output();
}

// Named nft counters in the hosts' namespace, fed by rules of the test's choice.
class Counters {
public:
    explicit Counters(std::string ns) : ns_(std::move(ns)) {}
    // `rules`: (chain "input" or "output", rule); each rule ends in "counter name X".
    bool install(const std::vector<std::string>& names, const std::vector<std::pair<std::string, std::string>>& rules) {
        std::string text = "table inet tilora_probe {\n";
        for (const std::string& name : names) text += " counter " + name + " {}\n";
        for (const char* chain : {"input", "output"}) {
            text += std::string(" chain ") + chain + " { type filter hook " + chain + " priority 0; policy accept;\n";
            for (const auto& [where, rule] : rules)
                if (where == chain) text += "  " + rule + "\n";
            text += " }\n";
        }
        text += "}\n";
        const std::string file = "/tmp/tilora-probe-" + std::to_string(getpid()) + ".nft";
        if (FILE* f = std::fopen(file.c_str(), "w")) {
            std::fputs(text.c_str(), f);
            std::fclose(f);
        }
        const std::string out = run("ip netns exec " + ns_ + " nft -f " + file + " && echo ok");
        std::remove(file.c_str());
        return out.find("ok") != std::string::npos;
    }
    // (packets, bytes) of one counter.
    std::pair<long, long> read(const std::string& name) const {
        const std::string out = run("ip netns exec " + ns_ + " nft list counter inet tilora_probe " + name);
        std::smatch m;
        if (std::regex_search(out, m, std::regex("packets ([0-9]+) bytes ([0-9]+)")))
            return {std::stol(m[1]), std::stol(m[2])};
        ADD_FAILURE() << "cannot read counter " << name << ": " << out;
        return {-1, -1};
    }

private:
    std::string ns_;
};

// The pixels of `area`, to tell when what a row shows has changed.
std::vector<Rgb> pixels_of(const Image& image, const Rect& area) {
    std::vector<Rgb> out;
    for (int y = area.y; y < area.y + area.height; ++y)
        for (int x = area.x; x < area.x + area.width; ++x) out.push_back(image.at(x, y));
    return out;
}

TEST_F(Discovery, AHostOnTwoNetworksIsListedWhereItStillAnswersOnceOneGoes) {
    RunningGame* host = launch_in(net_.hosts, 0);
    RunningGame* joiner = launch_in(net_.joiner, 1);
    ASSERT_TRUE(host && joiner);
    create_room(host, "host");
    open_connection_screen(joiner, "joiner");
    ASSERT_TRUE(wait_for_rows(joiner, 1, 5s)) << "the room never showed over the first network";

    // The host joins a second network, and answers there too for a few rounds.
    const std::string made = net_.add_second_network();
    ASSERT_EQ(made, "") << "cannot make the second network";
    Counters counters(net_.hosts);
    ASSERT_TRUE(counters.install(
        {"second"}, {{"output", "udp sport 1145 ip saddr " + net_.second_address(1) + " counter name second"}}));
    const auto answering_deadline = Clock::now() + 8s;
    while (counters.read("second").first < 2 && Clock::now() < answering_deadline) std::this_thread::sleep_for(100ms);
    ASSERT_GE(counters.read("second").first, 2) << "the host never answered over the second network";
    const std::vector<Rgb> listed_first = pixels_of(shot(joiner), kFirstRow);

    // The first network goes (the Wi-Fi is switched off); the row moves to the second.
    ASSERT_TRUE(quietly("ip -n " + net_.hosts + " link set " + net_.hosts_veth + " down"));
    EXPECT_TRUE(joiner->window->wait_until(
        [&](const Image& image) { return rows_shown(image) == 1 && pixels_of(image, kFirstRow) != listed_first; }, 9s))
        << "the row still shows the address that no longer answers";
    joiner->window->click(row_centre(0));
    joiner->window->click(kJoin);
    joiner->window->pointer_to(kPointerPark);
    ASSERT_TRUE(shows(joiner, Screen::kRoom, 8s)) << "joining by the row failed";
    EXPECT_NE(host->process->output().find("客户端连接：('" + net_.second_address(2) + "'"), std::string::npos)
        << host->process->output();
}

// A host with a room, a joiner on its connection screen, and a question it sent.
class DiscoveryAskers : public Discovery {
protected:
    void SetUp() override {
        Discovery::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        host = launch_in(net_.hosts, 0);
        joiner = launch_in(net_.joiner, 1);
        ASSERT_TRUE(host && joiner);
        create_room(host, "host");
        question = hear_question(joiner);
        ASSERT_FALSE(question.empty()) << "no question heard from the joiner";
    }
    RunningGame* host = nullptr;
    RunningGame* joiner = nullptr;
    std::string question;
};

TEST_F(DiscoveryAskers, AnswersNeverOutgrowQuestionsAndAFloodIsHeldTo20ASecond) {
    // Fifty malformed questions make one console line and nothing else.
    const int prankster = udp_socket_in(net_.joiner);
    ASSERT_GE(prankster, 0);
    const sockaddr_in host_port = ipv4(net_.address(1), 1145);
    for (int k = 0; k < 50; ++k) {
        std::string bad = question;
        bad[static_cast<std::size_t>(k < 6 ? k : 14 + k)] ^= 0x5A;  // anywhere but the nonce
        if (k % 2) bad.resize(static_cast<std::size_t>(k));
        sendto(prankster, bad.data(), bad.size(), 0, reinterpret_cast<const sockaddr*>(&host_port), sizeof host_port);
    }
    close(prankster);

    // Twenty askers on the joiner's side, one address each.
    constexpr int kAskers = 20;
    std::vector<int> askers;
    for (int k = 0; k < kAskers; ++k) {
        askers.push_back(asker_at(net_.address(10 + k)));
        ASSERT_GE(askers.back(), 0);
    }
    Counters counters(net_.hosts);
    ASSERT_TRUE(counters.install(
        {"questions", "answers", "larger_answers", "to_one"},
        {{"input", "udp dport 1145 counter name questions"},
         {"output", "udp sport 1145 counter name answers"},
         {"output", "udp sport 1145 udp length > " + std::to_string(question.size() + 8) + " counter name larger_answers"},
         {"output", "udp sport 1145 ip daddr " + net_.address(10) + " counter name to_one"}}));

    // 10,000 questions in 10 s; the host's window answers the pointer every second meanwhile.
    constexpr int kQuestions = 10000;
    constexpr auto kFlood = 10s;
    std::thread flood([&] {
        const auto start = Clock::now();
        for (int k = 0; k < kQuestions; ++k) {
            if (k % 10 == 0) std::this_thread::sleep_until(start + kFlood * k / kQuestions);
            sendto(askers[static_cast<std::size_t>(k % kAskers)], question.data(), question.size(), 0,
                   reinterpret_cast<const sockaddr*>(&host_port), sizeof host_port);
        }
    });
    const auto start = Clock::now();
    std::vector<long> answers_at_second{counters.read("answers").first};
    std::vector<double> sample_times{0};
    int unresponsive = 0;
    for (int second = 1; Clock::now() - start < kFlood; ++second) {
        host->window->move_pointer({470, 330});  // over seat button 1
        if (!host->window->wait_for_pixel(kSeat1Fill, kButtonHover, 1s)) ++unresponsive;
        host->window->move_pointer(kPointerPark);
        if (!host->window->wait_for_pixel(kSeat1Fill, kButton, 1s)) ++unresponsive;
        std::this_thread::sleep_until(start + std::chrono::seconds(second));
        answers_at_second.push_back(counters.read("answers").first);
        sample_times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    flood.join();
    for (const int fd : askers) close(fd);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    EXPECT_EQ(unresponsive, 0) << "the host's window missed the pointer during the flood";
    const auto [questions, question_bytes] = counters.read("questions");
    const auto [answers, answer_bytes] = counters.read("answers");
    EXPECT_GE(questions, kQuestions);
    EXPECT_GT(answers, 0) << "the host stopped answering";
    EXPECT_EQ(counters.read("larger_answers").first, 0) << "an answer was larger than a question";
    EXPECT_LE(answer_bytes * questions, question_bytes * answers) << "answers are larger on average";
    EXPECT_LE(answers, static_cast<long>(20 * (seconds + 1))) << answers << " answers in " << seconds << " s";
    EXPECT_LE(counters.read("to_one").first, static_cast<long>(5 * (seconds + 1))) << "one asker got more than 5 a second";
    for (std::size_t k = 1; k < answers_at_second.size(); ++k) {
        const double span = sample_times[k] - sample_times[k - 1];
        // A sliding second holds 20; a span a little over a second may touch two of them.
        EXPECT_LE(answers_at_second[k] - answers_at_second[k - 1], static_cast<long>(20 * std::ceil(span)))
            << "in the " << k << ". second (" << span << " s)";
    }
    EXPECT_GE(answers, static_cast<long>(10 * (seconds - 2))) << "the limit must not stop the answering";
    long busiest = 0;
    for (std::size_t k = 1; k < answers_at_second.size(); ++k)
        busiest = std::max(busiest, answers_at_second[k] - answers_at_second[k - 1]);
    std::cout << questions << " questions (" << question_bytes << " bytes), " << answers << " answers ("
              << answer_bytes << " bytes) in " << seconds << " s; at most " << busiest << " answers in a sampled second"
              << std::endl;

    const std::string output = host->process->output();
    int lines = 0;
    for (std::size_t at = output.find("局域网房间请求错误"); at != std::string::npos;
         at = output.find("局域网房间请求错误", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1) << output;
    // The flood took every answer there was, so the joiner may have lost the room meanwhile;
    // once it is over, the room is back in the list.
    EXPECT_TRUE(wait_for_rows(joiner, 1, 4s)) << "the joiner did not find the room again after the flood";
}

TEST_F(DiscoveryAskers, AskersOutsideTheLocalNetworksGetNoAnswer) {
    // A documentation address stands for the internet; the route back exists, so only the
    // host's own rule can keep it unanswered.
    const std::string outsider = "198.51.100.7";
    ASSERT_TRUE(quietly("ip -n " + net_.hosts + " route add 198.51.100.0/24 dev " + net_.hosts_veth));
    const int outside = asker_at(outsider);
    const int inside = asker_at(net_.address(3));
    ASSERT_GE(outside, 0);
    ASSERT_GE(inside, 0);
    Counters counters(net_.hosts);
    ASSERT_TRUE(counters.install({"from_outside", "to_outside", "to_inside"},
                                 {{"input", "udp dport 1145 ip saddr " + outsider + " counter name from_outside"},
                                  {"output", "udp sport 1145 ip daddr " + outsider + " counter name to_outside"},
                                  {"output", "udp sport 1145 ip daddr " + net_.address(3) + " counter name to_inside"}}));
    const sockaddr_in host_port = ipv4(net_.address(1), 1145);
    for (int k = 0; k < 3; ++k) {
        for (const int fd : {outside, inside})
            sendto(fd, question.data(), question.size(), 0, reinterpret_cast<const sockaddr*>(&host_port),
                   sizeof host_port);
        std::this_thread::sleep_for(300ms);
    }
    close(outside);
    close(inside);
    EXPECT_EQ(counters.read("from_outside").first, 3) << "the questions reached the host";
    EXPECT_EQ(counters.read("to_outside").first, 0);
    EXPECT_EQ(counters.read("to_inside").first, 3) << "the same question from a private address is answered";
    EXPECT_EQ(host->process->output().find("错误"), std::string::npos) << "a foreign asker is no error";
}

TEST_F(DiscoveryAskers, QuestionsFromABroadcastOrNetworkAddressGetNoAnswer) {
    // Forged sources, written by nft on the joiner's side. The host's kernel checks no
    // source here (reverse-path filtering off, as on many machines), so only the game's own
    // rule keeps its answer from going to the whole network.
    ASSERT_TRUE(quietly("ip netns exec " + net_.hosts + " sysctl -qw net.ipv4.conf.all.rp_filter=0 "
                        "net.ipv4.conf.default.rp_filter=0 net.ipv4.conf." + net_.hosts_veth + ".rp_filter=0"));
    const std::string broadcast = net_.address(255), network = net_.address(0);
    const int as_broadcast = asker_at(net_.address(7));
    const int as_network = asker_at(net_.address(8));
    const int genuine = asker_at(net_.address(9));
    ASSERT_GE(as_broadcast, 0);
    ASSERT_GE(as_network, 0);
    ASSERT_GE(genuine, 0);
    Counters forger(net_.joiner);
    ASSERT_TRUE(forger.install(
        {"forged"}, {{"output", "udp dport 1145 ip saddr " + net_.address(7) + " ip saddr set " + broadcast +
                                    " counter name forged"},
                     {"output", "udp dport 1145 ip saddr " + net_.address(8) + " ip saddr set " + network +
                                    " counter name forged"}}));
    Counters counters(net_.hosts);
    ASSERT_TRUE(counters.install(
        {"from_forged", "to_forged", "to_genuine"},
        {{"input", "udp dport 1145 ip saddr { " + broadcast + ", " + network + " } counter name from_forged"},
         {"output", "udp sport 1145 ip daddr { " + broadcast + ", " + network + " } counter name to_forged"},
         {"output", "udp sport 1145 ip daddr " + net_.address(9) + " counter name to_genuine"}}));
    const sockaddr_in host_port = ipv4(net_.address(1), 1145);
    for (int k = 0; k < 3; ++k) {
        for (const int fd : {as_broadcast, as_network, genuine})
            sendto(fd, question.data(), question.size(), 0, reinterpret_cast<const sockaddr*>(&host_port),
                   sizeof host_port);
        std::this_thread::sleep_for(300ms);
    }
    for (const int fd : {as_broadcast, as_network, genuine}) close(fd);
    EXPECT_EQ(forger.read("forged").first, 6);
    EXPECT_EQ(counters.read("from_forged").first, 6) << "the forged questions reached the host";
    EXPECT_EQ(counters.read("to_forged").first, 0) << "an answer went to a whole network";
    EXPECT_EQ(counters.read("to_genuine").first, 3) << "the same question from a host's address is answered";
    EXPECT_EQ(host->process->output().find("错误"), std::string::npos) << "a forged source is no error";
}

}  // namespace
}  // namespace gui::tilora

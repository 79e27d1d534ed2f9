#pragma once
// GameTilora: the one record of the running game. Its operations live in files named
// for their concern:
//   rules/board.cpp            slides, merges, random tiles, the end-of-game test
//   rules/turns.cpp            construction, reset, turns, player 2's moves, forward
//   screens/play_screen.cpp    play and game-over screens
//   screens/menu_screen.cpp    menu
//   screens/connection_screen.cpp, screens/room_screen.cpp
//   net/room.cpp               rooms, seats and leaving
//   net/client_link.cpp        a client's link to its host
//   net/integrated_server.cpp  broadcast_state, get_local_ip (and the host's server)
//
// Threads: the main thread holds `guard` while it handles a frame's events and paints;
// network threads and notice timers take it before they touch any field. When both are
// needed, `guard` is always taken before a server's `lock`, and an outbox's own lock comes
// last. Nothing is written to a peer under any of them: packets wait in an outbox.
#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <utility>

#include "app/event.h"
#include "net/packet.h"
#include "net/socket.h"
#include "rules/background.h"
#include "screens/widgets.h"

struct Fonts;
class Canvas;
class IntegratedServer;
class JoinAttempt;
struct JoinOutcome;
class Outbox;

inline constexpr int GRID_SIZE = 4;
inline constexpr int SCREEN_WIDTH = 600;
inline constexpr int SCREEN_HEIGHT = 770;
inline constexpr int CELL_SIZE = 120;
inline constexpr int GRID_PADDING = 10;
inline constexpr int GRID_TOP = 230;
inline constexpr int DEFAULT_PORT = 1145;

// Shown where a client's link to its host ended without the closing notice.
inline constexpr const char* LOST_LINK_NOTICE = "与房主的连接已断开";

using Board = std::array<std::array<long long, GRID_SIZE>, GRID_SIZE>;
using Cell = std::pair<int, int>;  // (row, column)

enum ScreenState : int { MENU = 0, PLAYING = 1, GAME_OVER = 2, CONNECT = 3, ROOM = 4 };

// The room as this machine knows it: "0" → list of names, "1"/"2" → name or null.
using PlayersTable = Json;

// True when `seat` ("1" or "2") holds exactly the text `name`.
bool seat_holds(const PlayersTable& players, const char* seat, const std::string& name);
// True when `seat` is missing or null.
bool seat_free(const PlayersTable& players, const char* seat);

// The draws the rules make; injectable so tests can deal fixed boards.
class RandomSource {
public:
    virtual ~RandomSource() = default;
    virtual std::size_t index(std::size_t count) = 0;  // uniform in [0, count)
    virtual double unit() = 0;                         // uniform in [0, 1)
    virtual int between(int low, int high) = 0;        // uniform in [low, high]
};

class SystemRandom : public RandomSource {
public:
    SystemRandom() : engine_(std::random_device{}()) {}
    std::size_t index(std::size_t count) override {
        return std::uniform_int_distribution<std::size_t>(0, count - 1)(engine_);
    }
    double unit() override { return std::uniform_real_distribution<double>(0.0, 1.0)(engine_); }
    int between(int low, int high) override { return std::uniform_int_distribution<int>(low, high)(engine_); }

private:
    std::mt19937_64 engine_;
};

class GameTilora {
public:
    explicit GameTilora(const Fonts* fonts = nullptr, std::unique_ptr<RandomSource> random = nullptr);
    ~GameTilora();
    GameTilora(const GameTilora&) = delete;
    GameTilora& operator=(const GameTilora&) = delete;

    // Board rules.
    void add_random_tile();
    bool add_tile_at_position(long long value, Cell pos);
    void move(int direction);  // 0 up, 1 right, 2 down, 3 left
    bool no_valid_moves() const;

    // Game and turns.
    void reset(const std::string& mode = "single");
    void select_cell(int row, int col);
    void place_tile(long long value);
    void forward();
    bool player1_may_act() const;
    bool player2_may_select() const;
    bool player2_may_place() const;

    // Play and game-over screens.
    static std::optional<Cell> get_board_position(int x, int y);
    void draw(Canvas& screen, Point mouse_pos);
    void draw_game_over(Canvas& screen, Point mouse_pos);
    void handle_play_event(const Event& event, Point mouse_pos);
    void handle_game_over_event(const Event& event, Point mouse_pos);

    // Menu.
    void draw_menu(Canvas& screen, Point mouse_pos);
    void handle_menu_event(const Event& event, Point mouse_pos);

    // Connection and room screens.
    void draw_connection(Canvas& screen, const std::string& message, Point mouse_pos);
    void handle_connect_event(const Event& event, Point mouse_pos);
    void draw_room(Canvas& screen, Point mouse_pos);
    void handle_room_event(const Event& event, Point mouse_pos);

    // Room, seats and roles.
    static int parse_port(const std::string& text);
    bool create_room();
    void select_player(int player_num);
    void start_game();
    void disconnect();

    // Client link. connect_to_server starts the join on a thread of its own and returns
    // at once: "" once started, else the text to show; the outcome reaches the record later.
    std::string connect_to_server();
    void cancel_join();
    bool joining() const { return join_attempt != nullptr; }
    void start_client_receive();
    void client_receive_loop(SocketPtr link);
    void handle_server_message(const Json& data);
    void send_state_to_host();

    // Host side.
    void broadcast_state();
    std::string get_local_ip();

    // Whatever this machine hosts or is linked to ends, and both role flags are cleared.
    void end_network_role();

    // The notice of a link lost without the closing notice stays only on the screen where
    // it was lost; the frame loop calls this after every event.
    bool shows_lost_link_notice() const;
    void drop_lost_link_notice_if_screen_left();

    // The notice lines clear themselves 2 seconds after being set.
    void show_connection_message(std::string text);
    void show_room_message(std::string text);

    // Lock held by whoever touches the fields below (see the file comment).
    std::unique_lock<std::mutex> lock_record() { return std::unique_lock(guard); }
    std::mutex guard;

    // The game (the fields a state snapshot carries are marked *).
    Board board{};                          // *
    long long score = 0;                    // *
    int player_turn = 1;                    // *
    std::optional<Cell> selected_cell;      // *
    std::string mode = "single";            // *
    std::string connection_message;
    std::string message;                    // *
    PlayersTable players = Json::object();  // *
    int game_state = MENU;                  // *
    bool is_host = false;
    bool is_connected = false;
    std::string room_id;
    std::string player_id;
    std::string server_ip;
    SocketPtr my_socket;
    std::shared_ptr<Outbox> my_outbox;  // what this client sends to its host, written by its own thread
    std::shared_ptr<IntegratedServer> server_instance;
    int server_port = DEFAULT_PORT;
    std::string room_message;
    std::shared_ptr<JoinAttempt> join_attempt;  // the join running now, if any
    std::optional<int> lost_link_screen;         // ROOM or PLAYING (GAME_OVER counts as PLAYING)

    // Set by the menu's quit button; the frame loop ends after the current frame.
    bool quit_requested = false;

    // Widgets, in the order they are built.
    const Fonts* fonts;
    Button single_player_btn;
    Button dual_player_btn;
    Button local_dual_btn;
    Button quit_btn;
    Button connect_btn;
    Button cancel_btn;
    Button new_btn;
    Button restart_btn;
    Button menu_btn;
    Button center_menu_btn;
    Button center_restart_btn;
    Button start_btn;
    Button select_1;
    Button select_2;
    Box id_box;
    Box ip_box;

    std::unique_ptr<RandomSource> random;
    NoticeTimers notice_timers;
    ThreadGroup network_threads;  // last: joined before anything they use is destroyed

private:
    void restart_game();
    void leave_game();
    std::string default_nickname();
    std::string nickname_from_box();
    void finish_join(const std::shared_ptr<JoinAttempt>& attempt, const std::string& host, JoinOutcome& outcome);
};

#pragma once
// GameTilora: the one record of the running game. Its operations live in files named
// for their concern:
//   game_tilora.cpp            construction and teardown
//   board/slide.cpp            the slide as a pure function: board, points, every tile's path
//   rules/board.cpp            move, random tiles, the end-of-game test
//   rules/turns.cpp            reset, turns, player 2's moves, publish
//   screens/board_motion.cpp   the play screen's picture of the board on its way to `board`
//   net/network_role.cpp       role(): this machine's network role and its one ending
//   net/room.cpp               rooms, seats, leaving, waking the network threads
//   net/client_link.cpp        a client's link to its host
//   net/integrated_server.cpp  broadcast_state (and the host's server)
//   net/server_listener.cpp    get_local_ip (and the server's listening and stopping)
//   net/discovery.cpp          finding rooms on the local network
//   keep/kept_game.cpp         what is kept between runs: taking it in, resuming, keeping
// The screens (screens/) are not part of the record: they own their widgets and reach the
// record through its fields and these operations.
//
// Threads: the main thread holds `guard` while it handles a frame's events and paints;
// network threads and notice timers take it before they touch any field (the fields and
// operations say so in annotations that clang's thread-safety check follows). When both are
// needed, `guard` is always taken before a server's `members_mutex`, and an outbox's own lock comes
// last. Nothing is written to a peer under any of them: packets wait in an outbox.
#include <array>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/background.h"
#include "base/event.h"
#include "base/mutex.h"
#include "base/screen_texts.h"
#include "base/status.h"
#include "wire/discovery.h"
#include "store/keeper.h"
#include "wire/packet.h"
#include "wire/socket.h"
#include "paint/canvas.h"
#include "board/slide.h"

struct Fonts;
class BoardMotion;
class Canvas;
class JoinAttempt;
struct JoinedRoom;
class NetworkRole;
class Rejoin;
class RoomFinder;
class RoomAnswerer;

inline constexpr int SCREEN_WIDTH = 600;
inline constexpr int SCREEN_HEIGHT = 770;
inline constexpr int MID_X = SCREEN_WIDTH / 2;
inline constexpr int MID_Y = SCREEN_HEIGHT / 2;
inline constexpr int CELL_SIZE = 120;
inline constexpr int GRID_PADDING = 10;
inline constexpr int GRID_TOP = 230;
inline constexpr int DEFAULT_PORT = 1145;

// The corner that centres `image` across the window with its top at `top`.
inline Point centred_across(const ImagePtr& image, int top) {
    return Rect{0, top, SCREEN_WIDTH, height_of(image)}.centred(width_of(image), height_of(image));
}

// The screen shown; a state snapshot carries it as its number. Each has its row in the
// screens' table (screens/screen_table.cpp), which has a row for every number to LAST_SCREEN.
enum class Screen : int { Menu = 0, Playing = 1, GameOver = 2, Connect = 3, Room = 4 };
inline constexpr Screen LAST_SCREEN = Screen::Room;
// Whether a state on the wire may name `screen`. Every screen may, so the wire takes exactly
// the numbers 0 to LAST_SCREEN; a screen that must stay on its own machine would say no here.
constexpr bool screen_travels(Screen screen) { return screen <= LAST_SCREEN; }
// The screen a state on the wire names by `number`: none unless it is a screen that travels.
constexpr std::optional<Screen> travelling_screen(long long number) {
    if (number < 0 || number > static_cast<long long>(LAST_SCREEN)) return std::nullopt;
    const auto screen = static_cast<Screen>(number);
    return screen_travels(screen) ? std::optional<Screen>(screen) : std::nullopt;
}

// One player against the board, or two taking turns (on one machine or over the network).
enum class PlayMode { Single, Dual };
// The text a snapshot carries for a mode, and the mode of such a text (none for any other).
const char* play_mode_text(PlayMode mode);
std::optional<PlayMode> play_mode_of(std::string_view text);
// A mode crosses the wire as its text, never as a number.
void to_json(Json&, PlayMode) = delete;
void from_json(const Json&, PlayMode&) = delete;

// The room as this machine knows it: ROSTER_KEY → list of names, each of SEAT_KEYS → name or null.
using PlayersTable = Json;
inline constexpr const char* ROSTER_KEY = "0";
inline constexpr const char* SEAT1_KEY = "1";
inline constexpr const char* SEAT2_KEY = "2";
inline constexpr std::array<const char*, 2> SEAT_KEYS{SEAT1_KEY, SEAT2_KEY};
// The key of player 1's or player 2's seat.
constexpr const char* seat_key(int player) { return player == 1 ? SEAT1_KEY : SEAT2_KEY; }

// What the table says of `seat` (one of SEAT_KEYS): none when it is no table or has no such key.
// Received tables may hold anything there, so the callers look at its kind.
const Json* seat_entry(const PlayersTable& players, const char* seat);
// True when `seat` holds exactly the text `name`.
bool seat_holds(const PlayersTable& players, const char* seat, const std::string& name);
// True when `seat` is missing or null.
bool seat_free(const PlayersTable& players, const char* seat);
// True when `seat` holds a name that is not empty.
bool seat_named(const PlayersTable& players, const char* seat);

// This machine's part in a networked game as the rules, the kept games and the screens see
// it. net/network_role.h holds the role itself and installs it in the record.
class NetworkPresence {
public:
    virtual ~NetworkPresence() = default;
    virtual bool hosting() const = 0;
    // Hosting, or linked to a host with the link up.
    virtual bool linked() const = 0;
    virtual bool joining() const = 0;
    // A client whose link broke is trying to join its host again; play waits meanwhile.
    virtual bool reconnecting() const = 0;
    // Shows the state to the other machines: a host sends it to every client, a client to its host.
    virtual void publish() = 0;
};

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
    void add_random_tile() REQUIRES(guard);
    bool add_tile_at_position(long long value, Cell pos) REQUIRES(guard);
    // The operations that change the game answer whether the other machines must see it;
    // their callers then call publish.
    bool move(Direction direction) REQUIRES(guard);
    bool no_valid_moves() const REQUIRES(guard);

    // Game and turns.
    void reset(PlayMode new_mode = PlayMode::Single) REQUIRES(guard);
    void select_cell(int row, int col) REQUIRES(guard);
    // Player 2's choice by keys: the first empty cell in reading order while none is chosen,
    // then the nearest empty cell that way (none that way: the choice stays).
    void select_toward(Direction direction) REQUIRES(guard);
    bool place_tile(long long value) REQUIRES(guard);
    // Shows the state to the other machines through the network role, when there is one.
    void publish() REQUIRES(guard);
    bool player1_may_act() const REQUIRES(guard);
    bool player2_may_select() const REQUIRES(guard);
    bool player2_may_place() const REQUIRES(guard);

    // Room, seats and roles. Creating and joining a room take what the player typed on the
    // connection screen; the network code reads no widget.
    struct RoomEntry {
        std::string nickname;  // as typed: trimmed here, and made up when empty
        std::string address;   // as typed: host, optionally ":port"
    };
    static int parse_port(const std::string& text);
    // Hosts on the port of the typed address (DEFAULT_PORT when it names none); a failure
    // leaves the record as it was and says why in the text the connection screen shows.
    Status create_room(const RoomEntry& entry) REQUIRES(guard);
    // Hosts on `port`; 0 takes any free port. The role's server_port is then the port bound.
    Status create_room_on(const RoomEntry& entry, int port) REQUIRES(guard);
    void select_player(int player_num) REQUIRES(guard);
    void start_game() REQUIRES(guard);
    // The player leaves the room: the host is told (or the room closed), and the menu shows.
    void leave_room() REQUIRES(guard);

    // This machine's network role (net/network_role.h), made Offline when first asked for.
    NetworkRole& role() REQUIRES(guard);
    // The role when one was made; none means Offline.
    const NetworkRole* role_if_made() const REQUIRES(guard);
    bool hosting() const REQUIRES(guard) { return network && network->hosting(); }
    bool linked() const REQUIRES(guard) { return network && network->linked(); }
    bool joining() const REQUIRES(guard) { return network && network->joining(); }
    bool reconnecting() const REQUIRES(guard) { return network && network->reconnecting(); }

    // Client link. connect_to_server starts the join on a thread of its own and returns
    // at once, failing with the text to show when it could not start; the outcome reaches
    // the record later.
    Status connect_to_server(const RoomEntry& entry) REQUIRES(guard);
    // Starts the receive thread of the role's link.
    void start_client_receive() REQUIRES(guard);
    void client_receive_loop(SocketPtr link) EXCLUDES(guard);
    // Joins the host again after the link broke, as the role's rejoin says.
    void rejoin_loop(std::shared_ptr<Rejoin> rejoin, std::string name, std::string host, int port) EXCLUDES(guard);
    void handle_server_message(const Json& data) REQUIRES(guard);
    void send_state_to_host() REQUIRES(guard);

    // Host side.
    void broadcast_state() REQUIRES(guard);
    std::string get_local_ip() REQUIRES(guard);

    // Finding rooms: asks while the connection screen shows and answers while this machine
    // hosts a room, both only with discovery_enabled. The frame loop calls it every frame.
    void follow_discovery() REQUIRES(guard);
    // Stops asking and answering for good.
    void stop_discovery() REQUIRES(guard);
    // What is kept between runs. take_kept installs what the keeper loaded; keep() runs
    // after every change of what is kept (slides, placements, restarts, joins) and hands a
    // changed state to the keeper, whose thread writes it. Networked games are not kept.
    void take_kept(KeptState state) REQUIRES(guard);
    void keep() REQUIRES(guard);
    // Reads the kept file again, so that what another copy of the game kept since (a game
    // played on, a room joined) is what this one resumes or offers; what this one changed
    // and has not yet written stays.
    void refresh_kept() REQUIRES(guard);
    // Continues the kept game of `game_mode` when one is in progress.
    bool resume_kept_game(PlayMode game_mode) REQUIRES(guard);
    // After a successful join or a created room: its nickname and the typed address.
    void keep_last_room(const std::string& typed_address) REQUIRES(guard);
    // The player gave the window a new size (not a fullscreen one); a size the kept file
    // could not hold is left out, so that the file always reads back.
    void keep_window_size(Point size) REQUIRES(guard);

    // The notice of a link lost without the closing notice stays only on the screen where
    // it was lost; the frame loop calls this after every event.
    bool shows_lost_link_notice() const REQUIRES(guard);
    // What that notice says: the link is lost, or being joined again.
    const char* link_notice() const REQUIRES(guard);
    void drop_lost_link_notice_if_screen_left() REQUIRES(guard);

    // The notice lines clear themselves 2 seconds after being set.
    void show_connection_message(std::string text) REQUIRES(guard);
    void show_room_message(std::string text) REQUIRES(guard);

    // Lock held by whoever touches the fields below (see the file comment). The game takes
    // it as MutexLock(guard), which the clang check follows; tests that reach into the
    // record take it with lock_record().
    std::unique_lock<Mutex> lock_record() { return std::unique_lock(guard); }
    Mutex guard;

    // The game (the fields a state snapshot carries are marked *).
    Board board GUARDED_BY(guard) = {};                       // *
    long long score GUARDED_BY(guard) = 0;                    // *
    int player_turn GUARDED_BY(guard) = 1;                    // *
    std::optional<Cell> selected_cell GUARDED_BY(guard);      // *
    Slide last_slide GUARDED_BY(guard);  // this machine's latest slide, for the painter to follow
    PlayMode mode GUARDED_BY(guard) = PlayMode::Single;       // *
    std::string connection_message GUARDED_BY(guard);
    std::string message GUARDED_BY(guard);                    // *
    PlayersTable players GUARDED_BY(guard) = Json::object();  // *
    Screen game_state GUARDED_BY(guard) = Screen::Menu;       // *
    // The name this machine plays under in a room; the rules look for it in the seats.
    std::string player_id GUARDED_BY(guard);
    std::string room_message GUARDED_BY(guard);
    // Its network role: none until net/ first makes one (role()), which it then keeps.
    std::unique_ptr<NetworkPresence> network GUARDED_BY(guard) PT_GUARDED_BY(guard);

    // Off unless main turns it on, so no test or tool reaches the network by accident.
    bool discovery_enabled GUARDED_BY(guard) = false;
    std::vector<discovery::FoundRoom> found_rooms GUARDED_BY(guard);        // the room found last first
    // The rows painted last, for the click that follows: a cache the painter fills.
    mutable std::vector<discovery::FoundRoom> found_rooms_shown GUARDED_BY(guard);
    std::shared_ptr<RoomFinder> room_finder GUARDED_BY(guard);
    std::shared_ptr<RoomAnswerer> room_answerer GUARDED_BY(guard);
    // The play screen's picture of the board on its way to `board`; without it (reduced
    // motion, headless tests) every change shows at once.
    std::shared_ptr<BoardMotion> board_motion GUARDED_BY(guard);
    Keeper* keeper GUARDED_BY(guard) = nullptr;  // none: nothing is written
    KeptState kept GUARDED_BY(guard);             // as last handed to the keeper or taken from the file
    bool playing_local GUARDED_BY(guard) = false;  // the game was started from the menu

    // Set by the menu's quit button; the frame loop ends after the current frame.
    bool quit_requested GUARDED_BY(guard) = false;

    // Set once, before any thread starts; the screens draw with them.
    const Fonts* const fonts;

    std::unique_ptr<RandomSource> random PT_GUARDED_BY(guard);  // drawn from under the guard only
    NoticeTimers notice_timers;
    ThreadGroup network_threads;  // last: joined before anything they use is destroyed

private:
    // Wakes the threads of this machine's server, link and join; the destructor then joins them.
    void wake_network_threads() EXCLUDES(guard);
    std::string default_nickname() REQUIRES(guard);
    std::string nickname_from(const RoomEntry& entry) REQUIRES(guard);
    void finish_join(const std::shared_ptr<JoinAttempt>& attempt, const std::string& host,
                     const std::string& typed_address, Result<JoinedRoom>& outcome) EXCLUDES(guard);
};

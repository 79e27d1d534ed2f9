// The record's construction, new games, turns, player 2's moves and publication.
#include "app/canvas.h"
#include "net/integrated_server.h"
#include "net/nickname.h"
#include "rules/game_tilora.h"

namespace {

const Font* button_font(const Fonts* fonts) { return fonts ? fonts->button_font.get() : nullptr; }
const Font* small_font(const Fonts* fonts) { return fonts ? fonts->small_font.get() : nullptr; }

constexpr int MID_X = SCREEN_WIDTH / 2;
constexpr int MID_Y = SCREEN_HEIGHT / 2;
static_assert(MAX_TEXT_WIDTH == SCREEN_WIDTH, "text images are limited to the window's width");

}  // namespace

bool seat_holds(const PlayersTable& players, const char* seat, const std::string& name) {
    if (!players.is_object()) return false;
    const auto it = players.find(seat);
    return it != players.end() && it->is_string() && it->get_ref<const std::string&>() == name;
}

bool seat_free(const PlayersTable& players, const char* seat) {
    if (!players.is_object()) return true;
    const auto it = players.find(seat);
    return it == players.end() || it->is_null();
}

GameTilora::GameTilora(const Fonts* fonts_in, std::unique_ptr<RandomSource> random_in)
    : fonts(fonts_in),
      single_player_btn({MID_X - 100, 200, 200, 60}, "单人模式", button_font(fonts_in)),
      dual_player_btn({MID_X - 100, 300, 200, 60}, "双人联机", button_font(fonts_in)),
      local_dual_btn({MID_X - 100, 400, 200, 60}, "本地双人", button_font(fonts_in)),
      quit_btn({MID_X - 100, 500, 200, 60}, "退出游戏", button_font(fonts_in)),
      connect_btn({MID_X - 130, 600, 120, 60}, "确认", button_font(fonts_in)),
      cancel_btn({MID_X + 10, 600, 120, 60}, "取消", button_font(fonts_in)),
      new_btn({MID_X - 100, 470, 200, 60}, "创建房间", button_font(fonts_in)),
      restart_btn({230, 180, 160, 40}, "重新开始", button_font(fonts_in)),
      menu_btn({30, 180, 160, 40}, "返回菜单", button_font(fonts_in)),
      center_menu_btn({MID_X - 80, MID_Y + 160, 160, 40}, "返回菜单", button_font(fonts_in)),
      center_restart_btn({MID_X - 80, MID_Y + 80, 160, 40}, "重新开始", button_font(fonts_in)),
      start_btn({MID_X - 80, MID_Y + 240, 160, 40}, "开始游戏", button_font(fonts_in)),
      select_1({400, 310, 140, 40}, "选择", button_font(fonts_in)),
      select_2({400, 430, 140, 40}, "选择", button_font(fonts_in)),
      id_box({MID_X - 240, 200, 480, 40}, "输入你的昵称", small_font(fonts_in), MAX_NICKNAME_CHARS),
      ip_box({MID_X - 240, 300, 480, 40}, "输入房间IP", small_font(fonts_in)),
      random(random_in ? std::move(random_in) : std::make_unique<SystemRandom>()) {
    reset("single");
}

GameTilora::~GameTilora() {
    // Wake every thread that refers to the record, then wait for them; the process itself
    // never gets here (it ends without tearing the record down).
    std::shared_ptr<IntegratedServer> server;
    SocketPtr link;
    {
        auto lock = lock_record();
        server = server_instance;
        link = my_socket;
        cancel_join();
    }
    if (server) server->shut_down_quietly();
    if (link) link->shutdown();
    notice_timers.hurry();
    network_threads.join_all();
}

void GameTilora::reset(const std::string& new_mode) {
    for (auto& row : board) row.fill(0);
    add_random_tile();
    add_random_tile();
    score = 0;
    player_turn = 1;
    selected_cell.reset();
    mode = new_mode;
    connection_message.clear();
    if (mode == "dual")
        message = "玩家1: 使用方向键/WASD移动方块";
    else if (mode == "single")
        message = "使用方向键/WASD移动方块";
}

bool GameTilora::player1_may_act() const {
    return player_turn == 1 && (!is_connected || seat_holds(players, "1", player_id));
}

bool GameTilora::player2_may_select() const {
    return player_turn == 2 && mode == "dual" && (!is_connected || seat_holds(players, "2", player_id));
}

bool GameTilora::player2_may_place() const { return player2_may_select() && selected_cell.has_value(); }

void GameTilora::select_cell(int row, int col) {
    if (board[row][col] != 0) return;
    selected_cell = Cell{row, col};
    message = "玩家2: 已选择位置, 按2/4放置数字";
    forward();
}

void GameTilora::place_tile(long long value) {
    // A received snapshot is checked before it is applied, so a selection is on the board.
    if (!selected_cell || !add_tile_at_position(value, *selected_cell)) return;
    player_turn = 1;
    message = "玩家1: 使用方向键/WASD移动方块";
    selected_cell.reset();
    if (no_valid_moves()) game_state = GAME_OVER;
    forward();
}

void GameTilora::forward() {
    if (is_host)
        broadcast_state();
    else if (is_connected)
        send_state_to_host();
}

void GameTilora::show_connection_message(std::string text) {
    connection_message = std::move(text);
    notice_timers.start([this] {
        auto lock = lock_record();
        if (!joining()) connection_message.clear();  // "正在连接…" stays until the join ends
    });
}

void GameTilora::show_room_message(std::string text) {
    room_message = std::move(text);
    notice_timers.start([this] {
        auto lock = lock_record();
        room_message.clear();
    });
}

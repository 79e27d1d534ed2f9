#include "rules/game_tilora.h"
// Placeholder.
std::string GameTilora::connect_to_server() { return {}; }
void GameTilora::start_client_receive() {}
void GameTilora::client_receive_loop(SocketPtr) {}
void GameTilora::handle_server_message(const Json&) {}
void GameTilora::send_state_to_host() {}

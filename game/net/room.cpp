#include "rules/game_tilora.h"
// Placeholder.
int GameTilora::parse_port(const std::string&) { return DEFAULT_PORT; }
bool GameTilora::create_room() { return true; }
void GameTilora::select_player(int) {}
void GameTilora::start_game() {}
void GameTilora::disconnect() {}
std::string GameTilora::default_nickname() { return {}; }
std::string GameTilora::nickname_from_box() { return {}; }

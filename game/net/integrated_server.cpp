#include "net/integrated_server.h"
#include "rules/game_tilora.h"
// Placeholder.
IntegratedServer::IntegratedServer(std::string id, GameTilora& g) : room_id(std::move(id)), game(g) {}
std::string IntegratedServer::start() { return "todo"; }
void IntegratedServer::stop() {}
void IntegratedServer::shut_down_quietly() {}
void IntegratedServer::accept_loop() {}
void IntegratedServer::receive_loop(SocketPtr) {}
void IntegratedServer::handle_message(const std::string&, const Json&) {}
void IntegratedServer::remove_player(const std::string&) {}
void IntegratedServer::broadcast(const Json&) {}
void IntegratedServer::broadcast_except(const std::string&, const Json&) {}
IntegratedServer::ClientsTable IntegratedServer::clients_snapshot() { return {}; }
void GameTilora::broadcast_state() {}
std::string GameTilora::get_local_ip() { return "127.0.0.1"; }

#pragma once
// This machine's part in a networked game: none, joining a room, linked to a host, or
// hosting a room. One object holds what each part needs (the join under way, the link and
// its outbox, the server), and one end() ends whichever it is.
//
// The record holds the role as its `network` (a NetworkPresence, which is all the layers
// below this one see of it) and reaches it here through GameTilora::role(), under the
// record's guard: every member below is the guard's, like the record's own fields.
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "game_tilora.h"
#include "wire/socket.h"

class IntegratedServer;
class JoinAttempt;
class Outbox;

class NetworkRole : public NetworkPresence {
public:
    struct Offline {};
    struct Joining {
        std::shared_ptr<JoinAttempt> attempt;
    };
    // A link to a host. Once lost it stays here, no longer `up`, until the role ends.
    struct Client {
        SocketPtr link;
        std::shared_ptr<Outbox> outbox;  // what this client sends to its host, written by its own thread
        bool up = true;
        std::shared_ptr<Rejoin> rejoin;  // while the lost link is being joined again
    };
    struct Host {
        std::shared_ptr<IntegratedServer> server;
    };

    // How end() treats a link to a host.
    enum class Farewell {
        None,  // cut at once, as before taking another role
        Say,   // the host is asked to let this machine leave first, as the leave button does
    };

    explicit NetworkRole(GameTilora& game);
    ~NetworkRole() override;

    bool hosting() const override { return std::holds_alternative<Host>(state_); }
    bool linked() const override;
    void publish() override;

    bool joining() const override { return std::holds_alternative<Joining>(state_); }
    bool reconnecting() const override;
    const std::shared_ptr<Rejoin>& rejoin() const;
    const std::shared_ptr<JoinAttempt>& join_attempt() const;
    // The link to the host while this machine is a client, up or lost; else none.
    const SocketPtr& link() const;
    const std::shared_ptr<Outbox>& outbox() const;
    // The server while this machine hosts; else none.
    const std::shared_ptr<IntegratedServer>& server() const;
    // The members whose place the host keeps while their link is down; none elsewhere.
    std::vector<std::string> away_names() const;

    void start_joining(std::shared_ptr<JoinAttempt> attempt);
    // The join has ended, its outcome taken: the role is Offline until a link is adopted.
    void forget_join();
    // The joined link becomes this machine's; its receive thread is the record's to start.
    void adopt_link(SocketPtr link);
    void adopt_outbox(std::shared_ptr<Outbox> outbox);
    // The link is lost: the role stays a client's, no longer up.
    void mark_link_lost();
    // The lost link is being joined again, until the rejoin is forgotten or gives up.
    void start_rejoin(std::shared_ptr<Rejoin> rejoin);
    // The rejoin ended without a link: the link stays lost.
    void forget_rejoin();
    void host(std::shared_ptr<IntegratedServer> server);

    // Stops a join under way; nothing of it reaches the record.
    void cancel_join();
    // Shuts the link to the host at once, and gives a rejoin up; its receive thread sees the
    // link gone and ends quietly.
    void drop_link();
    // Ends whatever this machine hosts, joins or is linked to: a server tells its clients
    // and frees its port. The role is Offline after it, and no lost link is shown.
    void end(Farewell farewell = Farewell::None);

    std::string room_id;    // the join request's "room": the time the role began
    std::string server_ip;  // the host's address as this machine shows it
    int server_port = DEFAULT_PORT;
    // Where a link lost without the closing notice is shown: Room or Playing (GameOver
    // counts as Playing).
    std::optional<Screen> lost_link_screen;

private:
    GameTilora& game_;
    std::variant<Offline, Joining, Client, Host> state_;
};

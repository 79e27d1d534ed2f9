#pragma once
// Joining a room: the part that runs on the attempt's own thread, apart from the record.
#include <string>

#include "base/status.h"
#include "wire/join_attempt.h"
#include "wire/packet.h"

// A room joined: the link to its host and the room's table as the host sent it.
struct JoinedRoom {
    SocketPtr link;
    Json players;
};
// What a join attempt found out, handed to the record in one step: the room, or the text
// the connection screen shows.
using JoinOutcome = Result<JoinedRoom>;

// Looks `host` up, connects, sends the join request and reads the host's reply, all
// bounded by the attempt's deadline and ended by its cancel. It touches nothing of the
// record: the outcome says what to show or the link to keep.
JoinOutcome run_join(JoinAttempt& attempt, const std::string& host, int port, const Json& request);

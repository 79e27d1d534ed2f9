#pragma once
// Joining a room: the part that runs on the attempt's own thread, apart from the record.
#include <chrono>
#include <memory>
#include <string>

#include "base/mutex.h"
#include "base/status.h"
#include "wire/join_attempt.h"
#include "wire/packet.h"

// A room joined: the link to its host and the room's table as the host sent it.
struct JoinedRoom {
    SocketPtr link;
    Json players;
    std::string room;  // the join request's room string, where the caller keeps it
};
// What a join attempt found out, handed to the record in one step: the room, or the text
// the connection screen shows.
using JoinOutcome = Result<JoinedRoom>;

// Whether trying again may help: a host that refused the join, or an address where nothing
// listens (its game is gone), will answer the same.
enum class JoinFailure { Passing, Final };

// Looks `host` up, connects, sends the join request and reads the host's reply, all
// bounded by the attempt's deadline and ended by its cancel. It touches nothing of the
// record: the outcome says what to show or the link to keep, and `failure` (when given)
// which kind a failed attempt was.
JoinOutcome run_join(JoinAttempt& attempt, const std::string& host, int port, const Json& request,
                     JoinFailure* failure_kind = nullptr);

// A client's joins again after its link broke: the attempt under way and the pauses
// between attempts, all ended at once by give_up. Its mutex is taken after the record's
// guard where both are held, and the attempt's after it.
class Rejoin {
public:
    // How long a client keeps trying, and the pause after each failed attempt.
    static constexpr std::chrono::seconds TRY_FOR{30};
    static constexpr std::chrono::seconds PAUSE{2};

    // Makes `attempt` the one that give_up cancels; false when given up already.
    bool begin(const std::shared_ptr<JoinAttempt>& attempt) EXCLUDES(mutex_);
    // Waits until `until`; false when given up meanwhile.
    bool pause_until(std::chrono::steady_clock::time_point until) EXCLUDES(mutex_);
    void give_up() EXCLUDES(mutex_);

private:
    Mutex mutex_;
    ConditionVariable wake_;
    bool given_up_ GUARDED_BY(mutex_) = false;
    std::shared_ptr<JoinAttempt> attempt_ GUARDED_BY(mutex_);
};

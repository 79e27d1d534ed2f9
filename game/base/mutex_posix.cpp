// Condition waits on POSIX: one wait to the end.
#include "base/mutex.h"

std::optional<std::chrono::milliseconds> condition_wait_slice() { return std::nullopt; }

// Condition waits on Windows: in short slices, as its thread library's condition variables
// have been seen to lose a notify under load.
#include "base/mutex.h"

std::optional<std::chrono::milliseconds> condition_wait_slice() { return std::chrono::milliseconds(50); }

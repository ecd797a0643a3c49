// Ending the whole process from a request: the answer goes out first, the exit follows.
#pragma once

#include <chrono>

namespace zelmor::platform {

// Starts a detached thread that sleeps for `delay` and then ends the process at once with
// exit code 0: no destructors run and the database is not closed (SQLite rolls back an
// interrupted transaction at the next open). Throws std::runtime_error("failed to spawn
// thread") when the thread cannot be created; the process then keeps running.
void exit_after_delay(std::chrono::milliseconds delay);

// Ends the process at once with `code`, after flushing standard output and error.
[[noreturn]] void exit_now(int code);

}  // namespace zelmor::platform

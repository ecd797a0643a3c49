// The signal handler only writes a byte into a pipe (all a handler may safely do); a thread
// of the object's own reads it and requests the stop. Handlers, unlike a blocked signal mask,
// are not inherited by the programs this one starts.
#include "platform/stop_request.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace zelmor::platform {

namespace {

// SIGHUP: the terminal the program was started from went away.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

int g_pipe[2] = {-1, -1};
constexpr char kQuit = 0;  // written by the destructor: the watcher ends

void on_signal(int signal) {
  const int saved = errno;
  const char byte = static_cast<char>(signal);
  [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &byte, 1);
  errno = saved;
}

void set_handlers(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : kStopSignals) ::sigaction(signal, &action, nullptr);
}

}  // namespace

StopRequest::StopRequest() {
  if (::pipe2(g_pipe, O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe2");
  }
  watcher_ = std::thread([this] { watch_signals(); });
  set_handlers(on_signal);
}

StopRequest::~StopRequest() {
  set_handlers(SIG_DFL);
  const char quit = kQuit;
  while (::write(g_pipe[1], &quit, 1) < 0 && errno == EINTR) {
  }
  watcher_.join();
  ::close(g_pipe[0]);
  ::close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
}

void StopRequest::watch_signals() {
  while (true) {
    char byte = kQuit;
    ssize_t n = ::read(g_pipe[0], &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || byte == kQuit) return;
    request();
  }
}

void StopRequest::request() {
  {
    std::scoped_lock lock(mutex_);
    requested_ = true;
  }
  changed_.notify_all();
}

bool StopRequest::requested() const {
  std::scoped_lock lock(mutex_);
  return requested_;
}

void StopRequest::wait() const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return requested_; });
}

bool StopRequest::wait_for(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return requested_; });
}

void StopRequest::request_after(std::chrono::milliseconds delay) {
  try {
    std::thread([this, delay] {
      std::this_thread::sleep_for(delay);
      request();
    }).detach();
  } catch (const std::system_error&) {
    throw std::runtime_error("failed to spawn thread");
  }
}

}  // namespace zelmor::platform

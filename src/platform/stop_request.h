// A request to stop the program cleanly, made by SIGINT, SIGTERM or SIGHUP or from inside the
// program (the window closed, the close route, a started installer, the display gone). Whoever
// serves waits for it, then stops accepting, lets the requests in flight finish and closes the
// database.
//
//   platform::StopRequest stop;   // before any other thread starts
//   server.start();
//   stop.wait();
//   server.shutdown(std::chrono::seconds(3));
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace zelmor::platform {

class StopRequest {
 public:
  // From now on SIGINT, SIGTERM and SIGHUP request the stop instead of ending the process. One
  // per process: the signals have one handler.
  StopRequest();
  // Gives the three signals back their default action.
  ~StopRequest();
  StopRequest(const StopRequest&) = delete;
  StopRequest& operator=(const StopRequest&) = delete;

  // Any thread, any number of times.
  void request();
  bool requested() const;
  // Until the stop is requested.
  void wait() const;
  // Until the stop is requested or `timeout` has passed: whether it was requested.
  bool wait_for(std::chrono::milliseconds timeout) const;
  // Requests the stop after `delay`, from a thread of its own; throws std::runtime_error
  // ("failed to spawn thread") when that thread cannot be started.
  void request_after(std::chrono::milliseconds delay);

 private:
  void watch_signals();

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool requested_ = false;
  std::thread watcher_;
};

}  // namespace zelmor::platform

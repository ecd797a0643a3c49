// The window process's own exit code reaches the program: run under a display (xvfb-run), this
// file stands in for both. Started with the window process's argument it is a window process
// that fails at once with the code WINDOW_EXIT names; started plainly it is the program, whose
// host starts that window process (this same file, as the real one is) and must report the
// code once its loop ends. A code of 0, a window closed, must report 0.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/process_exit.h"
#include "platform/window_process.h"

int main(int argc, char** argv) {
  const char* wanted = std::getenv("WINDOW_EXIT");
  const int code = wanted != nullptr ? std::atoi(wanted) : 0;
  if (argc == 2 && std::string_view(argv[1]) == zelmor::platform::kWindowProcessArg) return code;

  zelmor::platform::WindowOptions options;
  options.app_id = "mx.zelmor.pos.exitcheck" + std::to_string(::getpid());
  options.unique = false;
  options.program_name = "window-exit-check";
  options.program_class = "WindowExitCheck";
  options.title = "exit check";
  zelmor::platform::WindowProcessHost host;
  auto opened = host.open(options);
  if (!opened || !*opened) {
    std::fprintf(stderr, "no display: %s\n", opened ? "held" : opened.error().c_str());
    return 2;
  }
  host.run();
  // Ended as the program ends, past what the toolkit keeps until the process is gone.
  if (host.exit_code() != code) {
    std::fprintf(stderr, "the window process ended with %d, the host reports %d\n", code,
                 host.exit_code());
    zelmor::platform::exit_now(1);
  }
  std::printf("the window process's code %d reported\n", code);
  std::fflush(stdout);
  zelmor::platform::exit_now(0);
}

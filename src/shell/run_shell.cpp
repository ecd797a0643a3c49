// Start-up of the desktop program. The window and the server are independent: the window
// opens even when the server thread has ended (database or port failure), and nothing but the
// fixed wait orders them.
#include "shell/run_shell.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "base/env.h"
#include "platform/cups_spooler.h"
#include "platform/gtk_window_host.h"
#include "platform/process_exit.h"
#include "platform/process_start.h"
#include "platform/stop_request.h"
#include "shell/db_path.h"
#include "shell/print_routes.h"
#include "shell/update_routes.h"
#include "shell/updater.h"
#include "shell/window_routes.h"

namespace zelmor::shell {

namespace {

platform::WindowOptions main_window_options(const ShellOptions& options) {
  return {
      .app_id = std::string(kAppId),
      .title = std::string(kWindowTitle),
      .width = kWindowWidth,
      .height = kWindowHeight,
      .min_width = kWindowMinWidth,
      .min_height = kWindowMinHeight,
      .url = page_url(options.port),
      .web_data_dir =
          data_folder([](const char* name) { return base::env_text(name); }) / kWebDataFolderName,
      .icon_png = options.icon_png,
  };
}

}  // namespace

int run_shell(const ShellOptions& options, ApiFactory build_api) {
  set_default_db_path();
  // Before any other thread starts: SIGINT and SIGTERM stop the program cleanly from now on.
  platform::StopRequest stop;
  auto stop_after = [&stop](std::chrono::milliseconds delay) { stop.request_after(delay); };

  std::shared_ptr<platform::GtkWindowHost> gtk;
  std::shared_ptr<platform::WindowHost> host;
  if (options.headless) {
    host = std::make_shared<platform::NoWindowHost>();
  } else {
    gtk = std::make_shared<platform::GtkWindowHost>();
    host = gtk;
  }
  auto updater = std::make_shared<Updater>(
      UpdaterOptions{}, std::make_shared<platform::SystemProcessHost>(stop_after));
  auto spooler = std::make_shared<platform::CupsSpooler>();
  ShellRoutes shell_routes = [host, updater, spooler, stop_after](http::Router& router) {
    build_window_routes(router, host, stop_after);
    build_update_routes(router, updater);
    build_print_routes(router, spooler);
  };

  std::thread server;
  try {
    // The first update check runs while the API is still being built. It may wait on the
    // network when the program ends: nothing of it needs closing.
    std::thread([updater] { run_update_loop(*updater, {}); }).detach();
    server = std::thread([build_api = std::move(build_api), shell_routes = std::move(shell_routes),
                          port = options.port, &stop] {
      run_server_thread(build_api, shell_routes, port, stop, std::cout, std::cerr);
    });
  } catch (const std::system_error&) {
    std::fprintf(stderr, "failed to spawn thread\n");
    return 1;
  }

  int code = 0;
  std::this_thread::sleep_for(kWindowWait);
  if (!gtk) {
    stop.wait();
  } else if (!stop.requested()) {
    // A stop from a signal or a route ends the window's loop; the window closed ends it too.
    std::thread quitter([&stop, gtk] {
      stop.wait();
      gtk->quit();
    });
    if (auto ran = gtk->run(main_window_options(options)); !ran) {
      std::fprintf(stderr, "error al iniciar la app de GTK: %s\n", ran.error().c_str());
      code = 1;
    }
    stop.request();
    quitter.join();
  }
  stop.request();
  // The requests in flight are answered and the database closed before the process ends.
  server.join();
  platform::exit_now(code);
}

}  // namespace zelmor::shell

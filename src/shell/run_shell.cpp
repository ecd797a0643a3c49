// Start-up of the desktop program. The window opens even when the server could not start
// (database or port failure): it then shows why on a page of the program's own, from which the
// start can be tried again. Nothing but the fixed wait orders the window's opening after the
// server's start. The window runs in a process of its own, which this one outlives.
#include "shell/run_shell.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "base/env.h"
#include "platform/cups_spooler.h"
#include "platform/display_loss.h"
#include "platform/process_exit.h"
#include "platform/process_start.h"
#include "platform/stop_request.h"
#include "platform/window_process.h"
#include "shell/db_path.h"
#include "shell/print_routes.h"
#include "shell/start_page.h"
#include "shell/update_routes.h"
#include "shell/updater.h"
#include "shell/window_routes.h"

namespace zelmor::shell {

namespace {

platform::WindowOptions main_window_options(const ShellOptions& options,
                                            std::function<void()> on_page_failed,
                                            std::function<void()> on_retry,
                                            std::function<void()> on_close) {
  const std::filesystem::path folder =
      data_folder([](const char* name) { return base::env_text(name); });
  // One program per database and port: the usual start is kAppId, the launcher's.
  const std::string db = database_identity(base::env_text("CAJA_DB").value_or(""));
  return {
      .app_id = application_id(db, database_identity(folder / kDbFileName), options.port),
      .program_name = std::string(kAppId),
      .program_class = std::string(kProgramClass),
      .title = std::string(kWindowTitle),
      .width = kWindowWidth,
      .height = kWindowHeight,
      .min_width = kWindowMinWidth,
      .min_height = kWindowMinHeight,
      .url = page_url(options.port),
      .web_data_dir = folder / kWebDataFolderName,
      .icon_png = options.icon_png,
      .on_page_failed = std::move(on_page_failed),
      .retry_handler = std::string(kRetryHandler),
      .on_retry = std::move(on_retry),
      .close_handler = std::string(kCloseHandler),
      .on_close = std::move(on_close),
  };
}

// What the window shows while the server starts, fails and is tried again: the page once the
// server serves, the program's own failure page while it cannot, never the web view's error.
// The server thread tells of its start; the window's thread of a page that did not load and
// of the failure page's buttons.
class StartPages {
 public:
  StartPages(platform::WindowProcessHost& window, uint16_t port) : window_(window), port_(port) {}

  void attach(ServerStart& start) { start_ = &start; }

  // The server thread.
  void changed(ServerStart::Phase phase, const StartFailure& failure) {
    std::scoped_lock lock(mutex_);
    phase_ = phase;
    if (phase == ServerStart::Phase::kFailed) {
      own_page_ = true;
      window_.show_html(start_failure_page(failure, port_));
    } else if (phase == ServerStart::Phase::kServing && (own_page_ || page_failed_)) {
      own_page_ = page_failed_ = false;
      window_.show_page();
    }
  }

  // The window's thread: the page did not load.
  void page_failed() {
    std::scoped_lock lock(mutex_);
    switch (phase_) {
      case ServerStart::Phase::kStarting:
        page_failed_ = true;  // loaded again once the server serves
        break;
      case ServerStart::Phase::kServing:
        own_page_ = true;
        window_.show_html(page_load_failure_page());
        break;
      case ServerStart::Phase::kFailed:
        break;  // its page is on its way
    }
  }

  // The window's thread: "Reintentar" on the failure page.
  void retry() {
    std::scoped_lock lock(mutex_);
    if (phase_ == ServerStart::Phase::kFailed) {
      phase_ = ServerStart::Phase::kStarting;
      if (start_ != nullptr) start_->retry();
    } else if (phase_ == ServerStart::Phase::kServing) {
      own_page_ = false;
      window_.show_page();
    }
  }

 private:
  platform::WindowProcessHost& window_;
  const uint16_t port_;
  ServerStart* start_ = nullptr;
  std::mutex mutex_;
  ServerStart::Phase phase_ = ServerStart::Phase::kStarting;
  bool own_page_ = false;     // the window shows a page of the program's own
  bool page_failed_ = false;  // the page did not load while the server was starting
};

}  // namespace

int run_shell(const ShellOptions& options, ApiFactory build_api) {
  set_default_db_path();
  // Before any other thread starts: SIGINT, SIGTERM and SIGHUP stop the program cleanly from
  // now on.
  platform::StopRequest stop;
  std::shared_ptr<platform::WindowProcessHost> gtk;
  // A stop decided (the close route, a started installer) lets go of the program's id at once:
  // a start meanwhile is a program of its own, which waits for the database and the port.
  auto stop_after = [&stop, &gtk](std::chrono::milliseconds delay) {
    if (gtk) gtk->let_go_of_id();
    stop.request_after(delay);
  };

  std::thread server;
  // The display gone (the desktop session ended) stops the program as SIGTERM does. The
  // window's loop, which found it, can no longer run: the stop is waited for on its thread.
  platform::on_display_lost([&stop, &server] {
    stop.request();
    if (server.joinable()) server.join();
  });

  std::shared_ptr<platform::WindowHost> host;
  std::unique_ptr<StartPages> pages;
  platform::WindowOptions window_options;
  if (options.headless) {
    host = std::make_shared<platform::NoWindowHost>();
  } else {
    gtk = std::make_shared<platform::WindowProcessHost>();
    host = gtk;
    pages = std::make_unique<StartPages>(*gtk, options.port);
    window_options = main_window_options(
        options, [&pages] { pages->page_failed(); }, [&pages] { pages->retry(); },
        [&stop] { stop.request(); });
    // Before the server: a second start of the same program shows the first one's window and
    // ends here, without touching its database or its port.
    std::expected<bool, std::string> first = gtk->open(window_options);
    if (!first) {
      std::fprintf(stderr, "error al iniciar la app de GTK: %s\n", first.error().c_str());
      platform::exit_now(1);
    }
    if (!*first) platform::exit_now(0);
  }
  ServerStart::Listener told;
  if (pages) {
    told = [&pages](ServerStart::Phase phase, const StartFailure& failure) {
      pages->changed(phase, failure);
    };
  }
  ServerStart start(std::move(told));
  if (pages) pages->attach(start);

  auto updater = std::make_shared<Updater>(
      UpdaterOptions{}, std::make_shared<platform::SystemProcessHost>(stop_after));
  auto spooler = std::make_shared<platform::CupsSpooler>();
  ShellRoutes shell_routes = [host, updater, spooler, stop_after](http::Router& router) {
    build_window_routes(router, host, stop_after);
    build_update_routes(router, updater);
    build_print_routes(router, spooler);
  };

  try {
    // The first update check runs while the API is still being built. It may wait on the
    // network when the program ends: nothing of it needs closing.
    std::thread([updater] { run_update_loop(*updater, {}); }).detach();
    server = std::thread([build_api = std::move(build_api), shell_routes = std::move(shell_routes),
                          port = options.port, &stop, &start] {
      run_server_thread(build_api, shell_routes, port, stop, start, std::cout, std::cerr);
    });
  } catch (const std::system_error&) {
    std::fprintf(stderr, "failed to spawn thread\n");
    return 1;
  }

  std::this_thread::sleep_for(kWindowWait);
  if (!gtk) {
    stop.wait();
  } else if (!stop.requested()) {
    // A stop from a signal or a route ends the window's loop; the window closed ends it too.
    std::thread quitter([&stop, gtk] {
      stop.wait();
      gtk->let_go_of_id();
      gtk->quit();
    });
    gtk->run();
    stop.request();
    quitter.join();
  }
  stop.request();
  // The requests in flight are answered and the database closed before the process ends.
  server.join();
  platform::exit_now(gtk ? gtk->exit_code() : 0);
}

int run_window_process() { return platform::run_window_process(kWindowProcessFd); }

}  // namespace zelmor::shell

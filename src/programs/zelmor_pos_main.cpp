// zelmor-pos: the desktop program. Fixes the data folder, serves the API with the shell's
// routes on 127.0.0.1 (port 3210 unless --port says otherwise) from a thread of its own, and
// opens the window on its page; --headless serves without a window.
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/startup.h"
#include "api/ui_files.h"
#include "platform/window_process.h"
#include "programs/api_service.h"
#include "programs/port_arg.h"
#include "shell/run_shell.h"

// WebKit's JavaScript engine, built without type information, calls the shared pointer's
// release through this program's own copy (the program's symbols come first). The copy is made
// here, in the first file linked, which a sanitizer build compiles without the dynamic type
// check that cannot read the engine's objects.
template class std::_Sp_counted_base<__gnu_cxx::_S_atomic>;

namespace {

int usage() {
  std::fprintf(stderr,
               "uso: zelmor-pos [--headless] [--port N]   (N de 1 a 65535; por omisión 3210)\n");
  return 2;
}

using zelmor::shell::StartFailure;

// What the window advises for each way the database's opening can fail (the steps of
// api::open_store).
StartFailure::Kind kind_of(const std::string& step) {
  if (step == "base de datos de solo lectura") return StartFailure::Kind::kReadOnly;
  if (step == "base de datos en uso") return StartFailure::Kind::kInUse;
  if (step == "sqlite" || step == "bloqueo de la base de datos") {
    return StartFailure::Kind::kCannotOpen;
  }
  return StartFailure::Kind::kOther;
}

// The API as pos-api serves it, built on the server thread once CAJA_DB is final.
std::expected<zelmor::shell::ServedApi, StartFailure> build_api() {
  auto api = zelmor::app::start_api(zelmor::api::StartupSettings::from_env(),
                                    zelmor::api::ServiceOptions::from_env(), std::cout);
  if (!api) return std::unexpected(StartFailure{kind_of(api.error().step), api.error().message()});
  std::shared_ptr<zelmor::sync::SyncRunner> runner = api->state->sync_runner;
  return zelmor::shell::ServedApi{.service = std::move(api->service),
                                  .state = std::move(api->state),
                                  .stopping = [runner] { runner->stop(); }};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == zelmor::platform::kWindowProcessArg) {
    return zelmor::shell::run_window_process();
  }
  zelmor::shell::ShellOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--headless") {
      options.headless = true;
      continue;
    }
    std::optional<std::string_view> value = zelmor::app::port_option(argc, argv, i);
    if (!value) return usage();
    std::optional<uint16_t> port = zelmor::app::parse_port(*value);
    if (!port) return usage();
    options.port = *port;
  }
  if (const zelmor::api::UiFile* icon = zelmor::api::find_ui_asset("icon-192.png")) {
    options.icon_png = icon->bytes;
  }
  return zelmor::shell::run_shell(options, build_api);
}

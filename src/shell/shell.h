// The desktop program's fixed values: where it listens, what its window looks like, where its
// data lives.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace zelmor::shell {

inline constexpr std::string_view kListenAddress = "127.0.0.1";
inline constexpr uint16_t kDefaultPort = 3210;
inline constexpr std::string_view kWindowTitle = "Zelmor POS";
inline constexpr int kWindowWidth = 1100;
inline constexpr int kWindowHeight = 720;
inline constexpr int kWindowMinWidth = 900;
inline constexpr int kWindowMinHeight = 600;
// The only coordination between the server thread and the window: a fixed wait.
inline constexpr std::chrono::milliseconds kWindowWait{400};
inline constexpr std::string_view kDataFolderName = "ZelmorPOS";
inline constexpr std::string_view kDbFileName = "pos.db";
// The web view's storage, inside the data folder.
inline constexpr std::string_view kWebDataFolderName = "webview";
inline constexpr std::string_view kAppVersion = "0.1.16";
// The program's id towards the desktop (its launcher is kAppId.desktop) and the window's name
// in its class hint.
inline constexpr std::string_view kAppId = "mx.zelmor.pos";
// The window's class, the launcher's StartupWMClass: a dock matches the two and shows one
// icon for the running program.
inline constexpr std::string_view kProgramClass = "Zelmor POS";

// "http://127.0.0.1:<port>/", the page the window shows.
std::string page_url(uint16_t port);

// The id under which one program runs per database and port: a second start with the same id
// shows the first one's window instead of its own. kAppId for the usual start (the database in
// the data folder, `default_db_path`, and kDefaultPort); any other start gets an id of its own
// made from its database path and port, so it runs beside the usual one. `db_path` and
// `default_db_path` are compared as given: pass them through database_identity.
std::string application_id(std::string_view db_path, std::string_view default_db_path,
                           uint16_t port);

// `path` made absolute against the working directory, its symbolic links resolved as far as
// they exist and normalised: the one name a database goes by, however it was reached.
std::string database_identity(const std::filesystem::path& path);

}  // namespace zelmor::shell

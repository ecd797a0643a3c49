// The desktop program's fixed values: where it listens, what its window looks like, where its
// data lives.
#pragma once

#include <chrono>
#include <cstdint>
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
inline constexpr std::string_view kAppId = "mx.zelmor.pos";

// "http://127.0.0.1:<port>/", the page the window shows.
std::string page_url(uint16_t port);

}  // namespace zelmor::shell

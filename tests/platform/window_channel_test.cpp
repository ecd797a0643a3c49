/*
 * Checks two steps of the window channel: options packed into one text and read back, and
 * messages, each a kind with a payload, sent over a local socket pair. Both must give back exactly
 * what went in, or nothing at all.
 */
#include "platform/window_channel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace zelmor::platform::window_channel {
namespace {

TEST(WindowChannel, OptionsTravelWholeAndTornOnesAreRefused) {
  WindowOptions sent;
  sent.app_id = "mx.zelmor.pos";
  sent.title = "Zelmor POS: caja 2";  // a colon inside a field
  sent.url = "http://127.0.0.1:3210/";
  sent.width = 1100;
  sent.min_height = 600;
  sent.web_data_dir = "/datos/ZelmorPOS/webview";
  sent.startup_id = "_TIME12345";
  sent.fullscreen = true;
  // The length of 11 keeps the bytes after the NUL. A reader that searched for colons instead of
  // counting bytes would take 12: for the start of a field.
  const std::string icon("\x89PNG\0\n12:ab", 11);  // binary, with a NUL and digits before ':'
  sent.icon_png = icon;

  const std::string text = encode_options(sent);
  std::string storage;
  std::optional<WindowOptions> got = decode_options(text, storage);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->title, sent.title);
  EXPECT_EQ(got->url, sent.url);
  EXPECT_EQ(got->width, 1100);
  EXPECT_EQ(got->min_height, 600);
  EXPECT_EQ(got->web_data_dir, sent.web_data_dir);
  EXPECT_EQ(got->startup_id, "_TIME12345");
  EXPECT_TRUE(got->fullscreen);
  EXPECT_EQ(got->icon_png, icon);

  // In turn: one byte short, an extra empty field at the end, no colon, and a length too large for
  // 64 bits.
  for (const std::string& torn : {text.substr(0, text.size() - 1), text + "0:", std::string("x"),
                                  std::string("99999999999999999999:a")}) {
    EXPECT_FALSE(decode_options(torn, storage)) << torn.size();
  }
}

TEST(WindowChannel, MessagesArriveOneByOneAndTheEndIsSeen) {
  int pair[2];
  // This socket type keeps message boundaries, so two sends cannot merge into one receive.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
  const std::string page(200000, 'x');  // far past one read of a stream socket
  // Both sends come before the first receive on the same thread, so the socket has to hold both
  // messages meanwhile.
  ASSERT_TRUE(send(pair[0], Kind::kShowHtml, page));
  ASSERT_TRUE(send(pair[0], Kind::kMinimize));
  std::optional<Message> first = receive(pair[1]);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->kind, Kind::kShowHtml);
  EXPECT_EQ(first->payload, page);
  std::optional<Message> second = receive(pair[1]);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->kind, Kind::kMinimize);
  EXPECT_EQ(second->payload, "");
  ::close(pair[0]);
  EXPECT_FALSE(receive(pair[1]));
  EXPECT_FALSE(send(pair[1], Kind::kShown));  // the other end gone: no SIGPIPE, a plain false
  ::close(pair[1]);
}

}  // namespace
}  // namespace zelmor::platform::window_channel

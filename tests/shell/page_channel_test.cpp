#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "shell/bridge.h"

namespace movane::shell {
namespace {

// No view is attached, so nothing is evaluated; what is tested is which page a send is for.
TEST(PageChannel, SendsFailOnceTheirPageIsGone) {
  auto before = open_page_channel(1);
  EXPECT_TRUE(before->send("1"));
  page_scripts().new_page();  // a reload committed
  EXPECT_FALSE(before->send("2"));

  auto after = open_page_channel(2);
  EXPECT_TRUE(after->send("3"));
  bool from_worker = false;
  std::thread([&] { from_worker = after->send("4"); }).join();
  EXPECT_TRUE(from_worker);

  page_scripts().detach();  // the view closed
  EXPECT_FALSE(after->send("5"));
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

std::string text_of(GVariant* args, const char* key) {
  const char* text = nullptr;
  EXPECT_TRUE(g_variant_lookup(args, key, "&s", &text)) << key;
  return text ? text : "";
}

TEST(ChannelCallArgs, OutputTravelsAsItsOwnBase64ArgumentAndEveryOtherMessageAsJson) {
  struct Case {
    std::string bytes;  // output bytes, unless a message is given
    const char* json;
    const char* message;
    const char* data;
  };
  const std::string long_output(100000, '\xfb');
  std::string long_base64;
  for (int i = 0; i < 33333; ++i) long_base64 += "+/v7";
  long_base64 += "+w==";
  const Case cases[] = {
      {"\x1b[0m", nullptr, "", "G1swbQ=="},
      {std::string("\0\xff\x7f", 3), nullptr, "", "AP9/"},
      {"ab", nullptr, "", "YWI="},
      {"", nullptr, "", ""},
      {long_output, nullptr, "", long_base64.c_str()},  // no line breaks, whatever the length
      {"", R"({"type":"exit","code":0})", R"({"type":"exit","code":0})", ""},
      {"", R"({"type":"data","data":"a\"b"})", R"({"type":"data","data":"a\"b"})", ""},
  };
  for (const auto& c : cases) {
    OwnedVariant args = c.json ? channel_call_args(7, c.json) : channel_data_args(7, c.bytes);
    // The web view only borrows a call's arguments: a floating reference would never be freed,
    // and every message of a flood would stay in the window's memory.
    EXPECT_FALSE(g_variant_is_floating(args.get())) << c.data;
    gint64 channel = 0;
    EXPECT_TRUE(g_variant_lookup(args.get(), "channel", "x", &channel));
    EXPECT_EQ(channel, 7);
    EXPECT_EQ(text_of(args.get(), "message"), c.message);
    EXPECT_EQ(text_of(args.get(), "data"), c.data);
  }
}

}  // namespace
}  // namespace movane::shell

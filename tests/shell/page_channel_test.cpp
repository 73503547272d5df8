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

TEST(ChannelCallArgs, DataTravelsAsItsOwnArgumentAndEveryOtherMessageAsJson) {
  struct Case {
    const char* json;
    const char* message;
    const char* data;
  };
  const Case cases[] = {
      {R"({"type":"data","data":"G1swbQ=="})", "", "G1swbQ=="},
      {R"({"type":"exit","code":0})", R"({"type":"exit","code":0})", ""},
      {R"({"type":"data","data":"a\"b"})", R"({"type":"data","data":"a\"b"})", ""},
  };
  for (const auto& c : cases) {
    OwnedVariant args = channel_call_args(7, c.json);
    // The web view only borrows a call's arguments: a floating reference would never be freed,
    // and every message of a flood would stay in the window's memory.
    EXPECT_FALSE(g_variant_is_floating(args.get())) << c.json;
    gint64 channel = 0;
    EXPECT_TRUE(g_variant_lookup(args.get(), "channel", "x", &channel));
    EXPECT_EQ(channel, 7);
    EXPECT_EQ(text_of(args.get(), "message"), c.message);
    EXPECT_EQ(text_of(args.get(), "data"), c.data);
  }
}

}  // namespace
}  // namespace movane::shell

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

TEST(ChannelParams, OutputTravelsAsItsBytesAndEveryOtherMessageAsJsonText) {
  const std::string long_output(100000, '\xfb');
  const std::string cases[] = {"\x1b[0m", std::string("\0\xff\x7f", 3), "", long_output};
  for (const auto& bytes : cases) {
    OwnedVariant params = channel_data_params(7, bytes);
    // The message takes a reference of its own: a floating one would be taken over by the first
    // send, and a kept one never freed would keep every message of a flood in the window's memory.
    EXPECT_FALSE(g_variant_is_floating(params.get()));
    ASSERT_TRUE(g_variant_is_of_type(params.get(), G_VARIANT_TYPE("(xay)")));
    gint64 channel = 0;
    GVariant* data = nullptr;
    g_variant_get(params.get(), "(x@ay)", &channel, &data);
    gsize size = 0;
    const char* got = static_cast<const char*>(g_variant_get_fixed_array(data, &size, 1));
    EXPECT_EQ(channel, 7);
    EXPECT_EQ(std::string(got, size), bytes);
    g_variant_unref(data);
  }
  for (const char* json : {R"({"type":"exit","code":0})", R"({"type":"data","data":"a\"b"})"}) {
    OwnedVariant params = channel_message_params(7, json);
    EXPECT_FALSE(g_variant_is_floating(params.get()));
    gint64 channel = 0;
    const char* text = nullptr;
    g_variant_get(params.get(), "(x&s)", &channel, &text);
    EXPECT_EQ(channel, 7);
    EXPECT_STREQ(text, json);
  }
}

}  // namespace
}  // namespace movane::shell

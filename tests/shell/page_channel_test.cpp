#include <glib.h>
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace movane::shell

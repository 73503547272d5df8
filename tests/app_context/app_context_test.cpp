#include <gtest/gtest.h>

#include <utility>

#include "app_context/app_context.h"

namespace movane::app_context {
namespace {

TEST(AppContext, IdentityAndWindow) {
  const AppContext& c = app_context();
  EXPECT_EQ(c.identifier, "com.halvernik.tarvix-agentic");
  EXPECT_EQ(c.version, "0.1.1");
  EXPECT_EQ(c.product_name, "Movane");
  const WindowConfig& w = c.main_window;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Movane");
  EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(1280, 820));
  EXPECT_EQ(std::make_pair(w.min_width, w.min_height), std::make_pair(720, 560));
  EXPECT_FALSE(w.decorations);
  EXPECT_EQ(w.background.red, 28);
  EXPECT_EQ(w.background.green, 28);
  EXPECT_EQ(w.background.blue, 30);
  EXPECT_EQ(w.background.alpha, 255);
  EXPECT_EQ(&app_context(), &c);  // built once
}

TEST(AppContext, UpdatesUnconfiguredByDefault) {
  const UpdaterConfig& u = app_context().updater;
  EXPECT_FALSE(u.configured());
  EXPECT_EQ(u.to_value().dump(),
            R"({"pubkey":"","endpoints":[],"requireSignedVersion":true,"windows":{"installMode":"passive"}})");
}

TEST(AppContext, ConfiguredNeedsKeyAndHttpsFeeds) {
  UpdaterConfig u{"key", {"https://updates.example/agentic/latest.json"}, true, "passive"};
  EXPECT_TRUE(u.configured());
  u.endpoints.push_back("http://plain.example/agentic/latest.json");
  EXPECT_FALSE(u.configured());
  u.endpoints = {};
  EXPECT_FALSE(u.configured());
  u = {"", {"https://updates.example/agentic/latest.json"}, true, "passive"};
  EXPECT_FALSE(u.configured());
}

}  // namespace
}  // namespace movane::app_context

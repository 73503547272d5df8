// How the updater handler reads the page's messages, before any updater is configured.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "shell/updater_calls.h"

namespace movane::shell {
namespace {

// Turns the callback into a plain return value. The promise is shared with the callback, so an
// answer that comes after the ten-second wait still has somewhere to go.
std::string answer_to(const std::string& text) {
  auto answered = std::make_shared<std::promise<std::string>>();
  auto done = answered->get_future();
  updater_call(text, [answered](Result<std::string> result) {
    answered->set_value(result.ok() ? "ok: " + result.value() : result.error());
  });
  if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return "no answer";
  return done.get();
}

// An unreadable operation or handle is an error of its own, and the handle is checked before the
// configuration: a close with rid -1 answers "Invalid update handle" even though no updater is set
// up. An unreadable timeout such as "soon" raises no error, so the call gets as far as the
// configuration check.
TEST(UpdaterMessage, RefusesWhatItCannotReadAndLeavesOutAShorterLimitThatDoesNotRead) {
  struct Case {
    const char* text;
    const char* answer;
  } cases[] = {
      {"not json", "Unknown updater operation"},
      {"{}", "Unknown updater operation"},
      {R"({"op":1})", "Unknown updater operation"},
      {R"({"op":"close","rid":"7"})", "Invalid update handle"},
      {R"({"op":"close","rid":-1})", "Invalid update handle"},
      {R"({"op":"close","rid":null})", "Invalid update handle"},
      // Read, then refused only because nothing is configured here.
      {R"({"op":"check","timeout":"soon"})", "Updates are not configured"},
      {R"({"op":"download","rid":3,"onEvent":5,"timeout":-1})", "Updates are not configured"},
      {R"({"op":"check","headers":{"a":1}})", "Updates are not configured"},
  };
  for (const auto& c : cases) EXPECT_EQ(answer_to(c.text), c.answer) << c.text;
}

}  // namespace
}  // namespace movane::shell

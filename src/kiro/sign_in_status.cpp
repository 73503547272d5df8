/*
 * Runs the Kiro program's "whoami" and turns its exit into a status. A missing program is a
 * successful result with installed false, while a failed start, a failed poll or a timeout is an
 * error. kiro_status passes the error through or writes the status as JSON.
 */
#include "kiro/sign_in_status.h"

#include <thread>

#include "models/agent_cli.h"
#include "platform/process.h"
#include "platform/unicode.h"

namespace movane::kiro {

nlohmann::ordered_json to_json(const KiroStatus& status) {
  nlohmann::ordered_json out;
  out["installed"] = status.installed;
  out["signedIn"] = status.signed_in;
  out["message"] = status.message;
  // A path that is not valid UTF-8 would make the JSON library throw when the value is dumped, so
  // it is repaired here. No path becomes null.
  out["cliPath"] = status.cli_path ? nlohmann::ordered_json(platform::valid_utf8(*status.cli_path)) : nullptr;
  return out;
}

Result<KiroStatus> check_kiro_sign_in(const SignInLimits& limits) {
  auto cli = models::find_kiro_cli();
  if (!cli.ok())
    return KiroStatus{false, false, "Kiro CLI was not found on PATH or in its standard install locations.",
                      std::nullopt};
  platform::SpawnOptions options;
  options.program = *cli;
  options.args = {"whoami"};
  auto child = platform::spawn_process(options);
  if (!child.ok()) return fail("Could not check Kiro sign-in: " + child.error());
  auto start = std::chrono::steady_clock::now();
  while (true) {
    auto polled = child->try_wait();
    if (!polled.ok()) break;
    if (*polled) {
      bool signed_in = (*polled)->success();
      return KiroStatus{true, signed_in,
                        signed_in ? "Kiro CLI is signed in. Requests use this account\u2019s subscription credits."
                                  : "Connect your Kiro account, complete sign-in, then check the connection.",
                        *cli};
    }
    // Checked after the poll, so a child that has ended by the deadline still counts. With the
    // defaults that is a look about every 50 ms for 10 seconds.
    if (std::chrono::steady_clock::now() - start >= limits.timeout) break;
    std::this_thread::sleep_for(limits.poll);
  }
  // Whatever the check left running goes with it.
  child->kill_process_tree();
  // A killed child still has to be waited for, or it stays behind as a zombie on POSIX systems.
  auto reaped = child->wait();
  (void)reaped;
  return fail("Kiro sign-in check timed out. Try again or reconnect in the login terminal.");
}

Result<nlohmann::ordered_json> kiro_status(const SignInLimits& limits) {
  return to_json(TRY(check_kiro_sign_in(limits)));
}

}  // namespace movane::kiro

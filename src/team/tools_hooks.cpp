/*
 * Keeps one process-wide set of hooks behind a mutex; setting replaces the whole set, and reading
 * returns a copy.
 */
#include "team/tools_hooks.h"

#include <mutex>

namespace movane::team {
namespace {

struct Cell {
  std::mutex mu;
  ToolHooks hooks;
};

Cell& cell() {
  static Cell c;
  return c;
}

}  // namespace

void set_tool_hooks(ToolHooks hooks) {
  std::lock_guard lock(cell().mu);
  cell().hooks = std::move(hooks);
}

ToolHooks tool_hooks() {
  std::lock_guard lock(cell().mu);
  return cell().hooks;
}

}  // namespace movane::team

/*
 * Registers the shared store during static initialization, before the tests run.
 */
#include "chat_env.h"

namespace movane::leader_chat::test {
namespace {
auto* const env = ::testing::AddGlobalTestEnvironment(new StoreEnvironment);
}
}  // namespace movane::leader_chat::test

/*
 * Creates the shared application environment during static initialization and hands its ownership
 * to GoogleTest.
 */
#include "team_server/endpoint_support.h"

namespace movane::testing {
namespace {
AppEnvironment* const environment =
    static_cast<AppEnvironment*>(::testing::AddGlobalTestEnvironment(new AppEnvironment));
}  // namespace

AppEnvironment* AppEnvironment::instance() { return environment; }

}  // namespace movane::testing

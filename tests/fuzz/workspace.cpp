// The workspace deserialiser: whatever it accepts, written and read again, gives the same
// database (compared through its written form).
#include <cstdlib>

#include "store/records.h"

using namespace movane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto db = store::deserialize_database(bytes);
  if (!db) return 0;
  std::string written = store::serialize_database(*db);
  auto reread = store::deserialize_database(written);
  if (!reread) std::abort();
  if (store::serialize_database(*reread) != written) std::abort();
  return 0;
}

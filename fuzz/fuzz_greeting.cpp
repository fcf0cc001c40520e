// The server's greeting, parsed from any payload: one of the client's error texts, or a
// greeting whose parts all lie within the payload.

#include <cstdint>
#include <string_view>

#include "db/handshake.h"
#include "db_support.h"

using sqlsift::fuzz::check;

// The hooks go in once, before the first input; without them the watch would report 0 for every
// run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sqlsift::fuzz::AllocationWatch::install();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view payload(reinterpret_cast<const char*>(data), size);
  // Arming resets the recorded maximum, so an earlier input's allocation cannot count against this
  // one.
  sqlsift::fuzz::AllocationWatch::arm();
  {
    auto g = sqlsift::db::parseGreeting(payload);
    if (!g) {
      sqlsift::fuzz::checkClientError(g.error().message);
      // 0xFF as first byte marks a server error packet; one that cannot be read in full may end as
      // "malformed packet" instead.
      if (size > 0 && data[0] == 0xFF) {
        check(g.error().message.starts_with("Error ") || g.error().message == "malformed packet",
              "an error packet read as something else", g.error().message);
      }
    } else {
      check(g->protocol >= 10, "protocol below 10 accepted");
      check(g->capabilities & sqlsift::db::kClientProtocol41, "accepted without protocol 41");
      check(g->serverVersion.find('\0') == std::string::npos, "version holds its terminator");
      // An empty version or method passes these searches, since an empty text is found at position
      // 0.
      check(payload.find(g->serverVersion) != std::string_view::npos, "version not from payload");
      check(payload.find(g->authMethod) != std::string_view::npos, "method not from payload");
      check(g->authMethod.find('\0') == std::string::npos, "method holds its terminator");
      // The searches alone would let parts share bytes; the sum bounds them together: 20 + 30 + 21
      // fails for a 60-byte payload.
      check(g->scramble.size() + g->serverVersion.size() + g->authMethod.size() <= size,
            "greeting larger than its payload");
      if (!(g->capabilities & sqlsift::db::kClientPluginAuth)) {
        check(g->authMethod.empty(), "method without plugin auth");
      }
    }
  }
  // Disarming happens while the arguments are evaluated, so the check's own allocations are not
  // counted.
  sqlsift::fuzz::checkAllocations(sqlsift::fuzz::AllocationWatch::disarm(), size, size);
  return 0;
}

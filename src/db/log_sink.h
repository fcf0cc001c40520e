#pragma once

// Where the database layer's own diagnostic lines go ("mysql: connection lost: ...", "Warning:
// table list may be incomplete: ..."). The protocol code that notices a fault knows no handle, so
// each handle makes its sink the current one of its thread for as long as one of its calls runs.

#include <functional>
#include <string_view>

namespace sqlsift::db {

// Receives one diagnostic line. An empty sink means the console log, as for sqlsift.
using LogSink = std::function<void(std::string_view line)>;

// Writes one diagnostic line to the sink current on this thread, else to the console log.
void logLine(std::string_view line);

// While alive, `sink` (not owned; null or empty: the console log) is this thread's current sink;
// the one before comes back when it ends.
class LogScope {
 public:
  explicit LogScope(const LogSink* sink);
  ~LogScope();
  LogScope(const LogScope&) = delete;
  LogScope& operator=(const LogScope&) = delete;

 private:
  const LogSink* previous_;
};

}  // namespace sqlsift::db

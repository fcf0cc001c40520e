/*
 * Routes a log line to the sink set by the calling thread's innermost LogScope, or to the console
 * when that is null or empty.
 */
#include "db/log_sink.h"

#include "console/console.h"

namespace sqlsift::db {
namespace {

thread_local const LogSink* current = nullptr;

}  // namespace

void logLine(std::string_view line) {
  if (current && *current) {
    (*current)(line);
  } else {
    console::log(line);
  }
}

LogScope::LogScope(const LogSink* sink) : previous_(current) { current = sink; }

LogScope::~LogScope() { current = previous_; }

}  // namespace sqlsift::db

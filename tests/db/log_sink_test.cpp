#include "db/log_sink.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace sqlsift::db {
namespace {

// Scopes nest and give back the sink before them; without one, or with an empty one, lines go
// to the console log; another thread keeps its own.
TEST(LogScope, NestsPerThreadAndFallsBackToTheConsole) {
  std::vector<std::string> outer, inner;
  const LogSink outerSink = [&](std::string_view line) { outer.emplace_back(line); };
  const LogSink innerSink = [&](std::string_view line) { inner.emplace_back(line); };
  const LogSink empty;
  ::testing::internal::CaptureStderr();
  logLine("none");
  {
    LogScope a(&outerSink);
    logLine("a1");
    {
      LogScope b(&innerSink);
      logLine("b");
      std::thread([] { logLine("other thread"); }).join();
    }
    logLine("a2");
    LogScope c(&empty);
    logLine("empty");
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(outer, (std::vector<std::string>{"a1", "a2"}));
  EXPECT_EQ(inner, (std::vector<std::string>{"b"}));
  EXPECT_NE(err.find(" none\n"), std::string::npos) << err;
  EXPECT_NE(err.find(" other thread\n"), std::string::npos) << err;
  EXPECT_NE(err.find(" empty\n"), std::string::npos) << err;
}

}  // namespace
}  // namespace sqlsift::db

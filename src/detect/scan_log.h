#pragma once

#include <string_view>

namespace sqlsift {

// Where a scan's progress lines and warnings go. This one writes progress lines to standard
// output and warnings as log lines to standard error; a command that runs several scans at once
// can collect or label them instead.
class ScanLog {
 public:
  virtual ~ScanLog() = default;
  virtual void progress(std::string_view text);
  virtual void warning(std::string_view message);
};

}  // namespace sqlsift

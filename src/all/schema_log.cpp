#include "all/schema_log.h"

#include "console/console.h"

namespace sqlsift::all {
namespace {

// The starts of the warnings that the scan and the catalog queries give for a table they could
// not read, or not to the end.
constexpr std::string_view kTableNotRead[] = {
    "Warning: failed to get columns for ",
    "Warning: failed to scan table ",
    "Warning: reading table ",
    "Warning: column list for ",
};
constexpr std::string_view kTableListCut = "Warning: table list may be incomplete: ";

}  // namespace

SchemaLog::SchemaLog(std::string_view schema) {
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "[" + std::string.
  prefix_ += '[';
  prefix_ += schema;
  prefix_ += "] ";
}

void SchemaLog::warning(std::string_view message) {
  ++warnings_;
  for (std::string_view start : kTableNotRead) {
    if (message.starts_with(start)) ++tablesNotRead_;
  }
  if (message.starts_with(kTableListCut)) tableListCut_ = true;
  console::log(prefix_ + std::string(message));
}

void SchemaLog::note(std::string_view message) const {
  console::log(prefix_ + std::string(message));
}

}  // namespace sqlsift::all

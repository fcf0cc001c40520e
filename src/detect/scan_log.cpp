/*
 * Sends progress text to console::out unchanged and warnings to console::log.
 */
#include "detect/scan_log.h"

#include "console/console.h"

namespace sqlsift {

void ScanLog::progress(std::string_view text) { console::out(text); }

void ScanLog::warning(std::string_view message) { console::log(message); }

}  // namespace sqlsift

#pragma once

// What the table and database scan tests share: the catalogue, a connection to the test server,
// and the program's two streams captured around a call.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "db/handle.h"
#include "error.h"
#include "options/config.h"

namespace sqlsift::testing {

// Builds the catalogue unless something in this binary already has.
void ensureCatalogue();

// Settings for the test server and `database`, as the test account unless another is given.
Config serverConfig(std::string_view database, std::string_view user = {},
                    std::string_view password = {});

std::expected<db::Db, Error> connectTo(const Config& config);

struct Captured {
  std::string out;  // standard output, or both streams in order when merged
  std::string err;  // standard error, log times removed
};

// Runs fn with file descriptors 1 and 2 sent to memory files. With merged, both go to one file,
// so out holds them interleaved in the order written (log times removed).
Captured captureStreams(const std::function<void()>& fn, bool merged = false);

}  // namespace sqlsift::testing

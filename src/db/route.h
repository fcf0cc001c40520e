#pragma once

// How a handle reaches its server: through the Unix socket, or over TCP to host and port with
// TLS as the mode says. Made once per handle, so that an unknown mode or an unusable file is
// refused before anything is dialled.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "db/stream.h"
#include "db/tls_context.h"
#include "error.h"
#include "options/config.h"

namespace sqlsift::db {

struct Route {
  std::string host;    // as the user gave it, also the name verify-identity checks
  int64_t port = 0;
  std::string socket;  // when set, host and port are not used and TLS never is
  std::shared_ptr<const TlsContext> tls;  // null: plain; shared by the handle's connections
};

// The route of the settings. An empty SSL mode is `whenNoMode`.
std::expected<Route, Error> makeRoute(const Config& config,
                                      SslMode whenNoMode = SslMode::kDisabled);

// A connected stream to the route's server, before any TLS.
std::expected<std::unique_ptr<Stream>, Error> dial(const Route& route);

}  // namespace sqlsift::db

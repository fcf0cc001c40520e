#include "db/route.h"

namespace sqlsift::db {

std::expected<Route, Error> makeRoute(const Config& config, SslMode whenNoMode) {
  const TransportSettings& t = config.Transport;
  Route route{config.Host, config.Port, t.Socket, nullptr};
  auto mode = parseSslMode(t.SslMode, whenNoMode);
  if (!mode) return std::unexpected(mode.error());
  // A socket never leaves the machine: it is used as it is, as by the MySQL client.
  if (!route.socket.empty() || *mode == SslMode::kDisabled) return route;
  auto tls = TlsContext::make(*mode, t);
  if (!tls) return std::unexpected(tls.error());
  route.tls = std::move(*tls);
  return route;
}

std::expected<std::unique_ptr<Stream>, Error> dial(const Route& route) {
  if (!route.socket.empty()) return dialUnix(route.socket);
  return dialTcp(route.host, route.port);
}

}  // namespace sqlsift::db

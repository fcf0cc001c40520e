/*
 * Builds the run's AllConfig from the command line, environment variables, MySQL-style option
 * files and built-in defaults, in that order of precedence. parseAllArgs does the work without
 * printing or exiting: it parses the arguments once to learn which option files to read, folds
 * those files into the defaults, then parses the same arguments again over them. The machine's
 * state reaches it through a Surroundings value, which machineSurroundings fills for a real run.
 * parseAllFlags wraps it for the process, turning each kind of stop into output and an exit
 * status. OptionIndex ties the steps together, since the option table and each list of values are
 * indexed by it.
 */
#include "all/all_options.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>

#include "console/console.h"
#include "detect/matcher_pool.h"
#include "options/flag_set.h"
#include "options/option_file.h"
#include "options/quote.h"

namespace sqlsift::all {
namespace {

// Each value is a position in kOptions and in the lists of FlagValue, so a new option needs its
// row at the same place in both. kPort is 1, for example, and row 1 of kOptions is "port". A
// missing row would still compile, because std::array fills the rest with empty entries.
enum OptionIndex {
  kHost,
  kPort,
  kUser,
  kPassword,
  kPatterns,
  kExclude,
  kInclude,
  kJobs,
  kOutputDir,
  kSocket,
  kSslMode,
  kSslCa,
  kSslCert,
  kSslKey,
  kDefaultsFile,
  kNoDefaults,
  kVersion,
  kBaseline,
  kMaxLoad,
  kMetrics,
  // Has to stay last: it sizes kOptions and the arrays of defaults.
  kOptionCount
};
constexpr std::array<FlagDef, kOptionCount> kOptions = {{
    {"host", FlagKind::kText, "Database host"},
    {"port", FlagKind::kInt, "Database port"},
    {"user", FlagKind::kText, "Database user"},
    {"password", FlagKind::kText, "Database password", true},
    {"patterns", FlagKind::kText, "Comma-separated patterns to scan (default: all)"},
    {"exclude", FlagKind::kText,
     "Comma-separated schemas to leave out (mysql, information_schema, performance_schema and "
     "sys always are)"},
    {"include", FlagKind::kText,
     "Comma-separated schemas to scan, and no others (each must exist and be visible to the "
     "account)"},
    {"jobs", FlagKind::kInt, "Schemas scanned at once, each on its own connection"},
    {"output-dir", FlagKind::kText,
     "Directory for the JSON reports, one per schema (created if missing)"},
    {"socket", FlagKind::kText,
     "Unix socket of the server, used for host localhost (default: the first of the usual "
     "places that exists)"},
    {"ssl-mode", FlagKind::kText,
     "TLS mode: disabled, preferred, required, verify-ca or verify-identity (default: "
     "preferred over TCP; never TLS over a socket)"},
    {"ssl-ca", FlagKind::kText,
     "CA bundle (PEM) for verify-ca and verify-identity (default: the system's)"},
    {"ssl-cert", FlagKind::kText, "Client certificate (PEM), for accounts that REQUIRE X509"},
    {"ssl-key", FlagKind::kText, "Key of the client certificate (PEM)"},
    {"defaults-file", FlagKind::kText, "Read only this option file"},
    {"no-defaults", FlagKind::kBool, "Read no option file"},
    {"version", FlagKind::kBool, "Print the version and exit"},
    {"baseline", FlagKind::kText,
     "Directory of earlier reports: count as new only the findings they do not hold, and "
     "write those to NAME.new.json"},
    {"max-load", FlagKind::kText,
     "Threads_running=N: before each table, wait while the server runs at least N threads "
     "besides the scan's own (default: never)"},
    {"metrics", FlagKind::kText,
     "File for the run's metrics in the Prometheus text format (for node_exporter's textfile "
     "collector), written last"},
}};

// The settings the option files may give, with the variable that comes before each.
struct Layered {
  OptionIndex Option;
  const char* Variable;
  std::string_view Key;
};
// An option not listed here, such as jobs or output-dir, takes nothing from the option files or
// from a DB_ variable.
constexpr Layered kLayered[] = {
    {kHost, "DB_HOST", "host"},          {kPort, "DB_PORT", "port"},
    {kUser, "DB_USER", "user"},          {kPassword, "DB_PASSWORD", "password"},
    {kSocket, "DB_SOCKET", "socket"},    {kSslMode, "DB_SSL_MODE", "ssl-mode"},
    {kSslCa, "DB_SSL_CA", "ssl-ca"},     {kSslCert, "DB_SSL_CERT", "ssl-cert"},
    {kSslKey, "DB_SSL_KEY", "ssl-key"},
};
constexpr std::string_view kGroups[] = {"client", "sqlsift"};

// The defaults before the option files are read: the variable, else the built-in default.
std::array<FlagValue, kOptionCount> environmentDefaults(const Surroundings& s) {
  std::array<FlagValue, kOptionCount> v;
  for (const Layered& l : kLayered) {
    // Port is the one integer among the layered settings, so its value goes to Int where the
    // others go to Text.
    if (l.Option == kPort) {
      v[kPort].Int = getEnvInt(l.Variable, 3306, s.Env);
    } else {
      v[l.Option].Text = getEnv(l.Variable, "", s.Env);
    }
  }
  // Filled in after the loop so that an empty DB_HOST or DB_USER counts the same as one that is
  // not set.
  if (v[kHost].Text.empty()) v[kHost].Text = "localhost";
  if (v[kUser].Text.empty()) v[kUser].Text = s.SystemUser;
  v[kJobs].Int = s.Jobs;
  return v;
}

// The defaults once the option files are read: a variable that is set comes first, then the
// files' setting, then the built-in default.
std::expected<std::array<FlagValue, kOptionCount>, Error> fileDefaults(
    const Surroundings& s, const std::map<std::string, OptionSetting>& files) {
  // Starts from the variables and built-in values, so the loop only has to overwrite where a
  // file's setting wins. With DB_HOST=a and host=b in a file the result is a; with DB_HOST unset
  // or empty it is b.
  std::array<FlagValue, kOptionCount> v = environmentDefaults(s);
  for (const Layered& l : kLayered) {
    std::optional<std::string> variable = s.Env(l.Variable);
    if (variable && !variable->empty()) continue;
    auto it = files.find(std::string(l.Key));
    // A bare key or an empty value gives nothing, as an empty variable does.
    if (it == files.end() || !it->second.Value || it->second.Value->empty()) continue;
    const OptionSetting& setting = it->second;
    if (l.Option != kPort) {
      v[l.Option].Text = *setting.Value;
      continue;
    }
    // Only a port that would be used is parsed, so a bad one in a file does no harm while DB_PORT
    // is set. A -port option does not spare it, because this runs before the options are laid over
    // the defaults.
    std::expected<int64_t, Error> port = parseIntLiteral(*setting.Value);
    if (!port) {
      return std::unexpected(Error{setting.File + ":" + std::to_string(setting.Line) +
                                   ": invalid value " + quote(*setting.Value) + " for port: " +
                                   port.error().message});
    }
    v[kPort].Int = *port;
  }
  return v;
}

// -no-defaults wins over -defaults-file, and a named file replaces the usual ones rather than
// adding to them. The flag in each source is true only for the file named on the command line.
std::vector<OptionFileSource> optionFilesToRead(const std::vector<FlagValue>& v,
                                                const Surroundings& s) {
  if (v[kNoDefaults].Bool) return {};
  if (!v[kDefaultsFile].Text.empty()) return {{v[kDefaultsFile].Text, true}};
  std::vector<OptionFileSource> files;
  for (const std::string& path : s.OptionFiles) files.push_back({path, false});
  return files;
}

// As for the MySQL client, "localhost" means the local server's socket; every other host, TCP.
void chooseRoute(TransportSettings& t, const std::string& host,
                 const std::vector<std::string>& socketPaths) {
  if (host != "localhost") {
    t.Socket.clear();
  } else if (t.Socket.empty()) {
    // The first path that exists wins. The error_code overload keeps a path that cannot be
    // examined from throwing; it counts as absent. If none exists, Socket stays empty and
    // localhost is reached over TCP.
    for (const std::string& path : socketPaths) {
      std::error_code ec;
      if (std::filesystem::exists(path, ec)) {
        t.Socket = path;
        break;
      }
    }
  }
  // Has to follow the choice of socket: an empty mode becomes "preferred" for TCP only, and a mode
  // that was given is kept on either route.
  if (t.Socket.empty() && t.SslMode.empty()) t.SslMode = "preferred";
}

// The limit of -max-load, "Threads_running=N" with N a positive integer in the syntax of the
// integer options; nullopt for any other value.
std::optional<int64_t> maxLoadLimit(std::string_view value) {
  // The name is matched with its case: "Threads_running=20" gives 20, while "threads_running=20"
  // and "Threads_running=0" give nullopt.
  constexpr std::string_view kVariable = "Threads_running=";
  if (!value.starts_with(kVariable)) return std::nullopt;
  std::expected<int64_t, Error> limit = parseIntLiteral(value.substr(kVariable.size()));
  if (!limit || *limit < 1) return std::nullopt;
  return *limit;
}

}  // namespace

// Half the usable CPUs, held between 1 and 16: 1 CPU gives 0, raised to 1; 12 give 6; 64 give 32,
// cut to 16.
int64_t defaultJobs() {
  return std::clamp<int64_t>(static_cast<int64_t>(usableCpus()) / 2, 1, 16);
}

std::vector<std::string> defaultOptionFiles(const EnvLookup& env) {
  std::vector<std::string> files = {"/etc/mysql/my.cnf"};
  std::string home = getEnv("HOME", "", env);
  if (!home.empty()) files.push_back(home + "/.my.cnf");
  return files;
}

Surroundings machineSurroundings() {
  Surroundings s;
  s.Env = processEnv;
  s.Jobs = defaultJobs();
  s.OptionFiles = defaultOptionFiles(processEnv);
  // chooseRoute tries these in this order.
  s.SocketPaths = {"/run/mysqld/mysqld.sock", "/var/run/mysqld/mysqld.sock",
                   "/var/lib/mysql/mysql.sock", "/tmp/mysql.sock"};
  // getpwuid returns null when the effective user has no passwd entry; SystemUser is then left as
  // it was constructed.
  if (const passwd* user = getpwuid(geteuid())) s.SystemUser = user->pw_name;
  return s;
}

// An error holds one of three kinds of stop: a FlagExit, a VersionExit or an Error. The first
// parse gets nullptr for the passwords, so their places in argv are recorded by the second parse
// alone.
std::expected<AllConfig, AllStop> parseAllArgs(const std::vector<std::string>& argv,
                                               const Surroundings& surroundings,
                                               std::vector<ArgumentSpan>* passwords) {
  std::string_view program = argv.empty() ? std::string_view("sqlsift-all") : argv[0];
  auto atLeastOne = [](size_t flag, int64_t value) -> std::optional<std::string> {
    if (flag == kJobs && value < 1) return "must be at least 1";
    return std::nullopt;
  };
  // A first reading says which option files to read (and ends on help or an option error); the
  // second puts the options over the defaults those files give.
  std::expected<std::vector<FlagValue>, FlagExit> first = parseFlagList(
      argv, program, kOptions, environmentDefaults(surroundings), nullptr, atLeastOne);
  if (!first) return std::unexpected(std::move(first.error()));
  // Answered before any option file is opened, so a broken file cannot get in the way of -version.
  if ((*first)[kVersion].Bool) {
    return std::unexpected(VersionExit{"sqlsift-all " SQLSIFT_VERSION "\n"});
  }
  const std::vector<OptionFileSource> sources = optionFilesToRead(*first, surroundings);
  std::expected<OptionFileRead, Error> read = readOptionFiles(sources);
  if (!read) return std::unexpected(read.error());
  std::expected<std::array<FlagValue, kOptionCount>, Error> defaults =
      fileDefaults(surroundings, lastSettings(read->Settings, kGroups));
  if (!defaults) return std::unexpected(defaults.error());
  std::expected<std::vector<FlagValue>, FlagExit> values =
      parseFlagList(argv, program, kOptions, *defaults, passwords, atLeastOne);
  if (!values) return std::unexpected(std::move(values.error()));
  const std::vector<FlagValue>& v = *values;

  AllConfig config;
  config.Connection.Host = v[kHost].Text;
  config.Connection.Port = v[kPort].Int;
  config.Connection.User = v[kUser].Text;
  config.Connection.Password = v[kPassword].Text;
  config.Connection.Patterns = splitPatterns(v[kPatterns].Text);
  TransportSettings& t = config.Connection.Transport;
  t.Socket = v[kSocket].Text;
  t.SslMode = v[kSslMode].Text;
  t.SslCa = v[kSslCa].Text;
  t.SslCert = v[kSslCert].Text;
  t.SslKey = v[kSslKey].Text;
  // Needs the final host, socket and TLS mode, and may change the last two.
  chooseRoute(t, config.Connection.Host, surroundings.SocketPaths);
  for (std::string& name : splitPatterns(v[kExclude].Text)) {
    if (!name.empty()) config.Exclude.push_back(std::move(name));
  }
  for (std::string& name : splitPatterns(v[kInclude].Text)) {
    if (!name.empty()) config.Include.push_back(std::move(name));
  }
  // A list that names nothing would scan every schema: surely not what was meant.
  if (config.Include.empty() && !v[kInclude].Text.empty()) {
    // The usage text shows the defaults from before the option files, as in the first parse, so
    // settings read from those files do not appear in it.
    return std::unexpected(
        FlagExit{kUsage, "invalid value " + quote(v[kInclude].Text) +
                             " for flag -include: names no schema\n" +
                             flagUsage(program, kOptions, environmentDefaults(surroundings))});
  }
  if (!v[kMaxLoad].Text.empty()) {
    std::optional<int64_t> limit = maxLoadLimit(v[kMaxLoad].Text);
    if (!limit) {
      return std::unexpected(FlagExit{
          kUsage, "invalid value " + quote(v[kMaxLoad].Text) +
                      " for flag -max-load: must be Threads_running=N with N at least 1\n" +
                      flagUsage(program, kOptions, environmentDefaults(surroundings))});
    }
    config.MaxLoad = *limit;
  }
  config.Jobs = v[kJobs].Int;
  config.OutputDir = v[kOutputDir].Text;
  config.BaselineDir = v[kBaseline].Text;
  config.MetricsFile = v[kMetrics].Text;
  config.Warnings = std::move(read->Warnings);
  return config;
}

AllConfig parseAllFlags(int argc, char** argv) {
  std::vector<ArgumentSpan> passwords;
  std::expected<AllConfig, AllStop> config =
      parseAllArgs(argumentList(argc, argv), machineSurroundings(), &passwords);
  if (!config) {
    if (const Error* fatal = std::get_if<Error>(&config.error())) {
      // The lines below rely on this call not returning: std::get<FlagExit> would throw on an
      // Error.
      console::fatal("Failed to connect to database: " + fatal->message);
    }
    if (const VersionExit* version = std::get_if<VersionExit>(&config.error())) {
      console::out(version->Stdout);
      // A version text that could not be written to standard output ends in failure.
      std::exit(console::outStatus() ? kSuccess : kFailure);
    }
    const FlagExit& exit = std::get<FlagExit>(config.error());
    console::err(exit.Stderr);
    std::exit(exit.Status);
  }
  // Reached only once parsing has succeeded; the stops above end the process instead.
  hideArguments(argv, passwords);
  for (const std::string& warning : config->Warnings) console::log("Warning: " + warning);
  return std::move(*config);
}

// Expects a Config that has been through chooseRoute. Gives, for example, "root@localhost via
// /tmp/mysql.sock" or "root@db1:3306".
std::string serverName(const Config& c) {
  if (!c.Transport.Socket.empty()) return c.User + "@" + c.Host + " via " + c.Transport.Socket;
  return c.User + "@" + c.Host + ":" + std::to_string(c.Port);
}

}  // namespace sqlsift::all

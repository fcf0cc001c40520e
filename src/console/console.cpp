#include "console/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/exit_status.h"
#include "console/fd_io.h"
#include "text/utf8.h"

namespace sqlsift::console {
namespace {

// The errno of the first failed write to standard output, 0 while none failed. Atomic: the
// scans of sqlsift-all write from threads of their own.
std::atomic<int> outFailure{0};

bool isTerminal(int fd) {
  // Asked once per stream: whether a stream is a terminal does not change during a run.
  static const bool out = ::isatty(STDOUT_FILENO) == 1;
  static const bool err = ::isatty(STDERR_FILENO) == 1;
  return fd == STDOUT_FILENO ? out : err;
}

void writeTo(int fd, std::string_view text) {
  const std::string visible = isTerminal(fd) ? makeVisible(text) : std::string();
  const bool written = writeAll(fd, isTerminal(fd) ? std::string_view(visible) : text).has_value();
  const int err = errno;  // the failed write's, before anything else can set it
  if (!written && fd == STDOUT_FILENO && err != EPIPE) {
    int none = 0;
    outFailure.compare_exchange_strong(none, err);
  }
}

void appendEscape(std::string& out, const char* prefix, unsigned value) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%s%02x", prefix, value);
  out += buf;
}

}  // namespace

std::string makeVisible(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) {
        appendEscape(out, "\\x", c);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    size_t len = utf8SequenceLength(text, i);
    if (len == 0) {
      appendEscape(out, "\\x", c);
      ++i;
    } else if (len == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      appendEscape(out, "\\u00", static_cast<unsigned char>(text[i + 1]));  // C1 control
      i += 2;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  return out;
}

std::string formatLogLine(std::string_view message, std::time_t when) {
  std::tm local{};
  ::localtime_r(&when, &local);
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string line = prefix;
  line += message;
  if (line.back() != '\n') line += '\n';
  return line;
}

void openStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is fd itself, since those below it are open.
    if (::open("/dev/null", O_RDWR) != fd) std::_Exit(kFailure);
  }
}

void out(std::string_view text) { writeTo(STDOUT_FILENO, text); }

std::expected<void, Error> outStatus() {
  const int err = outFailure.load();
  if (err == 0) return {};
  return std::unexpected(
      Error{std::string("Failed to write to standard output: ") + std::strerror(err)});
}

void err(std::string_view text) { writeTo(STDERR_FILENO, text); }

void log(std::string_view message) { err(formatLogLine(message, std::time(nullptr))); }

void fatal(std::string_view message) {
  log(message);
  std::_Exit(kFailure);
}

}  // namespace sqlsift::console

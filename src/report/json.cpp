#include "report/json.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "console/console.h"
#include "text/utf8.h"

namespace sqlsift {
namespace {

// The escapes of the ASCII bytes that have one of their own; other bytes below 0x20 are
// written as \u00XX.
constexpr std::array<std::string_view, 128> makeShortEscapes() {
  std::array<std::string_view, 128> e{};
  e['"'] = "\\\"";
  e['\\'] = "\\\\";
  e['\b'] = "\\b";
  e['\t'] = "\\t";
  e['\n'] = "\\n";
  e['\f'] = "\\f";
  e['\r'] = "\\r";
  // Escaped so that the document can be embedded in HTML as it is.
  e['<'] = "\\u003c";
  e['>'] = "\\u003e";
  e['&'] = "\\u0026";
  return e;
}

constexpr std::array<std::string_view, 128> kShortEscapes = makeShortEscapes();

// Bytes copied as they are when seen on their own: printable ASCII without an escape, and DEL.
constexpr std::array<bool, 256> makePlain() {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = kShortEscapes[c].empty();
  return plain;
}

constexpr std::array<bool, 256> kPlain = makePlain();

void appendEscapedASCII(std::string& out, unsigned char c) {
  if (!kShortEscapes[c].empty()) {
    out += kShortEscapes[c];
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u00";
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

void appendString(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    // Copy the longest run that needs no escape in one append.
    size_t start = i;
    while (i < s.size() && kPlain[static_cast<unsigned char>(s[i])]) ++i;
    out.append(s.data() + start, i - start);
    if (i == s.size()) break;

    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      appendEscapedASCII(out, c);
      ++i;
      continue;
    }
    size_t len = utf8SequenceLength(s, i);
    if (len == 0) {
      out += "\\ufffd";
      ++i;
    } else if (len == 3 && c == 0xE2 && s[i + 1] == '\x80' &&
               (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
      // U+2028 and U+2029 end a line in JavaScript source, though not in JSON.
      out += s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 3;
    } else {
      out.append(s.data() + i, len);
      i += len;
    }
  }
  out += '"';
}

void appendMember(std::string& out, std::string_view indent, std::string_view key,
                  std::string_view value, bool last) {
  out += indent;
  out += '"';
  out += key;
  out += "\": ";
  appendString(out, value);
  out += last ? "\n" : ",\n";
}

void appendMember(std::string& out, std::string_view key, int64_t value) {
  out += "  \"";
  out += key;
  out += "\": ";
  out += std::to_string(value);
}

Error fileError(std::string_view op, const std::string& path, std::string_view reason) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += reason;
  return Error{std::move(text)};
}

}  // namespace

std::string jsonString(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  appendString(out, s);
  return out;
}

std::string jsonDocument(const ScanResult& result) {
  // A large document (hundreds of MB) should be built in its buffer without being copied to a
  // bigger one. The raw texts plus a quarter covers the usual escapes ("<", ">", a few control
  // characters); pages of the reserve that are never written are never touched. Text that
  // needs more still grows the buffer geometrically.
  constexpr size_t kFindingOverhead = 160;  // keys, quotes and indentation of one finding
  size_t raw = 256 + result.Database.size();
  for (const Finding& f : result.Findings) {
    raw += kFindingOverhead + f.Table.size() + f.Column.size() + f.RowID.size() +
           f.RiskLevel.size() + f.Pattern.size() + f.Match.size() + f.Snippet.size();
  }
  size_t estimate = raw + raw / 4;
  std::string out;
  out.reserve(estimate);

  out += "{\n  \"database\": ";
  appendString(out, result.Database);
  out += ",\n";
  appendMember(out, "tables_scanned", result.Tables);
  out += ",\n";
  appendMember(out, "rows_scanned", result.Rows);
  out += ",\n  \"findings\": [";
  for (size_t i = 0; i < result.Findings.size(); ++i) {
    const Finding& f = result.Findings[i];
    out += i == 0 ? "\n    {\n" : ",\n    {\n";
    appendMember(out, "      ", "table", f.Table, false);
    appendMember(out, "      ", "column", f.Column, false);
    appendMember(out, "      ", "row_id", f.RowID, false);
    appendMember(out, "      ", "risk_level", f.RiskLevel, false);
    appendMember(out, "      ", "pattern", f.Pattern, false);
    appendMember(out, "      ", "match", f.Match, false);
    appendMember(out, "      ", "snippet", f.Snippet, true);
    out += "    }";
  }
  if (!result.Findings.empty()) out += "\n  ";
  out += "],\n";
  appendMember(out, "high_risk_count", result.HighRisk);
  out += ",\n";
  appendMember(out, "medium_risk_count", result.MedRisk);
  out += ",\n";
  appendMember(out, "low_risk_count", result.LowRisk);
  out += "\n}";
  return out;
}

std::expected<void, Error> writeFile(const std::string& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(fileError("open", path, std::strerror(errno)));
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Zero bytes taken without an error leaves no system reason to report.
      Error e = fileError("write", path, n < 0 ? std::strerror(errno) : "short write");
      ::close(fd);
      return std::unexpected(std::move(e));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  // close can report a late write error (for instance on a network file system). It is not
  // retried after EINTR: on Linux the descriptor is released either way.
  if (::close(fd) != 0) return std::unexpected(fileError("close", path, std::strerror(errno)));
  return {};
}

void outputJSON(const ScanResult& result, const std::string& outputPath) {
  std::string document;
  try {
    document = jsonDocument(result);
  } catch (const std::bad_alloc&) {
    // The document of a very large run may not fit in memory beside the findings.
    console::fatal("Failed to marshal JSON: " + std::string(std::strerror(ENOMEM)));
  }

  if (outputPath.empty()) {
    document += '\n';
    console::out(document);
    return;
  }
  if (auto written = writeFile(outputPath, document); !written) {
    console::fatal("Failed to write output file: " + written.error().message);
  }
  console::out("Results written to " + outputPath + "\n");
}

}  // namespace sqlsift

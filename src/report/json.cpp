#include "report/json.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "console/console.h"
#include "console/fd_io.h"
#include "report/json_string.h"

namespace sqlsift {
namespace {

// What stands before the findings, and after them.
struct Frame {
  std::string head;
  std::string tail;
};

void appendCount(std::string& out, std::string_view key, int64_t value) {
  out += "  \"";
  out += key;
  out += "\": ";
  out += std::to_string(value);
}

// The spool holds each finding's object preceded by ",\n"; the array's first one goes without
// the comma, right after "[".
constexpr size_t kFirstComma = 1;

Frame frameOf(const ScanResult& result, bool anyFindings) {
  Frame f;
  f.head = "{\n  \"database\": ";
  appendJsonString(f.head, result.Database);
  f.head += ",\n";
  appendCount(f.head, "tables_scanned", result.Tables);
  f.head += ",\n";
  appendCount(f.head, "rows_scanned", result.Rows);
  f.head += ",\n  \"findings\": [";
  if (anyFindings) f.tail = "\n  ";
  f.tail += "],\n";
  appendCount(f.tail, "high_risk_count", result.HighRisk);
  f.tail += ",\n";
  appendCount(f.tail, "medium_risk_count", result.MedRisk);
  f.tail += ",\n";
  appendCount(f.tail, "low_risk_count", result.LowRisk);
  f.tail += "\n}";
  return f;
}

Error fileError(std::string_view op, const std::string& path, std::string_view reason) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += reason;
  return Error{std::move(text)};
}

// Creates or truncates the file (mode 0644 before the umask) and writes the document into it.
std::expected<void, Error> writeDocumentFile(const std::string& path, const Frame& frame,
                                             Spool& spool) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(fileError("open", path, std::strerror(errno)));
  auto fail = [&](std::string_view reason) {
    Error e = fileError("write", path, reason);
    ::close(fd);
    return std::unexpected(std::move(e));
  };
  if (auto head = writeAll(fd, frame.head); !head) return fail(head.error().message);
  if (spool.size() > 0) {
    if (auto moved = spool.moveTo(fd, kFirstComma); !moved) return fail(moved.error().message);
  }
  if (auto tail = writeAll(fd, frame.tail); !tail) return fail(tail.error().message);
  // close can report a late write error (for instance on a network file system). It is not
  // retried after EINTR: on Linux the descriptor is released either way.
  if (::close(fd) != 0) return std::unexpected(fileError("close", path, std::strerror(errno)));
  return {};
}

// A block of the document as far as its last whole character, so that a terminal, which is
// shown each block on its own, never sees a character cut in two.
size_t wholeCharacters(std::string_view block) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(block[i]); };
  size_t start = block.size();
  while (start > 0 && block.size() - start < 3 && (byte(start - 1) & 0xC0) == 0x80) --start;
  if (start == 0 || byte(start - 1) < 0xC0) return block.size();
  const size_t lead = start - 1;
  const size_t need = byte(lead) >= 0xF0 ? 4 : byte(lead) >= 0xE0 ? 3 : 2;
  return block.size() - lead >= need ? block.size() : lead;
}

}  // namespace

std::expected<void, Error> writeJSONFile(const ScanResult& result, JsonSink& findings,
                                         const std::string& path) {
  findings.finish();
  Spool& spool = findings.spool();
  return writeDocumentFile(path, frameOf(result, spool.size() > 0), spool);
}

std::expected<std::string, Error> jsonDocument(const ScanResult& result,
                                               JsonSink& findings) {
  findings.finish();
  Spool& spool = findings.spool();
  const Frame frame = frameOf(result, spool.size() > 0);
  std::string out = frame.head;
  if (spool.size() > 0) {
    auto read = spool.read(kFirstComma, [&](std::string_view block) {
      out += block;
      return true;
    });
    if (!read) return std::unexpected(read.error());
  }
  out += frame.tail;
  return out;
}

std::expected<void, Error> outputJSON(const ScanResult& result, JsonSink& findings,
                                      const std::string& outputPath) {
  findings.finish();
  Spool& spool = findings.spool();
  Frame frame;
  try {
    frame = frameOf(result, spool.size() > 0);
  } catch (const std::bad_alloc&) {
    return std::unexpected(Error{"Failed to marshal JSON: " + std::string(std::strerror(ENOMEM))});
  }

  if (outputPath.empty()) {
    console::out(frame.head);
    if (spool.size() > 0) {
      std::string carry;  // the start of a character cut by a block's end
      auto read = spool.read(kFirstComma, [&](std::string_view block) {
        carry += block;
        const size_t whole = wholeCharacters(carry);
        console::out(std::string_view(carry).substr(0, whole));
        carry.erase(0, whole);
        return console::outStatus().has_value();  // no use reading on once writes fail
      });
      if (!read) return std::unexpected(wrapError("Failed to marshal JSON: ", read.error()));
      console::out(carry);
    }
    frame.tail += '\n';
    console::out(frame.tail);
    return console::outStatus();
  }
  if (auto written = writeJSONFile(result, findings, outputPath); !written) {
    return std::unexpected(wrapError("Failed to write output file: ", written.error()));
  }
  console::out("Results written to " + outputPath + "\n");
  return console::outStatus();
}

}  // namespace sqlsift

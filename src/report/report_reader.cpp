#include "report/report_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "text/utf8.h"

namespace sqlsift {
namespace {

// How much of a file is held at a time.
constexpr size_t kBufferSize = size_t{64} << 10;

// A recursive-descent reader of the one document shape, over a window of bytes that a file
// refills. Each step returns false once the document is found wanting; the first reason is kept.
class Reader {
 public:
  // Over a file: the buffer is filled from fd, which stays the caller's.
  Reader(std::string_view name, int fd)
      : name_(name), fd_(fd), buffer_(std::make_unique<char[]>(kBufferSize)) {
    start_ = pos_ = end_ = buffer_.get();
  }
  // Over text in memory, which must outlive the reader.
  Reader(std::string_view name, std::string_view text)
      : name_(name), pos_(text.data()), end_(text.data() + text.size()) {
    start_ = pos_;
  }

  std::expected<ScanResult, Error> read(const ReportFindingHandler& onFinding,
                                        const ReportHeadHandler& onHead) {
    ScanResult r;
    if (!document(r, onFinding, onHead)) return std::unexpected(std::move(*error_));
    return r;
  }

 private:
  // The offset in the document of the next byte.
  size_t offset() const { return base_ + static_cast<size_t>(pos_ - start_); }

  bool fail(std::string_view reason) {
    if (!error_) {
      error_ = Error{std::string(name_) + ": not a sqlsift report: " + std::string(reason)};
    }
    return false;
  }
  bool failAt(size_t at, std::string_view reason) {
    return fail("at byte " + std::to_string(at) + ": " + std::string(reason));
  }
  bool failAt(std::string_view reason) { return failAt(offset(), reason); }
  bool truncated() {
    if (error_) return false;  // a read error said why already
    return fail("truncated at byte " + std::to_string(offset()));
  }

  // Makes at least one byte available; false at the end of the input or on a read error.
  bool fill() {
    if (pos_ < end_) return true;
    if (fd_ < 0 || error_) return false;
    base_ += static_cast<size_t>(end_ - start_);
    start_ = pos_ = end_ = buffer_.get();
    for (;;) {
      const ssize_t n = ::read(fd_, buffer_.get(), kBufferSize);
      if (n > 0) {
        end_ = pos_ + n;
        return true;
      }
      if (n == 0) return false;
      if (errno == EINTR) continue;
      error_ = Error{"read " + std::string(name_) + ": " + std::strerror(errno)};
      return false;
    }
  }

  // The next byte, or -1 at the end.
  int peek() { return fill() ? static_cast<unsigned char>(*pos_) : -1; }

  void skipSpace() {
    for (;;) {
      const int c = peek();
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return;
      ++pos_;
    }
  }

  // The punctuation `c` after optional whitespace.
  bool expect(char c) {
    skipSpace();
    const int got = peek();
    if (got < 0) return truncated();
    if (got != static_cast<unsigned char>(c)) return failAt(std::string("expected '") + c + "'");
    ++pos_;
    return true;
  }

  // Four hexadecimal digits of a \u escape.
  bool hex4(uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
      const int c = peek();
      if (c < 0) return truncated();
      uint32_t digit;
      if (c >= '0' && c <= '9') {
        digit = static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return failAt("invalid \\u escape");
      }
      value = value * 16 + digit;
      ++pos_;
    }
    return true;
  }

  static void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // The escape after a backslash, decoded into out.
  bool escape(std::string& out) {
    const size_t at = offset() - 1;  // the backslash
    const int c = peek();
    if (c < 0) return truncated();
    ++pos_;
    if (c != 'u') {
      // The one-letter escapes, and the bytes they stand for.
      static constexpr std::string_view kLetters = "\"\\/bfnrt";
      static constexpr std::string_view kBytes = "\"\\/\b\f\n\r\t";
      const size_t k = kLetters.find(static_cast<char>(c));
      if (k == std::string_view::npos) return failAt(at, "invalid escape");
      out += kBytes[k];
      return true;
    }
    uint32_t cp;
    if (!hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return failAt(at, "lone low surrogate");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // A high surrogate stands only in front of a low one.
      if (peek() != '\\') return peek() < 0 ? truncated() : failAt(at, "lone high surrogate");
      ++pos_;
      if (peek() != 'u') return peek() < 0 ? truncated() : failAt(at, "lone high surrogate");
      ++pos_;
      uint32_t low;
      if (!hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return failAt(at, "lone high surrogate");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    appendUtf8(out, cp);
    return true;
  }

  // A string after optional whitespace, decoded into out.
  bool string(std::string& out) {
    out.clear();
    if (!expect('"')) return false;
    const size_t start = offset() - 1;
    for (;;) {
      if (!fill()) return truncated();
      // The run of bytes that stand for themselves, as far as the buffer goes.
      const char* p = pos_;
      while (p < end_ && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20) ++p;
      out.append(pos_, p);
      pos_ = p;
      if (p == end_) continue;
      const char c = *pos_++;
      if (c == '"') break;
      if (c != '\\') {
        --pos_;
        return failAt("control character in a string");
      }
      if (!escape(out)) return false;
    }
    if (!isValidUtf8(out)) return failAt(start, "a string that is not valid UTF-8");
    return true;
  }

  // `"key":` after optional whitespace.
  bool key(std::string_view expected) {
    skipSpace();
    const size_t at = offset();
    if (!string(scratch_)) return false;
    if (scratch_ != expected) {
      return failAt(at, "expected member \"" + std::string(expected) + "\"");
    }
    return expect(':');
  }

  // A count: a whole number from 0 up, without sign, fraction or exponent.
  bool count(int64_t& value) {
    skipSpace();
    int c = peek();
    if (c < 0) return truncated();
    if (c < '0' || c > '9') return failAt("expected a count");
    const size_t start = offset();
    const bool leadingZero = c == '0';
    value = 0;
    size_t digits = 0;
    while (c >= '0' && c <= '9') {
      if (value > (INT64_MAX - (c - '0')) / 10) return failAt("count out of range");
      value = value * 10 + (c - '0');
      ++digits;
      ++pos_;
      c = peek();
    }
    if (leadingZero && digits > 1) return failAt(start, "a count with a leading zero");
    if (c == '.' || c == 'e' || c == 'E') return failAt("expected a whole count");
    return true;
  }

  bool member(std::string_view name, std::string& value) { return key(name) && string(value); }

  bool finding(ScanResult& tally, const ReportFindingHandler& onFinding) {
    if (!expect('{')) return false;
    if (!member("table", f_.Table) || !expect(',') || !member("column", f_.Column) ||
        !expect(',') || !member("row_id", f_.RowID) || !expect(',')) {
      return false;
    }
    skipSpace();
    const size_t levelAt = offset();
    if (!member("risk_level", f_.RiskLevel) || !expect(',') || !member("pattern", f_.Pattern) ||
        !expect(',') || !member("match", f_.Match) || !expect(',') ||
        !member("snippet", f_.Snippet) || !expect('}')) {
      return false;
    }
    if (f_.RiskLevel == "high") {
      ++tally.HighRisk;
    } else if (f_.RiskLevel == "medium") {
      ++tally.MedRisk;
    } else if (f_.RiskLevel == "low") {
      ++tally.LowRisk;
    } else {
      return failAt(levelAt, "risk_level is not high, medium or low");
    }
    ++tally.Rows;
    onFinding(f_);
    return true;
  }

  bool agrees(std::string_view name, int64_t stated, int64_t counted, std::string_view what) {
    if (stated == counted) return true;
    return fail(std::string(name) + " is " + std::to_string(stated) + " but " +
                std::to_string(counted) + " " + std::string(what));
  }

  bool document(ScanResult& r, const ReportFindingHandler& onFinding,
                const ReportHeadHandler& onHead) {
    if (!expect('{') || !member("database", r.Database) || !expect(',') || !key("tables_scanned") ||
        !count(r.Tables) || !expect(',') || !key("rows_scanned") || !count(r.Rows) ||
        !expect(',') || !key("findings") || !expect('[')) {
      return false;
    }
    if (onHead) onHead(r);
    ScanResult tally;
    skipSpace();
    if (peek() == ']') {
      ++pos_;
    } else {
      for (;;) {
        if (!finding(tally, onFinding)) return false;
        skipSpace();
        const int c = peek();
        if (c < 0) return truncated();
        ++pos_;
        if (c == ']') break;
        if (c != ',') {
          --pos_;
          return failAt("expected ',' or ']'");
        }
      }
    }
    if (!expect(',') || !key("high_risk_count") || !count(r.HighRisk) || !expect(',') ||
        !key("medium_risk_count") || !count(r.MedRisk) || !expect(',') || !key("low_risk_count") ||
        !count(r.LowRisk) || !expect('}')) {
      return false;
    }
    skipSpace();
    if (peek() >= 0) return failAt("more after the document's end");
    if (error_) return false;  // a read error at the end
    return agrees("rows_scanned", r.Rows, tally.Rows, "findings are listed") &&
           agrees("high_risk_count", r.HighRisk, tally.HighRisk, "findings are high") &&
           agrees("medium_risk_count", r.MedRisk, tally.MedRisk, "findings are medium") &&
           agrees("low_risk_count", r.LowRisk, tally.LowRisk, "findings are low");
  }

  std::string_view name_;
  int fd_ = -1;
  std::unique_ptr<char[]> buffer_;  // owns the file's bytes in the window; null over text
  const char* start_ = nullptr;     // the window: [start_, end_), pos_ the next byte
  const char* pos_ = nullptr;
  const char* end_ = nullptr;
  size_t base_ = 0;  // the offset of start_ in the document
  std::optional<Error> error_;
  Finding f_;            // the finding being read, reused so its strings keep their room
  std::string scratch_;  // a member's name
};

}  // namespace

std::expected<ScanResult, Error> readReportFile(const std::string& path,
                                                const ReportFindingHandler& onFinding,
                                                const ReportHeadHandler& onHead) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(Error{"open " + path + ": " + std::strerror(errno)});
  std::expected<ScanResult, Error> result = Reader(path, fd).read(onFinding, onHead);
  ::close(fd);
  return result;
}

std::expected<ScanResult, Error> readReportText(std::string_view text, std::string_view name,
                                                const ReportFindingHandler& onFinding,
                                                const ReportHeadHandler& onHead) {
  return Reader(name, text).read(onFinding, onHead);
}

}  // namespace sqlsift

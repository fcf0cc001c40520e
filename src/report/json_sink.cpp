#include "report/json_sink.h"

#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "console/console.h"
#include "report/json_string.h"

namespace sqlsift {
namespace {

// A member of a finding's object, on a line of its own: its indented key as one literal
// (`      "table": `), the value, and what follows it.
void appendMember(std::string& out, std::string_view indentedKey, std::string_view value,
                  std::string_view after) {
  out += indentedKey;
  appendJsonString(out, value);
  out += after;
}

// Every sink of the process (sqlsift-all has one per schema) spools into the same directory,
// so one warning about it is enough.
std::once_flag memoryFileSystemSaid;

// Members of a finding's object written from two values (the table and the column, the risk
// and the pattern, the snippet and what ends it), as this thread last wrote them. A finding
// mostly shares them with the finding before it (a value of code can hold thousands), so each
// pair is escaped once and then only compared. Kept by content, so that it holds for any sink
// and whatever buffer the values were in.
class MemberPair {
 public:
  // The text for these values; write makes it into the string it is given when they differ
  // from the last ones.
  template <class Write>
  const std::string& text(std::string_view first, std::string_view second, Write write) {
    if (!written_ || first != first_ || second != second_) {
      first_.assign(first);
      second_.assign(second);
      text_.clear();
      write(text_);
      written_ = true;
    }
    return text_;
  }

 private:
  std::string first_, second_;
  std::string text_;
  bool written_ = false;
};

}  // namespace

JsonSink::JsonSink(size_t memoryBudget, std::string tempDir)
    : spool_(memoryBudget, std::move(tempDir)) {}

void JsonSink::encode(const FindingView& f, FindingBatch& batch) const {
  thread_local MemberPair place, entry, snippet;
  std::string& out = batch.Text;
  out += ",\n    {\n";
  out += place.text(f.Table, f.Column, [&](std::string& text) {
    appendMember(text, "      \"table\": ", f.Table, ",\n");
    appendMember(text, "      \"column\": ", f.Column, ",\n");
  });
  appendMember(out, "      \"row_id\": ", f.RowID, ",\n");
  out += entry.text(f.RiskLevel, f.Pattern, [&](std::string& text) {
    appendMember(text, "      \"risk_level\": ", f.RiskLevel, ",\n");
    appendMember(text, "      \"pattern\": ", f.Pattern, ",\n");
  });
  appendMember(out, "      \"match\": ", f.Match, ",\n");
  // The snippet, and the "..." that ends it when it is cut.
  const std::string_view ending = f.SnippetCut ? "..." : "";
  out += snippet.text(f.Snippet, ending, [&](std::string& text) {
    appendMember(text, "      \"snippet\": ", f.Snippet, "\n");
    if (!ending.empty()) {
      // Escaping the bytes before the "..." alone gives the same text: a sequence cut short is
      // invalid whether "." or the end follows it.
      text.resize(text.size() - 2);  // the closing quote and the line feed
      text += ending;
      text += "\"\n";
    }
  });
  out += "    }";
}

void JsonSink::warn(const std::string& message) const {
  if (warn_) {
    warn_(message);
  } else {
    console::log(message);
  }
}

void JsonSink::warnKeepingInMemory(const std::expected<void, Error>& spooled) {
  if (spooled) return;
  warn("Warning: keeping findings in memory: " + spooled.error().message);
}

void JsonSink::warnMemoryFileSystem() {
  if (memoryFileSystemSeen_ || !spool_.onMemoryFileSystem()) return;
  memoryFileSystemSeen_ = true;
  std::call_once(memoryFileSystemSaid, [&] {
    warn("Warning: temporary directory " + spool_.tempDir() +
         " is on a memory file system; findings spooled there take memory");
  });
}

void JsonSink::append(FindingBatch&& batch) {
  if (batch.Text.empty()) return;
  std::expected<void, Error> spooled = spool_.append(std::move(batch.Text));
  warnMemoryFileSystem();
  warnKeepingInMemory(spooled);
}

void JsonSink::finish() { warnKeepingInMemory(spool_.finishWriting()); }

void JsonSink::beginTable() { tableStart_ = spool_.size(); }

void JsonSink::dropTable() { spool_.truncate(tableStart_); }

}  // namespace sqlsift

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

// The snippet member of the last finding this thread wrote. A value's findings all share its
// snippet, and a value of code can hold thousands of them: its bytes are escaped once, then
// compared. Kept by content, so that it holds for any sink and any buffer the value was in.
struct SnippetMemo {
  std::string snippet;  // the snippet's bytes
  bool cut = false;
  std::string member;  // the member as written, from its key to its line feed
};

const std::string& snippetMember(const FindingView& f) {
  thread_local SnippetMemo memo;
  if (!memo.member.empty() && memo.cut == f.SnippetCut && memo.snippet == f.Snippet) {
    return memo.member;
  }
  memo.snippet.assign(f.Snippet);
  memo.cut = f.SnippetCut;
  memo.member.clear();
  appendMember(memo.member, "      \"snippet\": ", f.Snippet, "\n");
  if (f.SnippetCut) {
    // A cut snippet ends in "...". Escaping the bytes before it alone gives the same text: a
    // sequence cut short is invalid whether "." or the end follows it.
    memo.member.resize(memo.member.size() - 2);  // the closing quote and the line feed
    memo.member += "...\"\n";
  }
  return memo.member;
}

}  // namespace

JsonSink::JsonSink(size_t memoryBudget, std::string tempDir)
    : spool_(memoryBudget, std::move(tempDir)) {}

void JsonSink::encode(const FindingView& f, FindingBatch& batch) const {
  std::string& out = batch.Text;
  out += ",\n    {\n";
  appendMember(out, "      \"table\": ", f.Table, ",\n");
  appendMember(out, "      \"column\": ", f.Column, ",\n");
  appendMember(out, "      \"row_id\": ", f.RowID, ",\n");
  appendMember(out, "      \"risk_level\": ", f.RiskLevel, ",\n");
  appendMember(out, "      \"pattern\": ", f.Pattern, ",\n");
  appendMember(out, "      \"match\": ", f.Match, ",\n");
  out += snippetMember(f);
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

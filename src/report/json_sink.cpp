#include "report/json_sink.h"

#include <string_view>
#include <utility>

#include "console/console.h"
#include "report/json_string.h"

namespace sqlsift {
namespace {

void appendMember(std::string& out, std::string_view key, std::string_view value,
                  std::string_view after) {
  out += "      \"";
  out += key;
  out += "\": ";
  appendJsonString(out, value);
  out += after;
}

}  // namespace

JsonSink::JsonSink(size_t memoryBudget, std::string tempDir, MemoryBudget* onePass)
    : onePass_(onePass), spool_(memoryBudget, std::move(tempDir), onePass) {}

void JsonSink::encode(const FindingView& f, FindingBatch& batch) const {
  std::string& out = batch.Text;
  out += ",\n    {\n";
  appendMember(out, "table", f.Table, ",\n");
  appendMember(out, "column", f.Column, ",\n");
  appendMember(out, "row_id", f.RowID, ",\n");
  appendMember(out, "risk_level", f.RiskLevel, ",\n");
  appendMember(out, "pattern", f.Pattern, ",\n");
  appendMember(out, "match", f.Match, ",\n");
  appendMember(out, "snippet", f.Snippet, "\n");
  if (f.SnippetCut) {
    // A cut snippet ends in "...". Escaping the bytes before it alone gives the same text: a
    // sequence cut short is invalid whether "." or the end follows it.
    out.resize(out.size() - 2);  // the closing quote and the line feed
    out += "...\"\n";
  }
  out += "    }";
}

void JsonSink::warn(const std::string& message) {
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

void JsonSink::append(FindingBatch&& batch) {
  if (batch.Text.empty()) return;
  warnKeepingInMemory(spool_.append(std::move(batch.Text)));
  // Said once for every sink of the process: the directory is the same for all.
  if (spool_.fileInMemory() && !saidFileInMemory_) {
    saidFileInMemory_ = true;
    if (onePass_ == nullptr || onePass_->firstToWarn()) {
      warn("Warning: temporary directory " + spool_.directory() +
           " is on a memory file system; findings spooled there take memory");
    }
  }
}

void JsonSink::finish() { warnKeepingInMemory(spool_.finishWriting()); }

void JsonSink::beginTable() { tableStart_ = spool_.size(); }

void JsonSink::dropTable() { spool_.truncate(tableStart_); }

}  // namespace sqlsift

// Every string and document the JSON writer makes parses as JSON (nlohmann/json, which also
// insists on valid UTF-8), and every text reads back as it went in: unchanged when it was valid
// UTF-8, else with each byte that begins no valid sequence turned into U+FFFD.

#include <fuzzer/FuzzedDataProvider.h>

#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "detect/finding.h"
#include "fuzz_common.h"
#include "report/json.h"
#include "report/json_sink.h"
#include "report/json_string.h"

namespace {

using sqlsift::fuzz::check;
using sqlsift::fuzz::fail;

// What a text must read back as.
std::string expectedText(std::string_view s) {
  std::string out;
  char32_t cp;
  for (size_t i = 0; i < s.size();) {
    size_t n = sqlsift::fuzz::decodeStrict(s, i, cp);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

// What must never stand raw in the output: controls, the HTML specials and the two JavaScript
// line ends.
void checkSafe(std::string_view out) {
  check(sqlsift::fuzz::validUtf8(out), "output is not valid UTF-8", out);
  for (unsigned char c : out) {
    check(c >= 0x20 || c == '\n', "raw control character", out);
    check(c != '<' && c != '>' && c != '&', "raw HTML special character", out);
  }
  check(out.find("\xE2\x80\xA8") == std::string_view::npos &&
            out.find("\xE2\x80\xA9") == std::string_view::npos,
        "raw U+2028 or U+2029", out);
}

nlohmann::ordered_json parse(const std::string& out) {
  try {
    return nlohmann::ordered_json::parse(out);
  } catch (const nlohmann::json::exception& e) {
    fail(std::string("output does not parse: ") + e.what(), out);
  }
}

void checkString(std::string_view s) {
  std::string out = sqlsift::jsonString(s);
  checkSafe(out);
  check(out.find('\n') == std::string::npos, "raw line feed in a string", out);
  nlohmann::ordered_json j = parse(out);
  check(j.is_string(), "jsonString gave no string", out);
  check(j.get<std::string>() == expectedText(s), "string does not read back", out);
}

void checkMember(const nlohmann::ordered_json& object, size_t index, const char* key,
                 const std::string& want, const std::string& doc) {
  check(object.size() > index, "member missing", doc);
  auto it = std::next(object.begin(), static_cast<std::ptrdiff_t>(index));
  check(it.key() == key, "member out of order", doc);
  check(it->is_string() && it->get<std::string>() == expectedText(want),
        "member does not read back", doc);
}

void checkNumber(const nlohmann::ordered_json& object, size_t index, const char* key, int64_t want,
                 const std::string& doc) {
  check(object.size() > index, "member missing", doc);
  auto it = std::next(object.begin(), static_cast<std::ptrdiff_t>(index));
  check(it.key() == key, "member out of order", doc);
  check(it->is_number_integer() && it->get<int64_t>() == want, "number does not read back", doc);
}

void checkDocument(FuzzedDataProvider& in) {
  sqlsift::ScanResult r;
  r.Database = in.ConsumeRandomLengthString(64);
  r.Tables = in.ConsumeIntegral<int64_t>();
  r.Rows = in.ConsumeIntegral<int64_t>();
  r.HighRisk = in.ConsumeIntegral<int64_t>();
  r.MedRisk = in.ConsumeIntegral<int64_t>();
  r.LowRisk = in.ConsumeIntegral<int64_t>();
  // A tiny budget sends the findings through the spool's file; a table may be dropped between
  // batches, and its findings must leave no trace.
  sqlsift::JsonSink sink(in.ConsumeBool() ? 1 : sqlsift::kSpoolMemoryBudget);
  std::vector<sqlsift::Finding> kept;
  size_t count = in.ConsumeIntegralInRange<size_t>(0, 8);
  sqlsift::FindingBatch batch;
  for (size_t i = 0; i < count && in.remaining_bytes() > 0; ++i) {
    sqlsift::Finding f;
    for (std::string* s :
         {&f.Table, &f.Column, &f.RowID, &f.RiskLevel, &f.Pattern, &f.Match, &f.Snippet}) {
      *s = in.ConsumeRandomLengthString(64);
    }
    sqlsift::FindingView view = sqlsift::viewOf(f);  // views into f, valid until f changes
    view.SnippetCut = in.ConsumeBool();
    const bool dropped = in.ConsumeBool();
    if (dropped) {
      sink.append(std::move(batch));
      batch = {};
      sink.beginTable();
    }
    sink.encode(view, batch);
    if (view.SnippetCut) f.Snippet += "...";  // what the document must hold
    if (dropped) {
      sink.append(std::move(batch));
      batch = {};
      sink.dropTable();
    } else {
      kept.push_back(std::move(f));
    }
  }
  sink.append(std::move(batch));

  auto built = sqlsift::jsonDocument(r, sink);
  check(built.has_value(), "spool not read back", "");
  const std::string& doc = *built;
  checkSafe(doc);
  check(doc.front() == '{' && doc.back() == '}', "document not one object without newline", doc);
  nlohmann::ordered_json j = parse(doc);
  check(j.is_object() && j.size() == 7, "document has other members", doc);
  checkMember(j, 0, "database", r.Database, doc);
  checkNumber(j, 1, "tables_scanned", r.Tables, doc);
  checkNumber(j, 2, "rows_scanned", r.Rows, doc);
  auto findings = std::next(j.begin(), 3);
  check(
      findings.key() == "findings" && findings->is_array() && findings->size() == kept.size(),
      "findings do not read back", doc);
  for (size_t i = 0; i < kept.size(); ++i) {
    const sqlsift::Finding& f = kept[i];
    const nlohmann::ordered_json& o = (*findings)[i];
    check(o.is_object() && o.size() == 7, "finding has other members", doc);
    checkMember(o, 0, "table", f.Table, doc);
    checkMember(o, 1, "column", f.Column, doc);
    checkMember(o, 2, "row_id", f.RowID, doc);
    checkMember(o, 3, "risk_level", f.RiskLevel, doc);
    checkMember(o, 4, "pattern", f.Pattern, doc);
    checkMember(o, 5, "match", f.Match, doc);
    checkMember(o, 6, "snippet", f.Snippet, doc);
  }
  checkNumber(j, 4, "high_risk_count", r.HighRisk, doc);
  checkNumber(j, 5, "medium_risk_count", r.MedRisk, doc);
  checkNumber(j, 6, "low_risk_count", r.LowRisk, doc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The whole input as one string, then the same bytes read as a scan result.
  checkString(std::string_view(reinterpret_cast<const char*>(data), size));
  FuzzedDataProvider in(data, size);
  checkDocument(in);
  return 0;
}

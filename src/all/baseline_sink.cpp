/*
 * Sends each finding to the schema's report and those the baseline lacks to a second report as
 * well. encode puts a header before each finding's text, and append walks the headers, strips them
 * and asks the index about each key. beginTable marks the state that dropTable goes back to, in
 * both sinks, the tally and the index.
 */
#include "all/baseline_sink.h"

#include <cstring>
#include <string>
#include <utility>

namespace sqlsift::all {
namespace {

// What stands before each finding's text in a batch.
struct Header {
  BaselineKey Key;
  char Risk = 0;        // 'h', 'm' or 'l'
  uint64_t Length = 0;  // of the text that follows
};
// 16 + 1 + 8 = 25 bytes, the fields packed without the padding sizeof(Header) would count.
constexpr size_t kHeaderSize = sizeof(BaselineKey) + 1 + sizeof(uint64_t);

void countRisk(ScanResult& tally, char risk) {
  ++tally.Rows;
  if (risk == 'h') ++tally.HighRisk;
  if (risk == 'm') ++tally.MedRisk;
  if (risk == 'l') ++tally.LowRisk;
}

}  // namespace

BaselineSink::BaselineSink(JsonSink& report, JsonSink& fresh, BaselineIndex& index)
    : report_(report), freshSink_(fresh), index_(index) {}

void BaselineSink::encode(const FindingView& f, FindingBatch& batch) const {
  std::string& out = batch.Text;
  const size_t headerAt = out.size();
  // Room is kept first and filled last, since the length is known only after encoding. The pointer
  // is taken after that too, as growing the text may move it.
  out.resize(headerAt + kHeaderSize);
  report_.encode(f, batch);  // the same text for both reports
  Header h;
  h.Key = baselineKey(f);
  h.Risk = f.RiskLevel.empty() ? 0 : f.RiskLevel[0];
  h.Length = out.size() - headerAt - kHeaderSize;
  char* p = out.data() + headerAt;
  std::memcpy(p, &h.Key, sizeof h.Key);
  p[sizeof h.Key] = h.Risk;
  std::memcpy(p + sizeof h.Key + 1, &h.Length, sizeof h.Length);
}

void BaselineSink::append(FindingBatch&& batch) {
  FindingBatch all, fresh;
  all.Text.reserve(batch.Text.size());
  const std::string& in = batch.Text;
  for (size_t i = 0; i + kHeaderSize <= in.size();) {
    Header h;
    std::memcpy(&h.Key, in.data() + i, sizeof h.Key);
    h.Risk = in[i + sizeof h.Key];
    std::memcpy(&h.Length, in.data() + i + sizeof h.Key + 1, sizeof h.Length);
    const std::string_view text(in.data() + i + kHeaderSize, h.Length);
    all.Text += text;
    if (index_.take(h.Key)) {
      takenInTable_.push_back(h.Key);
    } else {
      fresh.Text += text;
      countRisk(fresh_, h.Risk);
    }
    // After a text of 100 bytes the next header is 25 + 100 = 125 further on.
    i += kHeaderSize + h.Length;
  }
  report_.append(std::move(all));
  freshSink_.append(std::move(fresh));
}

void BaselineSink::beginTable() {
  report_.beginTable();
  freshSink_.beginTable();
  freshAtTableStart_ = fresh_;
  takenInTable_.clear();
}

void BaselineSink::dropTable() {
  report_.dropTable();
  freshSink_.dropTable();
  fresh_ = freshAtTableStart_;
  // Without this, equal findings met later would count as new, their baseline entries being used
  // up by dropped ones.
  for (const BaselineKey& key : takenInTable_) index_.giveBack(key);
  takenInTable_.clear();
}

// The counts are those of the new findings alone; the database and tables are the whole scan's.
ScanResult BaselineSink::freshResult(const ScanResult& scan) const {
  ScanResult r = fresh_;
  r.Database = scan.Database;
  r.Tables = scan.Tables;
  return r;
}

}  // namespace sqlsift::all

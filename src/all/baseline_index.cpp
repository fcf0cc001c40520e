#include "all/baseline_index.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "all/report_name.h"
#include "report/report_reader.h"

namespace sqlsift::all {
namespace {

// A finding's object takes more bytes than this in a report, its seven member names alone.
constexpr int64_t kLeastFindingBytes = 64;

}  // namespace

std::expected<BaselineIndex, Error> BaselineIndex::load(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return BaselineIndex();
    return std::unexpected(Error{"stat " + path + ": " + std::strerror(errno)});
  }
  std::vector<BaselineKey> keys;
  // Room for the findings the document says it holds, made once, so that the keys are never
  // copied to a bigger vector on the way; no more than the file could hold, whatever it says.
  auto makeRoom = [&](const ScanResult& head) {
    const int64_t mostInFile = st.st_size / kLeastFindingBytes;
    keys.reserve(static_cast<size_t>(std::min(head.Rows, mostInFile)));
  };
  auto read = readReportFile(
      path, [&](const Finding& f) { keys.push_back(baselineKey(viewOf(f))); }, makeRoom);
  if (!read) return std::unexpected(read.error());
  return fromKeys(std::move(keys));
}

BaselineIndex BaselineIndex::fromKeys(std::vector<BaselineKey> keys) {
  BaselineIndex index;
  index.left_ = static_cast<int64_t>(keys.size());
  std::sort(keys.begin(), keys.end());
  // Equal keys folded into one with a count, in place; the room is made once.
  size_t distinct = 0;
  for (size_t i = 0; i < keys.size(); ++i) distinct += i == 0 || keys[i] != keys[i - 1];
  index.counts_.reserve(distinct);
  size_t unique = 0;
  for (size_t i = 0; i < keys.size();) {
    size_t j = i + 1;
    while (j < keys.size() && keys[j] == keys[i]) ++j;
    keys[unique++] = keys[i];
    index.counts_.push_back(static_cast<uint32_t>(j - i));
    i = j;
  }
  keys.resize(unique);
  if (keys.capacity() > unique + unique / 8) keys.shrink_to_fit();
  index.keys_ = std::move(keys);
  return index;
}

bool BaselineIndex::take(const BaselineKey& key) {
  auto it = std::lower_bound(keys_.begin(), keys_.end(), key);
  if (it == keys_.end() || *it != key) return false;
  uint32_t& count = counts_[static_cast<size_t>(it - keys_.begin())];
  if (count == 0) return false;
  --count;
  --left_;
  return true;
}

void BaselineIndex::giveBack(const BaselineKey& key) {
  auto it = std::lower_bound(keys_.begin(), keys_.end(), key);
  if (it == keys_.end() || *it != key) return;
  ++counts_[static_cast<size_t>(it - keys_.begin())];
  ++left_;
}

std::string baselinePath(const std::string& dir, const std::string& schema) {
  std::string path = dir;
  if (!path.ends_with('/')) path += '/';
  return path + reportFileName(schema);
}

}  // namespace sqlsift::all

#include "detect/row_batch.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "detect/scan_fixtures.h"

namespace sqlsift {
namespace {

const std::vector<std::string> kColumns = {"id", "body", "title"};

struct Row {
  std::string id;
  std::string body;
  std::string title;
};

const std::vector<Row> kRows = {
    {"1", "<p>hello</p><script src=//x.example/a.js></script>", "eval($_POST['c'])"},
    {"2", "plain text, nothing to see", "<iframe style=\"display:none\" src=x>"},
    {"", "<?php @error_reporting(0); system($_GET['q']); ?>", "fine"},
};

auto key(const Finding& f) {
  return std::tie(f.Table, f.Column, f.RowID, f.RiskLevel, f.Pattern, f.Match, f.Snippet);
}

// The findings of the rows matched one value after another, straight from their text.
std::vector<Finding> expected(const TableShape& shape) {
  testing::CollectingSink sink;
  Matcher matcher(shape.selection);
  MatchedValues out;
  std::vector<Match> matches;
  for (const Row& r : kRows) {
    for (size_t c : {size_t{1}, size_t{2}}) {
      const std::string& value = c == 1 ? r.body : r.title;
      matcher.find(value, matches);
      addFindings(shape, r.id, c, value, matches, sink, out);
    }
  }
  return out.findings.Kept;
}

std::vector<Finding> matched(const RowBatch& batch, const TableShape& shape) {
  testing::CollectingSink sink;
  Matcher matcher(shape.selection);
  MatchedValues out;
  std::vector<Match> matches;
  batch.match(shape, matcher, sink, out, matches);
  return out.findings.Kept;
}

void expectSame(const std::vector<Finding>& got, const std::vector<Finding>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(key(got[i]), key(want[i])) << i;
}

TEST(RowBatchTest, RowsAreMatchedAfterTheirSourceIsGone) {
  testing::ensureCatalogue();
  const TableShape shape{"t", &kColumns, Selection().set()};
  const std::vector<Finding> want = expected(shape);
  ASSERT_GE(want.size(), 4u);

  // Held: each row's text in a buffer of its own, or two rows sharing one. The batch keeps the
  // buffers alive once the reader lets go of them.
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared);
    RowBatch batch;
    std::shared_ptr<char[]> buffer;
    size_t buffers = 0;
    for (size_t i = 0; i < kRows.size(); ++i) {
      const Row& r = kRows[i];
      if (!buffer || !shared || i == 2) {
        buffer = std::make_shared<char[]>(4096);
        ++buffers;
      }
      std::string text = r.id + r.body + r.title;
      char* at = buffer.get() + (shared && i == 1 ? 2048 : 0);
      text.copy(at, text.size());
      const db::HeldBuffer memory{buffer, 4096};
      batch.addRow({at, r.id.size()}, &memory);
      batch.addValue(1, {at + r.id.size(), r.body.size()});
      batch.addValue(2, {at + r.id.size() + r.body.size(), r.title.size()});
    }
    buffer.reset();
    EXPECT_EQ(batch.heldBytes(), buffers * 4096);
    expectSame(matched(batch, shape), want);
  }

  // Not held: the batch copies the row, and the source may change at once.
  RowBatch batch;
  std::string source;
  size_t text = 0;
  for (const Row& r : kRows) {
    source = r.id;
    batch.addRow(source, nullptr);
    source = r.body;
    batch.addValue(1, source);
    source = r.title;
    batch.addValue(2, source);
    source.assign(source.size(), '#');
    text += r.id.size() + r.body.size() + r.title.size();
  }
  EXPECT_EQ(batch.bytes(), text);
  EXPECT_EQ(batch.heldBytes(), text);
  expectSame(matched(batch, shape), want);

  batch.release();
  EXPECT_TRUE(batch.empty());
  EXPECT_EQ(batch.heldBytes(), 0u);
}

TEST(RowBatchTest, ABufferCountsAgainstTheFirstBatchThatHoldsIt) {
  // Small rows after one long one share its large buffer: counted in every batch, they would
  // fill the window with one row each.
  auto buffer = [](size_t bytes) {
    return db::HeldBuffer{std::make_shared<char[]>(bytes), bytes};
  };
  const db::HeldBuffer large = buffer(20 << 20), small = buffer(256 << 10);
  RowBatch first;
  first.addRow("", &large);
  first.addValue(0, {large.owner.get(), 10});
  EXPECT_EQ(first.heldBytes(), large.bytes);

  RowBatch second = first.successor();
  second.addRow("", &large);
  second.addValue(0, {large.owner.get() + 10, 10});
  EXPECT_EQ(second.heldBytes(), 0u);
  second.addRow("", &small);
  second.addValue(0, {small.owner.get(), 10});
  EXPECT_EQ(second.heldBytes(), small.bytes);

  // An empty batch passes on what the one before it counted.
  RowBatch third = second.successor().successor();
  third.addRow("", &small);
  third.addValue(0, {small.owner.get() + 10, 10});
  EXPECT_EQ(third.heldBytes(), 0u);

  // Past its first buffer, a batch counts every buffer, even one at the address of the one
  // counted before (a freed buffer's memory is reused).
  RowBatch fourth = third.successor();
  fourth.addRow("", &large);
  fourth.addValue(0, {large.owner.get(), 10});
  fourth.addRow("", &small);
  fourth.addValue(0, {small.owner.get(), 10});
  EXPECT_EQ(fourth.heldBytes(), large.bytes + small.bytes);
}

}  // namespace
}  // namespace sqlsift

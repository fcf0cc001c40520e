/*
 * Drives the client side of the MySQL protocol over scripted bytes: a test lays down the server's
 * answers as packets, runs commands on a connection and compares rows, errors and the bytes
 * written. The answers exist before the client speaks, so their packets must already carry the
 * sequence ids the exchange will reach: a command starts at 0 and its answer at 1. Results are
 * opened by query or execute and read with next and row until next gives false; endError then
 * tells a normal end from an early one, and broken whether the connection was given up.
 */
#include "db/connection.h"

#include <gtest/gtest.h>

#include <cstring>

#include "fakes/server_bytes.h"

namespace sqlsift::db {
namespace {

using namespace fakes;
using Rows = std::vector<std::vector<std::string>>;

// A connection over a scripted stream with 64-byte frames; commands need no login.
struct Scripted {
  // The test keeps a share of the script because the stream itself goes to the connection: through
  // it a test sets cutAt before the first command and reads what was written afterwards. The
  // default limit of 64 must stay equal to the one in small, or the two sides would disagree on
  // where a long payload is divided.
  explicit Scripted(std::string input, size_t maxFrame = 64) : script(std::make_shared<Script>()) {
    script->input = std::move(input);
    conn = std::make_unique<Connection>(std::make_unique<ScriptedStream>(script), maxFrame);
  }
  std::shared_ptr<Script> script;
  std::unique_ptr<Connection> conn;
};

// Frames a payload in 64-byte frames from sequence id `seq` on.
std::string small(uint8_t& seq, std::string_view payload) {
  // The caller's seq moves on by one per frame, so packets appended one after another are numbered
  // without gaps. A frame shorter than 64 bytes ends the payload: 150 bytes become 64, 64 and 22,
  // while exactly 64 become a full frame and an empty one.
  std::string out;
  for (;;) {
    size_t n = std::min<size_t>(payload.size(), 64);
    out += frame(seq++, payload.substr(0, n));
    payload.remove_prefix(n);
    if (n < 64) return out;
  }
}

// A whole text result: column count, definitions, EOF, rows, EOF.
std::string textResult(const std::vector<std::string>& names,
                       const std::vector<std::string>& rowPayloads, std::string end = eofPacket()) {
  // The command before this answer used id 0. With an empty end the rows are left without a
  // closing packet.
  uint8_t seq = 1;
  std::string count;
  putLenenc(count, names.size());
  std::string out = small(seq, count);
  for (const auto& n : names) out += small(seq, columnDef(n));
  out += small(seq, eofPacket());
  for (const auto& r : rowPayloads) out += small(seq, r);
  if (!end.empty()) out += small(seq, end);
  return out;
}

// The quotes keep three cases apart: SQL NULL shows as bare NULL, the text NULL as 'NULL' and an
// empty value as ''.
std::string show(const Value& v) { return v ? "'" + std::string(*v) + "'" : "NULL"; }

// Copies each row into strings before asking for the next one. The loop stops when next gives
// false, whether the rows ended normally or failed, so the caller has to look at endError to know
// which it was.
Rows readRows(Connection& conn) {
  Rows rows;
  while (conn.next()) {
    std::vector<std::string> row;
    for (const Value& v : conn.row()) row.push_back(show(v));
    rows.push_back(std::move(row));
  }
  return rows;
}

// The four rows put NULL and the empty string in different columns, since the two differ only in
// the length byte on the wire, and add the two shapes a reader can mistake: a row that begins like
// an EOF packet and a row longer than one frame.
TEST(TextResultTest, RowsWithNullEmptyAndLongValues) {
  std::string longValue(150, 'L');  // spans three frames
  // A first value written with the 8-byte length form: the row starts with 0xFE, as one whose
  // first value is 16 MiB or longer does, and is not the end of the rows.
  std::string feRow = "\xfe";
  // With the prefix, eight length bytes and five bytes of text this value alone takes 14 bytes. An
  // EOF packet also starts with 0xFE but is shorter than nine bytes, so the packet's length is
  // what tells them apart.
  putInt(feRow, 5, 8);
  feRow += "fe-ok" + textRow({std::nullopt, ""});
  Scripted s(textResult({"a", "b", "c"},
                        {textRow({"x", std::nullopt, ""}), textRow({"", "", std::nullopt}), feRow,
                         textRow({longValue, "y", "z"})}));
  ASSERT_TRUE(s.conn->query("SELECT 1"));
  // The whole query is one packet: command byte 0x03, then the statement text without a
  // terminator.
  EXPECT_EQ(s.script->written, frame(0, "\x03SELECT 1"));
  EXPECT_EQ(s.conn->columnNames(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(readRows(*s.conn), (Rows{{"'x'", "NULL", "''"},
                                     {"''", "''", "NULL"},
                                     {"'fe-ok'", "NULL", "''"},
                                     {"'" + longValue + "'", "'y'", "'z'"}}));
  EXPECT_FALSE(s.conn->endError());
  EXPECT_FALSE(s.conn->broken());
}

TEST(TextResultTest, RowsThatEndTheResultEarly) {
  std::string pastEnd = textRow({"ok"});
  pastEnd.push_back(10);  // claims 10 bytes, has 3
  pastEnd += "abc";
  // An error packet is a complete, well-formed answer, so the connection stays in step and usable.
  // After a malformed packet the client can no longer rely on its place in the stream, and broken
  // is expected to be true.
  struct Case {
    const char* name;
    std::string badRow;
    const char* error;
    bool broken;
  } cases[] = {
      {"error in place of a row", errPacket(1317, "70100", "Query execution was interrupted"),
       "Error 1317 (70100): Query execution was interrupted", false},
      {"fewer values than columns", textRow({"only"}), "malformed packet", true},
      {"length past the packet", pastEnd, "malformed packet", true},
      {"bytes after the last value", textRow({"a", "b", "c"}), "malformed packet", true},
      {"error packet too short", "\xff\x01", "malformed packet", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The good row after the bad one must not come out: reading stops at the first fault, and only
    // the row before it is kept.
    Scripted s(textResult({"a", "b"}, {textRow({"1", "2"}), c.badRow, textRow({"3", "4"})}));
    ASSERT_TRUE(s.conn->query("SELECT 1"));
    testing::internal::CaptureStderr();
    Rows rows = readRows(*s.conn);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(rows, (Rows{{"'1'", "'2'"}}));
    ASSERT_TRUE(s.conn->endError());
    EXPECT_EQ(s.conn->endError()->message, c.error);
    EXPECT_EQ(s.conn->broken(), c.broken);
    // The end is final: asking again after the failure gives no further row, although the script
    // still holds one.
    EXPECT_FALSE(s.conn->next());
  }
}

TEST(TextResultTest, ResultHeaders) {
  // Frame 4 holds a row where the EOF that closes the definitions is due.
  std::string twoColumnsNoEof = frame(1, "\x02") + frame(2, columnDef("a")) +
                                frame(3, columnDef("b")) + frame(4, textRow({"x", "y"}));
  // The rows would follow, but a client that fails the header must not wait for them.
  std::string row = frame(4, textRow({"x"})) + frame(5, eofPacket());
  // These answers fail, or end, before any row is read. In the column count case 0xFC announces a
  // two-byte number but one byte follows; in the next the count 1 is complete and has a byte too
  // many. Status 0x0042 is 0x0002, autocommit, plus 0x0040, cursor open.
  struct Case {
    const char* name;
    std::string input;
    const char* error;  // nullptr: a result without columns or rows
    bool broken;
  } cases[] = {
      {"OK instead of a result set", frame(1, okPacket()), nullptr, false},
      {"error", frame(1, errPacket(1146, "42S02", "Table 's.t' doesn't exist")),
       "Error 1146 (42S02): Table 's.t' doesn't exist", false},
      {"column count 0xFC without its bytes", frame(1, "\xfc\x01"), "malformed packet", true},
      {"column count and more", frame(1, "\x01\x01"), "malformed packet", true},
      {"column definition cut short", frame(1, "\x01") + frame(2, columnDef("a").substr(0, 20)),
       "malformed packet", true},
      {"no EOF after the definitions", twoColumnsNoEof, "malformed packet", true},
      {"connection lost in the definitions", frame(1, "\x02") + frame(2, columnDef("a")),
       "invalid connection", true},
      // A server that kept the rows back for a fetch command the client never sends.
      {"EOF after the definitions says a cursor is open",
       frame(1, "\x01") + frame(2, columnDef("a")) + frame(3, eofPacket(0x0042)) + row,
       "malformed packet", true},
      {"extended type information before the fixed fields",
       frame(1, "\x01") + frame(2, extendedColumnDef("a", "\x01\x04json")) +
           frame(3, eofPacket()) + row,
       "malformed packet", true},
      {"empty extended type information",
       frame(1, "\x01") + frame(2, extendedColumnDef("a", "")) + frame(3, eofPacket()) + row,
       "malformed packet", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted s(c.input);
    testing::internal::CaptureStderr();
    auto ok = s.conn->query("SELECT 1");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.conn->broken(), c.broken);
    if (c.error) {
      ASSERT_FALSE(ok);
      EXPECT_EQ(ok.error().message, c.error);
    } else {
      // A bare OK is a success with nothing to read: no column names, no row, and no error to
      // explain the missing rows.
      ASSERT_TRUE(ok) << ok.error().message;
      EXPECT_TRUE(s.conn->columnNames().empty());
      EXPECT_FALSE(s.conn->next());
      EXPECT_FALSE(s.conn->endError());
    }
  }
}

// Cuts the stream at each offset from 0 to one byte before its end, so at least the last byte of
// the closing EOF is missing and no cut may pass for a complete result. The 100-byte value spans
// two frames, which puts some cuts between the frames of a single row.
TEST(TextResultTest, CutShortAtEveryByte) {
  Rows all = {{"'r1'", "NULL"}, {"'" + std::string(100, 'v') + "'", "''"}, {"'r3'", "'x'"}};
  std::string input = textResult(
      {"name", "value"},
      {textRow({"r1", std::nullopt}), textRow({std::string(100, 'v'), ""}), textRow({"r3", "x"})});
  for (size_t cut = 0; cut < input.size(); ++cut) {
    SCOPED_TRACE(cut);
    Scripted s(input);
    s.script->cutAt = cut;
    testing::internal::CaptureStderr();
    auto ok = s.conn->query("SELECT name, value FROM t");
    Rows rows = ok ? readRows(*s.conn) : Rows{};
    testing::internal::GetCapturedStderr();
    // A cut in the header fails the query itself; a later one lets the query succeed and shows up
    // when the rows end. Both must give the same message.
    const Error& e = ok ? *s.conn->endError() : ok.error();
    EXPECT_EQ(e.message, "invalid connection");
    EXPECT_TRUE(s.conn->broken());
    // The rows that did arrive must be whole and in order, a prefix of the full list. The size
    // check comes first because std::equal would otherwise read beyond the end of all.
    ASSERT_LE(rows.size(), all.size());
    EXPECT_TRUE(std::equal(rows.begin(), rows.end(), all.begin()));
  }
}

// A reply that starts with 0xFB asks the client to upload the named file. The ids show the
// exchange: query 0, request 1, the client's empty packet 2, the server's closing reply 3. Whether
// that reply is OK or an error, the caller gets the same refusal.
TEST(TextResultTest, LocalInfileRequestIsAnsweredWithoutTheFile) {
  for (std::string reply : {okPacket(), errPacket(1148, "42000", "LOAD DATA LOCAL is off")}) {
    Scripted s(frame(1, "\xfb/etc/passwd") + frame(3, reply));
    auto ok = s.conn->query("SELECT 1");
    ASSERT_FALSE(ok);
    EXPECT_EQ(ok.error().message,
              "the server asked for the local file '/etc/passwd': it was not sent");
    // The query, then one empty packet: no byte of any file.
    EXPECT_EQ(s.script->written, frame(0, "\x03SELECT 1") + frame(2, ""));
    // The empty packet finishes the upload as the protocol expects and the reply is read, so the
    // connection is still in step for further commands.
    EXPECT_FALSE(s.conn->broken());
  }
}

TEST(TextResultTest, FurtherResultsAreDiscardedAtTheEnd) {
  // Status 0x000A is 0x0002, autocommit, plus 0x0008, more results follow. The first result takes
  // ids 1 to 5 (count, definition, EOF, row, EOF), so the second continues at 6; its status lacks
  // 0x0008 and ends the chain.
  std::string input = textResult({"a"}, {textRow({"1"})}, eofPacket(0x000A));
  input += frame(6, okPacket(0x0002));
  input += frame(1, okPacket());  // the ping's answer
  Scripted s(input);
  ASSERT_TRUE(s.conn->query("CALL p()"));
  // No row was read, so endResult has to skip the rest of the first result and the whole second
  // one. Anything left unread would be taken for the ping's answer.
  s.conn->endResult();
  EXPECT_TRUE(s.conn->ping());
}

// A binary row: header, NULL map with two reserved bits, values.
std::string binaryRow(const std::vector<std::optional<std::string>>& values) {
  // Two reserved bits plus one per column, rounded up to bytes: 24 columns need (24 + 9) / 8 = 4
  // bytes. Column 0 uses bit 2 of the first byte and column 6 bit 0 of the second. A NULL sets its
  // bit and adds nothing to the body.
  std::string nulls((values.size() + 9) / 8, '\0');
  std::string body;
  for (size_t i = 0; i < values.size(); ++i) {
    if (values[i]) {
      body += *values[i];
    } else {
      nulls[(i + 2) / 8] |= static_cast<char>(1 << ((i + 2) % 8));
    }
  }
  return std::string(1, '\0') + nulls + body;
}

std::string le(uint64_t v, int width) {
  std::string s;
  putInt(s, v, width);
  return s;
}

// Sends one row with a column per wire format and compares the text made of each, then checks
// every byte the client wrote for preparing, executing and releasing the statement.
TEST(BinaryResultTest, PreparedStatementWithTextArguments) {
  struct Col {
    uint8_t type;
    uint16_t flags;
    uint8_t decimals;
    std::optional<std::string> bytes;
    std::string text;
  };
  // Floating-point values travel as their raw bits in little-endian order, and le takes an
  // integer, so the bits are copied over unchanged.
  float f = 1.5f;
  double d = -0.25;
  uint32_t fbits;
  uint64_t dbits;
  std::memcpy(&fbits, &f, 4);
  std::memcpy(&dbits, &d, 8);
  // Flag 0x20 means unsigned: the byte 0xFF reads as -1 without it and 255 with it. Dates and
  // times start with their own byte count, and a count of 0 stands for the zero value. A time
  // holds a sign, days, hours, minutes and seconds, with days folded into hours: sign 1, 1 day and
  // 2:03:04 give -26:03:04. The decimals set how much of the fraction is shown, so 123000
  // microseconds with 3 decimals give .123.
  std::vector<Col> cols = {
      {253, 0, 0, lenencString("varchar"), "'varchar'"},
      {254, 0, 0, lenencString(""), "''"},
      {252, 0, 0, lenencString("blob\0x"), "'blob'"},
      {246, 0, 0, lenencString("-12.50"), "'-12.50'"},
      {1, 0, 0, le(0xFF, 1), "'-1'"},
      {1, 0x20, 0, le(0xFF, 1), "'255'"},
      {2, 0, 0, le(0x8000, 2), "'-32768'"},
      {13, 0x20, 0, le(2024, 2), "'2024'"},
      {9, 0, 0, le(0xFFFFFFFE, 4), "'-2'"},
      {3, 0x20, 0, le(4000000000u, 4), "'4000000000'"},
      {8, 0, 0, le(0x8000000000000000ull, 8), "'-9223372036854775808'"},
      {8, 0x20, 0, le(0xFFFFFFFFFFFFFFFFull, 8), "'18446744073709551615'"},
      {4, 0, 31, le(fbits, 4), "'1.5'"},
      {5, 0, 31, le(dbits, 8), "'-0.25'"},
      {10, 0, 0, "\x04" + le(2024, 2) + "\x02\x1d", "'2024-02-29'"},
      {10, 0, 0, std::string(1, '\0'), "'0000-00-00'"},
      {12, 0, 0, "\x07" + le(1999, 2) + "\x0c\x1f\x17\x3b\x3b", "'1999-12-31 23:59:59'"},
      {12, 0, 6, "\x0b" + le(2000, 2) + "\x01\x02\x03\x04\x05" + le(7, 4),
       "'2000-01-02 03:04:05.000007'"},
      {7, 0, 0, std::string(1, '\0'), "'0000-00-00 00:00:00'"},
      {11, 0, 0, "\x08\x01" + le(1, 4) + "\x02\x03\x04", "'-26:03:04'"},
      {11, 0, 3, std::string("\x0c\x00", 2) + le(0, 4) + "\x0a\x0b\x0c" + le(123000, 4),
       "'10:11:12.123'"},
      {11, 0, 0, std::string(1, '\0'), "'00:00:00'"},
      {253, 0, 0, std::nullopt, "NULL"},
      {3, 0, 0, std::nullopt, "NULL"},
  };
  // The prepare answer: statement 7, one column placeholder definition, two parameters.
  std::string prepareOk =
      std::string(1, '\0') + le(7, 4) + le(cols.size(), 2) + le(2, 2) + std::string(3, '\0');
  uint8_t seq = 1;
  std::string input = small(seq, prepareOk);
  input += small(seq, columnDef("?"));
  input += small(seq, columnDef("?"));
  input += small(seq, eofPacket());
  // These definitions all look alike; the real names, types and flags come only with the execute
  // answer, so the values read correctly only if the client goes by that later set.
  for (size_t i = 0; i < cols.size(); ++i) input += small(seq, columnDef("c"));
  input += small(seq, eofPacket());
  // Executing is a new command, so its answer counts from 1 again.
  seq = 1;
  std::string count;
  putLenenc(count, cols.size());
  input += small(seq, count);
  std::vector<std::optional<std::string>> values;
  for (size_t i = 0; i < cols.size(); ++i) {
    input += small(
        seq, columnDef("c" + std::to_string(i), cols[i].type, cols[i].flags, cols[i].decimals));
    values.push_back(cols[i].bytes);
  }
  input += small(seq, eofPacket());
  input += small(seq, binaryRow(values));
  input += small(seq, eofPacket());

  Scripted s(input);
  // The second argument holds a NUL byte and needs an explicit length; it must reach the server as
  // two bytes, not end at the NUL.
  std::string_view args[] = {"it's", std::string_view("\0?", 2)};
  auto ok = s.conn->execute("SELECT ?, ?", args);
  ASSERT_TRUE(ok) << ok.error().message;
  Rows rows = readRows(*s.conn);
  ASSERT_EQ(rows.size(), 1u);
  for (size_t i = 0; i < cols.size(); ++i) EXPECT_EQ(rows[0][i], cols[i].text) << "column " << i;
  EXPECT_FALSE(s.conn->endError());
  // Releases the statement on the server, which is the last command expected below.
  s.conn->endResult();

  // Command 0x17, statement id 7, no cursor, one iteration. Then come an empty NULL map, the mark
  // that types follow, type 0xFE for both arguments, and the arguments with their lengths in
  // front.
  std::string execute = "\x17" + le(7, 4) + std::string(1, '\0') + le(1, 4);
  execute += std::string(1, '\0') + "\x01" + std::string("\xfe\x00\xfe\x00", 4) + "\x04it's" +
             std::string("\x02\0?", 3);
  // Each of the three commands starts a new exchange, so the id goes back to 0 before each one.
  uint8_t w = 0;
  std::string expected = small(w, "\x16SELECT ?, ?");
  w = 0;
  expected += small(w, execute);
  w = 0;
  expected += small(w, "\x19" + le(7, 4));
  EXPECT_EQ(s.script->written, expected);
}

TEST(BinaryResultTest, PrepareErrors) {
  // Statement id 3 with no result columns and two parameters, so two definitions and an EOF
  // follow.
  std::string prepareOk =
      std::string(1, '\0') + le(3, 4) + le(0, 2) + le(2, 2) + std::string(3, '\0');
  std::string defs = frame(2, columnDef("?")) + frame(3, columnDef("?")) + frame(4, eofPacket());
  {
    SCOPED_TRACE("argument count");
    Scripted s(frame(1, prepareOk) + defs);
    std::string_view args[] = {"one"};
    auto ok = s.conn->execute("SELECT ? + ?", args);
    ASSERT_FALSE(ok);
    EXPECT_EQ(ok.error().message, "expected 2 arguments, got 1");
    // The parameter count is known only from the server's answer, so by the time the mismatch is
    // found the statement exists there and still has to be released. Only the bytes written from
    // here on are compared.
    size_t before = s.script->written.size();
    s.conn->endResult();  // releases the statement
    EXPECT_EQ(s.script->written.substr(before), frame(0, "\x19" + le(3, 4)));
  }
  {
    SCOPED_TRACE("the server refuses to prepare");
    Scripted s(frame(1, errPacket(1064, "42000", "You have an error in your SQL syntax")));
    auto ok = s.conn->execute("SELEKT ?", {});
    ASSERT_FALSE(ok);
    EXPECT_EQ(ok.error().message, "Error 1064 (42000): You have an error in your SQL syntax");
  }
  {
    SCOPED_TRACE("value cut short in a binary row");
    // Column type 8 is an eight-byte integer, but the row carries only four bytes for it. The
    // header is sound, so execute succeeds and the fault appears at the first next.
    Scripted s(
        frame(1, std::string(1, '\0') + le(4, 4) + le(1, 2) + le(0, 2) + std::string(3, '\0')) +
        frame(2, columnDef("c")) + frame(3, eofPacket()) + frame(1, "\x01") +
        frame(2, columnDef("c", 8)) + frame(3, eofPacket()) + frame(4, binaryRow({le(1, 4)})));
    ASSERT_TRUE(s.conn->execute("SELECT 1", {}));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(s.conn->next());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.conn->endError()->message, "malformed packet");
  }
}

// The execute answer's header in the two forms that would otherwise be misread: the rows kept
// back for a fetch command, and definitions with extended type information (also in the
// prepare answer, whose definitions are skipped). The statement fails at once and the broken
// connection sends nothing more, not even the release of the statement.
TEST(BinaryResultTest, ResultHeadersThisClientDidNotAskFor) {
  std::string prepareOk =
      std::string(1, '\0') + le(5, 4) + le(1, 2) + le(0, 2) + std::string(3, '\0');
  std::string json = extendedColumnDef("c", "\x01\x04json");
  struct Case {
    const char* name;
    std::string definition;
    uint16_t status;
  } const cases[] = {
      {"cursor open", columnDef("c"), 0x0042},
      {"extended type information", json, 0x0002},
  };
  // The definition under test appears in both answers. The execute answer goes on with a row and
  // an EOF, so a client that accepted the header would find something to read instead of failing
  // on a lost connection.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t seq = 1;
    std::string input;
    for (const std::string& p : {prepareOk, c.definition, eofPacket()}) input += small(seq, p);
    seq = 1;
    for (const std::string& p : {std::string("\x01"), c.definition, eofPacket(c.status),
                                 binaryRow({lenencString("v")}), eofPacket()}) {
      input += small(seq, p);
    }
    Scripted s(input);
    testing::internal::CaptureStderr();
    auto ok = s.conn->execute("SELECT c FROM t", {});
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(ok);
    EXPECT_EQ(ok.error().message, "malformed packet");
    EXPECT_TRUE(err.find("mysql: malformed packet: ") != std::string::npos) << err;
    EXPECT_TRUE(s.conn->broken());
    // endResult would normally send the release; the unchanged length of the written bytes shows
    // that it stays silent here.
    size_t before = s.script->written.size();
    s.conn->endResult();
    EXPECT_FALSE(s.conn->next());
    EXPECT_EQ(s.script->written.size(), before);
  }
}

// A prepared statement of two text columns whose binary rows end in one of the ways no real
// server produces on demand; the rows before it are kept, the end says why.
TEST(BinaryResultTest, RowsThatEndTheResultEarly) {
  // With two columns the NULL map is a single byte, (2 + 9) / 8 = 1, so a row is the 0x00 header,
  // that byte and the two values.
  std::string twoValues = binaryRow({lenencString("a"), lenencString("b")});
  std::string oneValue = std::string(1, '\0') + std::string(1, '\0') + lenencString("a");
  std::string pastEnd = std::string(1, '\0') + std::string(1, '\0') + lenencString("a") + "\x09b";
  struct Case {
    const char* name;
    std::string badRow;
    const char* error;
    bool broken;
  } cases[] = {
      {"error in place of a row", errPacket(1317, "70100", "Query execution was interrupted"),
       "Error 1317 (70100): Query execution was interrupted", false},
      {"fewer values than columns", oneValue, "malformed packet", true},
      {"length past the packet", pastEnd, "malformed packet", true},
      {"bytes after the last value", twoValues + "x", "malformed packet", true},
      {"NULL map cut short", std::string(1, '\0'), "malformed packet", true},
      {"row header other than 0x00", "\x05" + twoValues.substr(1), "malformed packet", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One append per packet: the sequence ids must be taken in order.
    uint8_t seq = 1;
    std::string input;
    for (const std::string& p : {std::string(1, '\0') + le(4, 4) + le(2, 2) + le(0, 2) +
                                     std::string(3, '\0'),
                                 columnDef("a"), columnDef("b"), eofPacket()}) {
      input += small(seq, p);
    }
    seq = 1;
    // The bad row stands between two good ones: the first must be kept and the second never
    // returned.
    for (const std::string& p : {std::string("\x02"), columnDef("a", 253), columnDef("b", 253),
                                 eofPacket(), twoValues, c.badRow, twoValues, eofPacket()}) {
      input += small(seq, p);
    }
    Scripted s(input);
    ASSERT_TRUE(s.conn->execute("SELECT a, b FROM t", {}));
    testing::internal::CaptureStderr();
    Rows rows = readRows(*s.conn);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(rows, (Rows{{"'a'", "'b'"}}));
    ASSERT_TRUE(s.conn->endError());
    EXPECT_EQ(s.conn->endError()->message, c.error);
    EXPECT_EQ(s.conn->broken(), c.broken);
  }
}

TEST(ConnectionTest, PingAfterLogin) {
  auto script = std::make_shared<Script>();
  // The login takes ids 0 to 2: greeting, the client's reply, OK. Each ping then starts a new
  // exchange, and its answer has id 1.
  script->input = frame(0, greeting()) + frame(2, okPacket()) + frame(1, okPacket()) +
                  frame(1, errPacket(1927, "70100", "Connection was killed"));
  Connection conn(std::make_unique<ScriptedStream>(script));
  ASSERT_TRUE(conn.logIn({"sift user", "pw", "shop db"}));
  size_t before = script->written.size();
  EXPECT_TRUE(conn.ping());
  EXPECT_EQ(script->written.substr(before), frame(0, "\x0e"));
  auto second = conn.ping();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "Error 1927 (70100): Connection was killed");
  // The server refused the ping in a well-formed packet, so the call fails without the connection
  // counting as broken, and quit can still send its command before closing the stream.
  EXPECT_FALSE(conn.broken());
  before = script->written.size();
  conn.quit();
  EXPECT_EQ(script->written.substr(before), frame(0, "\x01"));
  EXPECT_TRUE(script->closed);
}

}  // namespace
}  // namespace sqlsift::db

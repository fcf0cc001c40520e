/*
 * Runs one client connection of the MySQL protocol: it dials, logs in, sends commands and decodes
 * their results a row at a time. query and execute send a statement and leave the result's head to
 * readResult; next then fetches rows until it returns false, and endResult discards the rest. That
 * must happen before another command, or leftover packets would be taken for its answer. binary_
 * picks the row format, rowsDone_ and moreResults_ track how far the result has been read, and
 * broken_ marks a connection that must not be reused.
 */
#include "db/connection.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "console/console.h"

namespace sqlsift::db {
namespace {

// Command codes, sent by command() as the first byte of a packet.
constexpr uint8_t kComQuit = 0x01;
constexpr uint8_t kComQuery = 0x03;
constexpr uint8_t kComPing = 0x0E;
constexpr uint8_t kComStmtPrepare = 0x16;
constexpr uint8_t kComStmtExecute = 0x17;
constexpr uint8_t kComStmtClose = 0x19;

// Column type codes as the server sends them in a column definition. In binary rows they decide
// how many bytes a value takes and how they are read.
constexpr uint8_t kTypeDecimal = 0, kTypeTiny = 1, kTypeShort = 2, kTypeLong = 3, kTypeFloat = 4,
                  kTypeDouble = 5, kTypeNull = 6, kTypeTimestamp = 7, kTypeLongLong = 8,
                  kTypeInt24 = 9, kTypeDate = 10, kTypeTime = 11, kTypeDateTime = 12,
                  kTypeYear = 13, kTypeVarchar = 15, kTypeBit = 16, kTypeJson = 245,
                  kTypeString = 254;
constexpr uint16_t kUnsignedFlag = 0x0020;

// Types whose binary value is a length-encoded string and needs no conversion. Every code from
// kTypeJson (245) up counts as one.
bool isStringType(uint8_t t) {
  return t == kTypeDecimal || t == kTypeVarchar || t == kTypeBit || t >= kTypeJson;
}

// std::to_chars ignores the locale and gives floating-point values their shortest text that reads
// back as the same number. If the conversion fails, nothing is appended.
template <typename T>
void appendNumber(std::string& out, T v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, ec == std::errc() ? end : buf);
}

// The width is a minimum, not a limit: with width 2, 7 becomes 07 and 838 stays 838.
void appendPadded(std::string& out, unsigned v, int width) {
  char buf[16];
  int n = std::snprintf(buf, sizeof buf, "%0*u", width, v);
  out.append(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

void appendFraction(std::string& out, uint32_t micros, uint8_t decimals) {
  // Columns declare 0 to 6 fractional digits; other values mean "not fixed".
  int digits = decimals <= 6 ? decimals : (micros ? 6 : 0);
  if (digits == 0) return;
  char buf[8];
  // Padding to six digits first puts every digit in its place, and the cut below then drops digits
  // without rounding: 123999 with 3 decimals gives .123, and 5 with 6 decimals gives .000005. The
  // remainder keeps the text within the buffer.
  std::snprintf(buf, sizeof buf, "%06u", micros % 1000000);
  out.push_back('.');
  out.append(buf, static_cast<size_t>(digits));
}

// HH:MM:SS and the fraction the column declares; hours may pass 99 (a TIME of many days).
void appendClock(std::string& out, unsigned hours, unsigned minute, unsigned second,
                 uint32_t micros, uint8_t decimals) {
  appendPadded(out, hours, 2);
  out.push_back(':');
  appendPadded(out, minute, 2);
  out.push_back(':');
  appendPadded(out, second, 2);
  appendFraction(out, micros, decimals);
}

}  // namespace

// io_ works on *stream_, so stream_ has to be declared before io_ in the class: members are
// initialised in that order.
Connection::Connection(std::unique_ptr<Stream> stream, size_t maxFrame)
    : stream_(std::move(stream)), io_(*stream_, maxFrame) {}

// Closes without a goodbye to the server; quit() is the orderly end. stream_ can be empty here
// after startTls gave it away and the handshake failed.
Connection::~Connection() {
  if (stream_) stream_->close();
}

// If the login fails, conn goes out of scope and its destructor closes the stream, so the caller
// gets either a connection that is logged in or none.
std::expected<std::unique_ptr<Connection>, Error> Connection::open(const Route& route,
                                                                   const LoginSettings& login) {
  auto stream = dial(route);
  if (!stream) return std::unexpected(stream.error());
  auto conn = std::make_unique<Connection>(std::move(*stream));
  if (auto ok = conn->logIn(login, route.tls.get(), route.host); !ok) {
    return std::unexpected(ok.error());
  }
  return conn;
}

// Swaps the plain stream for an encrypted one in the middle of the login; logIn passes it to
// db::logIn as a callback.
std::expected<void, Error> Connection::startTls(const TlsContext& tls, std::string_view host) {
  // The TLS handshake reads the stream itself: a byte the server sent early would be lost.
  if (io_.hasUnreadBytes()) return std::unexpected(malformed("bytes before the TLS handshake"));
  auto secured = tls.connect(std::move(stream_), host);
  if (!secured) {
    // The plain stream went down with the handshake: the connection is not used again.
    broken_ = true;
    return std::unexpected(secured.error());
  }
  stream_ = std::move(*secured);
  // io_ still refers to the plain stream handed over above, so it must be pointed at the new one
  // before anything else is read or written.
  io_.switchStream(*stream_);
  return {};
}

std::expected<void, Error> Connection::logIn(const LoginSettings& login, const TlsContext* tls,
                                             std::string_view host) {
  std::expected<void, Error> ok;
  if (tls) {
    // The lambda holds tls and host by reference and the step lives only in this block, so both
    // may be used only during the db::logIn call.
    TlsStep step{tls->required(), tls->modeName(), [&] { return startTls(*tls, host); }};
    ok = db::logIn(io_, login, &step);
  } else {
    ok = db::logIn(io_, login);
  }
  // A login that failed leaves nothing to reuse.
  if (!ok) broken_ = true;
  return ok;
}

// Turns an ERR packet into an Error. An ordinary server error, such as a syntax error, leaves the
// connection usable; only a packet that could not itself be read marks it broken.
Error Connection::errorFrom(std::string_view errPacket) {
  Error e = serverError(errPacket);
  if (e.message == kMalformedPacket) broken_ = true;
  return e;
}

// Every protocol violation found in this class goes through here. After one, the place in the
// packet stream is unknown, so the connection is given up and not read further.
Error Connection::malformed(std::string_view what) {
  broken_ = true;
  return malformedPacket(what);
}

std::expected<void, Error> Connection::command(uint8_t code, std::string_view body) {
  // Packet numbers start again with each command; a number carried over from the last exchange
  // would be out of order for the server.
  io_.resetSequence();
  command_.clear();
  command_.push_back(static_cast<char>(code));
  command_.append(body);
  auto ok = io_.write(command_);
  // command_ is reused to save allocations, but clear() keeps its capacity. Swapping with an empty
  // string gives the memory back after a statement of more than 1 MiB.
  if (command_.capacity() > (1u << 20)) std::string().swap(command_);
  return ok;
}

// Needs a connection with no result pending, since the next packet is taken as the answer to the
// ping.
std::expected<void, Error> Connection::ping() {
  if (auto ok = command(kComPing, {}); !ok) return ok;
  auto p = io_.read();
  if (!p) return std::unexpected(p.error());
  if (isErr(*p)) return std::unexpected(errorFrom(*p));
  if (firstByte(*p) != kOkHeader) return std::unexpected(malformed("no OK after ping"));
  return {};
}

// The quit command is a courtesy: its failure is ignored and no answer is awaited. Setting broken_
// afterwards keeps a later quit() or endResult() from writing to the closed stream.
void Connection::quit() {
  if (!broken()) (void)command(kComQuit, {});
  if (stream_) stream_->close();
  broken_ = true;
}

std::optional<std::string> Connection::idleProblem() {
  // Bytes already read into io_ are no longer visible to the stream's own check, so they are
  // looked for first. Between commands the server has nothing to send, which makes any such byte a
  // problem.
  if (io_.hasUnreadBytes()) return std::string(kUnaskedData);
  return stream_->checkIdle();
}

std::expected<void, Error> Connection::query(std::string_view statement) {
  // Set before any row arrives, because next() chooses the row parser by it. Plain queries are
  // answered in text rows, prepared statements in binary ones.
  binary_ = false;
  if (auto ok = command(kComQuery, statement); !ok) return ok;
  return readResult();
}

// Reads past `count` definition packets and the EOF that closes them. Their content is not looked
// at; a wrong count shows up as a missing EOF.
std::expected<void, Error> Connection::skipDefinitions(size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (auto p = io_.read(); !p) return std::unexpected(p.error());
  }
  auto eof = io_.read();
  if (!eof) return std::unexpected(eof.error());
  if (!isEof(*eof)) return std::unexpected(malformed("no EOF after the definitions"));
  return {};
}

// Prepares the statement, sends the arguments as strings and executes it, in two round trips. The
// arguments travel apart from the statement text, so they need no quoting.
std::expected<void, Error> Connection::execute(std::string_view statement,
                                               std::span<const std::string_view> args) {
  binary_ = true;
  if (auto ok = command(kComStmtPrepare, statement); !ok) return ok;
  auto p = io_.read();
  if (!p) return std::unexpected(p.error());
  if (isErr(*p)) return std::unexpected(errorFrom(*p));
  Reader r(*p);
  uint8_t header;
  uint32_t id;
  uint16_t columns, params;
  if (!r.u8(header) || header != kOkHeader || !r.u32(id) || !r.u16(columns) || !r.u16(params)) {
    return std::unexpected(malformed("prepare answer too short"));
  }
  statement_ = id;  // released by endResult, whatever happens next
  // The server sends definitions and their EOF only for a count above zero. Waiting for them at
  // zero would block on a packet that never comes.
  if (params > 0) {
    if (auto ok = skipDefinitions(params); !ok) return ok;
  }
  if (columns > 0) {
    if (auto ok = skipDefinitions(columns); !ok) return ok;
  }
  // Checked only after the whole prepare answer has been read, so that a mismatch leaves the
  // connection in step and endResult can still close the statement.
  if (args.size() != params) {
    return std::unexpected(Error{"expected " + std::to_string(params) + " arguments, got " +
                                 std::to_string(args.size())});
  }
  std::string body;
  putU32(body, id);
  body.push_back(0);  // no cursor
  putU32(body, 1);    // iteration count
  if (params > 0) {
    // One bit for each parameter, rounded up to whole bytes: 8 parameters take 1 byte, 9 take 2.
    body.append((params + 7) / 8, '\0');  // no argument is NULL
    body.push_back(1);                    // types follow
    for (size_t i = 0; i < params; ++i) {
      // Each type takes two bytes, the code and a flag byte for unsigned, which is zero for
      // strings. The server converts the text to what the statement needs.
      body.push_back(static_cast<char>(kTypeString));
      body.push_back(0);
    }
    for (std::string_view a : args) putLenencString(body, a);
  }
  if (auto ok = command(kComStmtExecute, body); !ok) return ok;
  return readResult();
}

std::expected<void, Error> Connection::readResult() {
  // The state is first set to "no rows", so that every early return below leaves next() returning
  // false. rowsDone_ is cleared only once the whole head of the result has been read.
  columns_.clear();
  names_.clear();
  row_.clear();
  endError_.reset();
  rowsDone_ = true;
  moreResults_ = false;
  auto p = io_.read();
  if (!p) return std::unexpected(p.error());
  // The first byte tells an OK, an error or a request for a local file from a result set, whose
  // first packet holds just the column count.
  switch (firstByte(*p)) {
    case kOkHeader: {
      // A statement without a result set: no columns, no rows.
      auto ok = parseOk(*p);
      if (!ok) return std::unexpected(malformed("OK packet too short"));
      moreResults_ = ok->status & kStatusMoreResults;
      return {};
    }
    case kErrHeader:
      return std::unexpected(errorFrom(*p));
    case kLocalInfileHeader:
      return refuseLocalFile(*p);
  }
  Reader r(*p);
  uint64_t count;
  if (!r.lenencInt(count) || !r.atEnd() || count == 0) {
    return std::unexpected(malformed("bad column count"));
  }
  // The count is only a claim: the vectors grow with the definitions that do arrive.
  for (uint64_t i = 0; i < count; ++i) {
    auto def = io_.read();
    if (!def) return std::unexpected(def.error());
    Reader d(*def);
    std::string_view skipped, name;
    uint64_t fixedLength;
    uint16_t charset, flags;
    uint32_t length;
    Column c;
    // Four names come before the column's own: catalog, schema, table and original table. The
    // original column name follows it. Only the name as the statement gives it is kept.
    if (!d.lenencString(skipped) || !d.lenencString(skipped) || !d.lenencString(skipped) ||
        !d.lenencString(skipped) || !d.lenencString(name) || !d.lenencString(skipped) ||
        !d.lenencInt(fixedLength) || !d.u16(charset) || !d.u32(length) || !d.u8(c.type) ||
        !d.u16(flags) || !d.u8(c.decimals)) {
      return std::unexpected(malformed("bad column definition"));
    }
    // Any other length means that fields this client did not ask for (MariaDB's extended type
    // information, say) stand before the fixed ones, which were then read from shifted bytes.
    if (fixedLength != kColumnFixedFields) {
      return std::unexpected(malformed("column definition with " + std::to_string(fixedLength) +
                                       " bytes of fixed fields"));
    }
    c.flags = flags;
    c.name.assign(name);
    names_.push_back(c.name);
    columns_.push_back(std::move(c));
  }
  auto eof = io_.read();
  if (!eof) return std::unexpected(eof.error());
  if (!isEof(*eof)) return std::unexpected(malformed("no EOF after the column definitions"));
  // Rows behind a cursor have to be fetched by a further command, which this client does not send,
  // so next() would wait for rows that do not come.
  if (eofStatus(*eof) & kStatusCursorExists) {
    return std::unexpected(malformed("the server opened a cursor nobody asked for"));
  }
  // Sized once for each result; the row parsers rely on one slot for each column and index without
  // checking.
  row_.resize(columns_.size());
  scratchAt_.resize(columns_.size());
  rowsDone_ = false;
  return {};
}

std::expected<void, Error> Connection::refuseLocalFile(std::string_view request) {
  // Copied first, because the request is a view into a packet and io_ is used again below. Byte 0
  // is the header, the rest is the file name.
  std::string name(request.substr(1));
  // An empty packet tells the server that no file follows.
  if (auto ok = io_.write({}); !ok) return ok;
  auto reply = io_.read();
  if (!reply) return std::unexpected(reply.error());
  if (firstByte(*reply) == kOkHeader) {
    auto ok = parseOk(*reply);
    if (!ok) return std::unexpected(malformed("OK packet too short"));
    // The statement is reported as failed whatever the server replies, but its reply must be read
    // to stay in step, and the status is kept because more results may follow.
    moreResults_ = ok->status & kStatusMoreResults;
  } else if (!isErr(*reply)) {
    return std::unexpected(malformed("no OK or error after the refused file"));
  }
  return std::unexpected(
      Error{"the server asked for the local file '" + name + "': it was not sent"});
}

// Returns true when row_ holds a new row. At a clean end endError_ stays empty; after a lost
// connection, a server error or a bad row it holds the cause. Once false, it stays false until
// readResult starts another result. The values are views that last only until the next call.
bool Connection::next() {
  if (rowsDone_) return false;
  auto p = io_.read();
  if (!p) {
    endError_ = p.error();
  } else if (isErr(*p)) {
    endError_ = errorFrom(*p);
  } else if (isEof(*p)) {
    moreResults_ = eofStatus(*p) & kStatusMoreResults;
  } else if (binary_ ? parseBinaryRow(*p) : parseTextRow(*p)) {
    return true;
  } else {
    endError_ = malformed("bad row");
  }
  rowsDone_ = true;
  return false;
}

// Each value is a length-encoded string or 0xFB for NULL; the views point into the packet.
bool Connection::parseTextRow(std::string_view p) {
  Reader r(p);
  for (Value& v : row_) {
    if (!r.lenencValue(v)) return false;
  }
  // Bytes left over mean that the row does not match the column definitions, which next() reports
  // as a bad row.
  return r.atEnd();
}

// A binary row is a zero byte, a bitmap of NULLs and then the values that are not NULL, without
// separators. One value read at the wrong width would shift all that follow.
bool Connection::parseBinaryRow(std::string_view p) {
  Reader r(p);
  uint8_t header;
  std::string_view nulls;
  // The map has a bit for each column plus two, rounded up to bytes: 6 columns fill 1 byte, 7
  // columns need 9 bits and so 2 bytes.
  if (!r.u8(header) || header != kOkHeader || !r.bytes((columns_.size() + 9) / 8, nulls)) {
    return false;
  }
  scratch_.clear();
  for (size_t i = 0; i < columns_.size(); ++i) {
    // npos marks a column that needs no view into scratch_: it is NULL, or its text lies in the
    // packet.
    scratchAt_[i] = {std::string::npos, 0};
    size_t bit = i + 2;  // the first two bits of the map are reserved
    // Column 6, for example, has bit 8, the lowest bit of the second byte. A NULL takes no bytes
    // among the values, so the reader stays where it is.
    if (static_cast<uint8_t>(nulls[bit / 8]) & (1u << (bit % 8))) {
      row_[i].reset();
      continue;
    }
    size_t before = scratch_.size();
    if (!binaryValue(columns_[i], i, r)) return false;
    // binaryValue leaves row_[i] empty when it wrote text to scratch_. Only offsets are noted
    // here, because scratch_ may move while it grows and would leave earlier views dangling.
    if (!row_[i]) scratchAt_[i] = {before, scratch_.size() - before};
  }
  // The scratch text is complete now, so views into it stay put.
  for (size_t i = 0; i < columns_.size(); ++i) {
    auto [from, length] = scratchAt_[i];
    if (from != std::string::npos) row_[i] = std::string_view(scratch_).substr(from, length);
  }
  return r.atEnd();
}

// Decodes one value in one of two ways: strings become views into the packet, while numbers and
// times are appended to scratch_ as text. False means a value cut short, a length that is not
// allowed or an unknown type.
bool Connection::binaryValue(const Column& c, size_t i, Reader& r) {
  if (isStringType(c.type)) {
    std::string_view s;
    if (!r.lenencString(s)) return false;
    row_[i] = s;
    return true;
  }
  if (c.type == kTypeNull) {
    row_[i] = std::string_view();  // never sent: the NULL map covers it
    return true;
  }
  row_[i].reset();  // set from the scratch text once the row is complete
  bool isUnsigned = c.flags & kUnsignedFlag;
  uint64_t x;
  auto integer = [&](size_t width) {
    if (!r.fixed(width, x)) return false;
    if (isUnsigned) {
      appendNumber(scratch_, x);
    } else {
      // Moves the value's sign bit to the top and shifts back to spread it: a one-byte 0xFF is
      // shifted by 56 each way and gives -1, not 255.
      int shift = static_cast<int>(64 - 8 * width);
      appendNumber(scratch_, static_cast<int64_t>(x << shift) >> shift);
    }
    return true;
  };
  switch (c.type) {
    case kTypeTiny:
      return integer(1);
    case kTypeShort:
    case kTypeYear:
      return integer(2);
    case kTypeLong:
    case kTypeInt24:
      return integer(4);
    case kTypeLongLong:
      return integer(8);
    case kTypeFloat: {
      uint32_t bits;
      float f;
      if (!r.u32(bits)) return false;
      std::memcpy(&f, &bits, sizeof f);
      // Formatted as a float, not widened: 0.1 stays 0.1, where a double would print the digits of
      // its rounding error.
      appendNumber(scratch_, f);
      return true;
    }
    case kTypeDouble: {
      double d;
      if (!r.u64(x)) return false;
      std::memcpy(&d, &x, sizeof d);
      appendNumber(scratch_, d);
      return true;
    }
    case kTypeDate:
    case kTypeDateTime:
    case kTypeTimestamp: {
      uint8_t length;
      uint16_t year = 0;
      uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
      uint32_t micros = 0;
      // The server leaves out trailing parts that are zero: 4 bytes hold the date, 7 add the time,
      // 11 the microseconds, and 0 stands for the all-zero value. Parts not sent keep their zeros,
      // so a DATETIME of length 4 ends in 00:00:00.
      if (!r.u8(length) || (length != 0 && length != 4 && length != 7 && length != 11)) {
        return false;
      }
      if (length >= 4 && !(r.u16(year) && r.u8(month) && r.u8(day))) return false;
      if (length >= 7 && !(r.u8(hour) && r.u8(minute) && r.u8(second))) return false;
      if (length == 11 && !r.u32(micros)) return false;
      appendPadded(scratch_, year, 4);
      scratch_.push_back('-');
      appendPadded(scratch_, month, 2);
      scratch_.push_back('-');
      appendPadded(scratch_, day, 2);
      if (c.type == kTypeDate) return true;
      scratch_.push_back(' ');
      appendClock(scratch_, hour, minute, second, micros, c.decimals);
      return true;
    }
    case kTypeTime: {
      uint8_t length, negative = 0, hour = 0, minute = 0, second = 0;
      uint32_t days = 0, micros = 0;
      // As with dates, zero parts are left out: 8 bytes hold sign, days and clock, 12 add the
      // microseconds, and 0 means 00:00:00.
      if (!r.u8(length) || (length != 0 && length != 8 && length != 12)) return false;
      if (length >= 8 &&
          !(r.u8(negative) && r.u32(days) && r.u8(hour) && r.u8(minute) && r.u8(second))) {
        return false;
      }
      if (length == 12 && !r.u32(micros)) return false;
      if (negative) scratch_.push_back('-');
      // The days are folded into the hours, as TIME is written in text: 2 days and 3 hours become
      // 51.
      appendClock(scratch_, static_cast<unsigned>(days * 24u + hour), minute, second, micros,
                  c.decimals);
      return true;
    }
  }
  return false;  // a type the binary protocol does not send
}

// Brings the connection back to where it can take another command, by reading all remaining rows
// and results and releasing the prepared statement. Reading on can set or clear endError_, so a
// caller that wants it must look before this call.
void Connection::endResult() {
  for (;;) {
    while (next()) {
    }
    // One statement can bring several results, each announced by the status at the end of the one
    // before. On a broken connection there is nothing left to read in step.
    if (!moreResults_ || broken()) break;
    moreResults_ = false;
    if (!readResult()) break;
  }
  if (statement_ && !broken()) {
    std::string id;
    putU32(id, *statement_);
    // The server does not answer this command.
    (void)command(kComStmtClose, id);
  }
  // Forgotten even if the close was not sent, so that a second call does not close the same id
  // again.
  statement_.reset();
  rowsDone_ = true;
}

}  // namespace sqlsift::db

#pragma once

// Result sets over a scripted stream: the column count, the definitions, text or binary rows,
// errors and ends in mid-result, more results, LOCAL INFILE requests. Up to three statements
// run on one connection while it is not broken, each reading on where the last one stopped.
//
// Input: a mode byte, then the server's bytes. Each answer's sequence ids go on after the
// frames of the command, which are several when the frames are small. Mode bits:
//   0-1  the frame size: the maximum, 5, 16 or 64;
//   2    for prepared statements, the input holds the answer to the prepare command too (one
//        parameter); else a canned answer (no parameters, no columns) comes first and the input
//        starts with the answer to the execute command; later statements find the answers to
//        both commands in the input;
//   3    the input holds runs (see expandRuns), for values and results larger than the input;
//   4    a ping comes first: the input starts with its answer and holds every other one.
// The connection ends with a quit.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "db/connection.h"
#include "db/stream.h"
#include "db_support.h"

namespace sqlsift::fuzz {

inline constexpr std::string_view kQuery = "SELECT v FROM t";
inline constexpr std::string_view kPrepared = "SELECT v FROM t WHERE k = ?";

inline void runRows(const uint8_t* data, size_t size, bool binary) {
  if (size < 1) return;
  uint8_t mode = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  constexpr size_t kFrames[] = {db::kMaxFrame, 5, 16, 64};
  size_t maxFrame = kFrames[mode & 3];
  bool rawPrepare = mode & 4;
  bool ping = mode & 16;
  std::string expanded;
  if (mode & 8) {
    expanded = expandRuns(rest);
    rest = expanded;
  }

  auto script = std::make_shared<db::Script>();
  // With a ping the input holds every answer, the ping's first, and no canned one is put in.
  if (ping) script->input.assign(rest);
  AllocationWatch::arm();
  {
    db::Connection conn(std::make_unique<db::ScriptedStream>(script), maxFrame);
    uint64_t touched = 0;
    if (ping) {
      auto ok = conn.ping();
      if (!ok) checkClientError(ok.error().message);
      note("ping", ok ? "ok" : ok.error().message);
    }
    for (int statement = 0; statement < 3 && !conn.broken(); ++statement) {
      // Only the first statement may take the canned answer: later ones read on in the input.
      bool canned = binary && !rawPrepare && !ping && statement == 0;
      if (canned) {
        // OK, statement id 1, no columns, no parameters, a filler byte, no warnings. The
        // server's sequence ids go on after the frames of the command.
        uint8_t seq = static_cast<uint8_t>((1 + kPrepared.size()) / maxFrame + 1);
        script->input +=
            framePacket(std::string_view("\0\1\0\0\0\0\0\0\0\0\0\0", 12), seq, maxFrame);
      }
      if (statement == 0 && !ping) script->input.append(rest);
      std::string_view arg = "x";
      std::span<const std::string_view> args(&arg, canned ? 0 : 1);
      auto started = binary ? conn.execute(kPrepared, args) : conn.query(kQuery);
      if (!started) {
        checkClientError(started.error().message);
        note("statement failed", started.error().message);
        conn.endResult();
        continue;
      }
      size_t columns = conn.columnNames().size();
      note("columns", std::to_string(columns));
      for (int row = 0; row < 100000 && conn.next(); ++row) {
        check(conn.row().size() == columns, "row with another count of values than columns");
        // Reading every byte lets the sanitizer see a view that points anywhere but live data.
        for (const db::Value& v : conn.row()) {
          if (!v) continue;
          for (char c : *v) touched += static_cast<unsigned char>(c);
        }
        if (verbose()) {
          std::string shown;
          for (const db::Value& v : conn.row()) {
            shown += v ? "[" + std::string(v->substr(0, 40)) +
                             (v->size() > 40 ? "...](" + std::to_string(v->size()) + ")" : "]")
                       : "NULL";
          }
          note("row", shown);
        }
      }
      if (conn.endError()) checkClientError(conn.endError()->message);
      note("rows ended", conn.endError() ? conn.endError()->message : "at the end");
      conn.endResult();
      if (!conn.broken()) (void)conn.idleProblem();
    }
    conn.quit();
    // Keeps the loop above from being optimised away.
    if (touched == 1) script->closed = false;
  }
  checkAllocations(AllocationWatch::disarm(), script->input.size(), size);
}

}  // namespace sqlsift::fuzz

#pragma once

// Greetings the client refuses, each with its error text: one table for the greeting parser's
// test and for the handle's, which also checks that none of them is tried again.

#include <string>
#include <vector>

#include "fakes/server_bytes.h"

namespace sqlsift::fakes {

struct RefusedGreeting {
  const char* Name;
  std::string Payload;  // the greeting packet's payload
  const char* Error;
};

inline std::vector<RefusedGreeting> refusedGreetings() {
  return {
      {"protocol 9", greeting("mysql_native_password", kScramble, 9),
       "unsupported protocol version 9. Version 10 or higher is required"},
      {"no 4.1 protocol", greeting("mysql_native_password", kScramble, 10, kServerCaps & ~0x200u),
       "MySQL server does not support required protocol 41+"},
      {"error with SQL state", errPacket(1040, "08004", "Too many connections"),
       "Error 1040 (08004): Too many connections"},
      {"error without SQL state",
       errPacket(1130, "", "Host '127.0.0.1' is not allowed to connect to this MariaDB server"),
       "Error 1130: Host '127.0.0.1' is not allowed to connect to this MariaDB server"},
      {"error too short", "\xff\x01", "malformed packet"},
      {"empty", "", "malformed packet"},
      {"cut inside the server version",
       std::string("\x0a"
                   "10.11"),
       "malformed packet"},
      {"cut inside the second scramble part", greeting().substr(0, 40), "malformed packet"},
  };
}

}  // namespace sqlsift::fakes

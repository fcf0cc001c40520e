#pragma once

#include <ctime>
#include <expected>
#include <string>
#include <string_view>

#include "error.h"

// The program's two streams. Standard output is written through at once, never held in a
// buffer, so that lines on both streams keep the order in which they were produced. The first
// failed write to standard output is kept for the run to ask about (outStatus); a failed write
// to standard error has nowhere to be told.
//
// When a stream is a terminal, control characters (other than line feed and tab) are shown
// visibly, so that text planted in the database cannot drive the terminal of the person reading
// the report. To a pipe or a file every byte goes out unchanged.
namespace sqlsift::console {

// Points each of standard input, output and error that the caller left closed at /dev/null.
// Otherwise the database socket, the first descriptor the program opens, would take its number
// and progress or log lines meant for the stream would be written into the connection.
void openStandardStreams();

// Writes text to standard output.
void out(std::string_view text);

// Whether every write to standard output so far went through; the error is the log line's
// text for the first that did not: "Failed to write to standard output: " and the system's
// reason. A pipe whose reader has gone is not counted: SIGPIPE ends the run there, and where
// the signal is ignored the output is dropped, as for a reader that wants no more.
std::expected<void, Error> outStatus();

// Writes text to standard error as it is (the usage listing, option errors).
void err(std::string_view text);

// Writes one log line to standard error in one write: local date and time, a blank, the
// message, and a line feed unless the message already ends with one.
void log(std::string_view message);

// The fatal path: one log line, then exit status kFailure at once. Nothing is closed.
[[noreturn]] void fatal(std::string_view message);

// The log line for a message at a given time, in the process's local time zone.
std::string formatLogLine(std::string_view message, std::time_t when);

// Text with C0 controls other than line feed and tab, DEL, C1 controls and bytes that begin no
// valid UTF-8 sequence replaced by a visible escape (\x1b, \u009b, \xff).
std::string makeVisible(std::string_view text);

}  // namespace sqlsift::console

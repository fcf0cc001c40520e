/*
 * Runs the packet layer over a scripted stream held in memory, so that input bytes, read sizes,
 * cuts and write failures can be set exactly. In the round trips, one PacketIO writes a payload,
 * frameLengths parses the bytes on its own, and a second PacketIO reads them back. Other tests
 * feed hand-built frames with wrong ids, lengths or endings and compare the error text. Stderr is
 * captured around calls meant to fail, because the cause is logged there while the returned
 * message stays general.
 */
#include "db/packet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/stream.h"
#include "fakes/server_bytes.h"

namespace sqlsift::db {
namespace {

using fakes::frame;

// A scripted stream under a packet layer with small frames.
struct Pipe {
  explicit Pipe(std::string input, size_t maxFrame = 64)
      : script(std::make_shared<Script>()), stream(script), io(stream, maxFrame) {
    // The stream shares this script, so input set after its construction is still what later reads
    // deliver.
    script->input = std::move(input);
  }
  // Declaration order is initialization order: stream is built from script and io from stream, so
  // these three can't be reordered.
  std::shared_ptr<Script> script;
  ScriptedStream stream;
  PacketIO io;
};

// The alphabet repeats every 26 bytes and 64 is no multiple of 26, so the second small frame
// starts with 'm' (64 % 26 = 12) and a swapped or dropped frame shows.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

// The frame lengths of a written byte string, checking that sequence ids count up from 0.
std::vector<size_t> frameLengths(std::string_view bytes) {
  std::vector<size_t> lengths;
  uint8_t seq = 0;
  while (bytes.size() >= 4) {
    auto b = [&](int i) { return static_cast<uint8_t>(bytes[i]); };
    // Three length bytes, lowest first: 40 00 00 is 64, ff ff ff is 16777215. The cast in b()
    // keeps bytes from 0x80 up from turning negative.
    size_t n = b(0) | (b(1) << 8) | (b(2) << 16);
    EXPECT_EQ(b(3), seq++);
    lengths.push_back(n);
    // The min keeps remove_prefix within the view, where a larger count would be undefined
    // behaviour.
    bytes.remove_prefix(4 + std::min(n, bytes.size() - 4));
  }
  EXPECT_TRUE(bytes.empty());
  return lengths;
}

TEST(PacketTest, PayloadsAreSplitIntoFramesAndJoinedAgain) {
  struct Case {
    size_t size;
    // A frame shorter than the maximum ends a payload, so an exact multiple of 64 needs an empty
    // frame behind it: 128 gives 64, 64, 0, while 200 gives three full frames and 8.
    std::vector<size_t> frames;
  } cases[] = {
      {0, {0}},
      {1, {1}},
      {63, {63}},
      {64, {64, 0}},
      {65, {64, 1}},
      {128, {64, 64, 0}},
      {200, {64, 64, 64, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::string payload = pattern(c.size);
    Pipe writer("");
    ASSERT_TRUE(writer.io.write(payload));
    EXPECT_EQ(frameLengths(writer.script->written), c.frames);

    // Read back whole, and one byte per read.
    for (size_t maxRead : {std::string::npos, size_t{1}}) {
      // The extra packet continues the sequence: after 64 bytes in frames 0 and 1 it carries id 2.
      // A reader that left the empty last frame unread would return that instead of "next".
      Pipe reader(writer.script->written + frame(static_cast<uint8_t>(c.frames.size()), "next"));
      reader.script->maxRead = maxRead;
      auto got = reader.io.read();
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(*got, payload);
      auto next = reader.io.read();
      ASSERT_TRUE(next) << next.error().message;
      EXPECT_EQ(*next, "next");
    }
  }
}

TEST(PacketTest, FullSizeFramesAtSixteenMebibytes) {
  for (size_t size : {kMaxFrame - 1, kMaxFrame, kMaxFrame + 1, 2 * kMaxFrame + 5}) {
    SCOPED_TRACE(size);
    std::string payload = pattern(size);
    auto script = std::make_shared<Script>();
    ScriptedStream stream(script);
    PacketIO writer(stream);
    ASSERT_TRUE(writer.write(payload));
    std::vector<size_t> expected;
    // For 2 * kMaxFrame + 5 this lists two full frames and 5; for kMaxFrame, one full frame and 0.
    // The break comes before left could wrap below zero.
    for (size_t left = size;; left -= kMaxFrame) {
      expected.push_back(std::min(left, kMaxFrame));
      if (left < kMaxFrame) break;
    }
    EXPECT_EQ(frameLengths(script->written), expected);

    auto in = std::make_shared<Script>();
    in->input = std::move(script->written);
    ScriptedStream inStream(in);
    PacketIO reader(inStream);
    auto got = reader.read();
    ASSERT_TRUE(got) << got.error().message;
    // A plain comparison, so that a failure doesn't print tens of megabytes.
    EXPECT_TRUE(*got == payload);
  }
}

TEST(PacketTest, SequenceRestartsWithEachCommand) {
  Pipe p(frame(0, "a") + frame(1, "b") + frame(0, "c"));
  EXPECT_EQ(*p.io.read(), "a");
  EXPECT_EQ(*p.io.read(), "b");
  // Without the reset the reader would expect id 2 and reject the frame with id 0.
  p.io.resetSequence();
  EXPECT_EQ(*p.io.read(), "c");
}

TEST(PacketTest, WrongSequenceIdIsMalformed) {
  for (std::string input :
       {frame(1, "a"), frame(0, "a") + frame(5, "b"), frame(0, pattern(64)) + frame(3, "tail")}) {
    Pipe p(input);
    testing::internal::CaptureStderr();
    std::expected<std::string_view, Error> got;
    // Reads on until the failure, since the second input has a good packet before the bad one. In
    // the third, the wrong id sits inside a packet, where a full first frame requires id 1 next.
    do {
      got = p.io.read();
    } while (got);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got.error().message, "malformed packet");
    EXPECT_NE(err.find("mysql: malformed packet: sequence id"), std::string::npos) << err;
    EXPECT_TRUE(p.io.failed());
  }
}

TEST(PacketTest, StreamEndingInsideAPacketIsInvalidConnection) {
  // A two-frame packet and a short one; the stream ends (or resets) after each byte.
  std::string input = frame(0, pattern(64)) + frame(1, "xyz") + frame(2, "ok");
  for (bool reset : {false, true}) {
    for (size_t cut = 0; cut < input.size(); ++cut) {
      SCOPED_TRACE(testing::Message() << "cut " << cut << " reset " << reset);
      Pipe p(input);
      p.script->cutAt = cut;
      p.script->resetAtCut = reset;
      testing::internal::CaptureStderr();
      auto first = p.io.read();
      // The first packet takes 75 of the 81 bytes, so cuts below 75 fail the first read and later
      // ones the second. Either way the failure ends up in second.
      auto second = first ? p.io.read() : first;
      std::string err = testing::internal::GetCapturedStderr();
      ASSERT_FALSE(second);
      EXPECT_EQ(second.error().message, "invalid connection");
      EXPECT_NE(err.find(reset ? "mysql: connection lost: read: Connection reset by peer"
                               : "mysql: connection lost: unexpected end of stream"),
                std::string::npos)
          << err;
      if (first) {
        EXPECT_EQ(*first, pattern(64) + "xyz");
      }
    }
  }
}

TEST(PacketTest, LengthClaimsDoNotAllocateBeyondTheBytesDelivered) {
  // Headers that claim a full frame, followed by fewer bytes and the end of the stream.
  for (size_t delivered : {size_t{0}, size_t{16}, size_t{3} << 20}) {
    SCOPED_TRACE(delivered);
    auto script = std::make_shared<Script>();
    script->input = std::string("\xff\xff\xff\x00", 4) + pattern(delivered);
    ScriptedStream stream(script);
    PacketIO io(stream);
    size_t initial = io.bufferCapacity();
    testing::internal::CaptureStderr();
    auto got = io.read();
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "invalid connection");
    // With 3 MiB delivered the buffer may reach about 6 MiB, far below the 16 MiB claimed.
    EXPECT_LE(io.bufferCapacity(), std::max(initial, 2 * (delivered + 4)));
  }
}

TEST(PacketTest, HeldPayloadsOutliveLaterReadsAndTheReader) {
  // Small packets fill the buffer so that room is made again and again; a long one makes it
  // grow. Every third payload is held and must read the same after all the rest.
  std::vector<std::string> payloads;
  for (size_t i = 0; i < 600; ++i) {
    payloads.push_back(pattern(i == 300 ? (600 << 10) : 1 + (i * 7919) % 9000));
  }
  for (size_t maxRead : {std::string::npos, size_t{1000}}) {
    SCOPED_TRACE(maxRead);
    std::string input;
    // Ids wrap from 255 to 0 over the 600 packets, as the reader's count must too.
    for (size_t i = 0; i < payloads.size(); ++i) input += frame(static_cast<uint8_t>(i), payloads[i]);
    struct Held {
      HeldBuffer memory;
      std::string_view view;
      size_t index;
    };
    // Declared outside the block, so the held views are checked after the Pipe is gone.
    std::vector<Held> held;
    {
      Pipe p(input, kMaxFrame);
      p.script->maxRead = maxRead;
      const size_t initial = p.io.bufferCapacity();
      for (size_t i = 0; i < payloads.size(); ++i) {
        auto got = p.io.read();
        ASSERT_TRUE(got) << got.error().message;
        ASSERT_EQ(*got, payloads[i]);
        if (i % 3 == 0) held.push_back({p.io.holdBuffer(), *got, i});
        // Fresh buffers are as large as the one they replace, no larger; past the long
        // packet, they are as small again as the packets allow.
        if (i < 300 || i + 10 >= payloads.size()) {
          EXPECT_EQ(p.io.bufferCapacity(), initial) << i;
        }
      }
    }
    for (const Held& h : held) {
      SCOPED_TRACE(h.index);
      EXPECT_EQ(h.view, payloads[h.index]);
      EXPECT_LE(h.view.size(), h.memory.bytes);
    }
  }
}

TEST(PacketTest, FrameLongerThanTheMaximumIsMalformed) {
  Pipe p(frame(0, pattern(65)));
  testing::internal::CaptureStderr();
  auto got = p.io.read();
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "malformed packet");
}

TEST(PacketTest, FailedWrites) {
  struct Case {
    size_t failAfter;
    // The message depends on whether bytes went out: none for 0, half a header for 2, the 4-byte
    // header and one payload byte for 5.
    const char* error;
  } cases[] = {{0, "bad connection"}, {2, "invalid connection"}, {5, "invalid connection"}};
  for (const Case& c : cases) {
    Pipe p("");
    p.script->writeFailAfter = c.failAfter;
    testing::internal::CaptureStderr();
    auto ok = p.io.write("hello");
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(ok);
    EXPECT_EQ(ok.error().message, c.error);
    EXPECT_TRUE(p.io.failed());
  }
}

}  // namespace
}  // namespace sqlsift::db

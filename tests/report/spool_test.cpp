#include "report/spool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "report/child.h"
#include "report/examples.h"
#include "support/test_server.h"

namespace sqlsift {
namespace {

using reporttest::readFile;
using reporttest::runInChild;
using reporttest::TempDir;

std::string contents(Spool& spool, size_t from = 0) {
  std::string out;
  auto read = spool.read(from, [&](std::string_view block) {
    out += block;
    return true;
  });
  EXPECT_TRUE(read) << read.error().message;
  return out;
}

// Random appends and cuts, in memory and across the file, read back against a plain string;
// the file has no name, so the directory stays empty.
TEST(Spool, ReadsBackWhatWasAppendedAndCutAcrossTheFile) {
  TempDir dir;
  std::mt19937 rng(7);
  for (size_t budget : {size_t{1}, size_t{64}, size_t{4096}}) {
    SCOPED_TRACE("budget " + std::to_string(budget));
    Spool spool(budget, dir.path());
    std::string model;
    for (int step = 0; step < 400; ++step) {
      if (rng() % 8 == 0 && !model.empty()) {
        const size_t size = rng() % (model.size() + 1);
        spool.truncate(size);
        model.resize(size);
      } else {
        std::string piece(rng() % 300, '\0');
        for (char& c : piece) c = static_cast<char>(rng());
        ASSERT_TRUE(spool.append(piece));
        model += piece;
      }
      ASSERT_EQ(spool.size(), model.size());
    }
    EXPECT_EQ(contents(spool), model);
    EXPECT_EQ(contents(spool, 1), model.substr(1));
    if (budget < 4096) {
      EXPECT_TRUE(spool.usesFile());
    }

    const std::string copy = dir.path() + "/../spool-copy-" + std::to_string(budget);
    int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(spool.copyTo(fd, 1));
    ::close(fd);
    EXPECT_EQ(readFile(copy), model.substr(1));
    std::filesystem::remove(copy);

    // Cut back to nothing, as when the first table is dropped, and filled again.
    spool.truncate(0);
    EXPECT_EQ(contents(spool), "");
    ASSERT_TRUE(spool.append(model));
    EXPECT_EQ(contents(spool), model);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
}

// Where no file can be had or written, the first failure is reported once and every byte is
// still there, in memory.
TEST(Spool, KeepsBytesInMemoryWhenTheFileFails) {
  TempDir dir;
  {
    Spool spool(16, dir.path() + "/missing");
    auto first = spool.append(std::string(20, 'a'));
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().message, "No such file or directory");
    EXPECT_TRUE(spool.append(std::string(20, 'b')));
    EXPECT_EQ(contents(spool), std::string(20, 'a') + std::string(20, 'b'));
    EXPECT_FALSE(spool.usesFile());
  }
  // Past a file size limit the write fails instead of ending the process; the failure is said
  // once, by the append that finds it or, when the last write failed, by finishWriting, and what
  // reached the files before stays readable. The pieces go to three files in turn, two fit in
  // each, so the seventh is the first to fail.
  for (int pieces : {8, 7}) {
    auto run = runInChild([&] {
      rlimit limit{8192, 8192};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      Spool spool(4096, dir.path());
      std::string model;
      std::string said;
      for (int i = 0; i < pieces; ++i) {
        std::string piece(4096, static_cast<char>('a' + i));
        model += piece;
        if (auto f = spool.append(std::move(piece)); !f) said += f.error().message + ";";
      }
      if (auto f = spool.finishWriting(); !f) said += f.error().message + ";";
      std::printf("%s|%d", said.c_str(), contents(spool) == model ? 1 : 0);
      std::fflush(stdout);
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "File too large;|1") << pieces << " pieces";
  }
}

// A table dropped after a write failed: the cut keeps exactly the bytes before it, whether it
// falls in a piece written to a file, in the piece whose write failed (taken back into memory),
// in one the writers never reached, or past everything; what is appended after the cut follows
// it, and the failure is still said once. As above, the seventh piece is the first to fail.
TEST(Spool, CutBackAfterAFailedWriteKeepsTheRightBytes) {
  TempDir dir;
  constexpr size_t kPiece = 4096;
  for (size_t cut : {size_t{0}, 2 * kPiece + 7, 6 * kPiece + 7, 7 * kPiece + 100, 8 * kPiece}) {
    auto run = runInChild([&] {
      rlimit limit{2 * kPiece, 2 * kPiece};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      Spool spool(kPiece, dir.path());
      std::string model;
      std::string said;
      auto append = [&](char fill) {
        std::string piece(kPiece, fill);
        model += piece;
        if (auto f = spool.append(std::move(piece)); !f) said += f.error().message + ";";
      };
      for (char fill = 'a'; fill < 'a' + 8; ++fill) append(fill);
      spool.truncate(cut);
      model.resize(cut);
      append('y');
      append('z');
      if (auto f = spool.finishWriting(); !f) said += f.error().message + ";";
      std::printf("%s|%d", said.c_str(), contents(spool) == model ? 1 : 0);
      std::fflush(stdout);
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "File too large;|1") << "cut at " << cut;
  }
}

// A document's findings are copied after its head and before its tail, into a regular file and
// into a file opened for appending. Pieces of several MiB span several blocks; the last bytes
// are still in memory.
TEST(Spool, CopiesIntoAFileBetweenWhatIsWrittenBeforeAndAfter) {
  TempDir dir;
  std::mt19937 rng(11);
  Spool spool(4096, dir.path());
  std::string model;
  for (size_t size : {size_t{9} << 20, size_t{100}, size_t{5000}, size_t{3} << 20, size_t{300},
                      size_t{6} << 20, size_t{7}}) {
    std::string piece(size, '\0');
    for (char& c : piece) c = static_cast<char>('a' + rng() % 26);
    model += piece;
    ASSERT_TRUE(spool.append(std::move(piece)));
  }
  ASSERT_TRUE(spool.usesFile());
  // The move, last, gives the files' pages back as it goes and leaves the spool empty.
  struct Case {
    int flags;
    bool move;
  } cases[] = {{O_WRONLY | O_TRUNC, false}, {O_WRONLY | O_APPEND, false}, {O_WRONLY, true}};
  for (const Case& c : cases) {
    const std::string path = dir.path() + "/../spool-copy-" + std::to_string(c.flags);
    int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_CLOEXEC | c.flags, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "head", 4), 4);
    auto copied = c.move ? spool.moveTo(fd, 5) : spool.copyTo(fd, 5);
    ASSERT_TRUE(copied) << copied.error().message;
    ASSERT_EQ(::write(fd, "tail", 4), 4);
    ::close(fd);
    EXPECT_TRUE(readFile(path) == "head" + model.substr(5) + "tail")
        << "flags " << c.flags << (c.move ? ", moved" : "");
    std::filesystem::remove(path);
  }
  EXPECT_EQ(spool.size(), 0u);
  EXPECT_EQ(contents(spool), "");
}

// A copy whose writes fail on the way gives the system's reason and ends: into a regular file
// past the file size limit, and into a pipe whose reader has gone.
TEST(Spool, CopyReportsAFailedWrite) {
  TempDir dir;
  const std::string path = dir.path() + "/../spool-copy-limited";
  struct Case {
    bool pipe;
    std::string want;
  } cases[] = {{false, "File too large"}, {true, "Broken pipe"}};
  for (const Case& c : cases) {
    auto run = runInChild([&] {
      Spool spool(4096, dir.path());
      for (int i = 0; i < 6; ++i) {
        spool.append(std::string(size_t{2} << 20, static_cast<char>('a' + i)));
      }
      if (!spool.usesFile()) return;
      int fd = -1;
      if (c.pipe) {
        int ends[2];
        if (::pipe(ends) != 0) return;
        ::close(ends[0]);
        ::signal(SIGPIPE, SIG_IGN);
        fd = ends[1];
      } else {
        rlimit limit{size_t{5} << 20, size_t{5} << 20};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      }
      auto copied = spool.copyTo(fd, 0);
      std::printf("%s", copied ? "copied" : copied.error().message.c_str());
      std::fflush(stdout);
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.want) << (c.pipe ? "pipe" : "file");
  }
  std::filesystem::remove(path);
}

// The warning comes once, when the findings start to stay in memory; the document is the same.
TEST(JsonSink, WarnsOnceAndLosesNothingWithoutATemporaryFile) {
  TempDir dir;
  std::vector<Finding> findings;
  for (int i = 0; i < 50; ++i) {
    findings.push_back(Finding{"t", "c", std::to_string(i), "high", "eval_function", "eval(",
                               std::string(300, 'x')});
  }
  reporttest::Example r = reporttest::resultOf("d", 1, findings);
  auto run = runInChild([&] {
    JsonSink sink(512, dir.path() + "/missing");
    for (const Finding& f : findings) {
      FindingBatch batch;
      sink.encode(viewOf(f), batch);
      sink.append(std::move(batch));
    }
    auto document = jsonDocument(r, sink);
    std::fputs(document ? document->c_str() : "error", stdout);
    std::fflush(stdout);
  });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, reporttest::jsonDocument(r));
  EXPECT_EQ(testing::stripLogTimes(run.err),
            "Warning: keeping findings in memory: No such file or directory\n");
}

bool onMemoryFileSystem(const std::string& dir) {
  struct statfs fs {};
  return ::statfs(dir.c_str(), &fs) == 0 && (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC);
}

// Spooling into a memory file system is said once per process, however many sinks spool there,
// through the first one's route (here its callback; the second's log line never comes); the
// documents are the same. On a disk nothing is said.
TEST(JsonSink, WarnsOnceWhenTheTemporaryDirectoryIsOnAMemoryFileSystem) {
  TempDir disk;
  std::string shm = "/dev/shm/sqlsift-report.XXXXXX";
  if (!onMemoryFileSystem("/dev/shm") || ::mkdtemp(shm.data()) == nullptr) {
    GTEST_SKIP() << "/dev/shm is not a tmpfs that takes a directory";
  }
  std::vector<Finding> findings;
  for (int i = 0; i < 20; ++i) {
    findings.push_back(Finding{"t", "c", std::to_string(i), "medium", "long_base64",
                               std::string(300, 'A'), std::string(200, 'A')});
  }
  reporttest::Example r = reporttest::resultOf("d", 1, findings);
  struct Case {
    std::string dir;
    std::string said;  // by the first sink's callback
  } cases[] = {
      {shm, "Warning: temporary directory " + shm +
                " is on a memory file system; findings spooled there take memory;"},
      {disk.path(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    if (c.said.empty() && onMemoryFileSystem(c.dir)) continue;  // no disk to be had here
    auto run = runInChild([&] {
      std::string said;
      std::string out;
      for (int sinks = 0; sinks < 2; ++sinks) {
        JsonSink sink(512, c.dir);
        if (sinks == 0) sink.onWarning([&](std::string_view m) { (said += m) += ';'; });
        for (const Finding& f : findings) {
          FindingBatch batch;
          sink.encode(viewOf(f), batch);
          sink.append(std::move(batch));
        }
        if (!sink.spool().usesFile()) return;
        auto document = jsonDocument(r, sink);
        out += (document ? *document : "error") + "|";
      }
      std::printf("%s%s", said.c_str(), out.c_str());
      std::fflush(stdout);
    });
    EXPECT_EQ(run.status, 0);
    const std::string document = reporttest::jsonDocument(r) + "|";
    EXPECT_EQ(run.out, c.said + document + document);
    EXPECT_EQ(run.err, "");
  }
  ::rmdir(shm.c_str());
}

}  // namespace
}  // namespace sqlsift

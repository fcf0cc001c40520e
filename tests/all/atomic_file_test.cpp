/*
 * Checks, in a real directory, that a report is replaced through a temporary file beside it, and
 * that cleaning up afterwards removes nothing but such temporary files. Each fixture test works in
 * a fresh directory and compares its complete listing, so a file wrongly left and a file wrongly
 * deleted both show.
 */
#include "all/atomic_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace sqlsift::all {
namespace {

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/sqlsift-atomic-file.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A file that is not there reads as "", just like an empty one; names() tells the two apart.
  std::string read(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Lists directories and dot files too. The iterator's order is unspecified, so the names are
  // sorted; those starting with "." come before the letters.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::filesystem::path dir_;
};

// The accepted form is a dot, the final name, ".tmp-" and exactly six letters or digits. The
// rejected names each break one part of it, because a name accepted here may be deleted as a
// leftover.
TEST(TemporaryName, OnlyTheHelpersOwnNames) {
  struct Case {
    const char* name;
    bool temporary;
  } cases[] = {
      {".shop.json.tmp-Ab12Cd", true},
      {".run.summary.json.tmp-000000", true},
      {"shop.json", false},
      {"shop.json.tmp-Ab12Cd", false},     // no leading dot: could be anyone's
      {".shop.json.tmp-Ab12C", false},     // five characters
      {".shop.json.tmp-Ab12C-", false},    // not mkstemp's alphabet
      {".tmp-Ab12Cd", false},              // no final name
      {".shop.json.tmp-Ab12Cd~", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isTemporaryName(c.name), c.temporary) << c.name;
}

// The file appears whole, with the mode sqlsift's reports get, and nothing else stays.
TEST_F(AtomicFileTest, WritesTheWholeFileUnderItsName) {
  const std::string path = (dir_ / "shop.json").string();
  // The old text is longer than the new, so overwriting in place without truncating would leave
  // its tail and fail the comparison.
  std::ofstream(path) << "the previous report, longer than the next";
  ASSERT_TRUE(writeWholeText(path, "new"));
  EXPECT_EQ(read("shop.json"), "new");
  EXPECT_EQ(names(), (std::vector<std::string>{"shop.json"}));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // umask can be read only by setting it, so it is put back at once. With a mask of 027 the
  // expected mode is 0644 & ~027 = 0640.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask);
}

// A failure while filling, or at the rename, leaves the previous file and no temporary one.
TEST_F(AtomicFileTest, FailureLeavesThePreviousFile) {
  const std::string path = (dir_ / "shop.json").string();
  std::ofstream(path) << "previous";
  // The callback leaves a half-written temporary file behind and then reports failure, so removing
  // that file is up to writeWhole.
  auto failed = writeWhole(path, [](const std::string& temporary) -> std::expected<void, Error> {
    std::ofstream(temporary) << "half a rep";
    return std::unexpected(Error{"write " + temporary + ": No space left on device"});
  });
  ASSERT_FALSE(failed);
  // Only the end of the message is compared, as the temporary name before it has a random part.
  EXPECT_TRUE(failed.error().message.ends_with(": No space left on device"));
  EXPECT_EQ(read("shop.json"), "previous");
  EXPECT_EQ(names(), (std::vector<std::string>{"shop.json"}));

  // A file cannot be renamed over a directory, so here the filling succeeds and the last step
  // fails. The message names the final path, not the temporary one.
  std::filesystem::create_directory(dir_ / "blog.json");
  auto replaced = writeWholeText((dir_ / "blog.json").string(), "x");
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().message, "replace " + (dir_ / "blog.json").string() +
                                          ": Is a directory");
  EXPECT_EQ(names(), (std::vector<std::string>{"blog.json", "shop.json"}));
}

TEST_F(AtomicFileTest, LeftoversAreRemovedAndNothingElse) {
  // Just the first name has the full temporary form: ".hidden" lacks the ending and
  // "notes.tmp-Ab12Cd" the leading dot.
  for (const char* name : {".shop.json.tmp-Ab12Cd", ".hidden", "shop.json", "notes.tmp-Ab12Cd"}) {
    std::ofstream(dir_ / name) << "x";
  }
  std::filesystem::create_directory(dir_ / ".dir.json.tmp-Ab12Cd");  // not a file: kept
  ::testing::internal::CaptureStderr();
  removeLeftoverTemporaries(dir_.string());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(names(), (std::vector<std::string>{".dir.json.tmp-Ab12Cd", ".hidden",
                                               "notes.tmp-Ab12Cd", "shop.json"}));
  EXPECT_NE(err.find("Removed " + (dir_ / ".shop.json.tmp-Ab12Cd").string()), std::string::npos)
      << err;
}

// In a directory that others write to as well, only the leftovers of one file go.
TEST_F(AtomicFileTest, LeftoversOfOneFileAreRemovedAndNothingElse) {
  const std::string longName = std::string(300, 'm') + ".prom";
  // A file name may have 255 bytes: the dot, ".tmp-" and six characters take 12, leaving 243 for
  // the final name. The 305 characters of longName are therefore cut to their first 243, all "m".
  const std::string longLeftover = "." + std::string(255 - 1 - 5 - 6, 'm') + ".tmp-Ab12Cd";
  for (const std::string& name :
       {std::string(".sqlsift.prom.tmp-Ab12Cd"), std::string(".sqlsift.prom.tmp-000000"),
        std::string(".other.prom.tmp-Ab12Cd"), std::string(".sqlsift.prom.x.tmp-Ab12Cd"),
        std::string("sqlsift.prom"), longLeftover}) {
    std::ofstream(dir_ / name) << "x";
  }
  ::testing::internal::CaptureStderr();
  // Both leftovers of sqlsift.prom go, whatever their six characters. ".sqlsift.prom.x.tmp-Ab12Cd"
  // stays although it starts alike, since it belongs to "sqlsift.prom.x".
  removeLeftoverTemporariesOf((dir_ / "sqlsift.prom").string());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(names(), (std::vector<std::string>{longLeftover, ".other.prom.tmp-Ab12Cd",
                                               ".sqlsift.prom.x.tmp-Ab12Cd", "sqlsift.prom"}));
  EXPECT_NE(err.find("Removed " + (dir_ / ".sqlsift.prom.tmp-000000").string() +
                     ", left by a run that did not finish\n"),
            std::string::npos)
      << err;

  // A name cut short in its temporary form is matched in that form.
  removeLeftoverTemporariesOf((dir_ / longName).string());
  EXPECT_EQ(names(), (std::vector<std::string>{".other.prom.tmp-Ab12Cd",
                                               ".sqlsift.prom.x.tmp-Ab12Cd", "sqlsift.prom"}));
}

// The check tries a real temporary file, as its error text says, and must take it away again. A
// missing directory is reported, not created.
TEST_F(AtomicFileTest, WritableCheckLeavesNothing) {
  EXPECT_TRUE(checkWritable(dir_.string()));
  EXPECT_TRUE(names().empty());
  auto missing = checkWritable((dir_ / "gone").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "create a temporary file in " + (dir_ / "gone").string() +
                                         ": No such file or directory");
}

}  // namespace
}  // namespace sqlsift::all

#include "all/report_name.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace sqlsift::all {
namespace {

TEST(ReportFileName, EncodesEveryByteOutsideTheSafeSet) {
  struct Case {
    std::string schema;
    std::string file;
  } cases[] = {
      {"shop", "shop.json"},
      {"Site_2-old", "Site_2-old.json"},
      {"..", "%2E%2E.json"},
      {".hidden", "%2Ehidden.json"},
      {"../etc/passwd", "%2E%2E%2Fetc%2Fpasswd.json"},
      {"we`ird/na.me é", "we%60ird%2Fna%2Eme%20%C3%A9.json"},
      {"100%", "100%25.json"},
      {std::string("a\0b\n", 4), "a%00b%0A.json"},
      {"", "%.json"},
  };
  for (const Case& c : cases) EXPECT_EQ(reportFileName(c.schema), c.file) << c.schema;
  EXPECT_EQ(newFindingsFileName("we`ird/na.me"), "we%60ird%2Fna%2Eme.new.json");
}

// Names up to the server's limit of 64 characters, of up to 3 bytes each, and longer ones: every
// file name fits in 255 bytes and no two schemas share one.
TEST(ReportFileName, LongNamesStayShortAndDistinct) {
  const std::string wide = "\xE2\x82\xAC";  // U+20AC, 9 bytes once encoded
  std::set<std::string> files;
  std::set<std::string> schemas;
  for (size_t length = 20; length <= 70; ++length) {
    std::string all_wide, last_differs;
    for (size_t i = 0; i < length; ++i) all_wide += wide;
    last_differs = all_wide.substr(0, all_wide.size() - 3) + "x";
    for (const std::string& schema : {all_wide, last_differs, std::string(length * 4, '.')}) {
      std::string file = reportFileName(schema);
      EXPECT_LE(file.size(), 255u) << schema;
      EXPECT_TRUE(file.ends_with(".json"));
      EXPECT_EQ(file.find('/'), std::string::npos);
      EXPECT_NE(file[0], '.');
      EXPECT_LE(newFindingsFileName(schema).size(), 255u) << schema;
      if (schemas.insert(schema).second) files.insert(file);
    }
  }
  EXPECT_EQ(files.size(), schemas.size());
  // A hashed name is cut at a whole %XX, never inside one.
  std::string cut = reportFileName(std::string(100, '.'));
  EXPECT_TRUE(cut.starts_with("%2E%2E")) << cut;
  EXPECT_EQ(cut.substr(cut.find('~') - 3, 3), "%2E") << cut;
}

}  // namespace
}  // namespace sqlsift::all

/*
 * Checks that selectSchemas splits the requested names into those the server lists and those it
 * lacks, taking a repeated name once.
 */
#include "all/schema_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sqlsift::all {
namespace {

using Names = std::vector<std::string>;

TEST(SelectSchemas, NamedOnesOnceAndTheMissingApart) {
  struct Case {
    const char* name;
    Names include;
    Names toScan, missing;
  } cases[] = {
      {"all found", {"shop", "blog"}, {"blog", "shop"}, {}},
      {"duplicates once", {"shop", "shop"}, {"shop"}, {}},
      {"unknown apart", {"zoo", "shop", "mysql"}, {"shop"}, {"mysql", "zoo"}},
      {"names are exact bytes", {"Shop", "shop "}, {}, {"Shop", "shop "}},
  };
  // A request for zoo, shop, mysql gives mysql, zoo as missing, so the result follows name order
  // and not the order of the request.
  const Names listed = {"blog", "shop", "wiki"};
  for (const Case& c : cases) {
    SchemaSelection s = selectSchemas(listed, c.include);
    EXPECT_EQ(s.ToScan, c.toScan) << c.name;
    EXPECT_EQ(s.Missing, c.missing) << c.name;
  }
}

}  // namespace
}  // namespace sqlsift::all

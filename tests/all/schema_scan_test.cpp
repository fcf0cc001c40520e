// One schema's scan against a fake server whose table list breaks off: the database layer's own
// lines carry the schema's name, count as its warnings and mark the list as cut short.

#include "all/schema_scan.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "detect/catalogue.h"
#include "fakes/catalog_server.h"
#include "support/test_server.h"

namespace sqlsift::all {
namespace {

using namespace fakes;

TEST(ScanSchema, DatabaseLayerLinesAreTheSchemasWarnings) {
  ASSERT_TRUE(buildCatalogue());
  char tmpl[] = "/tmp/sqlsift-schema-scan.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::filesystem::path dir = tmpl;

  CatalogAnswer answer;
  answer.End = RowsEnd::kClose;  // the connection drops where the table names would be
  FakeServer server([&](FakeClient& c, int index) {
    serveCatalog(c, index == 0 ? answer : CatalogAnswer{});
  });
  Config config;
  config.Host = "127.0.0.1";
  config.Port = server.port();
  config.User = "u";
  MatcherPool pool(1);
  const std::string report = (dir / "shop.json").string();

  ::testing::internal::CaptureStderr();
  SchemaOutcome outcome = scanSchema(config, "shop", report, pool);
  const std::string err = testing::stripLogTimes(::testing::internal::GetCapturedStderr());

  EXPECT_TRUE(outcome.done()) << outcome.Failure;
  EXPECT_EQ(outcome.Warnings, 2);
  EXPECT_TRUE(outcome.TableListCut);
  EXPECT_TRUE(err.starts_with("[shop] mysql: connection lost: ")) << err;
  EXPECT_NE(err.find("\n[shop] Warning: table list may be incomplete: invalid connection\n"),
            std::string::npos)
      << err;
  EXPECT_TRUE(std::filesystem::is_regular_file(report));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace sqlsift::all

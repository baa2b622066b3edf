#include "lib/sensitive_finder_engine/static/bindata.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace sensitive_finder_engine::static_ {
namespace {

TEST(RuleDocuments, AssetDescription) {
  base::Result<asset> a = bindataStaticTagsJson();
  ASSERT_TRUE(a.ok()) << a.err().Message();
  const fileInfoEx& info = *a.value().info;
  EXPECT_EQ(info.Name(), "static/tags.json");
  EXPECT_EQ(info.Size(), static_cast<int64_t>(a.value().bytes.size()));
  EXPECT_EQ(info.Mode(), 0644u);
  EXPECT_FALSE(info.IsDir());
  EXPECT_EQ(info.MD5Checksum(), "");
  EXPECT_EQ(info.Sys(), nullptr);
  EXPECT_EQ(info.ModTime().Unix(), 1682490337);  // 2023-04-26 06:25:37 UTC

  base::Result<asset> b = bindataStaticTagsJson();
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(a.value().bytes, b.value().bytes);
  EXPECT_NE(a.value().bytes.data(), b.value().bytes.data());
}

TEST(RuleDocuments, EveryDocumentDecompressesAndOnlyTheSystemRulesAreNotStrictJson) {
  ASSERT_EQ(_bindata().size(), 4u);
  for (const auto& [path, accessor] : _bindata()) {
    base::Result<asset> a = accessor();
    ASSERT_TRUE(a.ok()) << path;
    EXPECT_EQ(a.value().info->Name(), path);
    EXPECT_EQ(a.value().info->Size(), static_cast<int64_t>(a.value().bytes.size())) << path;
    bool valid = nlohmann::json::accept(a.value().bytes);
    EXPECT_EQ(valid, path != "static/system_rules.json") << path;
  }
  const bintree& dir = _bintree().Children.at("static");
  EXPECT_EQ(_bintree().Func, nullptr);
  EXPECT_EQ(dir.Func, nullptr);
  EXPECT_EQ(dir.Children.size(), 4u);
  EXPECT_EQ(dir.Children.at("sensitive_rules.json").Func, &bindataStaticSensitiverulesJson);
}

TEST(RuleDocuments, DamagedBytes) {
  const uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  base::Result<std::string> r = bindataRead(junk, sizeof(junk), "static/x.json");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err().Message(), "Read \"static/x.json\": gzip: invalid header");
  // A member cut short.
  base::Result<std::string> whole = bindataStaticSensitiverulesJsonBytes();
  ASSERT_TRUE(whole.ok());
  const uint8_t header[] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 0xff, 0x4b};
  r = bindataRead(header, sizeof(header), "static/y.json");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err().Message(), "Read \"static/y.json\": unexpected EOF");
}

}  // namespace
}  // namespace sensitive_finder_engine::static_

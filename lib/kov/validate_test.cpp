#include "lib/kov/validate.h"

#include <gtest/gtest.h>

#include "lib/kov/error.h"

namespace kov {
namespace {

TEST(KovValidate, BucketNames) {
  struct Row {
    std::string name;
    base::Error want;
  } rows[] = {
      {"ab", InvalidBucketNameLength},
      {std::string(64, 'a'), InvalidBucketNameLength},
      {"abc", {}},
      {std::string(63, 'a'), {}},
      {"aBc", InvalidBucketNameCharacter},
      {"-aBcd", InvalidBucketNameCharacter},  // characters are tested before the ends
      {"\xc3\xa9z", InvalidBucketNameCharacter},
      {"a.b", InvalidBucketNameCharacter},
      {"-abc", InvalidBucketNameStartingOrEnding},
      {"abc-", InvalidBucketNameStartingOrEnding},
      {"a--b", {}},
      {"123", {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(IsValidBucketName(r.name), r.want);
  }
  EXPECT_FALSE(isValidBucketName("", true));
  EXPECT_EQ(isValidNames("ABC", "", false), InvalidBucketNameCharacter);
  EXPECT_EQ(isValidKey("good", {"x", ""}), InvalidObjectNameLength);
  EXPECT_FALSE(isValidKey(std::string(2000, 'k')));
}

TEST(KovValidate, Enumerations) {
  EXPECT_FALSE(isValidACL("public-read"));
  EXPECT_EQ(isValidACL("PUBLIC-READ"), InvalidACL);
  EXPECT_FALSE(isValidSSECAlgorithm("kms"));
  EXPECT_EQ(isValidSSECAlgorithm("KMS"), InvalidSSECAlgorithm);
  EXPECT_FALSE(isValidStorageClass("STANDARD"));
  EXPECT_EQ(isValidStorageClass("standard"), InvalidStorageClass);
  EXPECT_EQ(isValidACL(""), InvalidACL);
  EXPECT_EQ(isValidStorageClass(""), InvalidStorageClass);
  EXPECT_EQ(isValidGrantee(""), InvalidGrantee);
  EXPECT_EQ(isValidCannedType(""), InvalidCanned);
  EXPECT_EQ(isValidAzRedundancy(""), InvalidAzRedundancy);
  EXPECT_EQ(isValidMetadataDirective(""), InvalidMetadataDirective);
  EXPECT_EQ(isValidPermission(""), InvalidPermission);
  EXPECT_EQ(isValidSSECAlgorithm(""), InvalidSSECAlgorithm);
  EXPECT_FALSE(isValidPermission("FULL_CONTROL"));
  EXPECT_FALSE(isValidAzRedundancy("multi-az"));
}

TEST(KovValidate, ContentTypes) {
  ExtensionBasedContentTypeRecognizer r;
  EXPECT_EQ(r.ContentType("dir/notes.txt"), "text/plain");
  EXPECT_EQ(r.ContentType("dir/notes.TXT"), "binary/octet-stream");
  EXPECT_EQ(r.ContentType("dir.d/file"), "binary/octet-stream");
  EXPECT_EQ(r.ContentType("file."), "binary/octet-stream");
  EXPECT_EQ(r.ContentType("a/b.tar.gz"), "application/gzip");
  EXPECT_EQ(r.ContentType("font.pcf.Z"), "binary/octet-stream");
  EXPECT_EQ(r.ContentType(""), "");
  EXPECT_EQ(r.ContentType("v.ts"), "video/MP2T");
  EXPECT_EQ(r.ContentType("list.m3u8"), "application/x-mpegURL");
  EXPECT_EQ(r.ContentType("x.c++"), "text/x-c++src");
  EXPECT_EQ(r.ContentType("p.jpe"), "image/jpeg");
}

}  // namespace
}  // namespace kov

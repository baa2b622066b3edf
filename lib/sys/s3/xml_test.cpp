// Decoding of listing and error documents, and the escaping helpers.
#include "lib/sys/s3/xml.h"

#include <gtest/gtest.h>

#include "lib/sys/s3/escape.h"

namespace sys::s3 {
namespace {

// One document mixes text, numbers, a flag, an empty element and both repeated elements, so a
// wrong mapping shows up as a wrong value.
TEST(S3XmlTest, ListV1FieldsAndEntries) {
  std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
      "<Name>b</Name><Prefix>p/</Prefix><Marker></Marker><NextMarker>p/x%2By</NextMarker>"
      "<MaxKeys>2</MaxKeys><Delimiter>/</Delimiter><IsTruncated>true</IsTruncated>"
      "<EncodingType>url</EncodingType>"
      "<Contents><Key>p/a</Key><LastModified>2026-12-27T00:10:00.000Z</LastModified>"
      "<ETag>&quot;e&quot;</ETag><Size>12</Size><StorageClass>GLACIER</StorageClass></Contents>"
      "<CommonPrefixes><Prefix>p/d/</Prefix></CommonPrefixes></ListBucketResult>";
  ListObjectsOutput out;
  ASSERT_FALSE(ParseListObjects(doc, &out));
  // The %2B must survive: the parser reports EncodingType but does not decode by it.
  EXPECT_EQ(out.NextMarker.value_or(""), "p/x%2By");
  // The fallback differs from "" on purpose: a Marker dropped as missing would yield "absent" and
  // fail.
  EXPECT_EQ(out.Marker.value_or("absent"), "");
  EXPECT_TRUE(out.IsTruncated.value_or(false));
  EXPECT_EQ(out.MaxKeys.value_or(0), 2);
  ASSERT_EQ(out.Contents.size(), 1u);
  EXPECT_EQ(out.Contents[0].ETag.value_or(""), "\"e\"");
  EXPECT_EQ(out.Contents[0].Size.value_or(0), 12);
  EXPECT_EQ(out.Contents[0].StorageClass, "GLACIER");
  ASSERT_TRUE(out.Contents[0].LastModified.has_value());
  // The ".000" in the document sends this time through the fraction branch of the fast path.
  EXPECT_EQ(out.Contents[0].LastModified->Unix(), base::Date(2026, 12, 27, 0, 10, 0, 0).Unix());
  ASSERT_EQ(out.CommonPrefixes.size(), 1u);
  EXPECT_EQ(out.CommonPrefixes[0].Prefix.value_or(""), "p/d/");
}

TEST(S3XmlTest, AbsentFieldsStayAbsentAndBadDocumentsFail) {
  ListObjectsV2Output out;
  ASSERT_FALSE(ParseListObjectsV2("<ListBucketResult><KeyCount>0</KeyCount></ListBucketResult>",
                                  &out));
  EXPECT_FALSE(out.IsTruncated.has_value());
  EXPECT_FALSE(out.NextContinuationToken.has_value());
  EXPECT_FALSE(out.EncodingType.has_value());
  // With -1 as fallback, a reported count of 0 cannot be mistaken for a missing one.
  EXPECT_EQ(out.KeyCount.value_or(-1), 0);
  // Two different failures: unclosed elements are a syntax error, while the next document is well
  // formed but has the wrong root.
  EXPECT_TRUE(ParseListObjectsV2("<ListBucketResult><Contents>", &out));
  EXPECT_TRUE(ParseListObjectsV2("<Other/>", &out));
  ErrorBody e = ParseErrorBody("<Error><Code>NoSuchKey</Code><Message>gone</Message>"
                               "<RequestId>r</RequestId><HostId>h</HostId></Error>");
  EXPECT_EQ(e.Code, "NoSuchKey");
  EXPECT_EQ(e.HostID, "h");
  EXPECT_EQ(ParseErrorBody("not xml <").Code, "");
}

TEST(S3EscapeTest, UriEncode) {
  // A space becomes %20, not '+', and a real '+' becomes %2B. The flag decides whether '/' is
  // kept, as here, or escaped, as below.
  EXPECT_EQ(UriEncode("a b/c~d+e", true), "a%20b/c~d%2Be");
  EXPECT_EQ(UriEncode("a b/c", false), "a%20b%2Fc");
}

}  // namespace
}  // namespace sys::s3

// The configuration records: their byte layouts, member forms, copies and text forms.
#include "rellix_gen/open_api/open_api.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/base/fmt.h"
#include "rellix_gen/support/testing.h"

namespace open_api {
namespace {

using ::rellix_gen::support::Encode;
using ::rellix_gen::support::Hex;
using ::rellix_gen::support::Unhex;

// Pins the wire form and behaviour of the configuration records by comparing encoded bytes, as
// hex, with literal vectors. Records are filled through setters or New functions, encoded, and
// often read back with FastRead to show that presence, enum values and unknown fields survive.
// Later tests cover the errors for missing required fields, DeepCopy, the text form with its
// masked secrets, and the field name tables. The tests share no state, since each builds its own
// records.
TEST(OpenApiLayout, VectorsOfTheConfigurationRecords) {
  NfsConfig nfs;
  nfs.SetBasePath("/d");
  EXPECT_EQ(Hex(Encode(nfs)), "0b0001000000022f6400");
  // Type and id take 3 bytes, the string length 4, "/d" 2 and the stop byte 1, which makes 10.
  EXPECT_EQ(nfs.BLength(), 10);

  std::string s3;
  // Six empty strings with ids 1 to 6 at 7 bytes apiece, so 42 bytes before the stop byte; a fresh
  // record writes its unset string members too.
  for (int id = 1; id <= 6; id++) s3 += "0b000" + std::to_string(id) + "00000000";
  EXPECT_EQ(Hex(Encode(*NewS3Config())), s3 + "00");
  EXPECT_EQ(Encode(*NewKovConfig()).size(), 36u);
  // Field 3, the optional Endpoint, is missing from a fresh record, while the empty list in field
  // 6 is written with its element type and a zero count.
  EXPECT_EQ(Hex(Encode(*NewHttpConfig())),
            "0b000100000000" "0b000200000000" "0b000400000000" "0b000500000000" "0f00060b00000000" "00");

  AddressAccessConfig only_kov;
  only_kov.SetKov(NewKovConfig());
  std::vector<uint8_t> b = Encode(only_kov);
  // The 3-byte struct header of field 4, the 36 bytes of the nested record and the outer stop byte
  // add up to 40.
  ASSERT_EQ(b.size(), 40u);
  EXPECT_EQ(Hex({b.begin(), b.begin() + 3}), "0c0004");
  EXPECT_EQ(Hex(Encode(*NewAddressAccessConfig())), "00");
  EXPECT_EQ(NewAddressAccessConfig()->BLength(), 1);

  TaskConfig tc;
  tc.SetOverwritePolicy("Force");
  // SkipArchiveObject was not set, yet goes out as false in field 2 because it is required; the
  // unset optional members leave no bytes.
  EXPECT_EQ(Hex(Encode(tc)), "02000200" "0b000700000005466f726365" "00");
  tc.SetSkipArchiveObject(true);
  tc.SetOverwritePolicy("Never");
  tc.SetListConfig(NewListConfig());
  tc.SetTargetPrefix(std::string("t/"));
  // The nested ListConfig in field 8 carries its own stop byte, so the first "00" ends that record
  // and the last one ends TaskConfig.
  EXPECT_EQ(Hex(Encode(tc)), "02000201" "0b0007000000054e65766572" "0c0008" "02000900" "00" "0b000a00000002742f" "00");

  EXPECT_EQ(Hex(Encode(*NewListConfig())), "0200090000");
  ListConfig lc;
  lc.SetGenerateReport(true);
  lc.SetListIncludePrefixes(std::vector<std::string>{"a/"});
  // Fields go out in id order, not in the order of the setter calls: the prefixes are field 3 and
  // come before GenerateReport, field 9.
  EXPECT_EQ(Hex(Encode(lc)), "0f00030b0000000100000002612f" "02000901" "00");

  EXPECT_EQ(Hex(Encode(*NewBucketKeys())),
            "0b000100000000" "0b000200000000" "0b000300000000" "0f00040b00000000" "00");
}

TEST(OpenApiLayout, AbsentAndPresentEmptyStayDistinct) {
  ListConfig lc;
  lc.SetListExcludePrefixes(std::vector<std::string>{});
  // A present, empty list costs 8 bytes: type, id, element type and a zero count. An absent one
  // costs none, and that difference is what the reader restores.
  EXPECT_EQ(Hex(Encode(lc)), "0f00040b00000000" "02000900" "00");
  ListConfig back;
  ASSERT_EQ(back.FastRead(Encode(lc)).err, nullptr);
  EXPECT_TRUE(back.IsSetListExcludePrefixes());
  EXPECT_TRUE(back.GetListExcludePrefixes()->empty());
  EXPECT_FALSE(back.IsSetListIncludePrefixes());
  EXPECT_FALSE(back.GetListIncludePrefixes().has_value());

  // A fresh BucketKeys writes an empty Keys; reading those bytes gives a present, empty list,
  // while bytes without field 4 leave it null.
  BucketKeys keys;
  ASSERT_EQ(keys.FastRead(Encode(*NewBucketKeys())).err, nullptr);
  ASSERT_TRUE(keys.GetKeys().has_value());
  EXPECT_TRUE(keys.GetKeys()->empty());
  BucketKeys without;
  // Keys is written by a fresh record but not demanded by the reader, so input that ends after
  // field 3 decodes without error.
  ASSERT_EQ(without.FastRead(Unhex("0b000100000000" "0b000200000000" "0b000300000000" "00")).err, nullptr);
  EXPECT_FALSE(without.GetKeys().has_value());

  HttpConfig http;
  http.SetEndpoint(std::string());
  std::vector<uint8_t> hb = Encode(http);
  EXPECT_NE(Hex(hb).find("0b000300000000"), std::string::npos);
  HttpConfig hback;
  ASSERT_EQ(hback.FastRead(hb).err, nullptr);
  EXPECT_TRUE(hback.IsSetEndpoint());
  // The getter gives "" for a present empty string and for an absent one alike, so callers that
  // care must ask IsSetEndpoint.
  EXPECT_EQ(hback.GetEndpoint(), "");
  EXPECT_EQ(HttpConfig().GetEndpoint(), "");
  EXPECT_FALSE(HttpConfig().IsSetEndpoint());
}

TEST(OpenApiLayout, EnumTravelsAsI32AndSignExtends) {
  HdfsConfig h;
  h.SetAuthType(static_cast<common_types::HDFSAuthType>(-1));
  std::string hex = Hex(Encode(h));
  // Type 08 is i32 and the id is 2; -1 becomes ffffffff in the four value bytes.
  EXPECT_NE(hex.find("080002ffffffff"), std::string::npos);
  HdfsConfig back;
  ASSERT_EQ(back.FastRead(Encode(h)).err, nullptr);
  // Widening must keep the sign: a zero-extended ffffffff would read back as 4294967295. The value
  // has no name, hence "<UNSET>" below, but it still encodes to the same bytes.
  EXPECT_EQ(static_cast<int64_t>(back.GetAuthType()), -1);
  EXPECT_EQ(common_types::String(back.GetAuthType()), "<UNSET>");
  EXPECT_EQ(Hex(Encode(back)), hex);
}

TEST(OpenApiDecode, RequiredFieldErrorsNameTheMember) {
  struct Case {
    std::string hex;
    std::string missing;
  };
  // TaskConfig without fields 2 and 7, without 7 only.
  for (const Case& c : std::vector<Case>{{"00", "SkipArchiveObject"}, {"0200020000", "OverwritePolicy"}}) {
    TaskConfig tc;
    // Input "00" lacks both required fields and the error names field 2, the lower id. With field
    // 2 present as false, the error moves on to field 7.
    base::Error err = tc.FastRead(Unhex(c.hex)).err;
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err.Message(), "required field \"" + c.missing + "\" is not set") << c.hex;
  }
  // A nested record's missing field fails the record that holds it.
  AddressAccessConfig a;
  // Fields 1 to 5 of the nested S3Config are there as empty strings, then its stop byte and the
  // outer one; field 6, Vendor, is what is missing.
  std::vector<uint8_t> bad = Unhex("0c0001" "0b000100000000" "0b000200000000" "0b000300000000" "0b000400000000"
                                   "0b000500000000" "00" "00");
  base::Error err = a.FastRead(bad).err;
  ASSERT_NE(err, nullptr);
  EXPECT_NE(err.Message().find("required field \"Vendor\" is not set"), std::string::npos) << err.Message();
}

TEST(OpenApiDecode, UnknownFieldsSurviveAReencode) {
  ListConfig lc;
  // GenerateReport, then an undeclared i32 field 20 and field 8 of TaskConfig's type mismatch.
  std::vector<uint8_t> in = Unhex("02000901" "08001400000007" "00");
  ASSERT_EQ(lc.FastRead(in).err, nullptr);
  EXPECT_TRUE(lc.CarryingUnknownFields());
  // The undeclared field comes back as its raw 7 bytes, placed after the declared fields and
  // before the stop byte.
  EXPECT_EQ(Hex(Encode(lc)), "02000901" "08001400000007" "00");
}

TEST(OpenApiMethods, GettersSettersAndPresence) {
  AddressAccessConfig a;
  EXPECT_EQ(a.GetS3(), nullptr);
  EXPECT_FALSE(a.IsSetS3());
  auto s3 = NewS3Config();
  a.SetS3(s3);
  // The setter shares the record instead of cloning it, so later changes through either pointer
  // show in both.
  EXPECT_EQ(a.GetS3(), s3);
  EXPECT_TRUE(a.IsSetS3());
  TaskConfig tc;
  EXPECT_EQ(tc.GetAllowFailed(), 0);
  tc.SetAllowFailed(0);
  // Presence does not depend on the value: setting 0, which is also the default, still marks the
  // member as set.
  EXPECT_TRUE(tc.IsSetAllowFailed());
  EXPECT_EQ(TaskConfig_AllowFailed_DEFAULT, 0);
  EXPECT_EQ(AddressAccessConfig_S3_DEFAULT, nullptr);
}

TEST(OpenApiMethods, DeepCopy) {
  S3Config s3;
  HttpConfig http;
  http.SetBucket("kept");
  // DeepCopy checks the source's type at run time; on a mismatch it returns an error and leaves
  // Bucket as it was.
  base::Error err = http.DeepCopy(&s3);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err.Message(), "*open_api.S3Config's type not matched *open_api.HttpConfig");
  EXPECT_EQ(http.GetBucket(), "kept");

  AddressAccessConfig src;
  src.SetS3(NewS3Config());
  src.GetS3()->SetAk("ak");
  AddressAccessConfig dst;
  dst.SetHttp(NewHttpConfig());
  ASSERT_EQ(dst.DeepCopy(&src), nullptr);
  ASSERT_NE(dst.GetS3(), nullptr);
  EXPECT_NE(dst.GetS3(), src.GetS3());
  // Nested records follow the source even when it has none: dst had Http, src does not, so the
  // copy clears it. Optional strings and lists behave differently, as the next block shows.
  EXPECT_EQ(dst.GetHttp(), nullptr);
  dst.GetS3()->SetAk("changed");
  EXPECT_EQ(src.GetS3()->GetAk(), "ak");

  // Absent members of the source keep the destination's; unknown fields are not copied.
  HttpConfig from;
  HttpConfig to;
  to.SetEndpoint(std::string("e"));
  to.SetKeyList(std::vector<std::string>{"k"});
  // These bytes are a whole encoded field: i32, id 9, value 1.
  to._unknownFields = {8, 0, 9, 0, 0, 0, 1};
  from._unknownFields = {8, 0, 10, 0, 0, 0, 2};
  ASSERT_EQ(to.DeepCopy(&from), nullptr);
  EXPECT_EQ(to.GetEndpoint(), "e");
  EXPECT_EQ(to.GetKeyList()->size(), 1u);
  EXPECT_EQ(to._unknownFields, (std::vector<uint8_t>{8, 0, 9, 0, 0, 0, 1}));

  // A present, empty list is copied as one; the copy's list is its own.
  ListConfig lsrc;
  lsrc.SetListIncludePrefixes(std::vector<std::string>{});
  ListConfig ldst;
  ASSERT_EQ(ldst.DeepCopy(&lsrc), nullptr);
  ASSERT_TRUE(ldst.IsSetListIncludePrefixes());
  ldst.ListIncludePrefixes->push_back("x");
  EXPECT_TRUE(lsrc.ListIncludePrefixes->empty());

  TaskConfig tsrc;
  TaskConfig tdst;
  tdst.SetListConfig(NewListConfig());
  ASSERT_EQ(tdst.DeepCopy(&tsrc), nullptr);
  EXPECT_EQ(tdst.GetListConfig(), nullptr);
  EXPECT_NE(tdst.DeepCopy(nullptr), nullptr);
}

TEST(OpenApiMethods, TextFormMasksSecrets) {
  S3Config s3;
  s3.SetAk("AKID");
  s3.SetSk("very-secret-key");
  std::string text = s3.String();
  EXPECT_EQ(text, "S3Config({Ak:AKID Sk:*** Region: Endpoint: Bucket: Vendor: _unknownFields:[]})");
  // Masking has to hold for formatting through Sprintf as well, not just for a direct String call.
  EXPECT_EQ(base::Sprintf("%v", s3).find("very-secret-key"), std::string::npos);
  EXPECT_EQ(base::Sprintf("%+v", s3).find("very-secret-key"), std::string::npos);

  TaskConfig tc;
  tc.SetListConfig(NewListConfig());
  tc.GetListConfig()->SetListIncludeBucketKeys(NewBucketKeys());
  tc.GetListConfig()->GetListIncludeBucketKeys()->SetSk("bucket-secret");
  tc.GetListConfig()->SetListIncludePrefixes(std::vector<std::string>{"a", "b"});
  std::string tt = tc.String();
  EXPECT_EQ(tt.find("bucket-secret"), std::string::npos);
  EXPECT_NE(tt.find("ListIncludePrefixes:[a b]"), std::string::npos) << tt;
  EXPECT_NE(tt.find("ListIncludeBucketKeys:BucketKeys({Bucket: Ak: Sk:*** Keys:[] _unknownFields:[]})"),
            std::string::npos)
      << tt;
  EXPECT_EQ(String(static_cast<const BucketKeys*>(nullptr)), "<nil>");
  // Sk is empty in these records and still prints as ***, so the text does not reveal whether a
  // secret was set.
  for (const std::string& s : {KovConfig{}.String(), HttpConfig{}.String()}) {
    EXPECT_NE(s.find("Sk:***"), std::string::npos) << s;
  }
  tc.SetAllowFailed(3);
  // A set AllowFailed prints with a 0x prefix instead of a plain decimal 3, and the check stops at
  // that prefix.
  EXPECT_NE(tc.String().find("AllowFailed:0x"), std::string::npos);
}

// The tables map field ids to names, whose casing varies between records ("status", "AK",
// "EndPoint") and must be matched exactly.
TEST(OpenApiTables, FieldNames) {
  EXPECT_EQ(fieldIDToName_HdfsConfig.at(4), "KerberosConfig");
  EXPECT_EQ(fieldIDToName_TaskConfig.at(7), "OverwritePolicy");
  EXPECT_EQ(fieldIDToName_ListConfig.size(), 13u);
  EXPECT_EQ(fieldIDToName_GetAgentGroupStatusResp.at(2), "status");
  EXPECT_EQ(fieldIDToName_ListBucketsV2Req.at(1), "AK");
  EXPECT_EQ(fieldIDToName_BucketInfo.at(3), "EndPoint");
}

}  // namespace
}  // namespace open_api

// Object ACL against the fake store, with the exact request bodies read from its journal.
#include "lib/kov/acl.h"

#include "lib/kov/error.h"
#include "lib/kov/periph_fixture_test.h"

namespace kov {
namespace {

using periph_test::FakeStoreTest;
using periph_test::JournalHeader;
using periph_test::kBucket;

class KovPeriphAcl : public FakeStoreTest {
 protected:
  void SetUp() override {
    FakeStoreTest::SetUp();
    Put(kBucket, "obj", "data");
    fake_->ClearJournal();
  }
};

TEST_F(KovPeriphAcl, BodiesAndHeadersOnTheWire) {
  GrantV2 group;
  group.GranteeV2.Type = "Group";
  group.GranteeV2.Canned = "AllUsers";
  group.Permission = "READ";
  struct Case {
    const char* name;
    PutObjectACLInput in;
    std::string body;  // "" for none
    std::string aclHeader;
  };
  std::vector<Case> cases;
  {
    PutObjectACLInput in;
    in.IsDefault = true;
    cases.push_back({"default, no grants, empty owner", in, R"({"Owner":{},"IsDefault":true})",
                     "<absent>"});
  }
  {
    PutObjectACLInput in;
    in.Owner = {"o1", ""};
    in.Grants = {group};
    cases.push_back({"group grant", in,
                     R"({"Owner":{"ID":"o1"},"Grants":[{"Grantee":{"Type":"Group",)"
                     R"("Canned":"AllUsers"},"Permission":"READ"}]})",
                     "<absent>"});
  }
  {
    PutObjectACLInput in;
    in.Grants = {GrantV2{}};
    in.BucketOwnerEntrusted = true;
    cases.push_back({"empty grant", in,
                     R"({"Owner":{},"Grants":[{"Grantee":{}}],"BucketOwnerEntrusted":true})",
                     "<absent>"});
  }
  {
    PutObjectACLInput in;
    in.ACL = "private";
    in.Owner = {"o1", "n"};  // without grants or IsDefault no body is sent
    in.BucketOwnerEntrusted = true;
    cases.push_back({"canned only", in, "", "private"});
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_->ClearJournal();
    c.in.Bucket = kBucket;
    c.in.Key = "obj";
    auto out = PutObjectACL(*client_, base::Background(), c.in);
    ASSERT_TRUE(out.ok()) << out.err().Message();
    EXPECT_EQ(out->PutObjectAclOutput.RequestInfo.StatusCode, 200);
    auto puts = Requests("PUT");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0]["query"], "acl=");
    EXPECT_EQ(puts[0]["body_text"], c.body);
    EXPECT_EQ(JournalHeader(puts[0], "X-Kov-Acl"), c.aclHeader);
    EXPECT_EQ(JournalHeader(puts[0], "Content-MD5") == "<absent>", c.body.empty());
  }

  auto got = GetObjectACL(*client_, base::Background(), {kBucket, "obj", "", {}});
  ASSERT_TRUE(got.ok()) << got.err().Message();
  EXPECT_EQ(got->VersionID, "");  // no "X-Kov-Version-Id" in the answer
  EXPECT_TRUE(got->Grants.empty());
  EXPECT_EQ(got->Owner.ID, "owner-1");
}

TEST_F(KovPeriphAcl, GetReadsTheStoredGrantsAndTheVersionHeader) {
  GrantV2 g;
  g.GranteeV2.ID = "u1";
  g.GranteeV2.Type = "CanonicalUser";
  g.Permission = "FULL_CONTROL";
  PutObjectACLInput in;
  in.Bucket = kBucket;
  in.Key = "obj";
  in.Owner = {"o1", "owner one"};
  in.Grants = {g};
  in.IsDefault = true;
  ASSERT_TRUE(PutObjectACL(*client_, base::Background(), in).ok());
  GetObjectACLInput get{kBucket, "obj", "v1", {}};
  auto out = GetObjectACL(*client_, base::Background(), get);
  ASSERT_TRUE(out.ok()) << out.err().Message();
  EXPECT_EQ(out->VersionID, "v1");
  EXPECT_EQ(out->Owner.DisplayName, "owner one");
  ASSERT_EQ(out->Grants.size(), 1u);
  EXPECT_EQ(out->Grants[0].GranteeV2.ID, "u1");
  EXPECT_EQ(out->Grants[0].GranteeV2.Type, "CanonicalUser");
  EXPECT_EQ(out->Grants[0].Permission, "FULL_CONTROL");
  EXPECT_TRUE(out->IsDefault);
  EXPECT_FALSE(out->BucketOwnerEntrusted);
  EXPECT_EQ(Requests("GET")[0]["query"], "acl=&versionId=v1");
}

TEST_F(KovPeriphAcl, ChecksBeforeSending) {
  auto grant = [](std::string type, std::string canned, std::string perm) {
    GrantV2 g;
    g.GranteeV2.Type = std::move(type);
    g.GranteeV2.Canned = std::move(canned);
    g.Permission = std::move(perm);
    return g;
  };
  struct Case {
    const char* name;
    std::string key, acl;
    std::vector<GrantV2> grants;
    base::Error want;
  };
  std::vector<Case> cases = {
      {"empty key", "", "", {}, InvalidObjectNameLength},
      {"acl letter case", "obj", "Private", {}, InvalidACL},
      {"grantee letter case", "obj", "", {grant("group", "", "")}, InvalidGrantee},
      {"canned", "obj", "", {grant("", "Everyone", "")}, InvalidCanned},
      {"permission", "obj", "", {grant("", "", "read")}, InvalidPermission},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PutObjectACLInput in;
    in.Bucket = kBucket;
    in.Key = c.key;
    in.ACL = c.acl;
    in.Grants = c.grants;
    EXPECT_TRUE(base::Is(PutObjectACL(*client_, base::Background(), in).err(), c.want));
  }
  EXPECT_TRUE(Requests().empty());

  // Only the key is checked on a put; a get also checks the bucket.
  PutObjectACLInput in;
  in.Bucket = "Bad_Bucket";
  in.Key = "obj";
  in.ACL = "private";
  auto put = PutObjectACL(*client_, base::Background(), in);
  EXPECT_EQ(Requests().size(), 1u);
  EXPECT_EQ(base::As<KovClientError>(put.err()), nullptr);
  auto get = GetObjectACL(*client_, base::Background(), {"Bad_Bucket", "obj", "", {}});
  EXPECT_TRUE(base::Is(get.err(), InvalidBucketNameCharacter));
  EXPECT_EQ(Requests().size(), 1u);
}

}  // namespace
}  // namespace kov

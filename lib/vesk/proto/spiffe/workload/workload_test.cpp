/*
 * Checks the generated Workload API code against fixed expectations: message order, field numbers,
 * streaming kinds, and the handling of unset or unknown fields. The first test reads descriptors
 * from the generated pool after calling Register, while the second works on message objects
 * directly. No channel or stub is created, so a failure points at the proto definition or its
 * generated code rather than at the client.
 */
#include "lib/vesk/proto/spiffe/workload/workload.h"

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

namespace vesk::proto::spiffe::workload {
namespace {

using google::protobuf::DescriptorPool;

TEST(WorkloadProtoTest, FileMessagesAndFieldNumbers) {
  Register();
  const DescriptorPool* pool = DescriptorPool::generated_pool();
  const auto* file = pool->FindFileByName("workload.proto");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->package(), "");
  const char* names[] = {"X509SVIDRequest", "X509SVIDResponse", "X509SVID", "JWTSVID", "JWTSVIDRequest",
                         "JWTSVIDResponse", "JWTBundlesRequest", "JWTBundlesResponse", "ValidateJWTSVIDRequest",
                         "ValidateJWTSVIDResponse"};
  // Declaration order matters, since message_type(i) follows the proto file. The two map entry
  // types are nested inside their responses, so they do not count towards these ten and are looked
  // up by their nested names below.
  ASSERT_EQ(file->message_type_count(), 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(file->message_type(i)->full_name(), names[i]);
  EXPECT_NE(pool->FindMessageTypeByName("X509SVIDResponse.FederatedBundlesEntry"), nullptr);
  EXPECT_NE(pool->FindMessageTypeByName("JWTBundlesResponse.BundlesEntry"), nullptr);

  struct Field {
    const char* message;
    const char* field;
    int number;
  };
  // The binary encoding identifies a field by number and not by name, so a renumbered field would
  // still compile but no longer match a peer that uses the old number.
  const Field fields[] = {{"X509SVIDResponse", "svids", 1}, {"X509SVIDResponse", "crl", 2},
                          {"X509SVIDResponse", "federated_bundles", 3}, {"X509SVID", "spiffe_id", 1},
                          {"X509SVID", "x509_svid", 2}, {"X509SVID", "x509_svid_key", 3}, {"X509SVID", "bundle", 4},
                          {"JWTSVID", "spiffe_id", 1}, {"JWTSVID", "svid", 2}, {"JWTSVIDRequest", "audience", 1},
                          {"JWTSVIDRequest", "spiffe_id", 2}, {"JWTSVIDResponse", "svids", 1},
                          {"JWTBundlesResponse", "bundles", 1}, {"ValidateJWTSVIDRequest", "audience", 1},
                          {"ValidateJWTSVIDRequest", "svid", 2}, {"ValidateJWTSVIDResponse", "spiffe_id", 1},
                          {"ValidateJWTSVIDResponse", "claims", 2}};
  for (const Field& f : fields) {
    const auto* m = pool->FindMessageTypeByName(f.message);
    ASSERT_NE(m, nullptr) << f.message;
    const auto* fd = m->FindFieldByName(f.field);
    ASSERT_NE(fd, nullptr) << f.message << "." << f.field;
    EXPECT_EQ(fd->number(), f.number) << f.message << "." << f.field;
  }

  const auto* service = file->FindServiceByName("SpiffeWorkloadAPI");
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->full_name(), "SpiffeWorkloadAPI");
  EXPECT_FALSE(service->FindMethodByName("FetchJWTSVID")->server_streaming());
  EXPECT_TRUE(service->FindMethodByName("FetchJWTBundles")->server_streaming());
  EXPECT_TRUE(service->FindMethodByName("FetchX509SVID")->server_streaming());
  EXPECT_FALSE(service->FindMethodByName("ValidateJWTSVID")->server_streaming());
}

TEST(WorkloadProtoTest, UnknownFieldsSurviveAndEmptyGetters) {
  ::JWTSVIDResponse resp;
  resp.add_svids()->set_svid("tok");
  // The tag byte 0x7a is 15 * 8 + 2, meaning field 15 with a length-delimited value, and 0x03 is
  // its length. The size 5 covers the tag, the length and three letters.
  std::string wire = resp.SerializeAsString() + std::string("\x7a\x03xyz", 5);  // field 15, "xyz"
  ::JWTSVIDResponse back;
  ASSERT_TRUE(back.ParseFromString(wire));
  EXPECT_EQ(back.svids(0).svid(), "tok");
  // The unknown field is kept through parsing and written after field 1, which gives the same
  // bytes back.
  EXPECT_EQ(back.SerializeAsString(), wire);

  const ::ValidateJWTSVIDResponse& empty = ::ValidateJWTSVIDResponse::default_instance();
  EXPECT_EQ(empty.spiffe_id(), "");
  EXPECT_FALSE(empty.has_claims());
  EXPECT_EQ(::JWTSVIDResponse::default_instance().svids_size(), 0);
  EXPECT_EQ(::X509SVIDResponse::default_instance().federated_bundles().size(), 0u);
}

}  // namespace
}  // namespace vesk::proto::spiffe::workload

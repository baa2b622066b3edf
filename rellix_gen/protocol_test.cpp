// The records' protocol-object Read and Write over the binary protocol object: agreement with
// the codec, required fields, skipped and kept fields, error prefixes and bounded containers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/cobble/apache/binary_protocol.h"
#include "lib/cobble/apache/memory_buffers.h"
#include "lib/cobble/apache_monitor/monitor.h"
#include "lib/cobble/thrift/exception.h"
#include "rellix_gen/manage_api/manage_api.h"
#include "rellix_gen/open_api/open_api.h"
#include "rellix_gen/support/testing.h"
#include "testing/peak_memory.h"

namespace {

using ::rellix_gen::support::Encode;
using ::rellix_gen::support::Hex;
using ::rellix_gen::support::Unhex;

template <class R>
base::Error ReadFrom(R& r, const std::vector<uint8_t>& bytes) {
  cobble::apache::MemoryReader in(bytes);
  cobble::apache::BinaryProtocol p(&in, nullptr);
  return r.Read(p);
}

template <class R>
std::vector<uint8_t> WriteOut(const R* r) {
  cobble::apache::MemoryWriter out;
  cobble::apache::BinaryProtocol p(nullptr, &out);
  EXPECT_EQ(R::WriteRecord(r, p), nullptr);
  return out.out;
}

manage_api::CheckoutOperationReq FullRequest() {
  manage_api::CheckoutOperationReq req;
  req.SetAgentId(1);
  req.SetLeaseId("lease");
  req.SetServerStartTime(-1);
  auto act = std::make_shared<manage_api::ExecutingAction>();
  act->SetTaskId(3);
  act->SetAction(manage_api::ActionType_Prepare);
  act->SetIsFailed(true);
  act->SetPrefixOwnedBy(manage_api::NewHierarchyNumber());
  act->SetFinishedFolderPacks(std::map<int64_t, std::vector<int64_t>>{{0, {1, 2}}, {1, {}}});
  act->SetFinishedFilePacks(
      std::map<int64_t, std::map<int64_t, manage_api::FilePack>>{{0, {{1, manage_api::FilePack{}}}}});
  act->SetPrepareCheckpoint(manage_api::NewPrepareCheckpoint());
  act->GetPrepareCheckpoint()->SetPrepareFilePacks(
      std::map<int64_t, manage_api::FilePack>{{4, manage_api::FilePack{}}});
  req.SetExecutingActions(std::vector<manage_api::ExecutingAction>{*act});
  return req;
}

TEST(ProtocolPath, AgreesWithTheCodec) {
  manage_api::CheckoutOperationReq req = FullRequest();
  std::vector<uint8_t> codec = Encode(req);
  EXPECT_EQ(Hex(WriteOut(&req)), Hex(codec));
  manage_api::CheckoutOperationReq back;
  ASSERT_EQ(ReadFrom(back, codec), nullptr);
  EXPECT_EQ(Hex(Encode(back)), Hex(codec));
  EXPECT_TRUE(back.GetExecutingActions()->at(0).GetFinishedFolderPacks()->at(1).empty());
  EXPECT_EQ(Hex(WriteOut(static_cast<const manage_api::AssignedAction*>(nullptr))), "00");
  EXPECT_TRUE(cobble::apache_monitor::Done());
}

TEST(ProtocolPath, RequiredFieldsAndPrefixes) {
  struct Case {
    std::string hex;
    std::string want;
  };
  open_api::TaskConfig tc;
  base::Error err = ReadFrom(tc, Unhex("0200020000"));
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err.Message(), "required field OverwritePolicy is not set");
  const auto* pe = base::As<cobble::thrift::ProtocolException>(err);
  ASSERT_NE(pe, nullptr);
  EXPECT_EQ(pe->TypeId(), cobble::thrift::INVALID_DATA);

  open_api::S3Config s3;
  EXPECT_EQ(ReadFrom(s3, Unhex("0b000100000000" "0b000300000000" "0b000400000000" "0b000600000000" "00")).Message(),
            "required field Sk is not set");

  // A nested failure is prefixed with the outer field; the member stays absent.
  open_api::AddressAccessConfig a;
  err = ReadFrom(a, Unhex("0c0001" "0b000100000000" "0b000200000000" "0b000300000000" "0b000400000000"
                          "0b000500000000" "00" "00"));
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err.Message(),
            "*open_api.AddressAccessConfig read field 1 'S3' error: required field Vendor is not set");
  EXPECT_NE(base::As<cobble::thrift::ProtocolException>(err), nullptr);
  EXPECT_FALSE(a.IsSetS3());

  // Three levels: PingReq -> Metric -> MetricTag without its value.
  manage_api::PingReq ping;
  err = ReadFrom(ping, Unhex("0a00010000000000000001" "0a00020000000000000001" "0b000300000000"
                             "0f00040c00000002"
                             "08000100000001" "08000200000000" "0b000300000000" "00"
                             "08000100000001" "08000200000000" "0b000300000000" "0f00040c00000001" "08000100000001" "00"
                             "00" "00"));
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err.Message(),
            "*manage_api.PingReq read field 4 'metrics' error: *manage_api.Metric read field 4 'tags' error: "
            "required field value is not set");
}

TEST(ProtocolPath, SkippedAndKeptFields) {
  // Field 8 of a TaskConfig arriving as a string is skipped, not kept.
  open_api::TaskConfig tc;
  ASSERT_EQ(ReadFrom(tc, Unhex("02000200" "0b000700000001" "46" "0b000800000001" "78" "00")), nullptr);
  EXPECT_FALSE(tc.IsSetListConfig());
  EXPECT_FALSE(tc.CarryingUnknownFields());

  // An undeclared field is kept, written back before the stop byte, and a second read of
  // the same input keeps it twice.
  manage_api::AssignedAction act;
  std::vector<uint8_t> in = Unhex("0a00010000000000000001" "08000200000000" "08000c00000007" "00");
  ASSERT_EQ(ReadFrom(act, in), nullptr);
  EXPECT_TRUE(act.CarryingUnknownFields());
  EXPECT_EQ(Hex(WriteOut(&act)), Hex(in));
  ASSERT_EQ(ReadFrom(act, in), nullptr);
  EXPECT_EQ(act._unknownFields.size(), 14u);

  // The element type a list header announces is not checked on this path.
  open_api::ListConfig lc;
  ASSERT_EQ(ReadFrom(lc, Unhex("0f00030800000001" "00000001" "61" "02000900" "00")), nullptr);
  EXPECT_EQ(lc.GetListIncludePrefixes()->at(0), "a");
}

TEST(ProtocolPath, AnnouncedCountsReserveNothingUpFront) {
  // Four billion elements announced, none there: the read fails at the end of the input.
  manage_api::CheckoutTaskResp resp;
  base::Error err = ReadFrom(resp, Unhex("0a00010000000000000001" "0f00020cffffffff" "00"));
  ASSERT_NE(err, nullptr);
  EXPECT_FALSE(resp.IsSetTaskInfos());
  manage_api::ExecutingAction act;
  err = ReadFrom(act, Unhex("0a00010000000000000001" "08000200000000" "0d00070a0fffffffff"));
  ASSERT_NE(err, nullptr);
  EXPECT_FALSE(act.IsSetFinishedFolderPacks());
}

// A PrepareCheckpoint whose PrepareFilePacks holds n empty FilePack records.
std::vector<uint8_t> EmptyPacks(uint32_t n) {
  std::vector<uint8_t> b = Unhex("0a00010000000000000001" "0a00020000000000000002" "0b000300000000"
                                 "0d00060a0c");
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(n >> shift));
  for (uint32_t i = 0; i < n; i++) {
    for (int shift = 56; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(uint64_t{i} >> shift));
    b.push_back(0);  // the empty FilePack
  }
  b.push_back(0);
  return b;
}

// Records read through the protocol object take at most 16 times their input plus 1 MiB: a
// 9 MB map of empty records (221 MiB in memory before) fails with the size limit, a map the
// budget allows reads whole.
TEST(ProtocolPath, ManyEmptyRecordsStayWithinTheMemoryBudget) {
  const std::vector<uint8_t> input = EmptyPacks(1000000);
  // The peak is measured from here.
  testing_util::PeakMemory peak;
  const bool measured = testing_util::PeakMemory::Available() && peak.Reset();
  manage_api::PrepareCheckpoint huge;
  base::Error err = ReadFrom(huge, input);
  if (measured) {
    const long budget = static_cast<long>((input.size() * 16 + (1 << 20)) / 1024);
    EXPECT_LE(peak.AboveKiB(), budget);
  }
  ASSERT_NE(err, nullptr);
  EXPECT_NE(err.Message().find("decoded records would take more than 16 times the input"),
            std::string::npos)
      << err.Message();
  auto* pe = base::As<cobble::thrift::TException>(err);
  ASSERT_NE(pe, nullptr) << err.Message();
  EXPECT_EQ(pe->TypeId(), cobble::thrift::SIZE_LIMIT);

  manage_api::PrepareCheckpoint fits;
  ASSERT_EQ(ReadFrom(fits, EmptyPacks(2000)), nullptr);
  EXPECT_EQ(fits.GetPrepareFilePacks()->size(), 2000u);
}

TEST(ProtocolPath, RecordsAreFastCodecs) {
  manage_api::HierarchyNumber h;
  h.SetHierarchy(2);
  const cobble::thrift::FastCodec& codec = h;
  EXPECT_EQ(codec.BLength(), 23);
  std::vector<uint8_t> buf(23);
  EXPECT_EQ(codec.FastWriteNocopy(buf, nullptr), 23);
  manage_api::HierarchyNumber back;
  cobble::thrift::FastCodec& reader = back;
  EXPECT_EQ(reader.FastRead(buf).n, 23);
  EXPECT_EQ(back.GetHierarchy(), 2);
}

}  // namespace

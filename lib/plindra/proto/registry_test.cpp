// The registry after the message package's start-up, the descriptors against
// protoc's, and the records' operations: getters with their defaults, oneof
// getters, enum names and JSON parsing, Reset, discard and the descriptor paths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <atomic>
#include <fstream>
#include <thread>
#include <sstream>

#include <google/protobuf/descriptor.pb.h>

#include "lib/plindra/proto/api_gen.h"
#include "lib/plindra/proto/init.h"
#include "lib/plindra/proto/proxy_gen.h"
#include "lib/plindra/proto/registry.h"
#include "lib/plindra/proto/test_hex.h"

namespace plindra::proto {
namespace {

using testhex::B;
using testhex::Hex;

// Init runs before each test, often many times in one process. It must therefore register only
// once: a second registration of any enum would end the process.
class PlindraRegistry : public ::testing::Test {
 protected:
  void SetUp() override { Init(); }
};

// The totals add up from the two files: 6 + 1 enums, and 22 + 18 top-level messages plus 3 nested
// ones in api.proto and 2 in proxy.proto, which makes 45.
TEST_F(PlindraRegistry, ContentsAndCounts) {
  EXPECT_EQ(registry::EnumCount(), 7u);
  const std::vector<std::string> names = registry::TypeNames();
  ASSERT_EQ(names.size(), 45u);
  EXPECT_EQ(names.front(), "plindra.UserValuePayloadProto");
  EXPECT_EQ(names[9], "plindra.ScanRequest.BatchOptions");
  // Index 24 is the last of the 25 names from api.proto and index 25 the first from proxy.proto,
  // so this pair pins the order in which the two files' types are registered.
  EXPECT_EQ(names[24], "plindra.ScanV2Response.KeyValue");
  EXPECT_EQ(names[25], "plindra.StartScanProxyRequest");
  EXPECT_EQ(names.back(), "plindra.GetPartitionDetailResponse");

  const auto* api = registry::FindFileByPath("api.proto");
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->package(), "plindra");
  EXPECT_EQ(api->message_type_count(), 22);
  EXPECT_EQ(api->enum_type_count(), 6);
  EXPECT_EQ(api->service_count(), 0);
  EXPECT_EQ(api->FindMessageTypeByName("ScanRequest")->nested_type(0)->full_name(),
            "plindra.ScanRequest.BatchOptions");
  // The two fields are the alternatives of the table oneof, the name and the number.
  EXPECT_EQ(api->FindMessageTypeByName("GetRequest")->oneof_decl(0)->field_count(), 2);

  const auto* proxy = registry::FindFileByPath("proxy.proto");
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(proxy->message_type_count(), 18);
  int nested = 0;
  for (int k = 0; k < proxy->message_type_count(); ++k) nested += proxy->message_type(k)->nested_type_count();
  EXPECT_EQ(nested, 2);
  EXPECT_EQ(proxy->enum_type_count(), 1);
  ASSERT_EQ(proxy->service_count(), 1);
  EXPECT_EQ(proxy->service(0)->method_count(), 17);
  EXPECT_EQ(proxy->service(0)->method(5)->input_type()->full_name(), "plindra.StartScanProxyRequest");
  ASSERT_EQ(proxy->dependency_count(), 1);
  EXPECT_EQ(proxy->dependency(0)->name(), "api.proto");
  const auto* detail = proxy->FindMessageTypeByName("GetPartitionDetailResponse");
  // Field numbers 6 to 9 are gaps in the schema; a field appearing there would change how existing
  // wire data is read.
  for (int n = 6; n <= 9; ++n) EXPECT_EQ(detail->FindFieldByNumber(n), nullptr);
  EXPECT_EQ(detail->FindFieldByNumber(10)->name(), "start_key");
  EXPECT_EQ(detail->FindFieldByNumber(11)->name(), "end_key");

  const auto* errno_values = registry::EnumValueMap("plindra.TessalsdkErrno");
  ASSERT_NE(errno_values, nullptr);
  EXPECT_EQ(errno_values->size(), 35u);
  EXPECT_EQ(errno_values->at("TRELM_TOKEN_ERROR"), -10016);
  EXPECT_EQ(errno_values->at("OK"), 0);
  EXPECT_EQ(errno_values->at("INTERNAL_SERVER_ERROR"), -20005);
  EXPECT_EQ(TessalsdkErrno_name().at(-10029), "SERVER_OVERLOADED");
  // These numbers lie just outside the named runs, so a table filled in by range instead of by
  // name would fail here.
  for (int32_t missing : {-10030, -20000, -20006}) EXPECT_EQ(TessalsdkErrno_name().count(missing), 0u);
  EXPECT_EQ(registry::EnumValueMap("plindra.CompareOperatorEnum")->at("GREATER_THAN_OR_EQUAL_TO"), 5);

  auto detailRecord = registry::NewMessage("plindra.ListPartitionDetailResponse.PartitionDetail");
  // The cast fails both for a null record and for a factory that makes another record type, so one
  // check covers both.
  EXPECT_NE(dynamic_cast<ListPartitionDetailResponse_PartitionDetail*>(detailRecord.get()), nullptr);
  // A nested message is registered only under its full name, outer message included; the shortened
  // form finds nothing.
  EXPECT_EQ(registry::NewMessage("plindra.PartitionDetail"), nullptr);
  EXPECT_EQ(registry::TypePath("plindra.PartitionServerQueryResponse.PartitionServerInfo"),
            (std::vector<int>{11, 0}));
}

// Our compressed descriptors inflate to exactly what protoc makes of the same files.
TEST_F(PlindraRegistry, DescriptorsMatchProtoc) {
  // A file that cannot be opened leaves raw empty, and empty input parses as a set with no files,
  // so it is the count check below that catches it.
  std::ifstream in(std::string(PLINDRA_REF_DIR) + "/descriptors.pb", std::ios::binary);
  std::stringstream raw;
  raw << in.rdbuf();
  google::protobuf::FileDescriptorSet set;
  ASSERT_TRUE(set.ParseFromString(raw.str()));
  ASSERT_EQ(set.file_size(), 2);
  // The order must match the set's: api.proto first, then proxy.proto.
  const std::span<const uint8_t> ours[] = {ApiCompressedDescriptor(), ProxyCompressedDescriptor()};
  for (int k = 0; k < 2; ++k) {
    std::string inflated;
    ASSERT_TRUE(registry::Gunzip(ours[k], inflated));
    google::protobuf::FileDescriptorProto fd;
    ASSERT_TRUE(fd.ParseFromString(inflated));
    // The parsed contents are compared, not the gzip bytes, since two compressors may pack the
    // same descriptor differently.
    EXPECT_EQ(fd.DebugString(), set.file(k).DebugString());
  }
  std::string junk;
  // Four bytes are less than the ten-byte gzip header, so the stream runs out before any data.
  EXPECT_FALSE(registry::Gunzip(B("1f8b0800"), junk));
}

TEST_F(PlindraRegistry, DescriptorPaths) {
  EXPECT_EQ(ScanRequest_BatchOptions::Descriptor().path, (std::vector<int>{8, 0}));
  EXPECT_EQ(FetchRequest::Descriptor().path, (std::vector<int>{16}));
  EXPECT_EQ(ScanV2Response_KeyValue::Descriptor().path, (std::vector<int>{21, 0}));
  EXPECT_EQ(PartitionServerQueryResponse_PartitionServerInfo::Descriptor().path, (std::vector<int>{11, 0}));
  EXPECT_EQ(ListPartitionDetailResponse_PartitionDetail::Descriptor().path, (std::vector<int>{15, 0}));
  EXPECT_EQ(GetPartitionDetailResponse::Descriptor().path, (std::vector<int>{17}));
  // Enum paths count separately from message paths: 5 is the sixth enum of its file, not its sixth
  // message.
  EXPECT_EQ(EnumDescriptor(CompareOperatorEnum{}).path, (std::vector<int>{5}));
  // The addresses are compared, not the contents. Records and enums of one file must hand out the
  // same storage, since the registry keeps its parsed descriptors by that address.
  EXPECT_EQ(EnumDescriptor(CrcAlgorithm{}).compressed.data(), GetRequest::Descriptor().compressed.data());
  EXPECT_EQ(StartScanProxyRequest::Descriptor().compressed.data(), ProxyCompressedDescriptor().data());
}

TEST_F(PlindraRegistry, StartUpStopsOnABadPathOrADuplicateEnum) {
  // This style starts the test program afresh for each death test instead of only forking it, so
  // the child goes through SetUp and Init itself.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Index 5 leads to GetResponse. The name is already registered too, yet the mismatch is what
  // gets reported, because the path is checked before the duplicate; the other order would only
  // warn.
  EXPECT_EXIT(registry::RegisterType(
                  "plindra.GetRequest", [] { return DescriptorRef{ApiCompressedDescriptor(), {5}}; },
                  [] { return std::unique_ptr<Message>(new GetRequest()); }),
              ::testing::ExitedWithCode(2), "mismatching message name: got plindra.GetResponse, want plindra.GetRequest");
  // A repeated enum ends the process even under the default "warn" policy, unlike a repeated type
  // or file.
  EXPECT_EXIT(registry::RegisterEnum("plindra.CrcAlgorithm", CrcAlgorithm_name(), CrcAlgorithm_value()),
              ::testing::ExitedWithCode(2), "duplicate enum registered: plindra.CrcAlgorithm");
  // The bytes are a gzip header cut short, so inflating fails before the path is looked up or
  // anything is cached.
  EXPECT_EXIT(registry::RegisterFile("other.proto", B("1f8b08000000")), ::testing::ExitedWithCode(2),
              "invalid compressed file descriptor");
}

// Relies on the policy variable being unset or "warn"; with "panic" the first call would end the
// test program.
TEST_F(PlindraRegistry, ConflictsWarnAndGoOn) {
  ::testing::internal::CaptureStderr();
  registry::RegisterType("plindra.GetRequest", &GetRequest::Descriptor,
                         [] { return std::unique_ptr<Message>(new GetRequest()); });
  registry::RegisterFile("api.proto", ApiCompressedDescriptor());
  const std::string warnings = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(warnings.find("duplicate proto type registered: plindra.GetRequest"), std::string::npos) << warnings;
  EXPECT_NE(warnings.find("\"api.proto\" is already registered"), std::string::npos) << warnings;
  // The duplicate replaced the entry without adding a second name to the order.
  EXPECT_EQ(registry::TypeNames().size(), 45u);
}

TEST_F(PlindraRegistry, TheEnvironmentChoosesTheConflictPolicy) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // setenv runs inside the child process, so the parent's environment is untouched; the last check
  // of this test depends on that.
  EXPECT_EXIT(
      {
        setenv("PLINDRA_PROTO_REGISTRATION_CONFLICT", "panic", 1);
        registry::RegisterFile("api.proto", ApiCompressedDescriptor());
      },
      ::testing::ExitedWithCode(2), "\"api.proto\" is already registered");
  // Silence cannot be matched by a pattern, as the empty one matches any output. The child
  // therefore captures its own standard error and reports through its exit code: 0 when nothing
  // was written.
  EXPECT_EXIT(
      {
        setenv("PLINDRA_PROTO_REGISTRATION_CONFLICT", "ignore", 1);
        ::testing::internal::CaptureStderr();
        registry::RegisterFile("api.proto", ApiCompressedDescriptor());
        std::_Exit(::testing::internal::GetCapturedStderr().empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(registry::ConflictPolicy(), "warn");
}

// Needs no registry, so it does without the fixture. The free getters take a pointer that may be
// null and answer as an empty record would; the member getters are tried on records with nothing
// set.
TEST(PlindraOperations, GettersApplyTheDeclaredDefaults) {
  const UserValuePayloadProto* none = nullptr;
  UserValuePayloadProto empty;
  EXPECT_EQ(GetCrcVersion(none), CrcAlgorithm_kCrc64IsoRefl);
  EXPECT_EQ(empty.GetCrcVersion(), CrcAlgorithm_kCrc64IsoRefl);
  EXPECT_EQ(Default_UserValuePayloadProto_CrcVersion, CrcAlgorithm_kCrc64IsoRefl);
  // 9 has no name in the enum. The getter must return it as it is and not fall back to the
  // default, which is only for an unset field.
  empty.CrcVersion = static_cast<CrcAlgorithm>(9);
  EXPECT_EQ(empty.GetCrcVersion(), 9) << "an unnamed number is kept";
  EXPECT_EQ(GetPriority(static_cast<const RequestOptions*>(nullptr)), RequestPriority_kNormal);
  EXPECT_EQ(GetPreference(static_cast<const GetRequestOptions*>(nullptr)), ReadPreference_kAlwaysFromLeader);
  EXPECT_EQ(GetRequestOptions().GetReadStrategy(), ReadStrategy_kRelaxRead);
  EXPECT_EQ(ScanRequest_BatchOptions().GetPattern(), ScanBatchPattern_kScanBatchPatternUnknown);
  EXPECT_FALSE(PutRequest().GetIfNotExists());
  EXPECT_FALSE(DeleteRequest().GetIfNotExists());
  EXPECT_EQ(GetPreferDc(static_cast<const GetRequestOptions*>(nullptr)), "");
  // An unset key is reported as absent, which differs from a key that is present but empty.
  EXPECT_FALSE(GetKey(static_cast<const GetRequest*>(nullptr)).has_value());
  EXPECT_TRUE(GetGets(static_cast<const MultiGetRequest*>(nullptr)).empty());
  EXPECT_EQ(GetOptions(static_cast<const GetRequest*>(nullptr)), nullptr);
  EXPECT_EQ(GetReq(static_cast<const StartScanProxyRequest*>(nullptr)), nullptr);
  EXPECT_FALSE(GetNeedRange(static_cast<const GetPartitionDetailRequest*>(nullptr)));
  EXPECT_TRUE(GetFollowers(static_cast<const GetPartitionDetailResponse*>(nullptr)).empty());

  ListPartitionDetailRequest limits;
  // The largest unsigned 32-bit value, 2^32 - 1, would come back as -1 if it passed through a
  // signed type.
  limits.Limit = 4294967295u;
  EXPECT_EQ(limits.GetLimit(), 4294967295u);
  StopScanProxyResponse code;
  code.Code = -10001;
  EXPECT_EQ(code.GetCode(), -10001);

  GetRequest get;
  get.Key = B("6b");
  // Equal addresses show that no copy is made, so the result is only good while the record lives
  // and its key is unchanged.
  EXPECT_EQ(&*get.GetKey(), &*get.Key) << "byte getters hand out the record's own storage";
  EXPECT_EQ(get.GetTableName(), "");
  EXPECT_EQ(get.GetTableId(), 0u);
  // Table holds one alternative at a time: choosing the number makes the name getter return "",
  // and choosing the name below makes the number getter return 0.
  get.Table = GetRequest_TableId{4};
  EXPECT_EQ(get.GetTableName(), "");
  EXPECT_EQ(get.GetTableId(), 4u);
  get.Table = GetRequest_TableName{"t"};
  EXPECT_EQ(get.GetTableId(), 0u);
  EXPECT_EQ(get.GetTableName(), "t");
  EXPECT_TRUE(std::holds_alternative<GetRequest_TableName>(get.GetTable()));
  EXPECT_EQ(GetRequest::XXX_OneofWrappers(), (std::vector<std::string_view>{"GetRequest_TableName", "GetRequest_TableId"}));
  ScanV2Request v2;
  // Here the table name is assigned directly, not through an alternative of Table.
  v2.TableName = "x";
  EXPECT_EQ(v2.GetTableName(), "x");
}

TEST(PlindraOperations, EnumNamesAndJSON) {
  EXPECT_EQ(String(RequestPriority_kBad), "kBad");
  EXPECT_EQ(String(static_cast<RequestPriority>(7)), "7");
  EXPECT_EQ(String(static_cast<RequestPriority>(-1)), "-1");
  EXPECT_EQ(*Enum(ReadStrategy_kReadIndex), ReadStrategy_kReadIndex);

  // An empty err means the parse must succeed. In the failing rows want is 5, the value the
  // variable starts with, which shows that it was left alone.
  struct Case {
    const char* json;
    int32_t want;
    const char* err;
  };
  const Case cases[] = {
      {R"("kLow")", 1, ""},
      {"1", 1, ""},
      {"99", 99, ""},
      {" -2 ", -2, ""},
      {R"("kNope")", 5, R"(unrecognized enum RequestPriority value "kNope")"},
      {"1.5", 5, "cannot unmarshal `1.5` into enum RequestPriority"},
      {"true", 5, "cannot unmarshal `true` into enum RequestPriority"},
      {"2147483648", 5, "cannot unmarshal `2147483648` into enum RequestPriority"},
      {"01", 5, "cannot unmarshal `01` into enum RequestPriority"},
      {"1\n", 1, ""},
      {"`x\x01", 5, R"(cannot unmarshal "`x\x01" into enum RequestPriority)"},
      {"", 5, "unexpected end of JSON input"},
      // A string that is not sound JSON: what is wrong, in the JSON decoder's words.
      {R"("kLo)", 5, "unexpected end of JSON input"},
      {R"("kLow\)", 5, "unexpected end of JSON input"},
      {R"("k\qLow")", 5, "invalid character 'q' in string escape code"},
      {R"("k\u12g4")", 5, R"(invalid character 'g' in \u hexadecimal character escape)"},
      {"\"k\x01\"", 5, R"(invalid character '\x01' in string literal)"},
      {R"("kLow" x)", 5, "invalid character 'x' after top-level value"},
      {R"("kLow"" ")", 5, R"(invalid character '"' after top-level value)"},
      {"\"kLow\" \n", 1, ""},
      {R"("k\u004cow")", 1, ""},
      // The name as the JSON decoder reads it: escapes decoded, a lone surrogate and each
      // byte that is not UTF-8 read as U+FFFD.
      {R"("\u006b\u004C\u006f\u0077")", 1, ""},
      {R"("k\tLow\/\"")", 5, R"(unrecognized enum RequestPriority value "k\tLow/\"")"},
      {"\"k\xffLow\"", 5, "unrecognized enum RequestPriority value \"k\uFFFDLow\""},
      {"\"\\u006b\xed\xa0\x80\"", 5,
       "unrecognized enum RequestPriority value \"k\uFFFD\uFFFD\uFFFD\""},
      {R"("k\ud800Low")", 5, "unrecognized enum RequestPriority value \"k\uFFFDLow\""},
      {R"("\udc00\ud800")", 5, "unrecognized enum RequestPriority value \"\uFFFD\uFFFD\""},
      {R"("\ud83d\ude00")", 5, "unrecognized enum RequestPriority value \"\U0001F600\""},
      {R"("k\u0000")", 5, R"(unrecognized enum RequestPriority value "k\x00")"},
  };
  for (const Case& c : cases) {
    // No successful row yields 5, so a result of 5 can only mean that nothing was written.
    RequestPriority v = static_cast<RequestPriority>(5);
    const std::string_view json(c.json);
    base::Error err = UnmarshalJSON(v, std::span(reinterpret_cast<const uint8_t*>(json.data()), json.size()));
    EXPECT_EQ(err ? err.Message() : "", c.err) << c.json;
    EXPECT_EQ(v, c.want) << c.json;
  }
  // The same rule starting from a named value: a failed parse keeps kBad.
  RequestPriority v = RequestPriority_kBad;
  const std::string_view bad = R"("unterminated)";
  EXPECT_TRUE(UnmarshalJSON(v, std::span(reinterpret_cast<const uint8_t*>(bad.data()), bad.size())));
  EXPECT_EQ(v, RequestPriority_kBad);
}

TEST(PlindraOperations, ResetDiscardAndText) {
  GetResponse r;
  // An error converts to true, so ASSERT_FALSE means that parsing succeeded. The input ends in 78
  // 05: 0x78 >> 3 is field 15, wire type 0, value 5.
  ASSERT_FALSE(r.Unmarshal(B("0801" "1200" "2202" "0801" "7805")));
  // Planted by hand, so that the check below proves Reset clears the cached size too.
  r.XXX_sizecache = 3;
  r.Reset();
  EXPECT_EQ(r.Size(), 0);
  EXPECT_EQ(r.Marshal().value().size(), 0u);
  EXPECT_EQ(r.XXX_sizecache, 0);

  PartitionServerQueryResponse q;
  // Two length-delimited entries of field 2: the first holds field 1 "a" and field 6 as 1, the
  // second only field 6 as 2. Field 15 follows at the outer level, so there is something to
  // discard at both depths.
  ASSERT_FALSE(q.Unmarshal(B("0801" "1205" "0a0161" "3001" "1202" "3002" "7801")));
  q.XXX_DiscardUnknown();
  EXPECT_TRUE(q.XXX_unrecognized.empty());
  ASSERT_EQ(q.Infos.size(), 2u);
  EXPECT_TRUE(q.Infos[0].XXX_unrecognized.empty() && q.Infos[1].XXX_unrecognized.empty());
  EXPECT_EQ(q.Infos[0].GetAddr(), "a");
  // Known fields must survive the discard, in the nested records and in the outer one.
  EXPECT_EQ(q.GetCode(), 1);

  PutRequest put;
  put.Table = PutRequest_TableId{7};
  put.Key = B("61");
  // Set but empty, so the text form still prints value: "" where an unset field would be left out.
  put.Value = Bytes{};
  put.Options.emplace().ReqOptions.emplace().Priority = RequestPriority_kLow;
  // f8 01 is the varint 0x78 + (1 << 7) = 248; 248 >> 3 is field 31 and the low three bits are 0,
  // a varint, so 05 prints as "31: 5" after the known fields.
  put.XXX_unrecognized = B("f80105");
  EXPECT_EQ(put.String(), R"(table_id: 7 key: "a" value: "" options { req_options { priority: kLow } } 31: 5)");
  RequestOptions unnamed;
  unnamed.Priority = static_cast<RequestPriority>(9);
  EXPECT_EQ(unnamed.String(), "priority: 9");
}

}  // namespace
}  // namespace plindra::proto

namespace plindra::proto {
namespace {

// Records that nobody changes may be encoded from several threads at once, and
// the registry answers lookups from any thread.
TEST(PlindraConcurrency, SharedRecordEncodesAndRegistryAnswersFromManyThreads) {
  // Called directly because this test does not use the fixture.
  Init();
  WriteBatchRequest batch;
  // Each value is filled with its own index, so entries that were mixed up or lost would change
  // the encoding.
  for (int k = 0; k < 50; ++k) {
    PutRequest& p = batch.Puts.emplace_back();
    p.Table = PutRequest_TableName{"t"};
    p.Key = B("6b");
    p.Value = Bytes(40, static_cast<uint8_t>(k));
  }
  // Encoded once before any thread starts, as the reference for every later comparison.
  const Bytes want = batch.Marshal().value();
  std::vector<std::thread> threads;
  // Threads only count failures here, and the single check comes after the join.
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 8; ++t) {
    // Capturing by reference is sound because all threads are joined before these locals go out of
    // scope.
    threads.emplace_back([&] {
      for (int k = 0; k < 200; ++k) {
        if (batch.Marshal().value() != want) ++mismatches;
        auto m = registry::NewMessage("plindra.WriteBatchRequest");
        // The order matters: the null test guards the two calls after it, and the size is only
        // meaningful once parsing has succeeded. XXX_Unmarshal gives true on an error.
        if (!m || m->XXX_Unmarshal(want) || m->XXX_Size() != static_cast<int64_t>(want.size())) ++mismatches;
        if (registry::EnumValueMap("plindra.TessalsdkErrno")->size() != 35) ++mismatches;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace plindra::proto

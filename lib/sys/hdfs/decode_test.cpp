// The pure parts of the client: checksums, packet and response decoding on crafted bytes, the
// DataNode SASL answers and protection setting, and the Hadoop configuration.
#include <gtest/gtest.h>

#include "lib/sys/hdfs/checksum.h"
#include "lib/sys/hdfs/datanode_sasl.h"
#include "lib/sys/hdfs/hadoop_conf.h"
#include "lib/sys/hdfs/packet.h"
#include "lib/sys/hdfs/wire.h"

namespace sys::hdfs {
namespace {

namespace pb = sys_hdfs_proto;

std::string packetBytes(int64_t offset, const std::string& sums, const std::string& data, int32_t dataLen,
                        int extraPayload = 0) {
  pb::PacketHeaderProto h;
  h.set_offsetinblock(offset);
  h.set_seqno(0);
  h.set_lastpacketinblock(false);
  h.set_datalen(dataLen);
  std::string hb = h.SerializeAsString();
  uint32_t payload = static_cast<uint32_t>(4 + sums.size() + data.size() + extraPayload);
  std::string out;
  for (int s : {24, 16, 8, 0}) out.push_back(static_cast<char>(payload >> s));
  out.push_back(static_cast<char>(hb.size() >> 8));
  out.push_back(static_cast<char>(hb.size()));
  return out + hb + sums + data;
}

std::string sumOf(const std::string& data) {
  uint32_t c = Crc32c(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  std::string s;
  for (int sh : {24, 16, 8, 0}) s.push_back(static_cast<char>(c >> sh));
  return s;
}

TEST(Checksum, KnownValues) {
  const std::string check = "123456789";
  const auto* p = reinterpret_cast<const uint8_t*>(check.data());
  EXPECT_EQ(Crc32c(p, check.size()), 0xE3069283u);
  EXPECT_EQ(Crc32(p, check.size()), 0xCBF43926u);
  std::string data(1000, 'x');
  std::string sums = sumOf(data.substr(0, 512)) + sumOf(data.substr(512));
  const auto* d = reinterpret_cast<const uint8_t*>(data.data());
  const auto* s = reinterpret_cast<const uint8_t*>(sums.data());
  EXPECT_FALSE(VerifyChunks(ChecksumType::Crc32c, 512, d, data.size(), s, sums.size()));
  data[700] = 'y';
  base::Error err = VerifyChunks(ChecksumType::Crc32c, 512, d, data.size(), s, sums.size());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "checksum mismatch in chunk 1");
  EXPECT_TRUE(VerifyChunks(ChecksumType::Crc32c, 512, d, data.size(), s, 4));
}

TEST(Packet, DecodesAndBoundsEveryLength) {
  const std::string data = "abcdef";
  std::string good = packetBytes(512, sumOf(data), data, 6);
  Packet pkt;
  ASSERT_FALSE(DecodePacket(reinterpret_cast<const uint8_t*>(good.data()), good.size(), &pkt));
  EXPECT_EQ(pkt.header.offsetinblock(), 512);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(pkt.data), pkt.dataLength), data);
  EXPECT_EQ(pkt.sumsLength, 4u);

  struct Case {
    std::string name;
    std::string bytes;
  };
  std::string huge = good;
  huge[0] = 0x7F;
  const std::vector<Case> cases = {
      {"truncated", good.substr(0, good.size() - 1)},
      {"prefix only", good.substr(0, 4)},
      {"length beyond the frame", packetBytes(0, sumOf(data), data, 6, 100)},
      {"data length beyond the payload", packetBytes(0, "", data, 600)},
      {"negative data length", packetBytes(0, "", data, -1)},
      {"negative offset", packetBytes(-512, sumOf(data), data, 6)},
      {"2 GiB payload", huge},
  };
  for (const Case& c : cases) {
    Packet p;
    EXPECT_TRUE(DecodePacket(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), &p)) << c.name;
  }
}

TEST(Wire, ResponseLengthsStayInsideTheFrame) {
  pb::RpcResponseHeaderProto h;
  h.set_callid(1);
  h.set_status(pb::RpcResponseHeaderProto::SUCCESS);
  pb::GetFileInfoResponseProto body;
  body.mutable_fs()->set_filetype(pb::HdfsFileStatusProto::IS_FILE);
  body.mutable_fs()->set_path("");
  body.mutable_fs()->set_length(5);
  body.mutable_fs()->mutable_permission()->set_perm(0644);
  body.mutable_fs()->set_owner("o");
  body.mutable_fs()->set_group("g");
  body.mutable_fs()->set_modification_time(1);
  body.mutable_fs()->set_access_time(1);
  std::string frame;
  AppendDelimited(&frame, h);
  AppendDelimited(&frame, body);
  pb::RpcResponseHeaderProto gotH;
  pb::GetFileInfoResponseProto gotB;
  const auto* f = reinterpret_cast<const uint8_t*>(frame.data());
  ASSERT_FALSE(DecodeResponse(f, frame.size(), &gotH, &gotB));
  EXPECT_EQ(gotB.fs().length(), 5u);
  for (size_t cut = 0; cut < frame.size(); cut++) {
    pb::RpcResponseHeaderProto h2;
    pb::GetFileInfoResponseProto b2;
    EXPECT_TRUE(DecodeResponse(f, cut, &h2, &b2)) << "cut at " << cut;
  }
  std::string overlong = "\xff\xff\xff\xff\xff\xff\x01";
  EXPECT_TRUE(DecodeResponse(reinterpret_cast<const uint8_t*>(overlong.data()), overlong.size(), &gotH, &gotB));
}

TEST(HadoopConf, HaNameservicesAndSettings) {
  HadoopConf conf;
  ASSERT_FALSE(conf.AddDocument(R"(<?xml version="1.0"?>
<configuration>
  <property><name>fs.defaultFS</name><value>hdfs://cluster1</value></property>
</configuration>)", "core-site.xml"));
  ASSERT_FALSE(conf.AddDocument(R"(<configuration>
  <property><name>dfs.ha.namenodes.cluster1</name><value> nn1, nn2 </value></property>
  <property><name>dfs.namenode.rpc-address.cluster1.nn1</name><value>10.0.0.1:8020</value></property>
  <property><name>dfs.namenode.rpc-address.cluster1.nn2</name><value>10.0.0.2:8020</value></property>
  <property><name>dfs.client.use.datanode.hostname</name><value>true</value></property>
</configuration>)", "hdfs-site.xml"));
  ClientOptions o = conf.Options();
  EXPECT_EQ(o.Addresses, (std::vector<std::string>{"10.0.0.1:8020", "10.0.0.2:8020"}));
  EXPECT_TRUE(o.UseDatanodeHostname);
  EXPECT_TRUE(o.DataTransferProtection.empty());

  HadoopConf plain;
  ASSERT_FALSE(plain.AddDocument("<configuration><property><name>fs.defaultFS</name><value>hdfs://nn.example</value>"
                                 "</property></configuration>", "core-site.xml"));
  EXPECT_EQ(plain.Namenodes(), (std::vector<std::string>{"nn.example:8020"}));

  HadoopConf broken;
  EXPECT_TRUE(broken.AddDocument("<configuration><property>", "x"));
  EXPECT_TRUE(broken.AddDocument("<other/>", "x"));

  auto missing = HadoopConf::Load("/nonexistent-dir-for-test");
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->Empty());
}

TEST(DatanodeSaslTest, ProtectionLevels) {
  struct Case {
    std::string value;
    int mask;  // -1: refused
  };
  const std::vector<Case> cases = {
      {"", 0},
      {"authentication", 1},
      {"integrity", 2},
      {"privacy", 4},
      {" authentication , privacy ", 5},
      {"privacy,integrity,authentication", 7},
      {"privacy,", 4},
      {"Privacy", -1},
      {"auth-conf", -1},
  };
  for (const Case& tc : cases) {
    auto got = ParseDataTransferProtection(tc.value);
    if (tc.mask < 0) {
      ASSERT_FALSE(got.ok()) << tc.value;
      EXPECT_NE(got.err().Message().find("unknown level"), std::string::npos) << got.err().Message();
      continue;
    }
    ASSERT_TRUE(got.ok()) << tc.value << ": " << got.err().Message();
    EXPECT_EQ(*got, tc.mask) << tc.value;
  }
}

TEST(DatanodeSaslTest, Answers) {
  using M = pb::DataTransferEncryptorMessageProto;
  auto bytes = [](M::DataTransferEncryptorStatus status, const std::string& payload, const std::string& message,
                  bool tokenError) {
    M m;
    m.set_status(status);
    if (!payload.empty()) m.set_payload(payload);
    if (!message.empty()) m.set_message(message);
    if (tokenError) m.set_accesstokenerror(true);
    return m.SerializeAsString();
  };
  struct Case {
    std::string bytes;
    std::string payload;  // when accepted
    std::string error;    // "" when accepted
  };
  const std::vector<Case> cases = {
      {bytes(M::SUCCESS, "realm=\"0\"", "", false), "realm=\"0\"", ""},
      {bytes(M::SUCCESS, "", "", false), "", ""},
      {bytes(M::ERROR, "", "Mismatched response.", false), "",
       "hdfs: datanode dn:1 refused the sasl handshake: Mismatched response."},
      {bytes(M::ERROR, "", "Block token is expired", true), "",
       "hdfs: datanode dn:1 refused the block access token: Block token is expired"},
      {bytes(M::ERROR_UNKNOWN_KEY, "", "", false), "",
       "hdfs: datanode dn:1 does not know the encryption key: no reason given"},
      {"", "", "hdfs: malformed sasl answer from datanode dn:1"},  // no status
      {"\x08\x00\x12\x7f", "", "hdfs: malformed sasl answer from datanode dn:1"},
  };
  for (const Case& tc : cases) {
    std::string payload = "untouched";
    base::Error err = DecodeSaslAnswer(reinterpret_cast<const uint8_t*>(tc.bytes.data()), tc.bytes.size(), "dn:1",
                                       &payload);
    if (tc.error.empty()) {
      ASSERT_FALSE(err) << err.Message();
      EXPECT_EQ(payload, tc.payload);
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Message(), tc.error);
    }
  }
}

}  // namespace
}  // namespace sys::hdfs

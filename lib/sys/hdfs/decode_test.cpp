// The pure parts of the client: checksums, packet and response decoding on crafted bytes, the
// DataNode SASL answers and protection setting, and the Hadoop configuration.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "lib/base/io.h"
#include "lib/sys/hdfs/checksum.h"
#include "lib/sys/hdfs/data_stream.h"
#include "lib/sys/hdfs/datanode_sasl.h"
#include "lib/sys/hdfs/digest_md5.h"
#include "lib/sys/hdfs/hadoop_conf.h"
#include "lib/sys/hdfs/packet.h"
#include "lib/sys/hdfs/wire.h"

namespace sys::hdfs {
namespace {

namespace pb = sys_hdfs_proto;

// Builds a packet as it travels: a 4-byte length, a 2-byte header length, the header, the
// checksums and the data. dataLen is given apart from data, and extraPayload inflates the length
// without adding bytes, so that a test can make the announced sizes disagree with the real ones.
std::string packetBytes(int64_t offset, const std::string& sums, const std::string& data, int32_t dataLen,
                        int extraPayload = 0) {
  pb::PacketHeaderProto h;
  h.set_offsetinblock(offset);
  h.set_seqno(0);
  h.set_lastpacketinblock(false);
  h.set_datalen(dataLen);
  std::string hb = h.SerializeAsString();
  // The length counts its own 4 bytes: 4 checksum bytes and 6 data bytes give 14.
  uint32_t payload = static_cast<uint32_t>(4 + sums.size() + data.size() + extraPayload);
  std::string out;
  for (int s : {24, 16, 8, 0}) out.push_back(static_cast<char>(payload >> s));
  out.push_back(static_cast<char>(hb.size() >> 8));
  out.push_back(static_cast<char>(hb.size()));
  return out + hb + sums + data;
}

// One CRC-32C over the whole string, highest byte first. The caller must cut the data into chunks
// itself, as one call gives the checksum of one chunk.
std::string sumOf(const std::string& data) {
  uint32_t c = Crc32c(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  std::string s;
  for (int sh : {24, 16, 8, 0}) s.push_back(static_cast<char>(c >> sh));
  return s;
}

TEST(Checksum, KnownValues) {
  const std::string check = "123456789";
  const auto* p = reinterpret_cast<const uint8_t*>(check.data());
  // The usual check string gives a different value under each polynomial, so a mix-up of the two
  // functions would show here.
  EXPECT_EQ(Crc32c(p, check.size()), 0xE3069283u);
  EXPECT_EQ(Crc32(p, check.size()), 0xCBF43926u);
  std::string data(1000, 'x');
  // With 512 bytes a chunk, 1000 bytes make one full chunk and one of 488, hence two checksums or
  // 8 bytes.
  std::string sums = sumOf(data.substr(0, 512)) + sumOf(data.substr(512));
  const auto* d = reinterpret_cast<const uint8_t*>(data.data());
  const auto* s = reinterpret_cast<const uint8_t*>(sums.data());
  // An Error tests true when it holds a failure, so EXPECT_FALSE means success throughout these
  // tests.
  EXPECT_FALSE(VerifyChunks(ChecksumType::Crc32c, 512, d, data.size(), s, sums.size()));
  // Byte 700 lies in chunk 700 / 512 = 1, and the message expected below counts chunks from 0. The
  // change is made in place, so d still points at the data.
  data[700] = 'y';
  base::Error err = VerifyChunks(ChecksumType::Crc32c, 512, d, data.size(), s, sums.size());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "checksum mismatch in chunk 1");
  // Four checksum bytes cover one chunk, while 1000 bytes need two.
  EXPECT_TRUE(VerifyChunks(ChecksumType::Crc32c, 512, d, data.size(), s, 4));
}

TEST(Packet, DecodesAndBoundsEveryLength) {
  const std::string data = "abcdef";
  // The sound packet that some of the cases below are cut or altered from: 4 checksum bytes, 6
  // data bytes and a payload length of 14.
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
  // Only the top byte of the length changes: 14 becomes 0x7F00000E, just under 2 GiB, while the
  // bytes that follow stay the same.
  huge[0] = 0x7F;
  // The rows cut the packet short, announce more than follows (100 bytes too many, or 600 bytes of
  // data where there are 6), or carry a negative number. "prefix only" keeps the 4 length bytes
  // and stops before the header length.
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

// A response frame is two messages in a row, header then body, each after its own length. The
// whole frame must decode, and nothing shorter may.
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
  // Tries every proper prefix, from no bytes to all but the last, which covers cuts inside a
  // length, inside a message and between the two. Fresh messages each time keep fields of an
  // earlier decode out of the result.
  for (size_t cut = 0; cut < frame.size(); cut++) {
    pb::RpcResponseHeaderProto h2;
    pb::GetFileInfoResponseProto b2;
    EXPECT_TRUE(DecodeResponse(f, cut, &h2, &b2)) << "cut at " << cut;
  }
  // Six bytes that say "more follows" and a seventh that ends the varint spell 2^43 - 1, far
  // beyond a 32-bit length and beyond the frame.
  std::string overlong = "\xff\xff\xff\xff\xff\xff\x01";
  EXPECT_TRUE(DecodeResponse(reinterpret_cast<const uint8_t*>(overlong.data()), overlong.size(), &gotH, &gotB));
}

// Two documents feed one configuration: the first names the default file system, the second holds
// what that name stands for.
TEST(HadoopConf, HaNameservicesAndSettings) {
  HadoopConf conf;
  ASSERT_FALSE(conf.AddDocument(R"(<?xml version="1.0"?>
<configuration>
  <property><name>fs.defaultFS</name><value>hdfs://cluster1</value></property>
</configuration>)", "core-site.xml"));
  // cluster1 is a nameservice and not a host: its list names nn1 and nn2, with blanks to trim, and
  // each has an address setting of its own. Options() must give both addresses in the order of the
  // list.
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
  // Without nameservice settings the name in fs.defaultFS is itself the host, and port 8020 is
  // filled in.
  EXPECT_EQ(plain.Namenodes(), (std::vector<std::string>{"nn.example:8020"}));

  HadoopConf broken;
  // Both an element left open and a root other than configuration must be refused.
  EXPECT_TRUE(broken.AddDocument("<configuration><property>", "x"));
  EXPECT_TRUE(broken.AddDocument("<other/>", "x"));

  // A directory that does not exist is no error; it gives an empty configuration.
  auto missing = HadoopConf::Load("/nonexistent-dir-for-test");
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->Empty());
}

// A stream that hands out its bytes `step` at a time and then ends, noting the largest read it
// was asked for.
class TrickleStream final : public DataStream {
 public:
  TrickleStream(std::string bytes, size_t step) : bytes_(std::move(bytes)), step_(step) {}
  base::Error ReadSome(uint8_t* p, size_t n, size_t* got) override {
    // Noted before the request is cut down, so it shows what the caller asked for and not what it
    // got.
    largest = std::max(largest, n);
    *got = std::min({n, step_, bytes_.size() - at_});
    // The last bytes are handed out without an error; the end shows on the call after them.
    if (*got == 0) return base::ErrEOF;
    std::memcpy(p, bytes_.data() + at_, *got);
    at_ += *got;
    return nullptr;
  }
  base::Error WriteAll(const uint8_t*, size_t) override { return nullptr; }
  const std::string& Address() const override { return address_; }
  size_t largest = 0;

 private:
  std::string bytes_;
  size_t step_;
  size_t at_ = 0;
  std::string address_ = "peer";
};

// A length the peer announces reserves nothing ahead of its bytes: the buffer stays within a
// small step of what arrived, and a peer that stops early leaves an unexpected end.
TEST(DataStreamTest, ReadGrowingGrowsAsBytesArrive) {
  // whole says whether the stream holds at least the bytes asked for, so that the read can
  // succeed.
  struct Case {
    size_t sent, asked, step;
    bool whole;
  };
  // In turn: a peer that stops after 3000 of 16 MiB, one that sends nothing, a long read in pieces
  // of 7000, and a stream with 4464 bytes more than were asked for.
  for (const Case& c : {Case{3000, 1u << 24, 1000, false}, Case{0, 65536, 100, false},
                        Case{200000, 200000, 7000, true}, Case{70000, 65536, 65536, true}}) {
    SCOPED_TRACE(std::to_string(c.sent) + " of " + std::to_string(c.asked));
    std::string bytes(c.sent, '\0');
    // The pattern repeats every 251 bytes, which divides neither the steps nor 16 KiB, so a piece
    // stored one step off would show in the comparison.
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<char>(i * 131 % 251);
    TrickleStream in(bytes, c.step);
    std::vector<uint8_t> out;
    base::Error err = in.ReadGrowing(c.asked, &out);
    // For 3000 bytes sent the bound is 6000 + 16384 = 22384, while reserving the announced length
    // would take 16 MiB.
    EXPECT_LE(out.capacity(), 2 * c.sent + 16 * 1024);
    EXPECT_LE(in.largest, std::max<size_t>(c.sent, 16 * 1024));
    if (!c.whole) {
      EXPECT_EQ(err, c.sent == 0 ? base::ErrEOF : base::ErrUnexpectedEOF);
      // After a failure the buffer keeps just what arrived, without the room made for more.
      EXPECT_EQ(out.size(), c.sent);
      continue;
    }
    ASSERT_FALSE(err) << err.Message();
    // The stream may hold more than was asked for, and the surplus must not end up in out.
    EXPECT_EQ(std::string(out.begin(), out.end()), bytes.substr(0, c.asked));
  }
}

TEST(DatanodeSaslTest, ProtectionLevels) {
  struct Case {
    std::string value;
    int mask;  // -1: refused
  };
  // A mask is the sum of its levels, authentication 1, integrity 2 and privacy 4, so the padded
  // pair gives 5. Names must match in lower case and in full; auth-conf is the name the digest
  // exchange uses for privacy, and the setting does not take it.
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

// The length before a wrapped token: every token up to a whole packet of the longest the block
// reader takes (16 MiB of data with its checksums, as io.file.buffer.size allows) is taken; an
// empty token and lengths past that bound (2 GiB, a negative 32-bit length) are refused.
TEST(DatanodeSaslTest, WrappedTokenLengths) {
  // The data is 16777216 bytes, and a 4-byte checksum for each 512 of them adds 32768 * 4 =
  // 131072.
  const uint32_t packet16MiB = kPacketPrefixLength + 64 + (16u << 20) + (16u << 20) / 512 * 4;
  const uint32_t digestOverhead = 16;  // MAC, type and sequence number
  struct Case {
    uint32_t len;
    bool ok;
  };
  // The rows stand on both sides of each bound: 0 and 1, then kMaxWrappedToken and one more.
  // kMaxSaslToken + 1 must pass, because the buffer the client announces does not limit what it
  // accepts.
  const std::vector<Case> cases = {
      {0, false},
      {1, true},
      {kMaxSaslToken + 1, true},
      {132143, true},  // a 128 KiB packet under privacy
      {packet16MiB + digestOverhead, true},
      {kMaxWrappedToken, true},
      {kMaxWrappedToken + 1, false},
      {1u << 31, false},
      {0xFFFFFFFFu, false},
  };
  for (const Case& c : cases) {
    // Highest byte first, as on the wire: 132143 becomes 00 02 04 2F.
    const uint8_t head[4] = {uint8_t(c.len >> 24), uint8_t(c.len >> 16), uint8_t(c.len >> 8), uint8_t(c.len)};
    // None of the cases uses 7, so the check after the call proves that the length is written even
    // when it is refused.
    uint32_t len = 7;
    base::Error err = DecodeWrappedTokenLength(head, "dn:1", &len);
    EXPECT_EQ(len, c.len);
    if (c.ok) {
      EXPECT_FALSE(err) << c.len << ": " << err.Message();
      continue;
    }
    ASSERT_TRUE(err) << c.len;
    EXPECT_EQ(err.Message(), "hdfs: datanode dn:1 sent a wrapped token of " + std::to_string(c.len) +
                                 " bytes (at most " + std::to_string(kMaxWrappedToken) + ")");
  }
}

TEST(DatanodeSaslTest, Answers) {
  using M = pb::DataTransferEncryptorMessageProto;
  // Builds the bytes of an answer and leaves out each optional field that is empty or false, so
  // the decoder also meets absent fields.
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
    // An accepted answer with an empty payload must overwrite this text, so a decoder that skipped
    // empty payloads would fail.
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

// The example exchange of RFC 2831 (section 4), as a known answer.
TEST(DigestMd5Test, KnownAnswer) {
  // Protection 1 allows authentication alone, the qop the challenge offers.
  DigestMd5Client c("chris", "secret", "imap", "elwood.innosoft.com", 1, 65536);
  // A fixed cnonce takes the place of the random one; without it the response would differ on
  // every run.
  c.UseCnonce("OA6MHXh6VqTrRk");
  auto r = c.Respond("realm=\"elwood.innosoft.com\",nonce=\"OA6MG9tEQGm2hh\",qop=\"auth\",algorithm=md5-sess,"
                     "charset=utf-8");
  ASSERT_TRUE(r.ok()) << r.err().Message();
  auto d = ParseDigestDirectives(*r);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ((*d)["response"], "d388dad90d4bbd760a152321f2143af7");
  EXPECT_EQ((*d)["digest-uri"], "imap/elwood.innosoft.com");
  EXPECT_EQ((*d)["username"], "chris");
  EXPECT_EQ((*d)["qop"], "auth");
  EXPECT_EQ((*d)["nc"], "00000001");
  // The proof depends on the nonce, the cnonce and the password, so it can be checked only after
  // Respond on the same object.
  EXPECT_TRUE(c.Verify("rspauth=ea40f60335c427b5527b84dbabcdfffd") == nullptr);
  EXPECT_TRUE(c.Complete());
  EXPECT_EQ(c.Chosen(), krb5::Qop::kAuthentication);

  // A server that does not know the password cannot make the proof.
  DigestMd5Client liar("chris", "secret", "imap", "elwood.innosoft.com", 1, 65536);
  ASSERT_TRUE(liar.Respond("realm=\"x\",nonce=\"n\",qop=\"auth\",algorithm=md5-sess").ok());
  // This client has another realm and nonce and a random cnonce, so the proof of the first
  // exchange cannot match the one it expects.
  base::Error err = liar.Verify("rspauth=ea40f60335c427b5527b84dbabcdfffd");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "digest-md5: the server does not prove it knows the password (a wrong rspauth)");
}

// The layer picked from a challenge, and challenges refused.
TEST(DigestMd5Test, Challenges) {
  struct Case {
    uint8_t protection;
    std::string challenge;
    std::string qop;    // of the response; "" when refused
    std::string error;  // part of the refusal
  };
  // What an accepted challenge needs besides its qop. The rows that lack the nonce or the
  // algorithm spell out their own text.
  const std::string base = "realm=\"0\",nonce=\"abc\",algorithm=md5-sess,";
  // With all levels allowed the strongest wins, but privacy also needs rc4 on offer; with 3des
  // alone the choice falls to auth-int. Masks 4 and 2 are refused rather than lowered to a layer
  // they do not allow. A maxbuf of 16 equals the token overhead and would leave no room for a
  // message.
  const std::vector<Case> cases = {
      {7, base + "qop=\"auth,auth-int,auth-conf\",cipher=\"3des,rc4,des\"", "auth-conf", ""},
      {7, base + "qop=\"auth,auth-int,auth-conf\",cipher=\"3des\"", "auth-int", ""},
      {3, base + "qop=\"auth-conf,auth-int\",cipher=\"rc4\"", "auth-int", ""},
      {1, base + "qop=\"auth\"", "auth", ""},
      {1, base + "", "auth", ""},  // no qop: authentication alone
      {4, base + "qop=\"auth,auth-int\"", "", "none of them a layer"},
      {2, base + "qop=\"auth\"", "", "none of them a layer"},
      {1, "realm=\"0\",algorithm=md5-sess,qop=\"auth\"", "", "without a nonce"},
      {1, "realm=\"0\",nonce=\"abc\",qop=\"auth\"", "", "without algorithm=md5-sess"},
      {1, base + "qop=\"auth\",maxbuf=16", "", "maxbuf 16"},
      {1, base + "qop=\"auth\",maxbuf=99999999999", "", "maxbuf"},
      {1, base + "qop=\"auth\",qop=\"auth\"", "", "given twice"},
      {1, base + "qop=\"auth", "", "unterminated"},
      {1, "nonsense", "", "without a value"},
  };
  for (const Case& tc : cases) {
    DigestMd5Client c("user", "pass", "hdfs", "0", tc.protection, kMaxSaslToken);
    auto r = c.Respond(tc.challenge);
    if (tc.qop.empty()) {
      ASSERT_FALSE(r.ok()) << tc.challenge;
      // The row holds only a part of the message, so the rest of its wording may change.
      EXPECT_NE(r.err().Message().find(tc.error), std::string::npos) << r.err().Message();
      continue;
    }
    ASSERT_TRUE(r.ok()) << tc.challenge << ": " << r.err().Message();
    // The response has the same form as a challenge, so the same parser reads it back.
    auto d = ParseDigestDirectives(*r);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ((*d)["qop"], tc.qop) << tc.challenge;
    EXPECT_EQ((*d)["digest-uri"], "hdfs/0");
    EXPECT_EQ((*d)["maxbuf"], std::to_string(kMaxSaslToken));
    // The cipher is named only when one is used, that is, under auth-conf.
    EXPECT_EQ(d->count("cipher"), tc.qop == "auth-conf" ? 1u : 0u);
  }
}

}  // namespace
}  // namespace sys::hdfs

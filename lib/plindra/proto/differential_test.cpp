// Our records against protoc's classes of the same .proto files (linked into
// this test only) and against python3-protobuf: seeded random messages of every
// type, with unknown fields at every level, round-trip byte for byte both ways,
// and decode to the same values (compared through the compact text form).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>
#include <google/protobuf/unknown_field_set.h>

#include "api.pb.h"
#include "proxy.pb.h"
#include "lib/plindra/proto/api_gen.h"
#include "lib/plindra/proto/init.h"
#include "lib/plindra/proto/proxy_gen.h"
#include "lib/plindra/proto/registry.h"
#include "lib/plindra/proto/test_hex.h"

namespace plindra::proto {
namespace {

namespace gp = google::protobuf;
using testhex::B;
using testhex::Hex;

// Fills a reference message with random contents: every required field, each
// optional field with probability one half, 0 to 3 entries per list, named
// enum values only, and (when withUnknown) unknown fields at numbers the
// message does not use.
class RandomFiller {
 public:
  RandomFiller(uint64_t seed, bool withUnknown) : rng_(seed), withUnknown_(withUnknown) {}

  void Fill(gp::Message* m) {
    const gp::Descriptor* d = m->GetDescriptor();
    const gp::Reflection* r = m->GetReflection();
    for (int k = 0; k < d->field_count(); ++k) {
      const gp::FieldDescriptor* f = d->field(k);
      if (f->is_repeated()) {
        const int n = Uniform(0, 3);
        for (int e = 0; e < n; ++e) Add(m, r, f);
      } else if (f->is_required() || Uniform(0, 1) == 1) {
        Set(m, r, f);
      }
    }
    if (withUnknown_ && Uniform(0, 2) == 0) AddUnknown(d, r->MutableUnknownFields(m));
  }

 private:
  int Uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  uint64_t U64() {
    switch (Uniform(0, 3)) {
      case 0: return static_cast<uint64_t>(Uniform(0, 200));
      case 1: return rng_();
      case 2: return ~uint64_t{0} - static_cast<uint64_t>(Uniform(0, 3));
      default: return uint64_t{1} << Uniform(0, 63);
    }
  }

  std::string Text(bool binary) {
    std::string s(static_cast<size_t>(Uniform(0, 12)), '\0');
    for (char& c : s) {
      c = binary ? static_cast<char>(Uniform(0, 255)) : static_cast<char>(Uniform(0x20, 0x7e));
    }
    if (!binary && Uniform(0, 4) == 0) s += "\n\t\"'\\";
    return s;
  }

  void Set(gp::Message* m, const gp::Reflection* r, const gp::FieldDescriptor* f) {
    switch (f->cpp_type()) {
      case gp::FieldDescriptor::CPPTYPE_UINT64: r->SetUInt64(m, f, U64()); break;
      case gp::FieldDescriptor::CPPTYPE_UINT32: r->SetUInt32(m, f, static_cast<uint32_t>(U64())); break;
      case gp::FieldDescriptor::CPPTYPE_INT32: r->SetInt32(m, f, static_cast<int32_t>(U64())); break;
      case gp::FieldDescriptor::CPPTYPE_BOOL: r->SetBool(m, f, Uniform(0, 1) == 1); break;
      case gp::FieldDescriptor::CPPTYPE_ENUM: {
        const gp::EnumDescriptor* e = f->enum_type();
        r->SetEnum(m, f, e->value(Uniform(0, e->value_count() - 1)));
        break;
      }
      case gp::FieldDescriptor::CPPTYPE_STRING:
        r->SetString(m, f, Text(f->type() == gp::FieldDescriptor::TYPE_BYTES));
        break;
      case gp::FieldDescriptor::CPPTYPE_MESSAGE: Fill(r->MutableMessage(m, f)); break;
      default: FAIL() << "unexpected field type in " << f->full_name();
    }
  }

  void Add(gp::Message* m, const gp::Reflection* r, const gp::FieldDescriptor* f) {
    switch (f->cpp_type()) {
      case gp::FieldDescriptor::CPPTYPE_UINT64: r->AddUInt64(m, f, U64()); break;
      case gp::FieldDescriptor::CPPTYPE_STRING: r->AddString(m, f, Text(true)); break;
      case gp::FieldDescriptor::CPPTYPE_MESSAGE: Fill(r->AddMessage(m, f)); break;
      default: FAIL() << "unexpected repeated field type in " << f->full_name();
    }
  }

  void AddUnknown(const gp::Descriptor* d, gp::UnknownFieldSet* u) {
    static const int candidates[] = {6, 7, 8, 9, 12, 15, 16, 31, 100, 2047, 536870911};
    const int n = Uniform(1, 3);
    for (int k = 0; k < n; ++k) {
      const int num = candidates[Uniform(0, std::size(candidates) - 1)];
      if (d->FindFieldByNumber(num) != nullptr) continue;
      switch (Uniform(0, 3)) {
        case 0: u->AddVarint(num, U64()); break;
        case 1: u->AddFixed32(num, static_cast<uint32_t>(U64())); break;
        case 2: u->AddFixed64(num, U64()); break;
        default: u->AddLengthDelimited(num, Text(true)); break;
      }
    }
  }

  std::mt19937_64 rng_;
  bool withUnknown_;
};

std::vector<const gp::Descriptor*> AllReferenceTypes() {
  // Touching the classes keeps their registration linked in.
  const gp::FileDescriptor* files[] = {::plindra::GetRequest::descriptor()->file(),
                                       ::plindra::StartScanProxyRequest::descriptor()->file()};
  std::vector<const gp::Descriptor*> out;
  std::function<void(const gp::Descriptor*)> walk = [&](const gp::Descriptor* d) {
    out.push_back(d);
    for (int k = 0; k < d->nested_type_count(); ++k) walk(d->nested_type(k));
  };
  for (const gp::FileDescriptor* f : files) {
    for (int k = 0; k < f->message_type_count(); ++k) walk(f->message_type(k));
  }
  return out;
}

std::unique_ptr<gp::Message> NewReference(const gp::Descriptor* d) {
  return std::unique_ptr<gp::Message>(gp::MessageFactory::generated_factory()->GetPrototype(d)->New());
}

std::string Serialize(const gp::Message& m) {
  std::string out;
  EXPECT_TRUE(m.SerializePartialToString(&out));
  return out;
}

class PlindraDifferential : public ::testing::Test {
 protected:
  void SetUp() override { Init(); }
};

TEST_F(PlindraDifferential, EveryTypeIsCovered) {
  EXPECT_EQ(AllReferenceTypes().size(), 45u);
  for (const gp::Descriptor* d : AllReferenceTypes()) {
    EXPECT_NE(registry::NewMessage(d->full_name()), nullptr) << d->full_name();
  }
}

// Reference bytes decode into our record, which re-encodes to the same bytes
// and prints the same values; our bytes parse in the reference to an equal message.
TEST_F(PlindraDifferential, RandomRecordsRoundTripBothWays) {
  for (bool withUnknown : {false, true}) {
    for (const gp::Descriptor* d : AllReferenceTypes()) {
      for (uint64_t seed = 0; seed < 150; ++seed) {
        RandomFiller filler(seed * 7919 + d->index() + (withUnknown ? 1000003 : 0), withUnknown);
        std::unique_ptr<gp::Message> ref = NewReference(d);
        filler.Fill(ref.get());
        ASSERT_TRUE(ref->IsInitialized()) << d->full_name();
        const std::string refBytes = Serialize(*ref);

        std::unique_ptr<Message> ours = registry::NewMessage(d->full_name());
        ASSERT_TRUE(ours);
        base::Error err = ours->XXX_Unmarshal(B(Hex(refBytes)));
        ASSERT_FALSE(err) << d->full_name() << ": " << err.Message();
        auto again = ours->XXX_Marshal({}, false);
        ASSERT_TRUE(again.ok()) << d->full_name() << ": " << again.err().Message();
        ASSERT_EQ(Hex(again.value()), Hex(refBytes)) << d->full_name() << " seed " << seed;
        ASSERT_EQ(ours->XXX_Size(), static_cast<int64_t>(refBytes.size()));
        if (!withUnknown) {
          ASSERT_EQ(ours->String(), ref->ShortDebugString()) << d->full_name() << " seed " << seed;
        }

        std::unique_ptr<gp::Message> back = NewReference(d);
        const std::vector<uint8_t>& ourBytes = again.value();
        ASSERT_TRUE(back->ParseFromArray(ourBytes.data(), static_cast<int>(ourBytes.size())));
        ASSERT_EQ(Hex(Serialize(*back)), Hex(refBytes));
        ASSERT_EQ(back->DebugString(), ref->DebugString());

        // Discarding the unknown fields agrees with the reference's discard.
        ours->XXX_DiscardUnknown();
        ref->DiscardUnknownFields();
        ASSERT_EQ(Hex(ours->XXX_Marshal({}, true).value()), Hex(Serialize(*ref))) << d->full_name();
      }
    }
  }
}

// Required fields: our decoder refuses a message exactly when the reference
// finds one of its required fields (at any level) unset.
TEST_F(PlindraDifferential, RequiredFieldsAgree) {
  for (const gp::Descriptor* d : AllReferenceTypes()) {
    for (uint64_t seed = 0; seed < 60; ++seed) {
      RandomFiller filler(seed + 17, false);
      std::unique_ptr<gp::Message> ref = NewReference(d);
      filler.Fill(ref.get());
      // Drop one random field from a random spot of the tree.
      std::vector<const gp::FieldDescriptor*> set;
      ref->GetReflection()->ListFields(*ref, &set);
      if (!set.empty()) ref->GetReflection()->ClearField(ref.get(), set[seed % set.size()]);
      const std::string bytes = Serialize(*ref);
      std::unique_ptr<Message> ours = registry::NewMessage(d->full_name());
      base::Error err = ours->XXX_Unmarshal(B(Hex(bytes)));
      EXPECT_EQ(static_cast<bool>(err), !ref->IsInitialized()) << d->full_name() << " " << err.Message();
      if (err) {
        EXPECT_TRUE(IsRequiredNotSet(err)) << err.Message();
      }
    }
  }
}

// Merging agrees with the reference's MergeFrom.
TEST_F(PlindraDifferential, MergeAgrees) {
  for (const gp::Descriptor* d : AllReferenceTypes()) {
    for (uint64_t seed = 0; seed < 40; ++seed) {
      RandomFiller a(seed * 2 + 1, true), b(seed * 2 + 2, true);
      std::unique_ptr<gp::Message> x = NewReference(d), y = NewReference(d);
      a.Fill(x.get());
      b.Fill(y.get());
      std::unique_ptr<Message> ours = registry::NewMessage(d->full_name());
      // Decoding a second message into a record merges it, as MergeFrom does.
      ASSERT_FALSE(ours->XXX_Unmarshal(B(Hex(Serialize(*x)))));
      ASSERT_FALSE(ours->XXX_Unmarshal(B(Hex(Serialize(*y)))));
      x->MergeFrom(*y);
      ASSERT_EQ(Hex(ours->XXX_Marshal({}, false).value()), Hex(Serialize(*x))) << d->full_name();
    }
  }
}

TEST_F(PlindraDifferential, XXXMergeMatchesDecodingMerge) {
  RandomFiller a(5, true), b(6, true);
  ::plindra::WriteBatchRequest x, y;
  a.Fill(&x);
  b.Fill(&y);
  WriteBatchRequest ox, oy;
  ASSERT_FALSE(ox.Unmarshal(B(Hex(Serialize(x)))));
  ASSERT_FALSE(oy.Unmarshal(B(Hex(Serialize(y)))));
  ox.XXX_Merge(oy);
  x.MergeFrom(y);
  EXPECT_EQ(Hex(ox.Marshal().value()), Hex(Serialize(x)));

  ListPartitionResponse into, src;
  into.Code = 1;
  into.PartitionKeys = {B("01")};
  src.Code = 2;
  src.PartitionKeys = {B("02"), B("03")};
  into.XXX_Merge(src);
  EXPECT_EQ(into.GetCode(), 2);
  EXPECT_EQ(into.PartitionKeys, (std::vector<Bytes>{B("01"), B("02"), B("03")}));
}

// python3-protobuf (Debian's, under /usr/bin/python3) as the second peer: it
// makes its own seeded random messages with unknown fields, we decode and
// re-encode them, and it parses our bytes back and checks them.
TEST_F(PlindraDifferential, PythonPeerRoundTrips) {
  const std::string dir = ::testing::TempDir();
  const std::string generated = dir + "/plindra_peer_generated.txt";
  const std::string ours = dir + "/plindra_peer_ours.txt";
  const std::string cmd = std::string("timeout 60 /usr/bin/python3 ") + PLINDRA_PEER_SCRIPT + " " +
                          PLINDRA_REF_DIR + " generate 40 > " + generated;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream in(generated);
  std::ofstream out(ours);
  std::string name, hex;
  int count = 0;
  while (in >> name >> hex) {
    if (hex == "-") hex.clear();
    std::unique_ptr<Message> m = registry::NewMessage(name);
    ASSERT_TRUE(m) << name;
    base::Error err = m->XXX_Unmarshal(B(hex));
    ASSERT_FALSE(err) << name << ": " << err.Message();
    auto bytes = m->XXX_Marshal({}, false);
    ASSERT_TRUE(bytes.ok()) << name;
    ASSERT_EQ(Hex(bytes.value()), hex) << name;
    out << name << " " << (hex.empty() ? "-" : Hex(bytes.value())) << "\n";
    ++count;
  }
  out.close();
  EXPECT_EQ(count, 45 * 40);
  const std::string check = std::string("timeout 60 /usr/bin/python3 ") + PLINDRA_PEER_SCRIPT + " " +
                            PLINDRA_REF_DIR + " check < " + ours;
  EXPECT_EQ(std::system(check.c_str()), 0) << check;
}

}  // namespace
}  // namespace plindra::proto

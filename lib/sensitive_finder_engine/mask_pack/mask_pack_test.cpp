#include "lib/sensitive_finder_engine/mask_pack/mask_pack.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "lib/rtype/record.h"

namespace masktest {

struct Contact {
  std::string Email;
  std::string Note;
  std::string Code;
  std::string Raw;
  std::string secret;
};
RTYPE_RECORD(Contact, RTYPE_FIELD(Email, R"(mask:"email" json:"email")"), RTYPE_FIELD(Note, ""),
             RTYPE_FIELD(Code, R"(mask:"no_such_rule")"), RTYPE_FIELD(Raw, R"(mask:"nested_struct")"),
             RTYPE_FIELD(secret, R"(mask:"password")"));

struct Lists {
  std::vector<std::string> Phones;
  std::vector<std::shared_ptr<std::string>> PhonePtrs;
  std::vector<std::string> Empty;
  std::vector<int64_t> Numbers;
  std::optional<std::string> Maybe;
};
RTYPE_RECORD(Lists, RTYPE_FIELD(Phones, R"(mask:"mobile")"), RTYPE_FIELD(PhonePtrs, R"(mask:"mobile")"),
             RTYPE_FIELD(Empty, R"(mask:"mobile")"), RTYPE_FIELD(Numbers, R"(mask:"mobile")"),
             RTYPE_FIELD(Maybe, R"(mask:"password")"));

struct Holder {
  int64_t ID = 0;
  std::shared_ptr<Contact> Owner;
  std::optional<Contact> Backup;
  std::vector<Contact> People;
  std::map<std::string, Contact> ByName;
  std::map<std::string, std::string> Labels;
  rtype::Any Extra;
  std::vector<std::shared_ptr<Holder>> Children;
};
RTYPE_RECORD(Holder, RTYPE_FIELD(ID, ""), RTYPE_FIELD(Owner, ""), RTYPE_FIELD(Backup, ""),
             RTYPE_FIELD(People, ""), RTYPE_FIELD(ByName, ""), RTYPE_FIELD(Labels, ""),
             RTYPE_FIELD(Extra, ""), RTYPE_FIELD(Children, ""));

struct Borrowed {
  Contact* Owner = nullptr;
  std::string* Email = nullptr;
};
RTYPE_RECORD(Borrowed, RTYPE_FIELD(Owner, ""), RTYPE_FIELD(Email, R"(mask:"email")"));

struct Plain {
  std::string Name;
  int64_t N = 0;
};
RTYPE_RECORD(Plain, RTYPE_FIELD(Name, ""), RTYPE_FIELD(N, ""));

}  // namespace masktest

namespace sensitive_finder_engine::mask_pack {
namespace {

using masktest::Contact;
using masktest::Holder;

Contact Sample() { return Contact{"alice@example.com", "kept", "abcdef", "raw text", "hidden"}; }
constexpr const char* kMaskedEmail = "a****@***********";

TEST(MaskPack, PlainValuesComeBackThemselves) {
  // Values held on the heap come back as the very storage passed in.
  for (rtype::Any a : {rtype::Any(std::string("alice@example.com")), rtype::Any(std::vector<uint8_t>{1, 2}),
                       rtype::Any(masktest::Plain{"x", 1})}) {
    const void* before = a.data();
    rtype::Any out = MaskInterface(std::move(a));
    EXPECT_EQ(out.data(), before);
  }
  EXPECT_EQ(*MaskInterface(rtype::Any(int64_t{5})).As<int64_t>(), 5);
  EXPECT_TRUE(MaskInterface(rtype::Any()).IsNil());
}

TEST(MaskPack, AnnotatedRecord) {
  Contact in = Sample();
  rtype::Any out = MaskInterface(rtype::Any(in));
  const Contact* c = out.As<Contact>();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Email, kMaskedEmail);
  EXPECT_EQ(c->Note, "kept");
  EXPECT_EQ(c->Code, "ab**ef");      // a word that is no rule and no kind: "unknown"
  EXPECT_EQ(c->Raw, "raw text");     // "nested_struct" on a text: walked, never masked
  EXPECT_EQ(c->secret, "hidden");    // not exported: never read
  EXPECT_EQ(in.Email, "alice@example.com");
}

TEST(MaskPack, AnnotatedListsAndTextPointers) {
  masktest::Lists in;
  in.Phones = {"13812345678", "13900001111"};
  in.PhonePtrs = {std::make_shared<std::string>("13812345678"), nullptr};
  in.Numbers = {13812345678};
  in.Maybe = "secret";
  rtype::Any out = MaskInterface(rtype::Any(in));
  const auto* l = out.As<masktest::Lists>();
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->Phones, (std::vector<std::string>{"138******78", "139******11"}));
  ASSERT_EQ(l->PhonePtrs.size(), 2u);
  EXPECT_EQ(*l->PhonePtrs[0], "138******78");
  EXPECT_EQ(l->PhonePtrs[1], nullptr);
  EXPECT_NE(l->PhonePtrs[0], in.PhonePtrs[0]);  // a new text, the one passed in stays
  EXPECT_EQ(*in.PhonePtrs[0], "13812345678");
  EXPECT_TRUE(l->Empty.empty());
  EXPECT_EQ(l->Numbers, in.Numbers);
  EXPECT_EQ(l->Maybe, "******");
}

TEST(MaskPack, NestedPointersListsMapsAndAny) {
  Holder in;
  in.ID = 7;
  in.Owner = std::make_shared<Contact>(Sample());
  in.Backup = Sample();
  in.People = {Sample(), Sample()};
  in.ByName = {{"a", Sample()}, {"b", Sample()}};
  in.Labels = {{"k", "v"}};
  in.Extra = rtype::Any(Sample());
  auto child = std::make_shared<Holder>();
  child->Owner = std::make_shared<Contact>(Sample());
  in.Children = {child, nullptr};

  rtype::Any out = MaskInterface(rtype::Any(in));
  const Holder* h = out.As<Holder>();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->ID, 7);
  ASSERT_NE(h->Owner, nullptr);
  EXPECT_NE(h->Owner, in.Owner);  // a new target
  EXPECT_EQ(h->Owner->Email, kMaskedEmail);
  EXPECT_EQ(h->Owner->Note, "kept");
  EXPECT_EQ(h->Backup->Email, kMaskedEmail);
  ASSERT_EQ(h->People.size(), 2u);
  EXPECT_EQ(h->People[1].Email, kMaskedEmail);
  ASSERT_EQ(h->ByName.size(), 2u);
  EXPECT_EQ(h->ByName.at("b").Email, kMaskedEmail);
  EXPECT_EQ(h->Labels, in.Labels);
  ASSERT_NE(h->Extra.As<Contact>(), nullptr);
  EXPECT_EQ(h->Extra.As<Contact>()->Email, kMaskedEmail);
  ASSERT_EQ(h->Children.size(), 2u);
  EXPECT_EQ(h->Children[0]->Owner->Email, kMaskedEmail);
  EXPECT_EQ(h->Children[1], nullptr);
  // Nothing passed in changed.
  EXPECT_EQ(in.Owner->Email, "alice@example.com");
  EXPECT_EQ(child->Owner->Email, "alice@example.com");
  EXPECT_EQ(in.Extra.As<Contact>()->Email, "alice@example.com");
}

// A raw pointer cannot own a masked copy of its target: the copy drops a target that needs
// masking instead of showing it unmasked.
TEST(MaskPack, RawPointersToSensitiveTargetsAreDropped) {
  Contact owner = Sample();
  std::string email = "alice@example.com";
  masktest::Borrowed in{&owner, &email};
  rtype::Any out = MaskInterface(rtype::Any(in));
  const auto* b = out.As<masktest::Borrowed>();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Owner, nullptr);
  EXPECT_EQ(b->Email, nullptr);
  EXPECT_EQ(owner.Email, "alice@example.com");
  EXPECT_EQ(email, "alice@example.com");
}

TEST(MaskPack, FieldFilledOnlyInALaterRecordIsStillWalked) {
  Holder first;  // empty pointer: nothing to mask
  rtype::Any a = MaskInterface(rtype::Any(first));
  EXPECT_EQ(a.As<Holder>()->Owner, nullptr);
  Holder second;
  second.Owner = std::make_shared<Contact>(Sample());
  rtype::Any b = MaskInterface(rtype::Any(second));
  EXPECT_EQ(b.As<Holder>()->Owner->Email, kMaskedEmail);
}

TEST(MaskPack, SliceKeepsUnmaskedElementsAndTheListItself) {
  std::vector<rtype::Any> args = {rtype::Any(std::string("x")), rtype::Any(Sample()), rtype::Any(int64_t{3})};
  const void* first = args[0].data();
  std::vector<rtype::Any> out = MaskInterfaceSlice(std::move(args));
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].data(), first);
  EXPECT_EQ(*out[0].As<std::string>(), "x");
  EXPECT_EQ(out[1].As<Contact>()->Email, kMaskedEmail);
  EXPECT_EQ(*out[2].As<int64_t>(), 3);

  std::vector<rtype::Any> plain = {rtype::Any(std::string("x")), rtype::Any(masktest::Plain{})};
  const rtype::Any* storage = plain.data();
  std::vector<rtype::Any> same = MaskInterfaceSlice(std::move(plain));
  EXPECT_EQ(same.data(), storage);  // the very list
}

TEST(MaskPack, DeepChainsEnd) {
  // A chain deeper than the walk goes, with an annotated record at its end, ends without
  // exhausting the stack.
  auto head = std::make_shared<Holder>();
  Holder* tail = head.get();
  for (int i = 0; i < 5000; i++) {
    auto next = std::make_shared<Holder>();
    tail->Children = {next};
    tail = next.get();
  }
  tail->Owner = std::make_shared<Contact>(Sample());
  rtype::Any out = MaskInterface(rtype::Any(head));
  EXPECT_NE(out.As<std::shared_ptr<Holder>>(), nullptr);
  // Iterative teardown of the long chain.
  while (head && !head->Children.empty()) head = head->Children[0];
}

TEST(MaskPack, ConcurrentCallersShareTheFieldTables) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([] {
      for (int i = 0; i < 200; i++) {
        Holder h;
        h.People = {Sample()};
        rtype::Any out = MaskInterface(rtype::Any(h));
        ASSERT_EQ(out.As<Holder>()->People[0].Email, kMaskedEmail);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_GE(RecursiveTagSize(), 2u);
}

}  // namespace
}  // namespace sensitive_finder_engine::mask_pack

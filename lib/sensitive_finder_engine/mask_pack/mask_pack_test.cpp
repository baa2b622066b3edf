#include "lib/sensitive_finder_engine/mask_pack/mask_pack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "lib/base/thread.h"
#include "lib/rtype/record.h"
#include "testing/masking/marked_shapes.h"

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

// Unexported members holding records that mark their own fields: a printed record shows them.
struct Private {
  Contact owner;
  std::shared_ptr<Contact> backup;
  std::vector<Contact> people;
};
RTYPE_RECORD(Private, RTYPE_FIELD(owner, ""), RTYPE_FIELD(backup, ""), RTYPE_FIELD(people, ""));

struct Plain {
  std::string Name;
  int64_t N = 0;
};
RTYPE_RECORD(Plain, RTYPE_FIELD(Name, ""), RTYPE_FIELD(N, ""));

// Marked lists of each byte kind the type layer has, and a raw pointer to one.
struct ByteKinds {
  std::vector<int8_t> Signed;
  std::array<int8_t, 12> SignedBlock{};
  std::vector<uint8_t> Unsigned;
  std::array<uint8_t, 12> UnsignedBlock{};
  std::vector<int8_t>* Borrowed = nullptr;
};
RTYPE_RECORD(ByteKinds, RTYPE_FIELD(Signed, R"(mask:"password")"), RTYPE_FIELD(SignedBlock, R"(mask:"password")"),
             RTYPE_FIELD(Unsigned, R"(mask:"password")"), RTYPE_FIELD(UnsignedBlock, R"(mask:"password")"),
             RTYPE_FIELD(Borrowed, R"(mask:"password")"));

// A shared record reached at two depths: at the end of a chain, near the depth limit, and right
// under the top.
struct Inner {
  std::string Name;
  std::string Secret;
};
RTYPE_RECORD(Inner, RTYPE_FIELD(Name, ""), RTYPE_FIELD(Secret, R"(mask:"password")"));

struct Link {
  std::shared_ptr<Link> Next;
  std::vector<std::shared_ptr<Inner>> Ends;
};
RTYPE_RECORD(Link, RTYPE_FIELD(Next, ""), RTYPE_FIELD(Ends, ""));

struct TwoReaches {
  std::shared_ptr<Link> Deep;
  std::shared_ptr<Inner> Shallow;
};
RTYPE_RECORD(TwoReaches, RTYPE_FIELD(Deep, ""), RTYPE_FIELD(Shallow, ""));

// A record that counts its copies, reached from every link of a chain: after the next link, so
// that the walk reaches it deepest first, or before it.
struct Counted {
  std::string Name;
  std::string Secret;
  static inline int copies = 0;
  Counted() = default;
  Counted(std::string name, std::string secret) : Name(std::move(name)), Secret(std::move(secret)) {}
  Counted(const Counted& o) : Name(o.Name), Secret(o.Secret) { copies++; }
  Counted& operator=(const Counted& o) {
    Name = o.Name;
    Secret = o.Secret;
    copies++;
    return *this;
  }
};
RTYPE_RECORD(Counted, RTYPE_FIELD(Name, ""), RTYPE_FIELD(Secret, R"(mask:"password")"));

struct DeepFirst {
  std::shared_ptr<DeepFirst> Next;
  std::shared_ptr<Counted> Target;
};
RTYPE_RECORD(DeepFirst, RTYPE_FIELD(Next, ""), RTYPE_FIELD(Target, ""));

struct ShallowFirst {
  std::shared_ptr<Counted> Target;
  std::shared_ptr<ShallowFirst> Next;
};
RTYPE_RECORD(ShallowFirst, RTYPE_FIELD(Target, ""), RTYPE_FIELD(Next, ""));

// A record on a cycle of shared pointers that holds its payload inline: itself, through a second
// record, and reached from every link of a chain.
struct Loop {
  Counted Payload;
  std::shared_ptr<Loop> Next;
};
RTYPE_RECORD(Loop, RTYPE_FIELD(Payload, ""), RTYPE_FIELD(Next, ""));

struct Reaches {
  std::shared_ptr<Reaches> Next;
  std::shared_ptr<Loop> Target;
};
RTYPE_RECORD(Reaches, RTYPE_FIELD(Next, ""), RTYPE_FIELD(Target, ""));

// A cycle under a marked field, and one in an untyped value.
struct Guarded {
  std::shared_ptr<Loop> Held;
  rtype::Any Extra;
};
RTYPE_RECORD(Guarded, RTYPE_FIELD(Held, R"(mask:"password")"), RTYPE_FIELD(Extra, ""));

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

// The check alone, as callers that print a value only when it holds nothing to mask ask it.
TEST(MaskPack, NeedMaskAnswersForEachShape) {
  const Contact marked = Sample();
  const masktest::Plain plain{"x", 1};
  auto toMarked = std::make_shared<Contact>(marked);
  auto toPlain = std::make_shared<masktest::Plain>(plain);
  const std::shared_ptr<Contact> none;
  const std::string text = "alice@example.com";
  struct Case {
    const char* name;
    rtype::Any value;
    bool want;
  } cases[] = {
      {"text", rtype::Any(text), false},
      {"record with a marked field", rtype::Any(marked), true},
      {"record without one", rtype::Any(plain), false},
      {"pointer to a marked record", rtype::Any(toMarked), true},
      {"pointer to a plain record", rtype::Any(toPlain), false},
      {"null pointer", rtype::Any(none), false},
      {"list of marked records", rtype::Any(std::vector<Contact>{marked}), true},
  };
  for (const Case& c : cases) EXPECT_EQ(needMask(c.value.type(), c.value.data()), c.want) << c.name;
  EXPECT_FALSE(needMask(nullptr, nullptr));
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
  EXPECT_EQ(c->secret, "******");    // marked: masked whatever the member's name
  EXPECT_EQ(in.Email, "alice@example.com");
}

TEST(MaskPack, MarkedFieldsUnderUnexportedMembers) {
  masktest::Private in{Sample(), std::make_shared<Contact>(Sample()), {Sample()}};
  rtype::Any out = MaskInterface(rtype::Any(in));
  const auto* p = out.As<masktest::Private>();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->owner.Email, kMaskedEmail);
  EXPECT_EQ(p->owner.secret, "******");
  EXPECT_EQ(p->owner.Note, "kept");
  ASSERT_NE(p->backup, nullptr);
  EXPECT_EQ(p->backup->Email, kMaskedEmail);
  ASSERT_EQ(p->people.size(), 1u);
  EXPECT_EQ(p->people[0].Email, kMaskedEmail);
  EXPECT_EQ(in.backup->Email, "alice@example.com");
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

// ---- Marked secrets in every container shape, at every depth ----

namespace sensitive_finder_engine::mask_pack {
namespace {

using masking::Marked;
using masking::Node;

// Texts under marked fields: at least six characters, so that no part a rule keeps shows one
// whole, and never part of an unmarked text.
class Secrets {
 public:
  std::string Next() {
    list_.push_back("SECRETX" + std::to_string(1000 + list_.size()));
    return list_.back();
  }
  const std::vector<std::string>& list() const { return list_; }

 private:
  std::vector<std::string> list_;
};

std::shared_ptr<std::string> Shared(std::string s) { return std::make_shared<std::string>(std::move(s)); }

// Every marked field of every shape holds secrets; the list of pointers starts with a null one.
std::shared_ptr<Marked> AllShapes(Secrets& s) {
  auto m = std::make_shared<Marked>();
  m->Text = s.Next();
  m->Untyped = rtype::Any(s.Next());
  std::string key = s.Next();
  m->Labels = {{key, s.Next()}};
  m->PtrPtr = std::make_shared<std::shared_ptr<std::string>>(Shared(s.Next()));
  std::string a = s.Next();
  std::string b = s.Next();
  m->Lists = {{a, b}, {}, {s.Next()}};
  m->Ptrs = {nullptr, Shared(s.Next()), nullptr, Shared(s.Next())};
  m->Pair = {s.Next(), s.Next()};
  m->Maybe = std::vector<std::string>{s.Next()};
  std::string deepKey = s.Next();
  m->Deep = {{deepKey, {Shared(s.Next()), nullptr}}};
  m->Account = {s.Next(), s.Next()};
  const std::string bytes = s.Next();
  m->Bytes.assign(bytes.begin(), bytes.end());
  const std::string block = s.Next();
  std::copy_n(block.begin(), std::min(block.size(), m->Block.size()), m->Block.begin());
  m->Owned = std::make_unique<std::string>(s.Next());
  m->Note = "plain note";
  return m;
}

// Marked untyped values holding containers of texts.
std::shared_ptr<Marked> UntypedShapes(Secrets& s, int variant) {
  auto m = std::make_shared<Marked>();
  switch (variant % 4) {
    case 0: m->Untyped = rtype::Any(std::map<std::string, std::string>{{"k", s.Next()}}); break;
    case 1: m->Untyped = rtype::Any(std::vector<std::shared_ptr<std::string>>{nullptr, Shared(s.Next())}); break;
    case 2: m->Untyped = rtype::Any(std::vector<rtype::Any>{rtype::Any(s.Next()), rtype::Any(int64_t{1})}); break;
    default: m->Untyped = rtype::Any(std::make_shared<std::shared_ptr<std::string>>(Shared(s.Next()))); break;
  }
  return m;
}

// The node at the end of a chain: a marked text, every marked shape.
Node Leaf(Secrets& s, int depth) {
  Node n;
  n.Password = s.Next();
  n.vault.Password = s.Next();
  n.Name = "leaf";
  n.Shapes = depth % 2 == 0 ? AllShapes(s) : UntypedShapes(s, depth / 2);
  return n;
}

// Links node `inner` under a new node by the way `how` names; every node holds a secret.
Node Link(Node inner, int how, Secrets& s) {
  Node n;
  n.Password = s.Next();
  n.vault.Password = s.Next();
  n.Name = "link";
  switch (how) {
    case 0: n.Next = std::make_shared<Node>(std::move(inner)); break;
    case 1: n.Kids = {Node{}, std::move(inner)}; break;
    case 2: n.ByName = {{"a", nullptr}, {"b", std::make_shared<Node>(std::move(inner))}}; break;
    case 3: n.Extra = rtype::Any(std::move(inner)); break;
    default: n.Slots = {nullptr, std::make_shared<Node>(std::move(inner))}; break;
  }
  return n;
}

struct ChainShape {
  const char* name;
  int (*how)(int level);  // the way level `level` links to the next
};

// Masks on a worker-sized stack, as the log formatting of a pool worker would.
rtype::Any MaskOnWorkerStack(const rtype::Any& in) {
  rtype::Any out;
  base::Thread worker;
  EXPECT_FALSE(worker.Start([&] { out = MaskInterface(in); }));
  worker.Join();
  return out;
}

// Tears a chain down link by link: the nested destructors of a long chain are deep.
void UnlinkChain(Node& n) {
  while (true) {
    Node next;
    if (n.Next) next = std::move(*n.Next);
    else if (n.Kids.size() == 2) next = std::move(n.Kids[1]);
    else if (n.ByName.contains("b") && n.ByName["b"]) next = std::move(*n.ByName["b"]);
    else if (auto* e = n.Extra.As<Node>()) next = std::move(*e);
    else if (n.Slots[1]) next = std::move(*n.Slots[1]);
    else return;
    n = std::move(next);
  }
}

TEST(MaskPack, NoMarkedSecretAtAnyDepthInAnyShape) {
  const ChainShape shapes[] = {
      {"pointers", [](int) { return 0; }},
      {"lists of records", [](int) { return 1; }},
      {"maps of pointers", [](int) { return 2; }},
      {"untyped values", [](int) { return 3; }},
      {"arrays of pointers", [](int) { return 4; }},
      {"mixed", [](int level) { return level % 5; }},
  };
  for (const ChainShape& shape : shapes) {
    for (int depth = 0; depth <= 200; depth++) {
      SCOPED_TRACE(std::string(shape.name) + " depth " + std::to_string(depth));
      Secrets secrets;
      Node chain = Leaf(secrets, depth);
      for (int level = depth - 1; level >= 0; level--) chain = Link(std::move(chain), shape.how(level), secrets);
      rtype::Any in(std::move(chain));
      bool tooDeep = false;
      std::vector<std::string> before = masking::ReachableTexts(in, &tooDeep);

      rtype::Any out = MaskOnWorkerStack(in);

      std::vector<std::string> texts = masking::ReachableTexts(out, &tooDeep);
      ASSERT_FALSE(tooDeep);
      size_t masked = 0;
      for (const std::string& t : texts) {
        ASSERT_EQ(t.find("SECRET"), std::string::npos) << t;
        masked += t.find('*') != std::string::npos;
      }
      // Within the depth the walk goes, secrets are masked, not dropped.
      if (depth <= 20) {
        EXPECT_GE(masked, secrets.list().size());
      }
      EXPECT_EQ(masking::ReachableTexts(in, &tooDeep), before);  // the value passed in is unchanged
      UnlinkChain(*in.As<Node>());
      UnlinkChain(*out.As<Node>());
    }
  }
}

TEST(MaskPack, MarkedContainersMaskEveryText) {
  Secrets s;
  std::shared_ptr<Marked> in = AllShapes(s);
  rtype::Any out = MaskInterface(rtype::Any(in));
  const Marked& m = **out.As<std::shared_ptr<Marked>>();
  EXPECT_EQ(m.Text, "***********");
  EXPECT_EQ(*m.Untyped.As<std::string>(), "***********");
  EXPECT_EQ(m.Labels, (std::map<std::string, std::string>{{"SE*******02", "SE*******03"}}));
  EXPECT_EQ(**m.PtrPtr, "S**********");
  EXPECT_EQ(m.Lists, (std::vector<std::vector<std::string>>{{"SEC******05", "SEC******06"}, {}, {"SEC******07"}}));
  ASSERT_EQ(m.Ptrs.size(), 4u);
  EXPECT_EQ(m.Ptrs[0], nullptr);
  EXPECT_EQ(*m.Ptrs[1], "S*********8");
  EXPECT_EQ(m.Ptrs[2], nullptr);
  EXPECT_EQ(m.Pair, (std::array<std::string, 2>{"S***ETX1010", "S***ETX1011"}));  // "name" rule
  ASSERT_EQ(m.Deep.size(), 1u);
  const auto& [deepKey, deepList] = *m.Deep.begin();
  EXPECT_EQ(deepKey, "***********");
  ASSERT_EQ(deepList.size(), 2u);
  EXPECT_EQ(*deepList[0], "***********");
  EXPECT_EQ(deepList[1], nullptr);
  EXPECT_EQ(m.Maybe, (std::vector<std::string>{"SECR*******"}));
  EXPECT_EQ(m.Note, "plain note");
  EXPECT_EQ(*m.Owned, "***********");
  EXPECT_EQ(m.Account.user, "***********");  // unexported members of a marked record
  EXPECT_EQ(m.Account.password, "***********");
  EXPECT_EQ(std::string(m.Bytes.begin(), m.Bytes.end()), "***********");
  EXPECT_EQ(std::string(m.Block.begin(), m.Block.end()), "************");
  EXPECT_NE(m.Owned.get(), in->Owned.get());
  EXPECT_EQ(*in->Owned, s.list().back());
  EXPECT_EQ(**in->PtrPtr, s.list()[4]);
}

// A record that lists the next one twice makes a chain whose paths double at every link: each
// shared target is searched and masked once, and its masked copy is shared as its source was.
TEST(MaskPack, TargetsReachedTwiceAreMaskedOnceAndShared) {
  Secrets s;
  for (int levels : {3, 60, 400}) {
    SCOPED_TRACE(levels);
    auto chain = std::make_shared<Node>();
    chain->Password = s.Next();
    for (int i = 0; i < levels; i++) {
      auto n = std::make_shared<Node>();
      n->Password = s.Next();
      n->Slots = {chain, chain};
      chain = n;
    }
    rtype::Any out = MaskOnWorkerStack(rtype::Any(chain));
    const Node& top = **out.As<std::shared_ptr<Node>>();
    EXPECT_EQ(top.Password.find("SECRET"), std::string::npos);
    ASSERT_NE(top.Slots[0], nullptr);
    EXPECT_EQ(top.Slots[0], top.Slots[1]) << "one masked copy of the one target";
    EXPECT_NE(top.Slots[0], chain->Slots[0]);
    bool tooDeep = false;
    for (const std::string& t : masking::ReachableTexts(out, &tooDeep)) EXPECT_EQ(t.find("SECRET"), std::string::npos);
    // Torn down link by link: the chain's nested destructors would be deep.
    for (std::shared_ptr<Node> n = chain; n;) {
      std::shared_ptr<Node> next = n->Slots[0];
      n->Slots = {};
      n = std::move(next);
    }
    out = rtype::Any();
  }
}

// Every byte kind is masked alike: signed and unsigned lists and arrays spell the same masked
// text, and a raw pointer to a marked signed list, which cannot own a masked copy, is dropped.
TEST(MaskPack, MarkedListsOfEveryByteKind) {
  const std::string secret = "SECRET-bytes";
  auto in = std::make_shared<masktest::ByteKinds>();
  std::vector<int8_t> borrowed(secret.begin(), secret.end());
  in->Signed.assign(secret.begin(), secret.end());
  std::copy(secret.begin(), secret.end(), in->SignedBlock.begin());
  in->Unsigned.assign(secret.begin(), secret.end());
  std::copy(secret.begin(), secret.end(), in->UnsignedBlock.begin());
  in->Borrowed = &borrowed;
  rtype::Any out = MaskInterface(rtype::Any(in));
  const masktest::ByteKinds& m = **out.As<std::shared_ptr<masktest::ByteKinds>>();
  const std::string want = maskStringByTag("password", secret);
  ASSERT_NE(want, secret);
  EXPECT_EQ(std::string(m.Signed.begin(), m.Signed.end()), want);
  EXPECT_EQ(std::string(m.SignedBlock.begin(), m.SignedBlock.end()), want);
  EXPECT_EQ(std::string(m.Unsigned.begin(), m.Unsigned.end()), want);
  EXPECT_EQ(std::string(m.UnsignedBlock.begin(), m.UnsignedBlock.end()), want);
  EXPECT_EQ(m.Borrowed, nullptr);
  EXPECT_EQ(std::string(in->Signed.begin(), in->Signed.end()), secret);  // the source is unchanged
  EXPECT_EQ(in->Borrowed, &borrowed);
}

// A shared target first reached near the depth limit, where its copy is cut short, and then again
// right under the top gets a whole copy for the shallow reach; the deep one never shows the
// secret either. Chains of several lengths put the first reach at each depth around the limit.
TEST(MaskPack, ACopyCutNearTheDepthLimitServesNoShallowerReach) {
  const std::string masked = maskStringByTag("password", "SECRET-inner");
  for (int links = 40; links <= 52; links++) {
    SCOPED_TRACE(links);
    auto inner = std::make_shared<masktest::Inner>(masktest::Inner{"inner-name", "SECRET-inner"});
    auto in = std::make_shared<masktest::TwoReaches>();
    in->Shallow = inner;
    in->Deep = std::make_shared<masktest::Link>();
    masktest::Link* tail = in->Deep.get();
    for (int i = 1; i < links; i++) {
      tail->Next = std::make_shared<masktest::Link>();
      tail = tail->Next.get();
    }
    tail->Ends = {inner};
    rtype::Any out = MaskOnWorkerStack(rtype::Any(in));
    const masktest::TwoReaches& m = **out.As<std::shared_ptr<masktest::TwoReaches>>();
    ASSERT_NE(m.Shallow, nullptr);
    EXPECT_EQ(m.Shallow->Name, "inner-name");
    EXPECT_EQ(m.Shallow->Secret, masked);
    EXPECT_EQ(inner->Secret, "SECRET-inner");
    bool tooDeep = false;
    for (const std::string& t : masking::ReachableTexts(out, &tooDeep)) EXPECT_EQ(t.find("SECRET"), std::string::npos);
  }
}

// One target reached from every link of a 50-link chain, so at 50 depths: a copy that the depth
// limit did not cut serves every reach, whatever its depth (it used to be copied once per depth).
// Only the reaches whose copy the limit cuts, at the end of the chain, get copies of their own.
template <class Link>
void MaskChainOfReaches(int links, int maxCopies) {
  auto target = std::make_shared<masktest::Counted>("shared-name", "SECRET-shared");
  auto top = std::make_shared<Link>();
  Link* tail = top.get();
  tail->Target = target;
  for (int i = 1; i < links; i++) {
    tail->Next = std::make_shared<Link>();
    tail = tail->Next.get();
    tail->Target = target;
  }
  masktest::Counted::copies = 0;
  rtype::Any out = MaskOnWorkerStack(rtype::Any(top));
  EXPECT_LE(masktest::Counted::copies, maxCopies);
  EXPECT_GE(masktest::Counted::copies, 1);
  const Link* m = out.As<std::shared_ptr<Link>>()->get();
  const masktest::Counted* first = m->Target.get();
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first, target.get());
  EXPECT_EQ(first->Name, "shared-name");
  EXPECT_EQ(first->Secret, maskStringByTag("password", "SECRET-shared"));
  // The links within reach of the limit all share the first link's copy.
  int shared = 0;
  for (const Link* l = m; l != nullptr; l = l->Next.get()) shared += l->Target.get() == first;
  EXPECT_GE(shared, links - maxCopies + 1);
  bool tooDeep = false;
  for (const std::string& t : masking::ReachableTexts(out, &tooDeep)) EXPECT_EQ(t.find("SECRET"), std::string::npos);
  EXPECT_EQ(target->Secret, "SECRET-shared");
}

TEST(MaskPack, ATargetReachedAtManyDepthsIsCopiedOnceWhereTheLimitCutsNothing) {
  {
    SCOPED_TRACE("reached shallowest first");
    MaskChainOfReaches<masktest::ShallowFirst>(50, 1);
  }
  {
    SCOPED_TRACE("reached deepest first");
    MaskChainOfReaches<masktest::DeepFirst>(50, 3);
  }
  {
    SCOPED_TRACE("a short chain");
    MaskChainOfReaches<masktest::DeepFirst>(10, 1);
  }
}

// Values masked one by one in one session share a target as parts of one value do: it is masked
// once and the copies point to one masked copy. A value that needs nothing gives nil.
TEST(MaskPack, ASessionMasksATargetItsValuesShareOnce) {
  auto target = std::make_shared<masktest::Counted>("shared-name", "SECRET-shared");
  const masktest::ShallowFirst a{target, nullptr};
  const masktest::ShallowFirst b{target, std::make_shared<masktest::ShallowFirst>(a)};
  const masktest::Plain plain{"p", 1};
  masktest::Counted::copies = 0;
  MaskSession session;
  rtype::Any ma = session.Mask(rtype::TypeOf<masktest::ShallowFirst>(), &a);
  rtype::Any mb = session.Mask(rtype::TypeOf<masktest::ShallowFirst>(), &b);
  EXPECT_TRUE(session.Mask(rtype::TypeOf<masktest::Plain>(), &plain).IsNil());
  EXPECT_FALSE(session.NeedMask(rtype::TypeOf<masktest::Plain>(), &plain));
  EXPECT_TRUE(session.NeedMask(rtype::TypeOf<masktest::ShallowFirst>(), &a));
  EXPECT_EQ(masktest::Counted::copies, 1);
  const auto* first = ma.As<masktest::ShallowFirst>();
  const auto* second = mb.As<masktest::ShallowFirst>();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(first->Target, nullptr);
  EXPECT_NE(first->Target, target);
  EXPECT_EQ(first->Target->Secret, maskStringByTag("password", "SECRET-shared"));
  EXPECT_EQ(second->Target, first->Target);
  ASSERT_NE(second->Next, nullptr);
  EXPECT_EQ(second->Next->Target, first->Target);
  EXPECT_EQ(target->Secret, "SECRET-shared");  // the values passed in are never changed
}

// A session knows nothing of the one before it on the thread (whose storage it may take over): a
// target that needed no masking then and is changed since is searched and masked anew.
TEST(MaskPack, ASessionKnowsNothingOfTheLastOne) {
  auto child = std::make_shared<Holder>();
  Holder top;
  top.Children = {child};
  for (int round = 0; round < 2; round++) {
    child->Owner = nullptr;
    {
      MaskSession session;
      EXPECT_TRUE(session.Mask(rtype::TypeOf<Holder>(), &top).IsNil());
    }
    child->Owner = std::make_shared<Contact>(Sample());
    MaskSession session;
    rtype::Any out = session.Mask(rtype::TypeOf<Holder>(), &top);
    const Holder* m = out.As<Holder>();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->Children.size(), 1u);
    ASSERT_NE(m->Children[0]->Owner, nullptr);
    EXPECT_EQ(m->Children[0]->Owner->Email, kMaskedEmail);
  }
  EXPECT_EQ(child->Owner->Email, "alice@example.com");
}

// A session that ends on a thread whose own storage for the next session is already gone (a
// thread-local's destructor that masks, running after that storage's) neither takes nor leaves
// anything there: it used to take the storage that had been freed, and hand it back to the
// destroyed holder (a use after free; the address sanitizer build reports it).
struct MasksAtThreadExit {
  static inline std::atomic<int> masked{0};
  ~MasksAtThreadExit() {
    Contact c = Sample();
    MaskSession session;
    rtype::Any out = session.Mask(rtype::TypeOf<Contact>(), &c);
    const Contact* m = out.As<Contact>();
    if (m != nullptr && m->Email != c.Email) masked++;
  }
};
thread_local MasksAtThreadExit atExit;

TEST(MaskPack, ASessionEndingAfterItsThreadsStorageFreesWhatItTook) {
  MasksAtThreadExit::masked = 0;
  for (int i = 0; i < 4; i++) {
    std::thread t([] {
      (void)&atExit;  // made before the first session on the thread, so destroyed after its storage
      Contact c = Sample();
      MaskSession session;
      EXPECT_FALSE(session.Mask(rtype::TypeOf<Contact>(), &c).IsNil());
    });
    t.join();
  }
  EXPECT_EQ(MasksAtThreadExit::masked, 4);
}

// The answers kept for the whole call: a target whose search met a cycle back to one still being
// searched has no answer of its own yet, and is searched again when reached again.
TEST(MaskPack, AnAnswerThatWaitedOnACycleIsNotKept) {
  for (int order = 0; order < 2; order++) {
    SCOPED_TRACE(order);
    auto c = std::make_shared<Holder>();
    auto b = std::make_shared<Holder>();
    auto d = std::make_shared<Holder>();
    d->Owner = std::make_shared<Contact>(Sample());
    c->Children = {b, d};  // c -> b -> c, then c -> d, which holds the secret
    b->Children = {c};
    std::vector<std::shared_ptr<Holder>> in = order == 0 ? std::vector{c, b} : std::vector{c, b, c, b};
    rtype::Any out = MaskOnWorkerStack(rtype::Any(in));
    bool tooDeep = false;
    for (const std::string& t : masking::ReachableTexts(out, &tooDeep)) EXPECT_EQ(t.find("alice@"), std::string::npos) << t;
    EXPECT_EQ(d->Owner->Email, "alice@example.com");
    out = rtype::Any();
    c->Children = {};
    b->Children = {};
  }
}

// Callers on many threads mask one shared value at once: a cycle, and a target reached right
// under the top and again at the end of a chain. Each gets a copy without the secrets, and the
// value stays as it was (the walk keeps what it learns per call, never in the value).
TEST(MaskPack, ConcurrentCallersMaskOneSharedValue) {
  auto inner = std::make_shared<masktest::Inner>(masktest::Inner{"inner-name", "SECRET-inner"});
  auto loop = std::make_shared<Holder>();
  loop->Owner = std::make_shared<Contact>(Sample());
  loop->Children = {loop};
  loop->Extra = rtype::Any(inner);
  auto reaches = std::make_shared<masktest::TwoReaches>();
  reaches->Shallow = inner;
  reaches->Deep = std::make_shared<masktest::Link>();
  reaches->Deep->Next = std::make_shared<masktest::Link>();
  reaches->Deep->Next->Ends = {inner, inner};
  const std::vector<rtype::Any> in{rtype::Any(loop), rtype::Any(reaches)};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&in] {
      for (int i = 0; i < 20; i++) {
        for (const rtype::Any& out : MaskInterfaceSlice(in)) {
          bool tooDeep = false;
          for (const std::string& text : masking::ReachableTexts(out, &tooDeep)) {
            ASSERT_EQ(text.find("SECRET"), std::string::npos);
            ASSERT_EQ(text.find("alice@"), std::string::npos);
          }
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(inner->Secret, "SECRET-inner");
  EXPECT_EQ(loop->Owner->Email, "alice@example.com");
  EXPECT_EQ(loop->Children[0], loop);
  loop->Children = {};
}

// A cycle in the value passed in leaves none in the copy: only finished copies are shared.
TEST(MaskPack, ACycleLeavesNoCycleInTheCopy) {
  Secrets s;
  auto a = std::make_shared<Node>();
  auto b = std::make_shared<Node>();
  a->Password = s.Next();
  b->Password = s.Next();
  a->Slots = {b, b};
  b->Slots = {a, a};
  rtype::Any out = MaskOnWorkerStack(rtype::Any(a));
  std::weak_ptr<Node> top = *out.As<std::shared_ptr<Node>>();
  bool tooDeep = false;
  for (const std::string& t : masking::ReachableTexts(out, &tooDeep)) EXPECT_EQ(t.find("SECRET"), std::string::npos);
  // Released, the copy frees itself (a cycle of shared pointers never would); the copy is a
  // chain as deep as the walk goes, torn down link by link.
  {
    std::shared_ptr<Node> n = std::move(*out.As<std::shared_ptr<Node>>());
    out = rtype::Any();
    while (n) {
      std::shared_ptr<Node> next = n->Slots[0];
      n->Slots = {};
      n = std::move(next);
    }
  }
  EXPECT_TRUE(top.expired());
  a->Slots = {};
  b->Slots = {};
}

// A record on a cycle is copied once, whatever the depth limit: where the cycle comes back to a
// record whose copy is being made, the copy ends at a zero record (it used to be copied again at
// every depth to the limit, about fifty times: a 4 MB payload cost 212 MB). A chain that reaches
// the cycle from every link shares that one copy. The copy has no cycle, frees itself, and shows
// no secret at any depth.
TEST(MaskPack, ARecordOnACycleIsCopiedOnceNotOncePerDepth) {
  using masktest::Loop;
  const std::string masked = maskStringByTag("password", "SECRET-loop");
  struct Case {
    const char* name;
    int records;  // on the cycle
    int chain;    // links of a chain that each point to the cycle (0: the cycle is the value)
  } cases[] = {
      {"a record pointing to itself", 1, 0},
      {"two records pointing to each other", 2, 0},
      {"a 30-link chain whose every link points to a record pointing to itself", 1, 30},
      {"a 30-link chain whose every link points into a cycle of two", 2, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::shared_ptr<Loop>> cycle;
    for (int i = 0; i < c.records; i++) {
      cycle.push_back(std::make_shared<Loop>());
      cycle.back()->Payload = masktest::Counted("payload-" + std::to_string(i), "SECRET-loop");
    }
    for (int i = 0; i < c.records; i++) cycle[i]->Next = cycle[(i + 1) % c.records];
    rtype::Any in(cycle[0]);
    if (c.chain > 0) {
      auto top = std::make_shared<masktest::Reaches>();
      masktest::Reaches* tail = top.get();
      tail->Target = cycle[0];
      for (int i = 1; i < c.chain; i++) {
        tail->Next = std::make_shared<masktest::Reaches>();
        tail = tail->Next.get();
        tail->Target = cycle[0];
      }
      in = rtype::Any(top);
    }
    masktest::Counted::copies = 0;
    rtype::Any out = MaskOnWorkerStack(in);
    EXPECT_EQ(masktest::Counted::copies, c.records);
    const Loop* first = c.chain > 0 ? (*out.As<std::shared_ptr<masktest::Reaches>>())->Target.get()
                                    : out.As<std::shared_ptr<Loop>>()->get();
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, cycle[0].get());
    EXPECT_EQ(first->Payload.Name, "payload-0");
    EXPECT_EQ(first->Payload.Secret, masked);
    // Round the cycle, the copy ends at a zero record: a pointer that prints as an address, as
    // the original's does.
    const Loop* last = first;
    for (int i = 1; i < c.records; i++) {
      ASSERT_NE(last->Next, nullptr);
      last = last->Next.get();
      EXPECT_EQ(last->Payload.Name, "payload-" + std::to_string(i));
      EXPECT_EQ(last->Payload.Secret, masked);
    }
    ASSERT_NE(last->Next, nullptr);
    EXPECT_EQ(last->Next->Payload.Name, "");
    EXPECT_EQ(last->Next->Next, nullptr);
    bool tooDeep = false;
    for (const std::string& t : masking::ReachableTexts(out, &tooDeep)) EXPECT_EQ(t.find("SECRET"), std::string::npos);
    std::weak_ptr<const Loop> copy = c.chain > 0 ? (*out.As<std::shared_ptr<masktest::Reaches>>())->Target
                                                 : *out.As<std::shared_ptr<Loop>>();
    in = rtype::Any();
    out = rtype::Any();
    EXPECT_TRUE(copy.expired()) << "the copy holds no cycle";
    EXPECT_EQ(cycle[0]->Payload.Secret, "SECRET-loop");  // the value passed in is unchanged
    for (auto& r : cycle) r->Next = nullptr;
  }
}

// The same under a marked field (every text of the cycle masked) and in an untyped value.
TEST(MaskPack, ARecordOnACycleUnderAMarkedFieldOrInAnAnyIsCopiedOnce) {
  auto loop = std::make_shared<masktest::Loop>();
  loop->Payload = masktest::Counted("payload", "SECRET-loop");
  loop->Next = loop;
  for (bool marked : {true, false}) {
    SCOPED_TRACE(marked ? "under a marked field" : "in an untyped value");
    masktest::Guarded in;
    if (marked) {
      in.Held = loop;
    } else {
      in.Extra = rtype::Any(loop);
    }
    masktest::Counted::copies = 0;
    rtype::Any out = MaskOnWorkerStack(rtype::Any(in));
    EXPECT_EQ(masktest::Counted::copies, 1);
    const auto* m = out.As<masktest::Guarded>();
    ASSERT_NE(m, nullptr);
    const std::shared_ptr<masktest::Loop>& copy = marked ? m->Held : *m->Extra.As<std::shared_ptr<masktest::Loop>>();
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, loop);
    EXPECT_EQ(copy->Payload.Secret, maskStringByTag("password", "SECRET-loop"));
    ASSERT_NE(copy->Next, nullptr);
    EXPECT_EQ(copy->Next->Next, nullptr);
    bool tooDeep = false;
    for (const std::string& t : masking::ReachableTexts(out, &tooDeep)) EXPECT_EQ(t.find("SECRET"), std::string::npos);
    std::weak_ptr<masktest::Loop> held = copy;
    out = rtype::Any();
    EXPECT_TRUE(held.expired());
  }
  EXPECT_EQ(loop->Payload.Secret, "SECRET-loop");
  loop->Next = nullptr;
}

}  // namespace
}  // namespace sensitive_finder_engine::mask_pack

// libFuzzer target of field-annotation masking: the input's bytes build a value of random shape
// (chains of records through pointers, lists, maps, arrays and untyped values, reaching past the
// walk's depth limit, with marked fields holding texts in every container). Marked texts all
// begin with "SECRET" (in texts, lists of bytes and unexported members); unmarked texts never
// hold it. Some links list the next one twice, some point again at a link built earlier (reached
// then at two depths) or back at one still being built (a cycle). The masked copy must hold no
// marked text, and the value passed in must come out unchanged.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/sensitive_finder_engine/mask_pack/mask_pack.h"
#include "testing/masking/marked_shapes.h"

namespace {

using masking::Marked;
using masking::Node;

// Hands out the input's bytes; zeros once they are used up.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Next() { return at_ < size_ ? data_[at_++] : 0; }
  bool Empty() const { return at_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

constexpr int kMaxLevels = 260;   // past the masking walk's depth limit, whatever the links
constexpr int kMaxNodes = 400;

struct Builder {
  Bytes& in;
  int nodes = 0;

  // A marked text: "SECRET" and up to seven more letters or digits.
  std::string Secret() {
    std::string s = "SECRET";
    for (int n = in.Next() % 8; n > 0; n--) s.push_back("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"[in.Next() % 36]);
    return s;
  }
  // An unmarked text: lower-case letters only.
  std::string Plain() {
    std::string s;
    for (int n = in.Next() % 6; n > 0; n--) s.push_back(static_cast<char>('a' + in.Next() % 26));
    return s;
  }
  std::shared_ptr<std::string> SecretPtr() {
    return in.Next() % 3 == 0 ? nullptr : std::make_shared<std::string>(Secret());
  }

  // A value for a marked untyped field: texts in some container, or a whole record.
  rtype::Any TextValue(int level) {
    switch (in.Next() % 8) {
      case 0: return rtype::Any(Secret());
      case 1: return rtype::Any(std::vector<std::string>{Secret(), Secret()});
      case 2: return rtype::Any(std::map<std::string, std::string>{{Secret(), Secret()}});
      case 3: return rtype::Any(std::make_shared<std::shared_ptr<std::string>>(SecretPtr()));
      case 4: return rtype::Any(std::vector<std::shared_ptr<std::string>>{SecretPtr(), SecretPtr()});
      case 5: {
        std::vector<rtype::Any> list;
        for (int n = in.Next() % 3; n > 0 && level < kMaxLevels; n--) list.push_back(TextValue(level + 1));
        return rtype::Any(std::move(list));
      }
      case 6: return level < kMaxLevels ? rtype::Any(Build(level + 1)) : rtype::Any();
      default: return rtype::Any(std::optional<std::string>(Secret()));
    }
  }

  std::shared_ptr<Marked> Shapes(int level) {
    auto m = std::make_shared<Marked>();
    uint8_t fields = in.Next();
    if (fields & 1) m->Text = Secret();
    if (fields & 2) m->Untyped = TextValue(level + 1);
    if (fields & 4) m->Labels = {{Secret(), Secret()}};
    if (fields & 8) m->PtrPtr = std::make_shared<std::shared_ptr<std::string>>(SecretPtr());
    if (fields & 16) m->Lists = {{Secret()}, {}, {Secret(), Secret()}};
    if (fields & 32) m->Ptrs = {SecretPtr(), SecretPtr(), SecretPtr()};
    if (fields & 64) {
      m->Pair = {Secret(), Secret()};
      m->Maybe = std::vector<std::string>{Secret()};
    }
    if (fields & 128) {
      m->Deep = {{Secret(), {SecretPtr(), SecretPtr()}}};
      m->Owned = std::make_unique<std::string>(Secret());
    }
    uint8_t more = in.Next();
    if (more & 1) m->Account = {Secret(), Secret()};
    if (more & 2) {
      const std::string b = Secret();
      m->Bytes.assign(b.begin(), b.end());
    }
    if (more & 4) {
      const std::string b = Secret();
      std::copy_n(b.begin(), std::min(b.size(), m->Block.size()), m->Block.begin());
    }
    m->Note = Plain();
    return m;
  }

  // The links built so far, in order, and the chain of those still being built: a later link may
  // point back at either, reaching a finished link again at another depth or closing a cycle.
  std::vector<std::shared_ptr<Node>> built{};
  std::vector<std::shared_ptr<Node>> open{};

  std::shared_ptr<Node> Child(int level) {
    if (level >= kMaxLevels || nodes >= kMaxNodes || in.Empty()) return nullptr;
    auto c = std::make_shared<Node>();
    open.push_back(c);
    *c = Build(level + 1);
    open.pop_back();
    built.push_back(c);
    return c;
  }
  std::shared_ptr<Node> Earlier(const std::vector<std::shared_ptr<Node>>& from) {
    return from.empty() ? nullptr : from[in.Next() % from.size()];
  }

  // Cuts every link between the links built, so that cycles among them free their storage.
  void Untie() {
    for (const std::shared_ptr<Node>& n : built) {
      n->Next = nullptr;
      n->Kids.clear();
      n->ByName.clear();
      n->Extra = rtype::Any();
      n->Slots = {};
      n->Shapes = nullptr;
    }
  }

  Node Build(int level) {
    nodes++;
    Node n;
    uint8_t what = in.Next();
    if (what & 1) {
      n.Password = Secret();
      n.vault.Password = Secret();
    }
    n.Name = Plain();
    if (what & 2) n.Shapes = Shapes(level);
    switch ((what >> 2) % 9) {
      case 0: n.Next = Child(level); break;
      case 1:
        if (auto c = Child(level)) n.Kids = {Node{}, std::move(*c)};
        break;
      case 2: n.ByName = {{Plain(), Child(level)}, {Plain(), nullptr}}; break;
      case 3:
        if (auto c = Child(level)) n.Extra = rtype::Any(std::move(*c));
        break;
      case 4: n.Slots = {Child(level), Child(level)}; break;
      case 5: {  // the next link listed twice: paths that double at every such link
        std::shared_ptr<Node> c = Child(level);
        n.Slots = {c, c};
        break;
      }
      case 6:  // a finished link reached again, at another depth than its first reach
        n.Slots = {Child(level), Earlier(built)};
        break;
      case 7:  // a cycle: back to a link still being built, beside a way on
        n.Slots = {Earlier(open), Child(level)};
        break;
      default: break;  // a leaf
    }
    return n;
  }
};

void CheckNoSecret(const rtype::Any& out) {
  bool tooDeep = false;
  for (const std::string& t : masking::ReachableTexts(out, &tooDeep)) {
    if (t.find("SECRET") != std::string::npos) std::abort();
  }
  if (tooDeep) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace mp = sensitive_finder_engine::mask_pack;
  Bytes bytes(data, size);
  Builder b{bytes};
  uint8_t form = bytes.Next();
  rtype::Any in;
  switch (form % 3) {
    case 0: in = rtype::Any(b.Build(0)); break;
    case 1: in = rtype::Any(std::make_shared<Node>(b.Build(0))); break;
    default: in = rtype::Any(b.Shapes(0)); break;
  }
  bool tooDeep = false;
  std::vector<std::string> before = masking::ReachableTexts(in, &tooDeep);

  rtype::Any copy = in;
  CheckNoSecret(mp::MaskInterface(std::move(copy)));
  std::vector<rtype::Any> args = {rtype::Any(std::string("plain")), in, rtype::Any(int64_t{1})};
  std::vector<rtype::Any> masked = mp::MaskInterfaceSlice(std::move(args));
  if (masked.size() != 3) std::abort();
  for (const rtype::Any& a : masked) CheckNoSecret(a);

  if (masking::ReachableTexts(in, &tooDeep) != before) std::abort();
  b.Untie();
  return 0;
}

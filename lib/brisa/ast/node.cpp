/*
 * Copies, checks, loads and builds the nodes of the lazy JSON tree. A raw node holds only text
 * until checkRaw makes parseRaw turn it into a value. A lazy container holds a parser that stopped
 * midway: stepLazy reads one more member, loadContainer reads the rest, and setArray or setObject
 * then marks it as loaded. The tag t_ decides what p_ points to, and own_ keeps that storage
 * alive. A node must go through Load before threads share it, because stepping changes the node
 * without a lock.
 */
#include "lib/brisa/ast/node.h"

#include <functional>
#include <mutex>
#include <type_traits>

#include "lib/brisa/ast/buffer.h"
#include "lib/brisa/ast/parser.h"
#include "lib/brisa/internal/caching/caching.h"
#include "lib/brisa/internal/native/types/types.h"

namespace brisa::ast {

namespace types = internal::native::types;

namespace {
// What an error node's payload holds: the error it stands for.
struct errPayload {
  base::Error err;
};

// The code goes into l_ and the payload into p_. The raw pointer is taken first, because the order
// in which call arguments are evaluated is not fixed and the moved pointer could already be empty.
Node errorNodeFor(uint64_t code, base::Error err) {
  auto payload = std::make_shared<errPayload>(errPayload{std::move(err)});
  errPayload* raw = payload.get();
  return nodeFactory::make(V_ERROR, code, raw, std::move(payload));
}

// The node is never freed, so a NodeRef may point to it without owning it.
Node* sharedErrorNode(const base::Error& err, uint64_t code) {
  return new Node(errorNodeFor(code, err));
}
Node* notExistNode() {
  static Node* n = sharedErrorNode(ErrNotExist(), _ERR_NOT_FOUND);
  return n;
}
Node* unsupportNode() {
  static Node* n = sharedErrorNode(ErrUnsupportType(), _ERR_UNSUPPORT_TYPE);
  return n;
}

// The string object itself sits on the heap, so its data pointer stays valid when the owner is
// moved, even for short text stored inside the object.
std::shared_ptr<void> ownedText(std::string_view text, char** data) {
  auto s = std::make_shared<std::string>(text);
  *data = s->data();
  return s;
}
}  // namespace

// --- records --------------------------------------------------------------------------------

Node::Node(const Node& o) {
  // The shared lock keeps parseRaw in another thread from changing tag, length and pointer halfway
  // through the copy. The copy is shallow: both nodes use the same storage and the same lock.
  std::shared_lock<std::shared_mutex> lk;
  if (o.m_) lk = std::shared_lock<std::shared_mutex>(*o.m_);
  t_.store(o.loadt(), std::memory_order_relaxed);
  l_ = o.l_;
  p_ = o.p_;
  own_ = o.own_;
  m_ = o.m_;
}

Node& Node::operator=(const Node& o) {
  if (this != &o) {
    // The copy takes o's lock and holds its own reference to the storage. So o may even lie inside
    // this node's old tree, which the assignment can release.
    Node copy(o);
    *this = std::move(copy);
  }
  return *this;
}

// Takes no lock, so nobody else may be using o. It is left as an empty node (V_NONE).
Node::Node(Node&& o) noexcept
    : t_(o.rawt()), l_(o.l_), p_(o.p_), own_(std::move(o.own_)), m_(std::move(o.m_)) {
  o.t_.store(0, std::memory_order_relaxed);
  o.l_ = 0;
  o.p_ = nullptr;
}

Node& Node::operator=(Node&& o) noexcept {
  if (this != &o) {
    t_.store(o.rawt(), std::memory_order_release);
    l_ = o.l_;
    p_ = o.p_;
    own_ = std::move(o.own_);
    m_ = std::move(o.m_);
    o.t_.store(0, std::memory_order_relaxed);
    o.l_ = 0;
    o.p_ = nullptr;
  }
  return *this;
}

// --- checks ---------------------------------------------------------------------------------

base::Error Node::checkFast() const {
  // p_ may be read as an error payload only under the tag V_ERROR. The relaxed load is for callers
  // that have already synchronized with the writer; Check uses an acquiring load.
  if (rawt() == V_ERROR) return static_cast<const errPayload*>(p_)->err;
  return nullptr;
}

base::Error Node::Check() const {
  if (loadt() == V_ERROR) return static_cast<const errPayload*>(p_)->err;
  return nullptr;
}

std::string Node::Error() const {
  if (loadt() != V_ERROR) return std::string();
  return static_cast<const errPayload*>(p_)->err.Message();
}

base::Error Node::checkRaw() {
  const int64_t t = loadt();
  if (t == V_ERROR) return Check();
  // Parsing can turn the node into an error node, so the result is checked once more afterwards.
  if (t & _V_RAW) parseRaw();
  return checkFast();
}

base::Error Node::should(int kind) {
  if (base::Error err = checkRaw()) return err;
  // itype strips the lazy and raw bits, so a lazy array (5 | 128 = 133, and 133 & 127 = 5) passes
  // as V_ARRAY. Callers must still expect an unfinished container.
  if (itype() == kind) return nullptr;
  return ErrUnsupportType();
}

// A lazy node's p_ points to the parse stack, a loaded one's to the list itself. The caller must
// know that the node is an array.
linkedNodes* Node::nodes() const {
  if (rawt() == _V_ARRAY_LAZY) return &static_cast<parseArrayStack*>(p_)->v;
  return static_cast<linkedNodes*>(p_);
}

linkedPairs* Node::pairs() const {
  if (rawt() == _V_OBJECT_LAZY) return &static_cast<parseObjectStack*>(p_)->v;
  return static_cast<linkedPairs*>(p_);
}

// The tag is written last, so a thread that loads it with acquire and sees the new kind also sees
// the matching length and pointer. m_ is left as it is.
void Node::assign(Node&& n) {
  l_ = n.l_;
  p_ = n.p_;
  own_ = std::move(n.own_);
  t_.exchange(n.rawt(), std::memory_order_acq_rel);
}

// own_ stays unchanged: after lazy stepping the list is a part of the parse stack, which own_ must
// go on keeping alive.
void Node::setArray(linkedNodes* list) {
  l_ = static_cast<uint64_t>(list->Len());
  p_ = list;
  t_.store(V_ARRAY, std::memory_order_release);
}

void Node::setObject(linkedPairs* list) {
  // The index is built before the new tag is published. An object of 17 members gets one, an
  // object of 16 does not.
  if (list->Len() > _Threshold_Index) list->BuildIndex();
  l_ = static_cast<uint64_t>(list->Len());
  p_ = list;
  t_.store(V_OBJECT, std::memory_order_release);
}

void Node::parseRaw() {
  std::unique_lock<std::shared_mutex> lk;
  if (m_) lk = std::unique_lock<std::shared_mutex>(*m_);
  if ((rawt() & _V_RAW) == 0) return;  // another reader parsed it meanwhile
  // The new parser shares the text's owner, so child nodes can point into the same string. The
  // cast needs own_ to hold a std::string.
  Parser ps(text(), std::static_pointer_cast<const std::string>(own_));
  if (m_) {
    // Readers must not meet a lazy container, since stepping would change it under them. With
    // these flags one level is parsed in full and nested containers stay raw, each with its own
    // lock.
    ps.SetFlags(true, true, false);
    auto [n, code] = ps.Parse();
    // The node keeps its lock also when it turns into an error node, so readers that copy
    // it keep locking the same mutex.
    assign(code == 0 ? std::move(n) : ps.errorNode(code));
    return;
  }
  // Without a lock one thread owns the node, so it can be replaced as a whole. A container may
  // come back lazy, and errors further inside then show up only at later steps.
  auto [n, code] = ps.Parse();
  if (code != 0) {
    *this = ps.errorNode(code);
    return;
  }
  *this = std::move(n);
}

// --- raw text and loading -------------------------------------------------------------------

base::Result<std::string> Node::Raw() {
  {
    // The lock covers the tag, length and pointer together. The inner scope releases it before
    // MarshalJSON, as a thread must not lock a std::shared_mutex that it already holds.
    std::shared_lock<std::shared_mutex> lk;
    if (m_) lk = std::shared_lock<std::shared_mutex>(*m_);
    if (rawt() & _V_RAW) return std::string(text());
  }
  return MarshalJSON();
}

// The syntax is not checked here and the result is always null; bad text shows up as an error when
// the node is first parsed.
base::Error Node::UnmarshalJSON(std::string_view data) {
  char* copy = nullptr;
  std::shared_ptr<void> own = ownedText(data, &copy);
  const int kind = data.empty() ? V_NONE : switchRawType(static_cast<unsigned char>(data[0]));
  *this = nodeFactory::newRawNode(std::string_view(copy, data.size()), std::move(own), kind, false);
  return nullptr;
}

base::Error Node::Load() {
  switch (rawt()) {
    case V_NONE:
      return nullptr;
    case V_ERROR:
      return checkFast();
    case _V_ARRAY_LAZY:
      if (base::Error err = loadAllIndex(true)) return err;
      break;
    case _V_OBJECT_LAZY:
      if (base::Error err = loadAllKey(true)) return err;
      break;
    default:
      break;
  }
  // The lock must be in place before checkRaw, because parseRaw picks its one-level mode by m_.
  if (!m_) m_ = std::make_shared<std::shared_mutex>();
  return checkRaw();
}

// --- lazy stepping ----------------------------------------------------------------------------

namespace {
// One step of a lazy container: the next member from the stack's parser, appended to its
// list; the container turns into its loaded form at the closing bracket. Returns the member,
// or null at the end or on a syntax error (then *err), which stays for later steps.
template <class Stack, class Take>
auto* stepLazy(Stack* st, char close, NodeRef* err, Take take, const std::function<void()>& closed) {
  Parser& ps = st->parser;
  using Entry = std::remove_pointer_t<decltype(st->v.At(0))>;
  auto fail = [&](int64_t code) -> Entry* {
    // The code is kept because the parser has stopped inside bad text and cannot go on; each later
    // step reports the same error.
    st->stepError = static_cast<uint64_t>(code);
    *err = NodeRef(std::make_shared<Node>(ps.errorNode(st->stepError)));
    return nullptr;
  };
  if (st->stepError != 0) return fail(static_cast<int64_t>(st->stepError));
  int64_t r = ps.openMember(close);
  if (r > 0) return fail(r);
  if (r < 0) {
    closed();
    return static_cast<Entry*>(nullptr);
  }
  if (uint64_t code = take()) return fail(static_cast<int64_t>(code));
  Entry* last = st->v.At(st->v.Len() - 1);
  // Looking past the member at once closes the container together with its last one. If this
  // fails, the member is already in the list but is not returned: for `[1,2` the second step
  // stores 2 and then reports the end of the text.
  r = ps.afterMember(close);
  if (r > 0) return fail(r);
  if (r < 0) closed();
  return last;
}
}  // namespace

Node* Node::skipNextNode(NodeRef* err) {
  if (rawt() != _V_ARRAY_LAZY) return nullptr;
  auto* st = static_cast<parseArrayStack*>(p_);
  return stepLazy(
      st, ']', err,
      [&]() -> uint64_t {
        // The flag is set for this one call, so the member is skipped over and kept as raw text
        // instead of being parsed.
        st->parser.skipValue = true;
        auto [m, code] = st->parser.member();
        st->parser.skipValue = false;
        if (code != 0) return code;
        st->v.Push(std::move(m));
        l_++;
        return 0;
      },
      [&] { setArray(&st->v); });
}

Pair* Node::skipNextPair(NodeRef* err) {
  if (rawt() != _V_OBJECT_LAZY) return nullptr;
  auto* st = static_cast<parseObjectStack*>(p_);
  return stepLazy(
      st, '}', err,
      [&]() -> uint64_t {
        auto [k, kcode] = st->parser.key();
        if (kcode != 0) return kcode;
        st->parser.skipValue = true;
        auto [m, code] = st->parser.member();
        st->parser.skipValue = false;
        if (code != 0) return code;
        st->v.Push(NewPair(k, m));
        l_++;
        return 0;
      },
      [&] { setObject(&st->v); });
}

// Here i counts live elements. When the list is longer than l_, some slots are removed and must be
// passed over: with slots 1, removed, 3, position 1 is the third slot.
Node* Node::nodeAt(int64_t i) const {
  linkedNodes* list = nodes();
  if (list == nullptr || i < 0) return nullptr;
  if (isLazy() || list->Len() == static_cast<int64_t>(l_)) return list->At(i);
  int64_t seen = 0;
  for (int64_t k = 0; k < list->Len(); k++) {
    Node* n = list->At(k);
    if (n->Exists() && seen++ == i) return n;
  }
  return nullptr;
}

Pair* Node::pairAt(int64_t i) const {
  linkedPairs* list = pairs();
  if (list == nullptr || i < 0) return nullptr;
  if (isLazy() || list->Len() == static_cast<int64_t>(l_)) return list->At(i);
  int64_t seen = 0;
  for (int64_t k = 0; k < list->Len(); k++) {
    Pair* p = list->At(k);
    if (p->Value.Exists() && seen++ == i) return p;
  }
  return nullptr;
}

// Gives the node, null when the container ends first, or an error node. With 2 members read and i
// = 3, it steps until l_ is 4.
NodeRef Node::skipIndex(int64_t i) {
  if (i < static_cast<int64_t>(l_)) return NodeRef(nodeAt(i));
  if (!isLazy()) return nullptr;
  for (;;) {
    NodeRef err;
    Node* n = skipNextNode(&err);
    if (err) return err;
    if (n == nullptr) return nullptr;
    if (i < static_cast<int64_t>(l_)) return NodeRef(n);
  }
}

Pair* Node::skipIndexPair(int64_t i, NodeRef* err) {
  if (i < static_cast<int64_t>(l_)) return pairAt(i);
  if (!isLazy()) return nullptr;
  for (;;) {
    Pair* p = skipNextPair(err);
    if (*err || p == nullptr) return nullptr;
    if (i < static_cast<int64_t>(l_)) return p;
  }
}

// Members already read are searched first, then new ones are stepped in until the key turns up.
// The number returned is the place in the list, or -1 without a match.
std::pair<NodeRef, int64_t> Node::skipKey(std::string_view key) {
  linkedPairs* list = pairs();
  if (l_ > 0 && list != nullptr) {
    auto [p, pos] = list->Get(key);
    if (p != nullptr) return {NodeRef(&p->Value), pos};
  }
  while (isLazy()) {
    NodeRef err;
    Pair* p = skipNextPair(&err);
    if (err) return {err, -1};
    if (p == nullptr) break;
    if (p->Key == key) return {NodeRef(&p->Value), pairs()->Len() - 1};
  }
  return {nullptr, -1};
}

base::Error Node::loadContainer(bool array, bool loadOnce, bool skipValue) {
  if (rawt() != (array ? _V_ARRAY_LAZY : _V_OBJECT_LAZY)) return nullptr;
  Parser* ps;
  uint64_t code;
  if (array) {
    auto* st = static_cast<parseArrayStack*>(p_);
    ps = &st->parser;
    // With loadOnce, nested containers become raw nodes with locks; with skipValue, every member
    // stays raw without one; with neither, the whole subtree is parsed.
    ps->SetFlags(skipValue || !loadOnce, !skipValue && loadOnce, skipValue);
    code = st->stepError != 0 ? st->stepError : ps->decodeArray(&st->v);
    if (code == 0) setArray(&st->v);
  } else {
    auto* st = static_cast<parseObjectStack*>(p_);
    ps = &st->parser;
    ps->SetFlags(skipValue || !loadOnce, !skipValue && loadOnce, skipValue);
    code = st->stepError != 0 ? st->stepError : ps->decodeObject(&st->v);
    if (code == 0) setObject(&st->v);
  }
  if (code == 0) return nullptr;
  // ps lies in the stack that this node owns, so the error must be built before the node is
  // emptied.
  base::Error err = ps->ExportError(code);
  *this = Node();
  return err;
}

base::Error Node::loadAllIndex(bool loadOnce) { return loadContainer(true, loadOnce, false); }
base::Error Node::loadAllKey(bool loadOnce) { return loadContainer(false, loadOnce, false); }
base::Error Node::skipAllIndex() { return loadContainer(true, false, true); }
base::Error Node::skipAllKey() { return loadContainer(false, false, true); }

// --- constructors ---------------------------------------------------------------------------

Node NewAny(const rtype::Any& v) {
  // A node, or a pointer to one, is unwrapped rather than boxed as V_ANY; a null pointer gives an
  // empty node.
  if (const Node* n = v.As<Node>()) return *n;
  if (Node* const* n = v.As<Node*>()) return *n != nullptr ? **n : Node();
  auto cell = std::make_shared<rtype::Any>(v);
  rtype::Any* raw = cell.get();
  return nodeFactory::make(V_ANY, 0, raw, std::move(cell));
}

Node NewNumber(std::string_view text) {
  char* data = nullptr;
  std::shared_ptr<void> own = ownedText(text, &data);
  return nodeFactory::make(V_NUMBER, text.size(), data, std::move(own));
}

// value is the plain text, without quotes or escapes, in the same form as the parser stores
// strings.
Node NewString(std::string_view value) {
  char* data = nullptr;
  std::shared_ptr<void> own = ownedText(value, &data);
  return nodeFactory::make(V_STRING, value.size(), data, std::move(own));
}

Node NewNull() { return nodeFactory::make(V_NULL, 0, nullptr, nullptr); }
Node NewBool(bool v) { return nodeFactory::make(v ? V_TRUE : V_FALSE, 0, nullptr, nullptr); }

Node NewArray(std::span<const Node> nodes) {
  auto list = std::make_shared<linkedNodes>();
  list->FromSlice(nodes);
  return nodeFactory::newArray(std::move(list));
}

Node NewObject(std::span<const Pair> pairs) {
  auto list = std::make_shared<linkedPairs>();
  list->FromSlice(pairs);
  return nodeFactory::newObject(std::move(list));
}

Pair NewPair(std::string_view key, const Node& value) {
  return Pair{internal::caching::StrHash(key), std::string(key), value};
}

Node newError(uint64_t code, std::string msg) {
  return errorNodeFor(code, base::MakeError<NodeError>(code, std::move(msg)));
}

// Other errors get a new node that lives only as long as a NodeRef holds it, so the bare pointer
// must not be kept. The code is 0 unless err is a NodeError.
NodeRef unwrapError(const base::Error& err) {
  if (err == ErrNotExist()) return NodeRef(notExistNode());
  if (err == ErrUnsupportType()) return NodeRef(unsupportNode());
  uint64_t code = 0;
  if (const auto* ne = dynamic_cast<const NodeError*>(err.get())) code = ne->Code();
  return NodeRef(std::make_shared<Node>(errorNodeFor(code, err)));
}

}  // namespace brisa::ast

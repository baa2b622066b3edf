/*
 * Grows and frees the chunks behind the array and object member lists and edits their entries in
 * place. Writes go through slot(), which allocates the chunk and extends the length, while reads
 * go through At(), which refuses positions past the length; removals therefore clear an entry
 * before they shrink. Object lists can also keep a hash-to-position map beside the entries, and
 * lookups confirm its answer against the key itself. The destructors hand members to releaseNodes,
 * which frees nested containers from a per-thread queue.
 */
#include "lib/brisa/ast/buffer.h"

#include <algorithm>

#include "lib/brisa/internal/caching/caching.h"

namespace brisa::ast {

template <class Chunk>
Chunk* chunkTable<Chunk>::ensure(int64_t k) {
  growTailLength(k + 1);
  if (!chunks_[k]) chunks_[k] = std::make_unique<Chunk>();
  return chunks_[k].get();
}

template <class Chunk>
void chunkTable<Chunk>::growTailLength(int64_t n) {
  if (length() >= n) return;
  int64_t c = capacity();
  const int64_t old = c;
  while (c < n) c += c / 2 + 1;
  // Reserving the computed size first keeps the growth rule in charge instead of the vector's own:
  // from capacity 4, a request for 5 gives 4 + 2 + 1 = 7.
  if (c != old) chunks_.reserve(static_cast<size_t>(c));
  if (static_cast<int64_t>(chunks_.size()) < n) chunks_.resize(static_cast<size_t>(n));
  len_ = static_cast<size_t>(n);
}

template <class Chunk>
void chunkTable<Chunk>::reset(int64_t n) {
  if (n > capacity()) {
    std::vector<std::unique_ptr<Chunk>> fresh;
    fresh.reserve(static_cast<size_t>(n + n / 2));
    chunks_.swap(fresh);
  }
  chunks_.clear();
  for (int64_t k = 0; k < n; k++) chunks_.push_back(std::make_unique<Chunk>());
  len_ = static_cast<size_t>(n);
}

template class chunkTable<nodeChunk>;
template class chunkTable<pairChunk>;

// --- deep release ---------------------------------------------------------------------------

namespace {
struct releaseQueue {
  std::vector<std::shared_ptr<void>> pending;
  bool draining = false;
};
releaseQueue& queue() {
  thread_local releaseQueue q;
  return q;
}
bool ownsContainer(int64_t t) {
  const int64_t k = t & _MASK_LAZY;
  return (t & _V_RAW) == 0 && (k == V_ARRAY || k == V_OBJECT || k == V_ANY);
}
}  // namespace

void releaseNodes(Node* nodes, int64_t n) {
  releaseQueue& q = queue();
  for (int64_t i = 0; i < n; i++) {
    Node& x = nodes[i];
    // Only container storage is queued; whatever other nodes own is freed by their ordinary
    // destructors.
    if (x.own_ && ownsContainer(x.rawt())) q.pending.push_back(std::move(x.own_));
  }
  // A nested call, made from a destructor that the loop below triggered, stops here and leaves its
  // entries to the outermost call.
  if (q.draining) return;
  q.draining = true;
  while (!q.pending.empty()) {
    // Moved out before the reset, which may push to pending and reallocate it.
    std::shared_ptr<void> last = std::move(q.pending.back());
    q.pending.pop_back();
    last.reset();  // a nested list queues its own members instead of recursing
  }
  q.draining = false;
  q.pending.shrink_to_fit();
}

// --- linkedNodes ----------------------------------------------------------------------------

linkedNodes::~linkedNodes() {
  eachChunk([](Node* nodes, int64_t n) { releaseNodes(nodes, n); });
}

void linkedNodes::Set(int64_t i, const Node& n) {
  if (i >= 0) *slot(i) = n;
}

void linkedNodes::Pop() {
  if (Len() == 0) return;
  *At(Len() - 1) = Node();
  shrink();
}

void linkedNodes::MoveOne(int64_t source, int64_t target) {
  if (source == target || source < 0 || target < 0 || source >= Len() || target >= Len()) return;
  // Taking the entry out frees its slot for the shift: moving 0 to 2 in 0,1,2 shifts 1 and 2 left,
  // then puts 0 last.
  Node taken = std::move(*At(source));
  if (source < target) {
    for (int64_t i = source; i < target; i++) *At(i) = std::move(*At(i + 1));
  } else {
    for (int64_t i = source; i > target; i--) *At(i) = std::move(*At(i - 1));
  }
  *At(target) = std::move(taken);
}

// --- linkedPairs ----------------------------------------------------------------------------

linkedPairs::~linkedPairs() {
  // Values only: keys own no nested storage.
  eachChunk([](Pair* pairs, int64_t n) {
    for (int64_t i = 0; i < n; i++) releaseNodes(&pairs[i].Value, 1);
  });
}

void linkedPairs::Set(int64_t i, const Pair& p) {
  if (i < 0) return;
  indexSet(p.hash, i);
  *slot(i) = p;
}

void linkedPairs::Push(Pair&& p) {
  indexSet(p.hash, Len());
  *slot(Len()) = std::move(p);
}

void linkedPairs::Unset(int64_t i) {
  Pair* p = At(i);
  if (p == nullptr) return;
  // Erased before the slot is zeroed, which would lose the hash.
  if (index_) index_->erase(p->hash);
  *p = Pair();
}

void linkedPairs::Pop() {
  if (Len() == 0) return;
  Unset(Len() - 1);
  shrink();
}

std::pair<Pair*, int64_t> linkedPairs::Get(std::string_view key) const {
  if (index_) {
    auto it = index_->find(internal::caching::StrHash(key));
    // With an index, a missing hash settles the lookup without a scan, so each stored hash must
    // equal StrHash of its key.
    if (it == index_->end()) return {nullptr, -1};
    Pair* p = At(it->second);
    // Two keys may share a hash; on a mismatch the scan below decides.
    if (p != nullptr && p->Key == key) return {p, it->second};
  }
  for (int64_t i = 0; i < Len(); i++) {
    Pair* p = At(i);
    // A removed slot (the zero pair) matches no key, the empty one included.
    if (p->hash == 0 && p->Key.empty()) continue;
    if (p->Key == key) return {p, i};
  }
  return {nullptr, -1};
}

void linkedPairs::BuildIndex() {
  if (!index_) {
    index_ = std::make_unique<std::unordered_map<uint64_t, int64_t>>();
    index_->reserve(static_cast<size_t>(Len()));
  }
  // Later positions overwrite earlier ones, so a repeated key resolves to its last pair.
  for (int64_t i = 0; i < Len(); i++) (*index_)[At(i)->hash] = i;
}

void linkedPairs::ToMap(NodeMap* m) const {
  for (int64_t i = 0; i < Len(); i++) {
    const Pair* p = At(i);
    (*m)[p->Key] = p->Value;
  }
}

bool lessFrom(std::string_view a, std::string_view b, size_t d) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = d; i < n; i++) {
    // Compared as unsigned, so bytes from 0x80 up sort after ASCII whatever the signedness of
    // char.
    const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

bool linkedPairs::Less(int64_t i, int64_t j) const { return lessFrom(At(i)->Key, At(j)->Key, 0); }

void linkedPairs::Swap(int64_t i, int64_t j) {
  Pair* a = At(i);
  Pair* b = At(j);
  if (index_) {
    (*index_)[a->hash] = j;
    (*index_)[b->hash] = i;
  }
  std::swap(*a, *b);
}

void linkedPairs::Sort() {
  std::vector<Pair> all(static_cast<size_t>(Len()));
  for (int64_t i = 0; i < Len(); i++) all[i] = std::move(*At(i));
  // Stability keeps repeated keys in their stored order; removed slots, having empty keys, sort to
  // the front.
  std::stable_sort(all.begin(), all.end(),
                   [](const Pair& a, const Pair& b) { return lessFrom(a.Key, b.Key, 0); });
  for (int64_t i = 0; i < Len(); i++) *At(i) = std::move(all[i]);
  if (index_) {
    // BuildIndex only adds or overwrites entries, so old ones must go first.
    index_->clear();
    BuildIndex();
  }
}

}  // namespace brisa::ast

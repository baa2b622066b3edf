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
    if (x.own_ && ownsContainer(x.rawt())) q.pending.push_back(std::move(x.own_));
  }
  if (q.draining) return;
  q.draining = true;
  while (!q.pending.empty()) {
    std::shared_ptr<void> last = std::move(q.pending.back());
    q.pending.pop_back();
    last.reset();  // a nested list queues its own members instead of recursing
  }
  q.draining = false;
  q.pending.shrink_to_fit();
}

// --- linkedNodes ----------------------------------------------------------------------------

linkedNodes::~linkedNodes() {
  releaseNodes(head_.data(), std::min<int64_t>(size_, _DEFAULT_NODE_CAP));
  for (int64_t k = 0; k < tail_.length(); k++) {
    if (nodeChunk* c = tail_.at(k)) releaseNodes(c->data(), _DEFAULT_NODE_CAP);
  }
}

Node* linkedNodes::At(int64_t i) const {
  if (i < 0 || i >= size_) return nullptr;
  if (i < _DEFAULT_NODE_CAP) return &head_[i];
  nodeChunk* c = tail_.at(i / _DEFAULT_NODE_CAP - 1);
  return c ? &(*c)[i % _DEFAULT_NODE_CAP] : nullptr;
}

Node* linkedNodes::slot(int64_t i) {
  if (i < _DEFAULT_NODE_CAP) return &head_[i];
  return &(*tail_.ensure(i / _DEFAULT_NODE_CAP - 1))[i % _DEFAULT_NODE_CAP];
}

void linkedNodes::Set(int64_t i, const Node& n) {
  if (i < 0) return;
  *slot(i) = n;
  if (i >= size_) size_ = i + 1;
}

void linkedNodes::Push(Node&& n) {
  *slot(size_) = std::move(n);
  size_++;
}

void linkedNodes::Pop() {
  if (size_ == 0) return;
  *At(size_ - 1) = Node();
  size_--;
}

void linkedNodes::MoveOne(int64_t source, int64_t target) {
  if (source == target || source < 0 || target < 0 || source >= size_ || target >= size_) return;
  Node taken = std::move(*At(source));
  if (source < target) {
    for (int64_t i = source; i < target; i++) *At(i) = std::move(*At(i + 1));
  } else {
    for (int64_t i = source; i > target; i--) *At(i) = std::move(*At(i - 1));
  }
  *At(target) = std::move(taken);
}

void linkedNodes::ToSlice(std::span<Node> dst) const {
  if (static_cast<int64_t>(dst.size()) < size_) return;
  for (int64_t i = 0; i < size_; i++) dst[i] = *At(i);
}

void linkedNodes::FromSlice(std::span<const Node> src) {
  const int64_t n = static_cast<int64_t>(src.size());
  size_ = n;
  const int64_t k = n > 0 ? (n - 1) / _DEFAULT_NODE_CAP : 0;
  for (int64_t i = 0; i < std::min<int64_t>(n, _DEFAULT_NODE_CAP); i++) head_[i] = src[i];
  if (k == 0) return;
  tail_.reset(k);
  for (int64_t i = _DEFAULT_NODE_CAP; i < n; i++) *At(i) = src[i];
}

// --- linkedPairs ----------------------------------------------------------------------------

namespace {
void releasePairs(Pair* pairs, int64_t n) {
  // Values only: keys own no nested storage.
  for (int64_t i = 0; i < n; i++) releaseNodes(&pairs[i].Value, 1);
}
}  // namespace

linkedPairs::~linkedPairs() {
  releasePairs(head_.data(), std::min<int64_t>(size_, _DEFAULT_NODE_CAP));
  for (int64_t k = 0; k < tail_.length(); k++) {
    if (pairChunk* c = tail_.at(k)) releasePairs(c->data(), _DEFAULT_NODE_CAP);
  }
}

Pair* linkedPairs::At(int64_t i) const {
  if (i < 0 || i >= size_) return nullptr;
  if (i < _DEFAULT_NODE_CAP) return &head_[i];
  pairChunk* c = tail_.at(i / _DEFAULT_NODE_CAP - 1);
  return c ? &(*c)[i % _DEFAULT_NODE_CAP] : nullptr;
}

Pair* linkedPairs::slot(int64_t i) {
  if (i < _DEFAULT_NODE_CAP) return &head_[i];
  return &(*tail_.ensure(i / _DEFAULT_NODE_CAP - 1))[i % _DEFAULT_NODE_CAP];
}

void linkedPairs::Set(int64_t i, const Pair& p) {
  if (i < 0) return;
  indexSet(p.hash, i);
  *slot(i) = p;
  if (i >= size_) size_ = i + 1;
}

void linkedPairs::Push(Pair&& p) {
  indexSet(p.hash, size_);
  *slot(size_) = std::move(p);
  size_++;
}

void linkedPairs::Unset(int64_t i) {
  Pair* p = At(i);
  if (p == nullptr) return;
  if (index_) index_->erase(p->hash);
  *p = Pair();
}

void linkedPairs::Pop() {
  if (size_ == 0) return;
  Unset(size_ - 1);
  size_--;
}

std::pair<Pair*, int64_t> linkedPairs::Get(std::string_view key) const {
  if (index_) {
    auto it = index_->find(internal::caching::StrHash(key));
    if (it == index_->end()) return {nullptr, -1};
    Pair* p = At(it->second);
    if (p != nullptr && p->Key == key) return {p, it->second};
  }
  for (int64_t i = 0; i < size_; i++) {
    Pair* p = At(i);
    if (p->Key == key) return {p, i};
  }
  return {nullptr, -1};
}

void linkedPairs::BuildIndex() {
  if (!index_) {
    index_ = std::make_unique<std::unordered_map<uint64_t, int64_t>>();
    index_->reserve(static_cast<size_t>(size_));
  }
  for (int64_t i = 0; i < size_; i++) (*index_)[At(i)->hash] = i;
}

void linkedPairs::ToMap(NodeMap* m) const {
  for (int64_t i = 0; i < size_; i++) {
    const Pair* p = At(i);
    (*m)[p->Key] = p->Value;
  }
}

bool lessFrom(std::string_view a, std::string_view b, size_t d) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = d; i < n; i++) {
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
  std::vector<Pair> all(static_cast<size_t>(size_));
  for (int64_t i = 0; i < size_; i++) all[i] = std::move(*At(i));
  std::stable_sort(all.begin(), all.end(),
                   [](const Pair& a, const Pair& b) { return lessFrom(a.Key, b.Key, 0); });
  for (int64_t i = 0; i < size_; i++) *At(i) = std::move(all[i]);
  if (index_) {
    index_->clear();
    BuildIndex();
  }
}

void linkedPairs::ToSlice(std::span<Pair> dst) const {
  if (static_cast<int64_t>(dst.size()) < size_) return;
  for (int64_t i = 0; i < size_; i++) dst[i] = *At(i);
}

void linkedPairs::FromSlice(std::span<const Pair> src) {
  const int64_t n = static_cast<int64_t>(src.size());
  size_ = n;
  const int64_t k = n > 0 ? (n - 1) / _DEFAULT_NODE_CAP : 0;
  for (int64_t i = 0; i < std::min<int64_t>(n, _DEFAULT_NODE_CAP); i++) head_[i] = src[i];
  if (k == 0) return;
  tail_.reset(k);
  for (int64_t i = _DEFAULT_NODE_CAP; i < n; i++) *At(i) = src[i];
}

}  // namespace brisa::ast

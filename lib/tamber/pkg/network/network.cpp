/*
 * Queues outgoing blocks for a plain byte sink and writes them in order on Flush. Malloc and
 * WriteBinary append to one queue, in which small blocks share pooled buffers and large ones are
 * only referred to; Flush and the destructor both end in Release, which returns the buffers.
 */
#include "lib/tamber/pkg/network/network.h"

#include <cstring>

namespace tamber::pkg::network {

namespace mcache = utils::lang::mcache;

namespace {
constexpr size_t size4K = 4096;
}  // namespace

BatchWriter::~BatchWriter() { Release(); }

base::Result<std::span<char>> BatchWriter::Malloc(int n) {
  if (n < 0) return base::New("network: negative malloc size");
  size_t want = static_cast<size_t>(n);
  if (!caches_.empty()) {
    Node& last = caches_.back();
    // Only the last buffer may grow, since filling an earlier one would reorder the output. After
    // 20 bytes in a 32-byte buffer, a request for 10 fits the 12 left.
    if (!last.read_only && last.buf.capacity() - last.buf.size() >= want) {
      size_t at = last.buf.size();
      last.buf.resize(at + want);
      return std::span<char>(reinterpret_cast<char*>(last.buf.data()) + at, want);
    }
  }
  Node node;
  node.buf = mcache::Malloc(static_cast<int64_t>(want));
  caches_.push_back(std::move(node));
  return std::span<char>(reinterpret_cast<char*>(caches_.back().buf.data()), want);
}

base::IoResult BatchWriter::WriteBinary(std::string_view b) {
  if (b.size() < size4K) {
    auto room = Malloc(static_cast<int>(b.size()));
    if (!b.empty()) std::memcpy(room->data(), b.data(), b.size());
    return {b.size(), {}};
  }
  Node node;
  node.ref = b;
  node.read_only = true;
  caches_.push_back(std::move(node));
  return {b.size(), {}};
}

base::Error BatchWriter::Flush() {
  base::Error err;
  for (Node& node : caches_) {
    const uint8_t* p;
    size_t n;
    if (node.read_only) {
      p = reinterpret_cast<const uint8_t*>(node.ref.data());
      n = node.ref.size();
    } else {
      p = node.buf.data();
      n = node.buf.size();
    }
    if (n == 0) continue;
    base::IoResult r = w_->Write(p, n);
    if (r.err) {
      err = r.err;
      break;
    }
  }
  // Runs after a failed write too, so the blocks not yet written are dropped and a later Flush
  // starts empty.
  Release();
  return err;
}

void BatchWriter::Release() {
  for (Node& node : caches_) {
    if (!node.read_only && node.buf.capacity() > 0) mcache::Free(std::move(node.buf));
  }
  caches_.clear();
}

std::unique_ptr<Writer> NewWriter(base::Writer& sink) {
  return std::make_unique<BatchWriter>(sink);
}

}  // namespace tamber::pkg::network

// Peak memory of decoding large JSON documents, by the generated decoder and by the
// non-generating one, each in a child process of its own so that the peaks do not mix: a pack
// document of about 33.5 MB into its records and into an untyped value, and 15 MB of empty lists
// ("[[],[],...]") into an untyped value. Prints the peak resident size the decode reached above
// the process's size before the document was built, over the document's size (the document
// itself, the values and whatever the decoder keeps while it works), against its target and,
// where the values alone exceed it, the floor they set. Single-threaded.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bench/brisa/pack_fixture.h"
#include "lib/brisa/brisa.h"
#include "lib/brisa/internal/decoder/optdec/decoder.h"
#include "lib/rtype/any.h"
#include "lib/rtype/type_of.h"
#include "testing/peak_memory.h"

namespace {

using bench_pack::PackModel;

// About 212 bytes an entry: 158,000 entries make the 33.5 MB document.
constexpr int kEntries = 158000;

enum class Workload { PackRecords, PackUntyped, EmptyListsUntyped };

// The target, and what the values must take whatever the decoder does: an untyped value is 16
// bytes, a map member a 96-byte tree node (three links and a colour, the key's text, the value,
// the allocator's word), a text in a value its 48-byte string on the heap.
struct Case {
  Workload work;
  const char* name;
  double target;
  const char* floor;
};
constexpr Case kCases[] = {
    {Workload::PackRecords, "pack document into records", 3, nullptr},
    {Workload::PackUntyped, "pack document into an untyped value", 4,
     "floor about 5.8: an entry of 212 bytes holds 8 members (768 bytes of nodes), 2 texts (96 "
     "bytes, 80 of bodies) and its map (64), 4.8 times its size, and the document counts 1"},
    {Workload::EmptyListsUntyped, "15 MB of empty lists into an untyped value", 4,
     "floor 6.33: one 16-byte value per 3 input bytes is 5.33 times the input, and the document "
     "counts 1"},
};

// 5,000,000 empty lists in one list: 15 MB.
std::string EmptyLists() {
  std::string doc = "[";
  for (int i = 0; i < 5000000; i++) doc += i ? ",[]" : "[]";
  return doc + "]";
}

template <class T>
base::Error DecodeWith(bool generated, const std::string& doc, T* v) {
  if (generated) return brisa::Unmarshal(doc, v);
  const std::string_view text(doc);
  int64_t pos = 0;
  return brisa::internal::decoder::optdec::Decode(&text, &pos, 0, rtype::TypeOf<T>(), v);
}

// Decodes the workload's document; false (with a message) when the decode fails.
bool DecodeWorkload(Workload work, bool generated, const std::string& doc) {
  base::Error err;
  bool whole = false;
  if (work == Workload::PackRecords) {
    PackModel m;
    err = DecodeWith(generated, doc, &m);
    whole = m.Entries.size() == static_cast<size_t>(kEntries);
  } else {
    rtype::Any v;
    err = DecodeWith(generated, doc, &v);
    whole = !v.IsNil();
  }
  if (err || !whole) {
    std::fprintf(stderr, "decode failed: %s\n", err ? err.Message().c_str() : "wrong result");
    return false;
  }
  return true;
}

// Decodes the document in this process and writes "<peak above the start> <document size>" to fd.
int MeasureChild(Workload work, bool generated, int fd) {
  const long before = testing_util::PeakMemory::StatusKiB("VmRSS");
  const std::string doc =
      work == Workload::EmptyListsUntyped ? EmptyLists() : bench_pack::MakeDocument(kEntries);
  if (!DecodeWorkload(work, generated, doc)) return 1;
  const long peak = testing_util::PeakMemory::StatusKiB("VmHWM");
  if (before < 0 || peak < 0) return 1;
  char out[64];
  int len = std::snprintf(out, sizeof out, "%ld %zu\n", (peak - before) * 1024, doc.size());
  return write(fd, out, static_cast<size_t>(len)) == len ? 0 : 1;
}

// Runs MeasureChild in a fresh process; false when it failed.
bool Measure(Workload work, bool generated, double* ratio, size_t* docSize) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    close(fds[0]);
    _exit(MeasureChild(work, generated, fds[1]));
  }
  close(fds[1]);
  char buf[64] = {};
  ssize_t got = read(fds[0], buf, sizeof buf - 1);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (got <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  long long peak = 0;
  if (std::sscanf(buf, "%lld %zu", &peak, docSize) != 2 || *docSize == 0) return false;
  *ratio = static_cast<double>(peak) / static_cast<double>(*docSize);
  return true;
}

}  // namespace

int main() {
  int failed = 0;
  for (const Case& c : kCases) {
    for (bool generated : {true, false}) {
      double ratio = 0;
      size_t docSize = 0;
      const char* name = generated ? "generated" : "interpreter";
      if (!Measure(c.work, generated, &ratio, &docSize)) {
        std::printf("%s decode of the %s failed\n", name, c.name);
        failed = 1;
        continue;
      }
      std::printf("ratio brisa %s decode peak RSS / document size, %s (%.1f MB): %.2f", name,
                  c.name, static_cast<double>(docSize) / 1e6, ratio);
      if (c.target > 0) std::printf(" (target < %.0f)", c.target);
      if (c.floor) std::printf(" (%s)", c.floor);
      std::printf("\n");
    }
  }
  return failed;
}

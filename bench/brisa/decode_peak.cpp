// Peak memory of decoding a large JSON document: a pack document of about 33.5 MB decoded into
// its records, by the generated decoder and by the non-generating one, each in a child process of
// its own so that the peaks do not mix. Prints the peak resident size the decode reached above the
// process's size before the document was built, over the document's size (target below 3: the
// document itself, the records and whatever the decoder keeps while it works). Single-threaded.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "bench/brisa/pack_fixture.h"
#include "lib/brisa/brisa.h"
#include "lib/brisa/internal/decoder/optdec/decoder.h"
#include "lib/rtype/type_of.h"

namespace {

using bench_pack::PackModel;

// About 212 bytes an entry: 158,000 entries make the 33.5 MB document.
constexpr int kEntries = 158000;

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 when it cannot be read.
long StatusKiB(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kib = -1;
  const size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, field, n) == 0 && line[n] == ':') {
      kib = std::strtol(line + n + 1, nullptr, 10);
      break;
    }
  }
  std::fclose(f);
  return kib;
}

// Decodes the document in this process and writes "<peak above the start> <document size>" to fd.
int MeasureChild(bool generated, int fd) {
  const long before = StatusKiB("VmRSS");
  const std::string doc = bench_pack::MakeDocument(kEntries);
  PackModel m;
  base::Error err;
  if (generated) {
    err = brisa::Unmarshal(doc, &m);
  } else {
    const std::string_view text(doc);
    int64_t pos = 0;
    err = brisa::internal::decoder::optdec::Decode(&text, &pos, 0, rtype::TypeOf<PackModel>(), &m);
  }
  if (err || m.Entries.size() != static_cast<size_t>(kEntries)) {
    std::fprintf(stderr, "decode failed: %s\n", err ? err.Message().c_str() : "wrong entry count");
    return 1;
  }
  const long peak = StatusKiB("VmHWM");
  if (before < 0 || peak < 0) return 1;
  char out[64];
  int len = std::snprintf(out, sizeof out, "%ld %zu\n", (peak - before) * 1024, doc.size());
  return write(fd, out, static_cast<size_t>(len)) == len ? 0 : 1;
}

// Runs MeasureChild in a fresh process; false when it failed.
bool Measure(bool generated, double* ratio, size_t* docSize) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    close(fds[0]);
    _exit(MeasureChild(generated, fds[1]));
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
  for (bool generated : {true, false}) {
    double ratio = 0;
    size_t docSize = 0;
    const char* name = generated ? "generated" : "interpreter";
    if (!Measure(generated, &ratio, &docSize)) {
      std::printf("%s decode of the large pack document failed\n", name);
      failed = 1;
      continue;
    }
    std::printf("ratio brisa %s decode peak RSS / document size (%.1f MB): %.2f (target < 3)\n", name,
                static_cast<double>(docSize) / 1e6, ratio);
  }
  return failed;
}

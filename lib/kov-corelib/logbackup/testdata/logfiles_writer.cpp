// A log writer process for the two-process log test. It builds the system's
// rotating writer under <dir> for host "node-7" / "10.0.0.5", points the
// leveled logger at it, waits for a line on standard input, writes <lines>
// lines "<tag> <i> xxx...", prints "current <file>" on standard output, and
// stays alive until standard input is closed (so its background renames and
// deletions can finish while the test inspects the files).
//
// usage: logfiles_writer <dir> <tag> <lines> <rotation_seconds> <rotation_mb>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/kov-corelib/logbackup/logbackup.h"
#include "lib/trace/log/logger.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s dir tag lines rotation_seconds rotation_mb\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const std::string tag = argv[2];
  const long lines = std::atol(argv[3]);
  namespace lb = kov_corelib::logbackup;
  lb::detail::Host host = lb::detail::RealHost();
  host.name = "node-7";
  host.addr = "10.0.0.5";
  auto w = lb::detail::CreateRotateLogOn(host, dir, "zelm-agent", "", std::atoll(argv[4]),
                                         std::atoll(argv[5]), {});
  if (!w.ok()) return 3;
  trace::log::SetOutput(*w);
  trace::log::SetPrefix("");

  char c;
  while (::read(0, &c, 1) == 1 && c != '\n') {
  }
  const std::string pad(80, 'x');
  for (long i = 0; i < lines; i++) {
    base::IoResult r = (*w)->Write(tag + " " + std::to_string(i) + " " + pad + "\n");
    if (!r.err.ok()) return 4;
  }
  std::printf("current %s\n", (*w)->CurrentFileName().c_str());
  std::fflush(stdout);
  while (::read(0, &c, 1) > 0) {
  }
  return 0;
}

// A connection handler for the transports' tests: echoes every line back until the peer goes
// away. Each call serves one connection on the calling thread.
#pragma once

#include <string>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/tamber/pkg/network/network.h"

namespace tamber::pkg::network::testpeer {

inline base::Error EchoLines(const base::Context&, network::AnyConn* raw) {
  network::Conn* c = raw->AsConn();
  std::string line;
  for (;;) {
    auto b = c->ReadByte();
    if (!b.ok()) return b.err();
    line.push_back(static_cast<char>(*b));
    if (*b != '\n') continue;
    auto w = c->WriteBinary(line);
    if (w.err) return w.err;
    if (base::Error err = c->Flush()) return err;
    (void)c->Release();
    line.clear();
  }
}

}  // namespace tamber::pkg::network::testpeer

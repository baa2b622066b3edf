// What the one-transfer helper binaries of the kov tests share: a client of the fake store with
// its test credentials, and one call under a 60 s limit. Used from a main's own thread.
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "lib/base/context.h"
#include "lib/kov/client.h"
#include "lib/kov/sign.h"

namespace testing_util::fake_kov {

// A client of the fake store at endpoint, or nothing (the error printed).
inline std::shared_ptr<kov::ClientV2> TestClient(const std::string& endpoint) {
  auto client = kov::NewClientV2(endpoint, {kov::WithRegion("cn-test-1"),
                                            kov::WithCredentials(kov::NewStaticCredentials(
                                                "AKTEST", "SKTEST"))});
  if (!client.ok()) {
    std::fprintf(stderr, "%s\n", client.err().Message().c_str());
    return nullptr;
  }
  return *client;
}

// Runs call(ctx) with a context that ends after 60 s; prints the error of a failed result.
template <class Call>
auto WithinAMinute(Call call) {
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::seconds(60));
  auto out = call(ctx);
  cancel();
  if (!out.ok()) std::fprintf(stderr, "%s\n", out.err().Message().c_str());
  return out;
}

}  // namespace testing_util::fake_kov

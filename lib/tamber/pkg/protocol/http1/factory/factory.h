// The HTTP/1 server factory of the protocol suite: builds an HTTP/1 server
// with the given option for an engine. Used once per engine start.
#pragma once

#include <memory>

#include "lib/tamber/pkg/protocol/http1/server.h"
#include "lib/tamber/pkg/protocol/suite/suite.h"

namespace tamber::pkg::protocol::http1::factory {

class serverFactory final : public suite::ServerFactory {
 public:
  explicit serverFactory(std::shared_ptr<http1::Option> o) : option_(std::move(o)) {}
  base::Result<std::shared_ptr<suite::Server>> New(suite::Core* core) override {
    auto s = http1::NewServer();
    s->Option_ = *option_;
    s->Core_ = core;
    return std::shared_ptr<suite::Server>(s);
  }

 private:
  std::shared_ptr<http1::Option> option_;
};

inline std::shared_ptr<suite::ServerFactory> NewServerFactory(std::shared_ptr<http1::Option> o) {
  return std::make_shared<serverFactory>(std::move(o));
}

}  // namespace tamber::pkg::protocol::http1::factory

/*
 * Builds the server from option functions: New turns them into shared settings and moves these
 * into the engine, while each With function returns an option that owns its string and assigns it
 * when called.
 */
#include "lib/tamber/pkg/app/server/server.h"

namespace tamber::pkg::app::server {

std::unique_ptr<Tamber> New(const std::vector<common::config::Option>& opts) {
  std::shared_ptr<common::config::Options> options = common::config::NewOptions(opts);
  return std::make_unique<Tamber>(std::move(options));
}

common::config::Option WithHostPorts(std::string addr) {
  return {[addr = std::move(addr)](common::config::Options* o) { o->Addr = addr; }};
}

common::config::Option WithNetwork(std::string network) {
  return {[network = std::move(network)](common::config::Options* o) { o->Network = network; }};
}

}  // namespace tamber::pkg::app::server

/*
 * Holds one atomic logger pointer; while it is null, at start-up or after storing null, callers
 * get the default logger.
 */
#include "lib/ioloom/log.h"

#include <atomic>

namespace ioloom {

namespace {
std::atomic<utils::util::logger::Logger*> current{nullptr};
}

utils::util::logger::Logger& logger() {
  utils::util::logger::Logger* l = current.load();
  return l != nullptr ? *l : utils::util::logger::DefaultLogger();
}

void SetLogger(utils::util::logger::Logger* l) { current.store(l); }

}  // namespace ioloom

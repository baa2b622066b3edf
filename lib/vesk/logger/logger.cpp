#include "lib/vesk/logger/logger.h"

namespace vesk::logger {
namespace {

class nullLogger final : public Logger {
 public:
  void Debugf(std::string_view) override {}
  void Infof(std::string_view) override {}
  void Warnf(std::string_view) override {}
  void Errorf(std::string_view) override {}
};

}  // namespace

Logger& Null() {
  static nullLogger* l = new nullLogger();
  return *l;
}

}  // namespace vesk::logger

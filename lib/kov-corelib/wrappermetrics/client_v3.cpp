/*
 * Creates a metric through the version-3 facade and keeps it by name, so that later emits find it.
 */
#include "lib/kov-corelib/wrappermetrics/client_v3.h"

namespace kov_corelib::wrappermetrics {

base::Error ClientV3::newMetric(const std::string& name, const std::vector<std::string>& tagNames, bool,
                                const std::vector<std::string>&) {
  keep(name, Client->NewMetric(name, tagNames));
  return nullptr;
}

}  // namespace kov_corelib::wrappermetrics

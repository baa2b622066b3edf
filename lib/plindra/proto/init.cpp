#include "lib/plindra/proto/init.h"

#include <mutex>

#include "lib/plindra/proto/api_gen.h"
#include "lib/plindra/proto/proxy_gen.h"

namespace plindra::proto {

void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The tables are built on first use; build them here in the package's order.
    CrcAlgorithm_value();
    RequestPriority_value();
    ReadPreference_value();
    ReadStrategy_value();
    ScanBatchPattern_value();
    CompareOperatorEnum_value();
    TessalsdkErrno_name();
    TessalsdkErrno_value();
    RegisterApiProto();
    RegisterProxyProto();
  });
}

}  // namespace plindra::proto

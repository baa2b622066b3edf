// The start-up of the key-value store's message package: the data-API enum
// tables, the TessalsdkErrno tables, then the registration of "api.proto" and
// of "proxy.proto". Run once on the start-up thread; later calls do nothing.
#pragma once

namespace plindra::proto {

void Init();

}  // namespace plindra::proto

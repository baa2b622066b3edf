// The size-limit error of the protocol-object readers.
#include "rellix_gen/support/protocol.h"

#include "lib/base/fmt.h"
#include "lib/cobble/reflect/decoder.h"
#include "lib/cobble/thrift/exception.h"

namespace rellix_gen::support {

// Builds the SIZE_LIMIT protocol exception that chargeMemory returns once the budget is spent,
// taking the multiplier in its text from the decoder's own constant.
base::Error errMemoryLimit() {
  return ::cobble::thrift::NewProtocolException(
      ::cobble::thrift::SIZE_LIMIT,
      base::Sprintf("decoded records would take more than %d times the input",
                    ::cobble::reflect::kDecodeMemoryPerInputByte));
}

}  // namespace rellix_gen::support

// The default compile options.
#include "lib/brisa/option/option.h"

namespace brisa::option {

CompileOptions DefaultCompileOptions() {
  return CompileOptions{DefaultMaxInlineDepth, DefaultRecursiveDepth};
}

}  // namespace brisa::option

// The masking engine's start-up steps in their order.
#include "lib/sensitive_finder_engine/engine.h"

#include "lib/sensitive_finder_engine/finder.h"
#include "lib/sensitive_finder_engine/mask_pack/mask_pack.h"
#include "lib/sensitive_finder_engine/masker/masker.h"
#include "lib/sensitive_finder_engine/regexp/state.h"
#include "lib/sensitive_finder_engine/static/bindata.h"
#include "lib/sensitive_finder_engine/tree_machine/tree.h"

namespace sensitive_finder_engine {

void InitEngine() {
  masker::Init();
  mask_pack::initMaskRule();
  tree_machine::Init();
  // Unqualified, this is the finder's own Init from finder.h. Built-in rules that fail to decode
  // are logged and leave an empty rule list, so start-up carries on; the finder's accessors also
  // call it, making an earlier use harmless.
  Init();
  regexp::Init();
  static_::Init();
}

}  // namespace sensitive_finder_engine

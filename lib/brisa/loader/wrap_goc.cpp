// WrapGoC: raw entries, wrapper generation and loading.
#include "lib/brisa/loader/wrap_goc.h"

#include "lib/brisa/loader/internal/abi/entry.h"
#include "lib/brisa/loader/internal/abi/frame.h"

namespace brisa::loader {
namespace {

namespace abi = internal::abi;

// Four words of local space that hold no pointers.
const std::vector<bool> _C_Redzone = {false, false, false, false};

// The depth by code position: 0 until the stub's SUBQ ends, the stub's frame while it runs, the
// wrapper's frame on top in the wrapper's body, and the stub's frame again in its stack check and
// growth tail.
Pcdata entryPcsp(const abi::EntryCode& e, const abi::Frame& f, uint32_t wrapperSize) {
  uint32_t w = e.WrapperOff;
  int32_t stub = static_cast<int32_t>(e.FrameSize) + 8;  // with the stub's return address
  return Pcdata{{e.BodyStart, 0},
                {e.BodyEnd, stub - 8},
                {w, 0},
                {w + f.StackCheckTextSize(), stub},
                {w + wrapperSize - f.GrowStackTextSize(), stub + static_cast<int32_t>(f.Size())},
                {w + wrapperSize, stub}};
}

}  // namespace

base::Result<std::vector<WrapperInfo>> WrapGoC(const std::vector<CFunc>& natives,
                                               const std::vector<GoC>& stubs,
                                               std::string_view modulename,
                                               std::string_view filename) {
  Loader ld;
  ld.Name = std::string(modulename) + "/go.";
  ld.File = std::string(filename) + ".go";
  std::vector<WrapperInfo> made;
  for (const GoC& stub : stubs) {
    for (const CFunc& fn : natives) {
      if (fn.Name != stub.CName) continue;
      if (stub.CEntry != nullptr) *stub.CEntry = fn.Entry;
      if (stub.GoFunc == nullptr) continue;
      abi::FunctionLayout layout = abi::NewFunctionLayout(stub.GoFunc->Type());
      abi::Frame frame = abi::NewFrame(&layout, _C_Redzone, true);
      std::vector<uint8_t> wrapper = abi::CallC(fn.Entry, frame, fn.MaxStack);
      abi::EntryCode entry = abi::CallFromC(layout, wrapper);
      WrapperInfo info{stub.CName + "_go", layout.ArgSize(), frame.Size(),
                       entryPcsp(entry, frame, static_cast<uint32_t>(wrapper.size()))};
      std::string_view text(reinterpret_cast<const char*>(entry.Text.data()), entry.Text.size());
      auto loaded = ld.LoadOne(text, info.Name, frame.Size(), layout.ArgSize(), info.Pcsp);
      if (!loaded.ok()) return loaded.err();
      stub.GoFunc->Set(std::move(*loaded));
      made.push_back(std::move(info));
    }
  }
  return made;
}

}  // namespace brisa::loader

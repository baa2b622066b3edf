#include "lib/brisa/internal/jit/unwind.h"

#include <cstring>

extern "C" void __register_frame(void* begin);
extern "C" void __deregister_frame(void* begin);

namespace brisa::internal::jit {

namespace {

// Call-frame instructions and registers of the x86-64 DWARF numbering.
constexpr uint8_t DW_CFA_def_cfa = 0x0c;
constexpr uint8_t DW_CFA_def_cfa_offset = 0x0e;
constexpr uint8_t DW_CFA_offset = 0x80;
constexpr uint8_t kRegRSP = 7;
constexpr uint8_t kRegRA = 16;

void put32(std::vector<uint8_t>& b, uint32_t v) {
  uint8_t w[4];
  std::memcpy(w, &v, 4);
  b.insert(b.end(), w, w + 4);
}

void put64(std::vector<uint8_t>& b, uint64_t v) {
  uint8_t w[8];
  std::memcpy(w, &v, 8);
  b.insert(b.end(), w, w + 8);
}

void uleb(std::vector<uint8_t>& b, uint64_t v) {
  do {
    uint8_t c = v & 0x7f;
    v >>= 7;
    if (v != 0) c |= 0x80;
    b.push_back(c);
  } while (v != 0);
}

// Pads the record that starts at start to a multiple of 8 bytes and writes its length word.
void close(std::vector<uint8_t>& b, size_t start) {
  while ((b.size() - start) % 8 != 0) b.push_back(0);  // DW_CFA_nop
  uint32_t len = static_cast<uint32_t>(b.size() - start - 4);
  std::memcpy(b.data() + start, &len, 4);
}

}  // namespace

UnwindTable::UnwindTable(uintptr_t entry, size_t size, int64_t frame,
                         std::initializer_list<Saved> saved) {
  std::vector<uint8_t>& b = eh_;
  // The common entry: version 1, augmentation "zR" with absolute pointers, code alignment 1,
  // data alignment -8; at entry the frame address is SP + 8 and the return address below it.
  const size_t cie = b.size();
  put32(b, 0);
  put32(b, 0);
  b.push_back(1);
  b.insert(b.end(), {'z', 'R', 0});
  uleb(b, 1);
  b.push_back(0x78);  // -8
  b.push_back(kRegRA);
  uleb(b, 1);
  b.push_back(0x00);  // DW_EH_PE_absptr
  b.insert(b.end(), {DW_CFA_def_cfa, kRegRSP, 8});
  b.insert(b.end(), {static_cast<uint8_t>(DW_CFA_offset | kRegRA), 1});
  close(b, cie);

  // The routine's entry: after the prologue the frame address is SP + frame, and each saved
  // register sits in its slot (offsets in words of the data alignment, -8).
  const size_t fde = b.size();
  put32(b, 0);
  put32(b, static_cast<uint32_t>(b.size() - cie));
  put64(b, entry);
  put64(b, size);
  uleb(b, 0);
  b.push_back(DW_CFA_def_cfa_offset);
  uleb(b, static_cast<uint64_t>(frame));
  for (const Saved& s : saved) {
    b.push_back(static_cast<uint8_t>(DW_CFA_offset | s.reg));
    uleb(b, static_cast<uint64_t>(s.below / 8));
  }
  close(b, fde);
  put32(b, 0);  // the end of the table
  __register_frame(b.data());
}

UnwindTable::~UnwindTable() { __deregister_frame(eh_.data()); }

}  // namespace brisa::internal::jit

// Test helper: capstone, the independent disassembler the tests read generated code back with.
// Included by tests only (the library does not link capstone). One handle per object.
#pragma once

#include <capstone/capstone.h>

#include <string>
#include <vector>

namespace brisa::loader::internal::asm_::x86_64::testing {

class Disassembler {
 public:
  Disassembler() {
    ok_ = cs_open(CS_ARCH_X86, CS_MODE_64, &h_) == CS_ERR_OK;
    if (ok_) cs_option(h_, CS_OPT_DETAIL, CS_OPT_ON);
  }
  ~Disassembler() {
    if (ok_) cs_close(&h_);
  }
  Disassembler(const Disassembler&) = delete;
  Disassembler& operator=(const Disassembler&) = delete;

  bool ok() const { return ok_; }
  csh handle() const { return h_; }

  // "mnemonic operands" per instruction (Intel syntax), with "<bad>" where decoding stops.
  std::vector<std::string> Listing(const std::vector<uint8_t>& code) const {
    std::vector<std::string> out;
    cs_insn* insn = nullptr;
    size_t n = cs_disasm(h_, code.data(), code.size(), 0, 0, &insn);
    size_t used = 0;
    for (size_t i = 0; i < n; ++i) {
      std::string ops = insn[i].op_str;
      out.push_back(std::string(insn[i].mnemonic) + (ops.empty() ? "" : " " + ops));
      used += insn[i].size;
    }
    if (n) cs_free(insn, n);
    if (used != code.size()) out.push_back("<bad>");
    return out;
  }

 private:
  csh h_ = 0;
  bool ok_ = false;
};

}  // namespace brisa::loader::internal::asm_::x86_64::testing

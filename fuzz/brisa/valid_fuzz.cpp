// libFuzzer target of the JSON validator: any input must give an answer, never a fault or an
// access outside the input; a text that is valid stays valid with whitespace around it.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/brisa/brisa.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);  // exactly sized
  bool ok = brisa::ConfigDefault().Valid(in);
  if (ok && !brisa::ConfigStd().Valid(" \t" + in + "\r\n")) std::abort();
  return 0;
}

// Pages of machine code: mapped writable, filled, then switched to read-execute, so no page is
// ever writable and executable at once. An ExecPages owns its mapping and unmaps it when
// destroyed; it is immutable after Make and may be read from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "lib/base/result.h"

namespace brisa::loader {

class ExecPages {
 public:
  // Maps the code rounded up to whole pages, copies it in and makes the pages read-execute.
  // An empty code or a failing mmap or mprotect is an error (the system's text).
  static base::Result<std::unique_ptr<ExecPages>> Make(std::string_view code);
  ~ExecPages();
  ExecPages(const ExecPages&) = delete;
  ExecPages& operator=(const ExecPages&) = delete;

  uintptr_t Start() const { return reinterpret_cast<uintptr_t>(addr_); }
  // The length of the code itself.
  size_t CodeSize() const { return code_size_; }
  // The length of the mapping (whole pages).
  size_t MappedSize() const { return mapped_size_; }

 private:
  ExecPages(void* addr, size_t code_size, size_t mapped_size)
      : addr_(addr), code_size_(code_size), mapped_size_(mapped_size) {}
  void* addr_;
  size_t code_size_;
  size_t mapped_size_;
};

}  // namespace brisa::loader

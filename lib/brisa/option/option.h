// Settings that every engine of the codec reads and no configuration record carries: the
// compilers' options and the sizes of pooled buffers. Constants and plain values; safe from any
// thread.
#pragma once

#include <cstdint>
#include <functional>

namespace brisa::option {

// The nesting depth of record types from which the compilers refer to a separately compiled
// program instead of compiling inline, and how many further levels of such types an
// ahead-of-time preparation also compiles.
inline constexpr int DefaultMaxInlineDepth = 3;
inline constexpr int DefaultRecursiveDepth = 1;

struct CompileOptions {
  int MaxInlineDepth = DefaultMaxInlineDepth;
  int RecursiveDepth = DefaultRecursiveDepth;
};

// A compile option edits a CompileOptions record.
using CompileOption = std::function<void(CompileOptions&)>;

// {DefaultMaxInlineDepth, DefaultRecursiveDepth}.
CompileOptions DefaultCompileOptions();

// Capacities of new pooled buffers of the stream decoder, the encoder and the lazy tree.
inline constexpr int64_t DefaultDecoderBufferSize = 4096;
inline constexpr int64_t DefaultEncoderBufferSize = 4096;
inline constexpr int64_t DefaultAstBufferSize = 4096;
// The largest capacity that may go back to a pool.
inline constexpr int64_t LimitBufferSize = 1 << 20;

}  // namespace brisa::option

// The extension-to-media-type rows behind ExtensionBasedContentTypeRecognizer. Constant data,
// safe to read from any thread.
#pragma once

#include <array>
#include <string_view>

namespace kov {

struct MimeRow {
  std::string_view extension;
  std::string_view mediaType;
};

extern const std::array<MimeRow, 538> kMimeRows;

}  // namespace kov

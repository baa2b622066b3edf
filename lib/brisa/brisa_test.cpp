/*
 * Checks the exact encoder and decoder option words of the three presets and of two single-flag
 * configurations, so renumbering a bit they use fails here.
 */
#include "lib/brisa/brisa.h"

#include <gtest/gtest.h>

#include "lib/brisa/internal/decoder/errors/errors.h"

namespace brisa {
namespace {

namespace errs = internal::decoder::errors;

TEST(BrisaConfig, FrozeWords) {
  // 39 is CompatibleWithStd (1 + 2 + 4) plus ValidateString (32).
  EXPECT_EQ(ConfigStd().EncoderOpts(), 39u);
  EXPECT_EQ(ConfigStd().DecoderOpts(), 48u);
  EXPECT_EQ(ConfigFastest().EncoderOpts(), 64u);
  EXPECT_EQ(ConfigFastest().DecoderOpts(), 64u);
  EXPECT_EQ(ConfigDefault().EncoderOpts(), 0u);
  EXPECT_EQ(ConfigDefault().DecoderOpts(), 0u);
  Config c;
  c.UseUnicodeErrors = true;
  EXPECT_EQ(Froze(c)->DecoderOpts(), 4u);
  Config v;
  // This one flag must reach both words, decoding and encoding.
  v.ValidateString = true;
  EXPECT_EQ(Froze(v)->DecoderOpts(), 32u);
  EXPECT_EQ(Froze(v)->EncoderOpts(), 32u);
}

}  // namespace
}  // namespace brisa

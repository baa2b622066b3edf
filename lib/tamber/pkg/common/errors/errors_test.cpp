/*
 * Checks how an error's kind bits, cause and metadata behave, then how a chain of errors is
 * printed, filtered and turned into JSON. Errors are converted to base::Error where a test looks
 * through the cause chain. JSON results are type-erased, so the tests first ask which shape came
 * back (map, record or list) and then read the values inside.
 */
#include "lib/tamber/pkg/common/errors/errors.h"

#include <gtest/gtest.h>

#include "lib/rtype/record.h"

namespace tamber::pkg::common::errors {
namespace {

struct MetaRecord {
  std::string Reason;
  int64_t Code = 0;
};
// Registering the struct makes it a record to rtype, the case in which JSON returns the metadata
// itself instead of a map.
RTYPE_RECORD(MetaRecord, RTYPE_FIELD(Reason, ""), RTYPE_FIELD(Code, ""));

TEST(ErrorsTest, KindsAndUnwrap) {
  ErrorRef pub = NewPublic("bad input");
  ErrorRef priv = NewPrivate("engine has been init already");
  EXPECT_TRUE(pub->IsType(ErrorTypePublic | ErrorTypePrivate));
  EXPECT_TRUE(priv->IsType(ErrorTypePublic | ErrorTypePrivate));
  // ErrorTypeAny is a plain bit to IsType: 8 & 16 is 0, so the answer is false. The wildcard
  // meaning belongs to ByType.
  EXPECT_FALSE(pub->IsType(ErrorTypeAny));
  EXPECT_FALSE(pub->IsType(ErrorTypePrivate));
  EXPECT_EQ(pub->Message(), "bad input");
  EXPECT_TRUE(pub->Meta.IsNil());

  ErrorRef wrapped = New(ErrNeedMore, ErrorTypePublic, std::string("cannot find trailing lf"));
  base::Error as_error(wrapped);
  EXPECT_EQ(as_error.Message(), "need more data");
  EXPECT_TRUE(base::Is(as_error, ErrNeedMore));
  EXPECT_EQ(wrapped->Unwrap(), ErrNeedMore);
  // Converting the ref shares the object, so As finds the very Error that wrapped points to, not a
  // copy.
  EXPECT_EQ(base::As<Error>(as_error), wrapped.get());

  EXPECT_EQ(wrapped->SetType(ErrorTypeBind)->Type, ErrorTypeBind);
  EXPECT_TRUE(wrapped->SetMeta(int64_t(3))->Meta.As<int64_t>() != nullptr);

  // %w keeps the cause reachable.
  ErrorRef f = NewPublicf("error when reading request trailer: %w", ErrTimeout);
  EXPECT_EQ(f->Message(), "error when reading request trailer: timeout");
  EXPECT_TRUE(base::Is(base::Error(f), ErrTimeout));
}

TEST(ErrorsTest, SentinelTexts) {
  EXPECT_EQ(ErrBodyTooLarge.Message(), "body size exceeds the given limit");
  EXPECT_EQ(ErrNoMultipartForm.Message(), "request has no multipart/form-data Content-Type");
  EXPECT_EQ(ErrBadPoolConn.Message(),
            "connection is closed by peer while being in the connection pool");
  EXPECT_FALSE(ErrTimeout == ErrIdleTimeout);
}

TEST(ErrorsTest, ChainText) {
  ErrorChain empty;
  EXPECT_EQ(empty.String(), "");
  EXPECT_EQ(empty.Last(), nullptr);
  EXPECT_TRUE(empty.JSON().IsNil());
  EXPECT_TRUE(empty.Errors().empty());
  EXPECT_TRUE(empty.ByType(ErrorTypeAny).empty());

  ErrorChain c;
  c.Append(NewPublic("first"));
  c.Append(New(base::New("second"), ErrorTypePrivate, std::string("some meta")));
  // Numbering starts at 1, and the Meta line appears for the second error alone because the first
  // has nil metadata.
  EXPECT_EQ(c.String(), "Error #01: first\nError #02: second\n     Meta: some meta\n");
  EXPECT_EQ(c.Errors(), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(c.Last()->Message(), "second");
  EXPECT_EQ(c.ByType(ErrorTypePublic).size(), 1u);
  EXPECT_EQ(c.ByType(ErrorTypeAny).size(), 2u);

  ErrorChain many;
  for (int i = 0; i < 100; i++) many.Append(NewPublic("e"));
  std::string text = many.String();
  EXPECT_NE(text.find("Error #09: e\n"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 14), "Error #100: e\n");
}

TEST(ErrorsTest, JSONForms) {
  // Falls back to an empty map on a wrong type, so the failure is recorded and a null m is not
  // dereferenced.
  auto as_map = [](const rtype::Any& a) {
    const JSONMap* m = a.As<JSONMap>();
    EXPECT_NE(m, nullptr);
    return m != nullptr ? *m : JSONMap{};
  };
  JSONMap plain = as_map(NewPublic("oops")->JSON());
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(*plain["error"].As<std::string>(), "oops");

  std::map<std::string, std::string> meta_map{{"error", "overridden"}, {"field", "x"}};
  JSONMap with_map = as_map(New(base::New("oops"), ErrorTypePublic, meta_map)->JSON());
  // The metadata's own "error" entry wins over the text "oops".
  EXPECT_EQ(*with_map["error"].As<std::string>(), "overridden");
  EXPECT_EQ(*with_map["field"].As<std::string>(), "x");

  std::map<int64_t, int64_t> int_keys{{7, 1}};
  JSONMap with_int_keys = as_map(New(base::New("oops"), ErrorTypePublic, int_keys)->JSON());
  // Integer keys become text: 7 is found under "7" while its value stays an int64_t.
  EXPECT_EQ(*with_int_keys["7"].As<int64_t>(), 1);

  JSONMap with_number = as_map(New(base::New("oops"), ErrorTypePublic, int64_t(42))->JSON());
  EXPECT_EQ(*with_number["meta"].As<int64_t>(), 42);
  EXPECT_EQ(*with_number["error"].As<std::string>(), "oops");

  rtype::Any rec = New(base::New("oops"), ErrorTypePublic, MetaRecord{"r", 3})->JSON();
  ASSERT_NE(rec.As<MetaRecord>(), nullptr);
  EXPECT_EQ(rec.As<MetaRecord>()->Reason, "r");

  ErrorChain one;
  one.Append(NewPublic("a"));
  rtype::Any single = one.JSON();
  EXPECT_NE(single.As<JSONMap>(), nullptr);
  one.Append(NewPublic("b"));
  rtype::Any two = one.JSON();
  const auto* list = two.As<std::vector<rtype::Any>>();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->size(), 2u);
}

}  // namespace
}  // namespace tamber::pkg::common::errors

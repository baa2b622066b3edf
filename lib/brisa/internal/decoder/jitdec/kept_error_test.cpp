// The error handles the generated routines keep pending, across many decodes: an unmarshaler's
// error that a record drops (for an unknown member, or behind an earlier error) must leave no
// mark that a later error, placed by the allocator where the dropped one was, would inherit.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "lib/base/strconv.h"
#include "lib/brisa/internal/decoder/consts/options.h"
#include "lib/brisa/internal/decoder/errors/errors.h"
#include "lib/brisa/internal/decoder/jitdec/decode.h"
#include "lib/brisa/internal/decoder/jitdec/runtime.h"
#include "lib/brisa/internal/decoder/jitdec/stack.h"
#include "lib/brisa/internal/decoder/optdec/decoder.h"
#include "lib/rtype/record.h"
#include "lib/rtype/type_of.h"

namespace brisa::internal::decoder::jitdec {
namespace {

// A "string"-option integer beside nested records and nested lists: the nested records are
// decoded by nested routine calls, whose errors the caller keeps or ends the decode with.
struct KeptRec {
  int64_t Q = 0;
  std::vector<KeptRec> Kids;
  std::vector<std::vector<int64_t>> L;
};
RTYPE_RECORD(KeptRec, RTYPE_FIELD(Q, R"(json:"q,string")"), RTYPE_FIELD(Kids, R"(json:"k")"),
             RTYPE_FIELD(L, R"(json:"l")"));

// Malformed lists of records: quoted integers that do not parse ("12x"), unknown members
// ("zz"), mismatches ([["a"]]) and a syntax error inside nested records at the end.
const char* const kDocuments[] = {
    R"([{"l":[["a"]],"zz":[1,{"a":2}],"l":[[1,2],[3]],"zz":[1,{"a":2}]},{"l":[[1,2],[3]]},)"
    R"({"k":[{"l":[["a"]],"l":[["a"]]},{"zz":[1,{"a":2}]}]},)"
    R"({"k":[{"q":"12x","k":[{"q":"12x","zz":[1]]})",
    R"([{"k":[{"q":"12x","k":[{"zz":[1,{"a":2}],"k":[{"q":"5","zz":[1,{"a":2}]}],)"
    R"("l":[[1,2],[3]]},{"l":[[1,2],[3]],"l":[["a"]],"l":[[1,2],[3]]}]},)"
    R"({"q":"12x","zz":[1,{"a":2}],"l":[["a"]],"l":[["a"]]}],"q":"12x","zz":[1,{"a":2}]},)"
    R"({"k":[{"l":[[1,2],[3]],"zz":[1,{"a":2}],"l":[[1,2],[3]]},{"l":[[1,2],[3]],"q":"12x"}],)"
    R"("l":[["a"]],"zz":[1,{"a":2}]},{"l":[["a"]],"k":[{"k":[{"l":[["a"]]]]})",
    // An earlier mismatch makes the record drop the unmarshaler's error that its nested record
    // hands up; the next nested record fails with a syntax error.
    R"([{"l":[["a"]],"k":[{"q":"12x"}],"k":[{"q":"3x"}],"k":[{"k":[{"l":[[1,}]}]}])",
    R"([{"l":[["a"]],"k":[{"q":"12x"},{"q":"4x"}],"zz":1,"k":[{"k":[{"q":"1","l":[[1,2],}]}]}])",
};

// The decodes of text under opts, repeated (the addresses of freed errors come back after a few
// decodes), agree with the non-generating decoder: 0, else 1. Run in a child of its own, whose
// heap has seen no decode before, as a process that meets such a document would.
int decodeRepeatedly(const std::string& text, uint64_t opts) {
  const rtype::Type* t = rtype::TypeOf<std::vector<KeptRec>>();
  const std::string_view view(text);
  std::vector<KeptRec> ref;
  int64_t refPos = 0;
  const base::Error refErr = optdec::Decode(&view, &refPos, opts, t, &ref);
  if (refErr.ok()) return 1;
  for (int rep = 0; rep < 50; rep++) {
    std::vector<KeptRec> gen;
    int64_t genPos = 0;
    base::Error genErr;
    if (!Decode(text, &genPos, opts, t, &gen, &genErr)) return 1;
    if (genErr.Message() != refErr.Message() || genPos != refPos) return 1;
  }
  return 0;
}

TEST(JitdecKeptErrors, DroppedUnmarshalerErrorsMarkNoLaterError) {
  const uint64_t optionSets[] = {
      OptionDisableUnknown,
      OptionUseNumber | OptionUseUnicodeErrors | OptionNoValidateJSON,
  };
  for (const uint64_t opts : optionSets) {
    for (const char* doc : kDocuments) {
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) _exit(decodeRepeatedly(doc, opts));
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << "options " << opts << (WIFSIGNALED(status) ? " (killed) " : " ") << doc;
    }
  }
}

// Room for an error object at a fixed address, so that a later error takes the address of a
// freed one as the allocator may hand it out.
class ReusedAddress {
 public:
  // A heap handle of an error of type T made here; freeing the handle destroys it in place.
  template <typename T, typename... Args>
  base::Error* Make(Args&&... args) {
    static_assert(sizeof(T) <= sizeof(room_));
    T* obj = new (room_) T(std::forward<Args>(args)...);
    auto shared = std::shared_ptr<const base::ErrorObject>(
        obj, [](const base::ErrorObject* o) { o->~ErrorObject(); });
    return new base::Error(std::move(shared));
  }

 private:
  alignas(std::max_align_t) unsigned char room_[256];
};

// A record as the decode takes it from the pool.
std::unique_ptr<_Stack> freshStack() {
  auto st = std::make_unique<_Stack>();
  st->sp = 0;
  st->ep = nullptr;
  st->scopes = nullptr;
  st->kept = nullptr;
  st->unmarshalerTaken = 0;
  return st;
}

// A frame's pending error: type, position or handle, and the depth it was kept at.
struct Frame {
  const void* et = nullptr;
  int64_t ic = 0;
  uint64_t ed = 0;
};

base::Error* syntaxError(ReusedAddress* room) {
  return room->Make<errors::SyntaxErrorObject>(
      errors::SyntaxError::At("[1,}", 3, 1, "invalid char"));
}

TEST(JitdecKeptErrors, SyntaxErrorAtADroppedUnmarshalerErrorsAddressEndsTheDecode) {
  ReusedAddress room;
  // An unknown member under DisallowUnknownFields drops what its record kept.
  {
    auto st = freshStack();
    Frame rec;
    base::Error* num = room.Make<base::NumError>("ParseInt", "12x", base::ErrSyntax);
    EXPECT_EQ(jitdec_keep_unmarshaler(num, &rec.et, &rec.ic, &rec.ed, 8, st.get()), nullptr);
    base::Error* field = HeapError(errors::ErrorField("zz"));
    jitdec_keep_field(field, &rec.et, &rec.ic, &rec.ed, 8, st.get());
    // A nested routine fails with a syntax error that sits where the dropped one was.
    base::Error* syntax = syntaxError(&room);
    Frame caller;
    EXPECT_EQ(jitdec_keep(syntax, &caller.et, &caller.ic, &caller.ed, 16, st.get()), syntax);
    delete syntax;
    FreeKeptErrors(st.get());
  }
  // An earlier pending error drops the unmarshaler's error a nested routine hands up.
  {
    auto st = freshStack();
    Frame nested;
    base::Error* num = room.Make<base::NumError>("ParseInt", "3x", base::ErrSyntax);
    EXPECT_EQ(jitdec_keep_unmarshaler(num, &nested.et, &nested.ic, &nested.ed, 16, st.get()),
              nullptr);
    Frame rec;
    rec.et = rtype::TypeOf<int64_t>();
    rec.ic = 2;
    EXPECT_EQ(jitdec_keep(num, &rec.et, &rec.ic, &rec.ed, 8, st.get()), nullptr);
    base::Error* syntax = syntaxError(&room);
    Frame caller;
    EXPECT_EQ(jitdec_keep(syntax, &caller.et, &caller.ic, &caller.ed, 16, st.get()), syntax);
    delete syntax;
    FreeKeptErrors(st.get());
  }
}

}  // namespace
}  // namespace brisa::internal::decoder::jitdec

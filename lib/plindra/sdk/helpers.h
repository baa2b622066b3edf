// The key-value store SDK's helper module: the two conversion helpers the
// agent uses (the agent id from its text, the storage of an optional request
// field), the SDK's error values and the length of its memory-comparable key
// prefix. Everything here is stateless or fixed at start; call from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "lib/base/error.h"

namespace plindra::sdk {

// The prefix of keys in the SDK's memory-comparable form.
inline constexpr std::array<uint8_t, 4> memcomparableKeyPrefix = {0x21, 0x00, 0x00, 0x00};
inline constexpr int64_t memcomparableKeyPrefixLen =
    static_cast<int64_t>(memcomparableKeyPrefix.size());

// The result of StringToInt64: the number and the parser's error.
struct Int64Result {
  int64_t value = 0;
  base::Error err;
};

// Parses text as a base-10 signed 64-bit integer: an optional "+" or "-",
// then one or more ASCII digits, nothing else. A syntax fault gives 0 and a
// base::NumError around base::ErrSyntax; a value outside the range gives the
// nearest limit and a base::NumError around base::ErrRange. The texts read
// `strconv.ParseInt: parsing "<input>": invalid syntax` (or "value out of range").
Int64Result StringToInt64(std::string_view text);

// The storage of an optional signed 64-bit request field holding v; every
// call gives an independent value.
inline std::optional<int64_t> Int64Ptr(int64_t v) { return std::optional<int64_t>(v); }

// The SDK's error values, each a distinct identity with a fixed text.
extern const base::Error ErrUnsupportedTypeToConvert;
extern const base::Error ErrInvalidMetaInfo;
extern const base::Error ErrEmptyAttributeInfoOrKeyInfo;
extern const base::Error ErrInvalidAttributes;
extern const base::Error ErrInvalidProjections;
extern const base::Error ErrInvalidAttributeType;
extern const base::Error ErrInvalidKeyType;
extern const base::Error ErrNoPrimaryKey;
extern const base::Error ErrDuplicatedPrimaryKey;
extern const base::Error ErrDuplicatedSecondaryKey;
extern const base::Error ErrUnexpectedResult;
extern const base::Error ErrInvalidInput;
extern const base::Error ErrInvalidInputUsingMultiWriteOnSk;
extern const base::Error ErrInvalidTableName;
extern const base::Error ErrEmptyItemOrKey;
extern const base::Error ErrEmptyMultiWriteItem;
extern const base::Error ErrUnableToMarshalNilAttributeValue;
extern const base::Error ErrInvalidAttributeValuesToUnmarshal;
extern const base::Error ErrKeyNameNotFound;
extern const base::Error ErrInvalidWriteType;
extern const base::Error ErrInvalidSelectType;
extern const base::Error ErrInvalidKeyAttributeCondition;
extern const base::Error ErrInvalidExclusiveStartKey;

namespace detail {
// The module's private error value, exposed for tests.
const base::Error& matchTwiceEnd();
}  // namespace detail

}  // namespace plindra::sdk

/*
 * Defines the SDK's fixed error values and the text-to-integer conversion. The errors are
 * namespace-scope constants built in order of declaration within this file, so static initialisers
 * in other source files cannot count on them being ready. StringToInt64 leaves the parsing to
 * base::ParseInt and only chooses which number goes with its error.
 */
#include "lib/plindra/sdk/helpers.h"

#include <limits>

#include "lib/base/strconv.h"

namespace plindra::sdk {

namespace {
// Declared first so that it is made first.
const base::Error kMatchTwiceEnd = base::New("match twice end");
}  // namespace

// Callers match these by identity, not by text. A shared beginning such as "invalid meta info"
// does not link two values, because each comes from its own New call.
const base::Error ErrUnsupportedTypeToConvert =
    base::New("unsupported type to convert, only string/int/bool is supported");
const base::Error ErrInvalidMetaInfo = base::New("invalid meta info");
const base::Error ErrEmptyAttributeInfoOrKeyInfo =
    base::New("invalid meta info: empty attribute info or key info");
const base::Error ErrInvalidAttributes = base::New("invalid meta info: invalid attributes");
const base::Error ErrInvalidProjections = base::New("invalid meta info: invalid projections");
const base::Error ErrInvalidAttributeType = base::New("invalid meta info: invalid attribute type");
const base::Error ErrInvalidKeyType = base::New("invalid meta info: invalid key type");
const base::Error ErrNoPrimaryKey = base::New("invalid meta info: no primary key");
const base::Error ErrDuplicatedPrimaryKey = base::New("invalid meta info: duplicated primary key");
const base::Error ErrDuplicatedSecondaryKey =
    base::New("invalid meta info: duplicated secondary key");
const base::Error ErrUnexpectedResult = base::New("unexpected result");
const base::Error ErrInvalidInput = base::New("invalid input");
const base::Error ErrInvalidInputUsingMultiWriteOnSk =
    base::New("invalid input: using multi write on secondary key");
const base::Error ErrInvalidTableName = base::New("invalid input: invalid table name");
const base::Error ErrEmptyItemOrKey = base::New("invalid input: empty item or key");
const base::Error ErrEmptyMultiWriteItem = base::New("invalid input: empty multi write item");
const base::Error ErrUnableToMarshalNilAttributeValue =
    base::New("unable to marshal nil attribute value");
const base::Error ErrInvalidAttributeValuesToUnmarshal =
    base::New("invalid attribute values to unmarshal");
const base::Error ErrKeyNameNotFound = base::New("invalid input: key name not found");
const base::Error ErrInvalidWriteType = base::New("invalid input: invalid write type");
const base::Error ErrInvalidSelectType = base::New("invalid input: invalid select type");
const base::Error ErrInvalidKeyAttributeCondition =
    base::New("invalid input: invalid key attribute condition");
const base::Error ErrInvalidExclusiveStartKey =
    base::New("invalid input: invalid exclusive start key");

// The constant has internal linkage, so this accessor is the way to reach it from outside.
const base::Error& detail::matchTwiceEnd() { return kMatchTwiceEnd; }

// Check err before using value: 0 is both a valid result and the syntax-error result, and the
// limits are valid numbers too.
Int64Result StringToInt64(std::string_view text) {
  base::Result<int64_t> r = base::ParseInt(text, 10, 64);
  if (r.ok()) return {*r, {}};
  if (base::Is(r.err(), base::ErrRange)) {
    // Only the sign is needed to pick the limit: "-9223372036854775809" gives the minimum,
    // "9223372036854775808" the maximum. Both still carry the range error.
    bool negative = !text.empty() && text[0] == '-';
    return {negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max(),
            r.err()};
  }
  return {0, r.err()};
}

}  // namespace plindra::sdk

// Conversion of record tokens into attribute values that takes the tokens apart as it goes.
#pragma once

#include "tessik/core/schema_gen.hpp"

namespace tessik::core::schema_gen {

// `AttributeValue::from_token_noting`, releasing the tokens of each nested list once it is
// converted, so that a huge record never holds its whole token tree and value tree at once.
AttributeValue value_from_token_consuming(parser::tokenizer::Token&& token, bool& out_of_range);

} // namespace tessik::core::schema_gen

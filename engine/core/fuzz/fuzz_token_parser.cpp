// Fuzz target: the token parser, the value check and the slot splitter on arbitrary bytes, with
// the string and number readers on every token found, and the parser's packed lists against its
// boxed ones (the same outcome, and equal values once converted). Stops on a broken invariant.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "tessik/core/parser/slots.hpp"
#include "tessik/core/parser/numeric_literal.hpp"
#include "tessik/core/parser/tokenizer.hpp"
#include "tessik/core/schema_gen.hpp"
#include "tessik/core/step_encoding.hpp"

#include "fuzz_require.hpp"

namespace {

using namespace tessik::core;
using namespace tessik::core::parser;
using tessik::fuzz::require;

// Compares addresses, not contents: an equal text held in another buffer fails. An empty part that
// points at the end of the whole passes, since both bounds are inclusive.
bool inside(std::string_view part, std::string_view whole) {
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

// Recurses into lists and typed values, so a string nested at any depth is checked like a
// top-level one. Token kinds without a branch here pass unchecked.
void visit(const tokenizer::Token& t, std::string_view text) {
    if (auto* s = t.get_if<tokenizer::String>()) {
        // The span is checked before the decoder reads through it. The decoded result is dropped,
        // because arbitrary bytes may well not decode; the call only has to return.
        require(inside(s->raw, text), "string span outside the record");
        (void)step_encoding::decode_step_literal_inner(s->raw);
    } else if (auto* b = t.get_if<tokenizer::Binary>()) {
        require(inside(b->digits, text), "binary span outside the record");
        (void)step_encoding::decode_step_binary(b->digits);
    } else if (auto* o = t.get_if<tokenizer::OutOfRangeReal>()) {
        require(inside(o->text, text), "literal span outside the record");
        // The tokenizer and the number reader must agree on range: 1E999 lies beyond the largest
        // double (about 1.8E308), so a token of this kind must give no value.
        require(!numeric_literal::parse_step_numeric(o->text).has_value(),
                "an out-of-range REAL has a finite value");
    } else if (auto* l = t.get_if<tokenizer::List>()) {
        // Members are held against the whole record, not against their list, because their spans
        // point into the same bytes.
        for (const auto& m : l->items) visit(m, text);
    } else if (auto* v = t.get_if<tokenizer::TypedValue>()) {
        for (const auto& m : v->args) visit(m, text);
    }
}

// One flag goes through all attributes, so it speaks for the record and not for a single value.
// The caller sets it to false first.
std::vector<AttributeValue> values_of(const tokenizer::ParsedEntity& parsed, bool& out_of_range) {
    std::vector<AttributeValue> values;
    for (const auto& t : parsed.attributes)
        values.push_back(AttributeValue::from_token_noting(t, out_of_range));
    return values;
}

// Packing long number lists changes the tokens' form only: the same record or the same error,
// and the same values, flag included.
void check_packed_form(std::string_view text, const Result<tokenizer::ParsedEntity>& boxed) {
    auto packed = tokenizer::parse_entity(text, {}, tokenizer::ListForm::PackLongNumberLists);
    // Comes before the other checks because they rely on it: once both outcomes match,
    // packed.error() is valid whenever boxed failed, and packed-> whenever it parsed.
    require(packed.has_value() == boxed.has_value(), "packing changed whether a record parses");
    if (!boxed) {
        require(packed.error().message() == boxed.error().message(),
                "packing changed a parse error");
        return;
    }
    require(packed->id == boxed->id && packed->keyword == boxed->keyword,
            "packing changed a record's head");
    // Each form gets its own flag, filled while the arguments of the next check are evaluated, so
    // the flags can only be compared in a statement after it.
    bool boxed_flag = false, packed_flag = false;
    require(values_of(*packed, packed_flag) == values_of(*boxed, boxed_flag),
            "packed lists decode to other values");
    require(packed_flag == boxed_flag, "packing changed the out-of-range flag");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    auto parsed = tokenizer::parse_entity(text);
    if (parsed) {
        require(inside(parsed->keyword, text), "keyword outside the record");
        for (const auto& t : parsed->attributes) visit(t, text);
    } else {
        const auto* e = parsed.error().get_if<ParseError>();
        require(e != nullptr, "failure is not a parse error");
        // A position equal to the size is allowed, for an error found at the end of the input:
        // with 5 bytes, 5 passes and 6 stops the run.
        require(e->position <= size, "error position past the record");
    }
    // Runs for failed parses too, since the error text is compared as well.
    check_packed_form(text, parsed);

    // The implication goes one way: a single value must not split into several slots, but a single
    // slot need not be a value, and a refused split is no failure.
    const bool value = slots::is_step_value(text);
    if (auto split = slots::split_step_slots(text)) {
        for (auto slot : *split) require(inside(slot, text), "slot outside the text");
        if (value) require(split->size() == 1, "one value split into several slots");
    }

    if (auto n = numeric_literal::read_step_number(text))
        require(n->length <= size, "long literal");
    (void)numeric_literal::parse_step_real(text);
    (void)step_encoding::decode_step_literal_inner(text);
    // A broken promise aborts, so reaching this line means the input passed; libFuzzer expects 0
    // here.
    return 0;
}

// Fuzz target: the token parser, the value check and the slot splitter on arbitrary bytes, with
// the string and number readers on every token found. Stops on a broken invariant.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tessik/core/parser/numeric_literal.hpp"
#include "tessik/core/parser/slots.hpp"
#include "tessik/core/parser/tokenizer.hpp"
#include "tessik/core/step_encoding.hpp"

#include "fuzz_require.hpp"

namespace {

using namespace tessik::core;
using namespace tessik::core::parser;
using tessik::fuzz::require;

bool inside(std::string_view part, std::string_view whole) {
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

void visit(const tokenizer::Token& t, std::string_view text) {
    if (auto* s = t.get_if<tokenizer::String>()) {
        require(inside(s->raw, text), "string span outside the record");
        (void)step_encoding::decode_step_literal_inner(s->raw);
    } else if (auto* b = t.get_if<tokenizer::Binary>()) {
        require(inside(b->digits, text), "binary span outside the record");
        (void)step_encoding::decode_step_binary(b->digits);
    } else if (auto* o = t.get_if<tokenizer::OutOfRangeReal>()) {
        require(inside(o->text, text), "literal span outside the record");
        require(!numeric_literal::parse_step_numeric(o->text).has_value(),
                "an out-of-range REAL has a finite value");
    } else if (auto* l = t.get_if<tokenizer::List>()) {
        for (const auto& m : l->items) visit(m, text);
    } else if (auto* v = t.get_if<tokenizer::TypedValue>()) {
        for (const auto& m : v->args) visit(m, text);
    }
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
        require(e->position <= size, "error position past the record");
    }

    const bool value = slots::is_step_value(text);
    if (auto split = slots::split_step_slots(text)) {
        for (auto slot : *split) require(inside(slot, text), "slot outside the text");
        if (value) require(split->size() == 1, "one value split into several slots");
    }

    if (auto n = numeric_literal::read_step_number(text))
        require(n->length <= size, "long literal");
    (void)numeric_literal::parse_step_real(text);
    (void)step_encoding::decode_step_literal_inner(text);
    return 0;
}

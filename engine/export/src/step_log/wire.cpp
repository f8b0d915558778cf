// The edit log's JSON reader. It reads the document in one pass straight into the log's
// records: recognised keys are read with the JSON type their field needs, values that are held
// as JSON are built with a depth limit, and the values of unknown keys are passed over with an
// explicit stack so that a hostile nesting depth costs memory in proportion, not stack frames.
#include "tessik/export/step_log.hpp"

#include "tessik/core/step_encoding.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <fast_float/fast_float.h>
#include <limits>
#include <span>

namespace tessik::exporter::step_log {

namespace {

// The outermost container of a document is level 1; held containers may reach this level.
constexpr int kMaxHeldDepth = 127;

// The value lies in the one of u, i and d that `kind` names, and the other two carry nothing of
// use. An integer too large for 64 bits ends up as Double with `integer_literal` still true, so
// the two fields answer different questions: how the value is stored and how it was written.
struct Number {
    enum class Kind : std::uint8_t { U64, I64, Double } kind = Kind::Double;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double d = 0.0;
    bool integer_literal = false; // no fraction and no exponent as written
    // A view into the reader's text, not a copy, so it is valid only while that text lives.
    std::string_view literal;

    // Integers above 2^53 may be rounded here: 9007199254740993 comes back as 9007199254740992.
    double as_double() const {
        switch (kind) {
        case Kind::U64:
            return static_cast<double>(u);
        case Kind::I64:
            return static_cast<double>(i);
        case Kind::Double:
            return d;
        }
        return d;
    }
    // Keeps the stored kind, so a held 7 stays an integer and a held 7.0 stays a double.
    JsonValue to_value() const {
        switch (kind) {
        case Kind::U64:
            return JsonValue{u};
        case Kind::I64:
            return JsonValue{i};
        case Kind::Double:
            return JsonValue{d};
        }
        return JsonValue{d};
    }
};

// Leaves the members sorted by key with each key once, which is what the binary search in
// JsonValue::find relies on.
void sort_members(JsonValue::Object& members) {
    // Stable, so among equal keys the last one read stays last and wins.
    std::stable_sort(members.begin(), members.end(),
                     [](const JsonMember& a, const JsonMember& b) { return a.key < b.key; });
    std::size_t out = 0;
    for (std::size_t i = 0; i < members.size(); ++i) {
        // An entry is dropped when its right neighbour has the same key. Read as a=1, b=2, a=3,
        // the members sort to a=1, a=3, b=2; a=1 is passed over and a=3, b=2 remain.
        if (i + 1 < members.size() && members[i + 1].key == members[i].key) continue;
        // The test avoids moving an element onto itself, which could leave its string or value
        // emptied.
        if (out != i) members[out] = std::move(members[i]);
        ++out;
    }
    // Cuts off the tail, which after the compaction holds only moved-from or superseded entries.
    members.resize(out);
}

// Without a precision argument to_chars writes the shortest text that reads back as the same
// double, at most 24 characters, so the buffer cannot run out. A whole value loses its fraction:
// 7.0 gives "7".
std::string shortest(double d) {
    std::array<char, 64> buf{};
    auto res = std::to_chars(buf.data(), buf.data() + buf.size(), d);
    return std::string(buf.data(), res.ptr);
}

// Names a held value for an error message. Scalars show their content, while arrays and objects
// give only their kind, so a large container does not flood the message.
std::string describe(const JsonValue& v) {
    struct Visit {
        std::string operator()(std::monostate) const { return "null"; }
        std::string operator()(bool b) const { return b ? "boolean `true`" : "boolean `false`"; }
        std::string operator()(std::uint64_t u) const {
            return "integer `" + std::to_string(u) + "`";
        }
        std::string operator()(std::int64_t i) const {
            return "integer `" + std::to_string(i) + "`";
        }
        std::string operator()(double d) const { return "floating point `" + shortest(d) + "`"; }
        std::string operator()(const std::string& s) const { return "string \"" + s + "\""; }
        std::string operator()(const JsonValue::Array&) const { return "sequence"; }
        std::string operator()(const JsonValue::Object&) const { return "map"; }
    };
    return std::visit(Visit{}, v.v);
}

// Shared by the reader and by the functions that work on held values, so both word the same
// mistake alike, for example "invalid type: null, expected a string".
std::string wrong_type_text(std::string_view found, std::string_view expected) {
    std::string m = "invalid type: ";
    m += found;
    m += ", expected ";
    m += expected;
    return m;
}

// Takes the integer as text because it may not fit any integer type; the reader passes the literal
// as written, such as 99999999999999999999.
std::string out_of_range_text(std::string_view integer) {
    std::string m = "invalid value: integer `";
    m += integer;
    m += "`, expected an integer from 0 to 4294967295";
    return m;
}

// A cursor over the text that moves forward only. Methods that read return false on failure, and
// the caller must then return false at once, since the cursor stops wherever the failure was
// found. The text is viewed, not copied, and must outlive the reader.
class Reader {
public:
    explicit Reader(std::string_view text) : s_(text) {}

    const std::string& error() const { return error_; }

    // Returns false so that a caller can write `return fail(...)`. The first message is kept and
    // later ones are ignored, so the innermost cause survives while the calls unwind.
    bool fail(std::string message) {
        if (!failed_) {
            failed_ = true;
            // Line and column are counted from the start of the text only now, so a document that
            // reads well pays nothing for them. The column is the number of bytes consumed on the
            // line, which is why many callers step over the offending byte first: in "[1 x" the x
            // is reported at column 4.
            std::size_t line = 1;
            std::size_t line_start = 0;
            const std::size_t end = std::min(pos_, s_.size());
            for (std::size_t i = 0; i < end; ++i) {
                if (s_[i] == '\n') {
                    ++line;
                    line_start = i + 1;
                }
            }
            error_ = std::move(message) + " at line " + std::to_string(line) + " column " +
                     std::to_string(end - line_start);
        }
        return false;
    }

    // Takes just the four whitespace bytes JSON allows. Other bytes, a byte order mark included,
    // stay in place for the next check to refuse.
    void ws() {
        while (pos_ < s_.size()) {
            const char c = s_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++pos_;
        }
    }
    bool at_end() const { return pos_ >= s_.size(); }
    // Gives '\0' at the end of the text, but a NUL byte in the text looks the same, so code that
    // must tell the two apart asks at_end().
    char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }

    // --- the document ---------------------------------------------------------------------

    bool document_end() {
        ws();
        if (!at_end()) {
            ++pos_;
            return fail("trailing characters");
        }
        return true;
    }
    bool expect_value_start() {
        ws();
        if (at_end()) return fail("EOF while parsing a value");
        return true;
    }

    // --- scalars ----------------------------------------------------------------------------

    bool literal(std::string_view word) {
        // Only the word itself is matched. In "truex" the x is left behind and refused by the
        // check for a separator or the end of the document that follows.
        if (s_.substr(pos_, word.size()) == word) {
            pos_ += word.size();
            return true;
        }
        // Consume what matches so the position points at the offending byte.
        while (pos_ < s_.size() && !word.empty() && s_[pos_] == word.front()) {
            ++pos_;
            word.remove_prefix(1);
        }
        // For "true", the text "tru" ends inside the word and gets the EOF message, while "trux"
        // fails as a wrong word with the x counted in the column.
        if (at_end()) return fail("EOF while parsing a value");
        ++pos_;
        return fail("expected ident");
    }

    bool hex4(std::uint32_t& out) {
        // Exactly four digits, most significant first: "00e9" runs through 0, 0, 14 and 14 * 16 +
        // 9 = 233. Upper and lower case are both taken.
        out = 0;
        for (int k = 0; k < 4; ++k) {
            if (at_end()) return fail("EOF while parsing a string");
            const char c = s_[pos_++];
            std::uint32_t d = 0;
            if (c >= '0' && c <= '9')
                d = static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                d = static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                d = static_cast<std::uint32_t>(c - 'A' + 10);
            else
                return fail("invalid escape");
            out = out * 16 + d;
        }
        return true;
    }

    // At a '"'; reads the string with its escapes undone.
    bool string(std::string& out) {
        // Callers pass the same buffer again and again, so the old content has to go first.
        out.clear();
        ++pos_; // the opening quote
        while (true) {
            // Plain bytes are appended as one run instead of singly. The cast to unsigned char
            // matters where char is signed: without it, bytes from 0x80 up would be negative and
            // be taken for control characters.
            const std::size_t run = pos_;
            while (pos_ < s_.size() && s_[pos_] != '"' && s_[pos_] != '\\' &&
                   static_cast<unsigned char>(s_[pos_]) >= 0x20)
                ++pos_;
            out.append(s_.substr(run, pos_ - run));
            if (at_end()) return fail("EOF while parsing a string");
            const char c = s_[pos_++];
            if (c == '"') return true;
            // The run above stops only at a quote, a backslash, a control character or the end, so
            // whatever is neither quote nor backslash here is a raw control character.
            if (c != '\\')
                return fail("control character (\\u0000-\\u001F) found while parsing a string");
            if (at_end()) return fail("EOF while parsing a string");
            const char e = s_[pos_++];
            switch (e) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                std::uint32_t cp = 0;
                if (!hex4(cp)) return false;
                // A low surrogate is valid only as the second half of a pair, and that half is
                // consumed below, so one met here stands alone.
                if (cp >= 0xDC00 && cp <= 0xDFFF)
                    return fail("lone trailing surrogate in hex escape");
                // Code points above U+FFFF are written as two escapes, and the second must follow
                // at once.
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (s_.substr(pos_, 2) != "\\u")
                        return fail("lone leading surrogate in hex escape");
                    pos_ += 2;
                    std::uint32_t low = 0;
                    if (!hex4(low)) return false;
                    if (low < 0xDC00 || low > 0xDFFF)
                        return fail("lone leading surrogate in hex escape");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                tessik::core::step_encoding::append_code_point(out, static_cast<char32_t>(cp));
                break;
            }
            default:
                return fail("invalid escape");
            }
        }
    }

    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    // At a '-' or digit.
    bool number(Number& out) {
        // Scans the token by the JSON grammar first and converts it afterwards, because the
        // conversion functions alone would accept other spellings.
        const std::size_t start = pos_;
        bool negative = false;
        if (peek() == '-') {
            negative = true;
            ++pos_;
        }
        if (at_end()) return fail("EOF while parsing a value");
        // A leading zero must be the whole integer part. "012" reads as 0, and the 1 is then
        // refused by whatever expects a separator.
        if (peek() == '0') {
            ++pos_;
        } else if (is_digit(peek())) {
            while (is_digit(peek())) ++pos_;
        } else {
            ++pos_;
            return fail("invalid number");
        }
        bool integer = true;
        if (peek() == '.') {
            integer = false;
            ++pos_;
            // At least one digit must follow the point, so "1." and "1.e5" are refused.
            if (!is_digit(peek())) {
                if (at_end()) return fail("EOF while parsing a value");
                ++pos_;
                return fail("invalid number");
            }
            while (is_digit(peek())) ++pos_;
        }
        if (peek() == 'e' || peek() == 'E') {
            integer = false;
            ++pos_;
            if (peek() == '+' || peek() == '-') ++pos_;
            if (!is_digit(peek())) {
                if (at_end()) return fail("EOF while parsing a value");
                ++pos_;
                return fail("invalid number");
            }
            while (is_digit(peek())) ++pos_;
        }
        const std::string_view text = s_.substr(start, pos_ - start);
        out.literal = text;
        out.integer_literal = integer;
        const char* first = text.data();
        const char* last = text.data() + text.size();
        // Integers are kept exact where 64 bits allow. 18446744073709551615 is stored as U64; one
        // more overflows from_chars and falls through to the double conversion below.
        if (integer && !negative) {
            auto r = std::from_chars(first, last, out.u);
            if (r.ec == std::errc{} && r.ptr == last) {
                out.kind = Number::Kind::U64;
                // Reached only for integers written without a minus sign; those with one go to the
                // signed branch, which reaches down to -9223372036854775808 before it too falls
                // through to double.
                return true;
            }
        } else if (integer) {
            auto r = std::from_chars(first, last, out.i);
            if (r.ec == std::errc{} && r.ptr == last) {
                out.kind = Number::Kind::I64;
                return true;
            }
        }
        out.kind = Number::Kind::Double;
        // Correctly rounded; past the double range the value is an infinity, below it zero.
        auto r = fast_float::from_chars(first, last, out.d);
        if (r.ptr != last) return fail("invalid number");
        // The value is tested rather than r.ec, because an underflow may also be reported as an
        // error there. So 1e400 is refused and 1e-400 is accepted as zero.
        if (std::isinf(out.d)) return fail("number out of range");
        return true;
    }

    // --- held values --------------------------------------------------------------------------

    // `depth` is the level a container starting here would have.
    bool value(JsonValue& out, int depth) {
        // Recursive descent: each array element and member value is read by a call one level
        // deeper. On failure the caller gets false and must not use `out`.
        if (!expect_value_start()) return false;
        const char c = peek();
        switch (c) {
        case 'n':
            if (!literal("null")) return false;
            out.v = std::monostate{};
            return true;
        case 't':
            if (!literal("true")) return false;
            out.v = true;
            return true;
        case 'f':
            if (!literal("false")) return false;
            out.v = false;
            return true;
        case '"': {
            std::string str;
            if (!string(str)) return false;
            out.v = std::move(str);
            return true;
        }
        case '[': {
            // The limit bounds the recursion and so the stack. parse_json starts at level 1, so
            // 127 nested arrays are accepted and the 128th bracket is refused.
            if (depth > kMaxHeldDepth) return fail("recursion limit exceeded");
            ++pos_;
            JsonValue::Array items;
            ws();
            if (peek() == ']') {
                ++pos_;
                out.v = std::move(items);
                return true;
            }
            while (true) {
                // The element is added first and then filled in place. The reference stays valid
                // during the nested call, which grows only its own containers.
                items.emplace_back();
                if (!value(items.back(), depth + 1)) return false;
                if (!list_next(']')) return false;
                // closed_ must be read right after list_next, since reading a nested container
                // overwrites it.
                if (closed_) break;
            }
            out.v = std::move(items);
            return true;
        }
        case '{': {
            if (depth > kMaxHeldDepth) return fail("recursion limit exceeded");
            ++pos_;
            JsonValue::Object members;
            ws();
            if (peek() == '}') {
                ++pos_;
                out.v = std::move(members);
                return true;
            }
            while (true) {
                std::string key;
                if (!object_key(key)) return false;
                members.push_back(JsonMember{std::move(key), {}});
                if (!value(members.back().value, depth + 1)) return false;
                if (!list_next('}')) return false;
                if (closed_) break;
            }
            // Done once the object is complete, since sorting moves the members. A repeated key is
            // thus no error in a held object; the last one read wins.
            sort_members(members);
            out.v = std::move(members);
            return true;
        }
        default:
            if (c == '-' || is_digit(c)) {
                Number n;
                if (!number(n)) return false;
                out = n.to_value();
                return true;
            }
            ++pos_;
            return fail("expected value");
        }
    }

    // After a member or element: consumes "," (closed_ false) or the closing bracket (closed_
    // true).
    bool list_next(char close) {
        // Reports its result in two ways: the return value says whether the syntax held, and
        // closed_ says whether the container ended.
        ws();
        if (at_end())
            return fail(close == ']' ? "EOF while parsing a list" : "EOF while parsing an object");
        const char c = s_[pos_++];
        if (c == ',') {
            closed_ = false;
            // Only lists are checked for a trailing comma here. In an object a key must follow the
            // comma, so object_key notices the stray '}' itself.
            if (close == ']') {
                ws();
                if (peek() == ']') return fail("trailing comma");
            }
            return true;
        }
        if (c == close) {
            closed_ = true;
            return true;
        }
        return fail(close == ']' ? "expected `,` or `]`" : "expected `,` or `}`");
    }

    // Inside an object before a key: reads the key and its ':'.
    bool object_key(std::string& key) {
        ws();
        if (at_end()) return fail("EOF while parsing an object");
        if (peek() != '"') {
            ++pos_;
            // The callers handle an empty object before they ask for a key, so a '}' in this place
            // can only follow a comma.
            return fail(peek_was_close() ? "trailing comma" : "key must be a string");
        }
        if (!string(key)) return false;
        ws();
        if (at_end()) return fail("EOF while parsing an object");
        if (s_[pos_++] != ':') return fail("expected `:`");
        return true;
    }
    // Looks back at the byte just stepped over, not forward, so it is meaningful only after the
    // cursor has advanced past it.
    bool peek_was_close() const { return pos_ > 0 && s_[pos_ - 1] == '}'; }

    // --- skipped values -------------------------------------------------------------------

    bool skip_scalar() {
        // Ignored scalars go through the same checks as used ones, so a bad escape or an
        // out-of-range number under an unknown key still fails the document.
        const char c = peek();
        if (c == 'n') return literal("null");
        if (c == 't') return literal("true");
        if (c == 'f') return literal("false");
        if (c == '"') return string(scratch_);
        if (c == '-' || is_digit(c)) {
            Number n;
            return number(n);
        }
        ++pos_;
        return fail("expected value");
    }

    // Checks one value and passes over it, however deep, without recursion.
    bool skip() {
        // One byte per open container replaces the call stack. For {"a":[1,2]} it grows to '}' and
        // then ']', drops the ']' after the 2 and the '}' after that, and the empty stack ends the
        // loop.
        std::vector<char> open; // the closing bracket of each open container
        while (true) {
            // A value is expected here.
            if (!expect_value_start()) return false;
            const char c = peek();
            bool have_value = false;
            if (c == '[' || c == '{') {
                ++pos_;
                ws();
                const char close = c == '[' ? ']' : '}';
                // An empty container is a complete value already, so it is never pushed.
                if (peek() == close) {
                    ++pos_;
                    have_value = true;
                } else {
                    open.push_back(close);
                    // The first key is consumed here so that the outer loop again stands before a
                    // value; later keys are consumed after the comma further down for the same
                    // reason.
                    if (close == '}' && !object_key(scratch_)) return false;
                }
            } else {
                if (!skip_scalar()) return false;
                have_value = true;
            }
            if (!have_value) continue;
            // After a complete value: close containers until one wants another member.
            while (true) {
                if (open.empty()) return true;
                if (!list_next(open.back())) return false;
                if (!closed_) {
                    if (open.back() == '}' && !object_key(scratch_)) return false;
                    break;
                }
                // The container just closed is itself a complete value of the one around it, so
                // the inner loop goes round again to look for that one's comma or bracket.
                open.pop_back();
            }
        }
    }

    // --- typed fields -------------------------------------------------------------------------

    // Consumes the value at hand to name it, then fails with the wrong-type message.
    bool wrong_type(std::string_view expected) {
        if (!expect_value_start()) return false;
        const char c = peek();
        // Containers are named by their opening bracket without reading on, so the message is
        // about the type and not about some mistake deeper inside.
        if (c == '[') {
            ++pos_;
            return fail(wrong_type_text("sequence", expected));
        }
        if (c == '{') {
            ++pos_;
            return fail(wrong_type_text("map", expected));
        }
        if (c == '-' || is_digit(c)) {
            // Name the number as written, so 7.0 reads "7.0".
            Number n;
            if (!number(n)) return false;
            const std::string found =
                std::string(n.integer_literal ? "integer `" : "floating point `") +
                std::string(n.literal) + "`";
            return fail(wrong_type_text(found, expected));
        }
        JsonValue v;
        // Containers and numbers were dealt with above, so this reads a string, a literal or
        // something invalid, and the depth passed plays no part. A broken word such as "nul" fails
        // with its own syntax message instead of the type message.
        if (!value(v, kMaxHeldDepth)) return false;
        return fail(wrong_type_text(describe(v), expected));
    }

    // Looks at the first letter only. The callers then run literal("null"), which refuses other
    // words that begin with n.
    bool null_here() {
        if (peek() != 'n') return false;
        return true;
    }

    bool str(std::string& out) {
        // null is no string here and gives a type error; fields that may be null use opt_str.
        if (!expect_value_start()) return false;
        if (peek() != '"') return wrong_type("a string");
        return string(out);
    }
    bool opt_str(std::optional<std::string>& out) {
        if (!expect_value_start()) return false;
        if (null_here()) {
            // An explicit null has the same result as a missing key: the optional ends up empty.
            out.reset();
            return literal("null");
        }
        std::string s;
        if (!str(s)) return false;
        out = std::move(s);
        return true;
    }
    // Takes integers and fractions alike; a large integer is rounded to the nearest double.
    bool num(double& out) {
        if (!expect_value_start()) return false;
        const char c = peek();
        if (c != '-' && !is_digit(c)) return wrong_type("a number");
        Number n;
        if (!number(n)) return false;
        out = n.as_double();
        return true;
    }
    bool opt_num(std::optional<double>& out) {
        if (!expect_value_start()) return false;
        if (null_here()) {
            out.reset();
            return literal("null");
        }
        double d = 0;
        if (!num(d)) return false;
        out = d;
        return true;
    }
    bool u32(std::uint32_t& out) {
        if (!expect_value_start()) return false;
        const char c = peek();
        if (c != '-' && !is_digit(c)) return wrong_type("an unsigned 32-bit integer");
        Number n;
        if (!number(n)) return false;
        // The spelling decides, not the value: 7.0 and 7e0 are refused although both are whole.
        if (!n.integer_literal)
            return fail(wrong_type_text("floating point `" + std::string(n.literal) + "`",
                                        "an unsigned 32-bit integer"));
        // A negative number has kind I64 and one past 64 bits has kind Double, so both miss this
        // test and get the range message. -1 yields "invalid value: integer `-1`, expected an
        // integer from 0 to 4294967295".
        if (n.kind == Number::Kind::U64 && n.u <= std::numeric_limits<std::uint32_t>::max()) {
            out = static_cast<std::uint32_t>(n.u);
            return true;
        }
        return fail(out_of_range_text(n.literal));
    }
    bool held(std::optional<JsonValue>& out, int depth) {
        // A null is held as a value. The optional is then set and contains null, which keeps
        // "oldValue": null apart from a record without that key.
        JsonValue v;
        if (!value(v, depth)) return false;
        out = std::move(v);
        return true;
    }
    bool opt_object(std::optional<JsonValue::Object>& out, int depth) {
        if (!expect_value_start()) return false;
        if (null_here()) {
            out.reset();
            return literal("null");
        }
        // This test is what makes the std::get below valid: a value that starts with '{' and reads
        // without failure is an object.
        if (peek() != '{') return wrong_type("an object");
        JsonValue v;
        if (!value(v, depth)) return false;
        out = std::move(std::get<JsonValue::Object>(v.v));
        return true;
    }
    bool kind(MutationKind& out) {
        std::string name;
        if (!expect_value_start()) return false;
        if (peek() != '"') return wrong_type("a mutation kind name");
        if (!string(name)) return false;
        // An unknown name is not an error; it becomes Unrecognised, so the rest of the log can
        // still be read.
        out = kind_from_name(name);
        return true;
    }

    // An array whose elements `each` reads; `depth` is the array's level.
    template <class Each>
    bool array(int depth, Each&& each) {
        // Elements are handed to `each` one at a time, so typed records go straight into their own
        // structures without a JsonValue in between.
        if (!expect_value_start()) return false;
        if (peek() != '[') return wrong_type("an array");
        if (depth > kMaxHeldDepth) return fail("recursion limit exceeded");
        ++pos_;
        ws();
        if (peek() == ']') {
            ++pos_;
            return true;
        }
        while (true) {
            // `each` must consume exactly one value, because list_next expects a comma or the
            // bracket straight after it. It is given the level a container in that place would
            // have.
            if (!each(depth + 1)) return false;
            if (!list_next(']')) return false;
            if (closed_) return true;
        }
    }

    // A record as an object of its keys, or as an array of its fields in declared order.
    // `field(i, depth)` reads field i; `finish(seen)` tests the required fields.
    template <class Field, class Finish>
    bool record(int depth, std::string_view what, std::span<const std::string_view> keys,
                Field&& field, Finish&& finish) {
        if (!expect_value_start()) return false;
        const char c = peek();
        if (c != '{' && c != '[') return wrong_type(what);
        if (depth > kMaxHeldDepth) return fail("recursion limit exceeded");
        ++pos_;
        // Sized for at most 16 keys; the largest table has 15. A table that outgrows it needs a
        // larger array here and in the `finish` lambdas, which name the same type.
        std::array<bool, 16> seen{};
        ws();
        if (c == '[') {
            std::size_t index = 0;
            if (peek() == ']') {
                ++pos_;
                return finish(seen);
            }
            while (true) {
                // Tested before the element is read, so a surplus element is refused whatever it
                // holds. A shorter array is accepted as long as `finish` finds the required
                // fields.
                if (index >= keys.size())
                    return fail("invalid length " + std::to_string(index + 1) + ", expected " +
                                std::string(what) + " of at most " + std::to_string(keys.size()) +
                                " fields");
                if (!field(index, depth + 1)) return false;
                seen[index] = true;
                ++index;
                if (!list_next(']')) return false;
                if (closed_) return finish(seen);
            }
        }
        if (peek() == '}') {
            ++pos_;
            return finish(seen);
        }
        std::string key;
        while (true) {
            if (!object_key(key)) return false;
            const auto it = std::find(keys.begin(), keys.end(), key);
            if (it == keys.end()) {
                if (!skip()) return false;
            } else {
                const auto index = static_cast<std::size_t>(it - keys.begin());
                // Typed records refuse a repeated key, unlike held objects, where the last one
                // wins. Repeats of unknown keys are not noticed.
                if (seen[index]) return fail("duplicate field `" + key + "`");
                seen[index] = true;
                if (!field(index, depth + 1)) return false;
            }
            if (!list_next('}')) return false;
            // Required fields are tested only once the whole record is read, because an object may
            // give its keys in any order.
            if (closed_) return finish(seen);
        }
    }

private:
    // Owned by the caller; from_json and parse_json finish with the reader before they return.
    std::string_view s_;
    std::size_t pos_ = 0;
    bool failed_ = false;
    // Set by list_next and meaningful only until the next call of it.
    bool closed_ = false;
    std::string error_;
    // Receives strings that are checked but not kept, so skipping reuses one allocation.
    std::string scratch_;
};

// The order is part of the format: an index here is both the case number in read_mutation and the
// field's position in the array form. Changing the order means changing the switch and the numbers
// in `finish`.
constexpr std::array<std::string_view, 15> kMutationKeys = {
    "id",           "type",     "timestamp",     "modelId",    "entityId",
    "psetName",     "propName", "oldValue",      "newValue",   "valueType",
    "quantityType", "unit",     "attributeName", "entityType", "predefinedType"};
// Its order is shared by read_new_entity and new_entity_of, which both address the fields by
// index.
constexpr std::array<std::string_view, 3> kNewEntityKeys = {"expressId", "type", "attributes"};
constexpr std::array<std::string_view, 3> kGeorefKeys = {"projectedCRS", "mapConversion",
                                                         "sourceCrs"};
// The indices are the case numbers in read_log, and the position of each field when the log is
// written as an array.
constexpr std::array<std::string_view, 5> kLogKeys = {"modelId", "mutations", "exportedAt",
                                                      "newEntities", "georefMutations"};

bool read_mutation(Reader& r, int depth, LogMutation& m) {
    auto field = [&](std::size_t i, int d) -> bool {
        switch (i) {
        case 0:
            return r.str(m.id);
        case 1:
            return r.kind(m.kind);
        case 2:
            return r.num(m.timestamp);
        case 3:
            return r.str(m.model_id);
        case 4:
            return r.u32(m.entity_id);
        case 5:
            return r.opt_str(m.pset_name);
        case 6:
            return r.opt_str(m.prop_name);
        case 7:
            return r.held(m.old_value, d);
        case 8:
            return r.held(m.new_value, d);
        case 9:
            return r.opt_num(m.value_type);
        case 10:
            return r.opt_num(m.quantity_type);
        case 11:
            return r.opt_str(m.unit);
        case 12:
            return r.opt_str(m.attribute_name);
        case 13:
            return r.opt_str(m.entity_type);
        case 14:
            return r.opt_str(m.predefined_type);
        // `record` passes only indices below the size of the key table, so this is not reached
        // while each key has a case. A key added without one would fail with an empty message.
        default:
            return false;
        }
    };
    // Only the kind and the entity id are required; the other fields keep their defaults when
    // absent.
    auto finish = [&](const std::array<bool, 16>& seen) -> bool {
        if (!seen[1]) return r.fail("missing field `type`");
        if (!seen[4]) return r.fail("missing field `entityId`");
        return true;
    };
    return r.record(depth, "a mutation record", kMutationKeys, field, finish);
}

bool read_new_entity(Reader& r, int depth, LogNewEntity& e) {
    auto field = [&](std::size_t i, int d) -> bool {
        switch (i) {
        case 0:
            return r.u32(e.express_id);
        case 1:
            return r.str(e.type);
        case 2:
            // In a full log the levels run: log 1, newEntities 2, entity 3, attributes 4. An
            // attribute that is itself a list therefore starts at level 5 and counts against the
            // limit from there.
            return r.array(d, [&](int element_depth) {
                e.attributes.emplace_back();
                return r.value(e.attributes.back(), element_depth);
            });
        default:
            return false;
        }
    };
    // `attributes` may be left out, which gives an entity with an empty list.
    auto finish = [&](const std::array<bool, 16>& seen) -> bool {
        if (!seen[0]) return r.fail("missing field `expressId`");
        if (!seen[1]) return r.fail("missing field `type`");
        return true;
    };
    return r.record(depth, "a created entity record", kNewEntityKeys, field, finish);
}

bool read_georef(Reader& r, int depth, GeorefMutations& g) {
    auto field = [&](std::size_t i, int d) -> bool {
        switch (i) {
        case 0:
            return r.opt_object(g.projected_crs, d);
        case 1:
            return r.opt_object(g.map_conversion, d);
        case 2:
            // The level is ignored because the elements are plain ids, and a container in their
            // place is refused by u32.
            return r.array(d, [&](int) {
                std::uint32_t id = 0;
                if (!r.u32(id)) return false;
                g.source_crs.push_back(id);
                return true;
            });
        default:
            return false;
        }
    };
    // No field is required, so {} is a valid record with nothing set.
    return r.record(depth, "georeferencing edits", kGeorefKeys, field,
                    [](const std::array<bool, 16>&) { return true; });
}

bool read_log(Reader& r, MutationLog& log) {
    auto field = [&](std::size_t i, int d) -> bool {
        switch (i) {
        case 0:
            return r.str(log.model_id);
        case 1:
            return r.array(d, [&](int element_depth) {
                // The record is added before it is read, so a failure leaves a half-filled one
                // behind. from_json then drops the whole log and returns only the error.
                log.mutations.emplace_back();
                return read_mutation(r, element_depth, log.mutations.back());
            });
        case 2:
            return r.opt_num(log.exported_at);
        case 3:
            return r.array(d, [&](int element_depth) {
                log.new_entities.emplace_back();
                return read_new_entity(r, element_depth, log.new_entities.back());
            });
        case 4: {
            if (!r.expect_value_start()) return false;
            if (r.peek() == 'n') {
                log.georef_mutations.reset();
                return r.literal("null");
            }
            // Read into a local first, so the optional is set only when the whole object was
            // valid.
            GeorefMutations g;
            if (!read_georef(r, d, g)) return false;
            log.georef_mutations = std::move(g);
            return true;
        }
        default:
            return false;
        }
    };
    // The log is the outermost container, hence level 1. Nothing is required, so {} and [] both
    // give an empty log.
    return r.record(1, "a mutation log", kLogKeys, field,
                    [](const std::array<bool, 16>&) { return true; });
}

// --- created entities from a value that is already held ------------------------------------

std::expected<std::uint32_t, LogReadError> u32_of(const JsonValue& v) {
    // The counterpart of Reader::u32 for values already in memory, with the same wording but no
    // line and column.
    if (const auto* u = std::get_if<std::uint64_t>(&v.v)) {
        if (*u <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(*u);
        return std::unexpected(LogReadError{out_of_range_text(std::to_string(*u))});
    }
    // The reader stores integers this way only when they are written with a minus sign. A double
    // such as 7.0 falls through to the type error below.
    if (const auto* i = std::get_if<std::int64_t>(&v.v))
        return std::unexpected(LogReadError{out_of_range_text(std::to_string(*i))});
    return std::unexpected(
        LogReadError{wrong_type_text(describe(v), "an unsigned 32-bit integer")});
}

std::expected<LogNewEntity, LogReadError> new_entity_of(const JsonValue& v) {
    LogNewEntity e;
    // Pointers into `v`, null where the field is absent. Both record forms are brought to this one
    // shape, so the checks below exist once.
    std::array<const JsonValue*, 3> fields{};
    if (const auto* obj = v.as_object()) {
        // Keys other than these three are ignored, just as the reader skips them.
        for (std::size_t i = 0; i < kNewEntityKeys.size(); ++i)
            fields[i] = v.find(kNewEntityKeys[i]);
        (void)obj;
    } else if (const auto* arr = v.as_array()) {
        if (arr->size() > kNewEntityKeys.size())
            return std::unexpected(
                LogReadError{"invalid length " + std::to_string(arr->size()) +
                             ", expected a created entity record of at most 3 fields"});
        // Array elements map to fields by position, and missing ones at the end stay null.
        for (std::size_t i = 0; i < arr->size(); ++i) fields[i] = &(*arr)[i];
    } else {
        return std::unexpected(
            LogReadError{wrong_type_text(describe(v), "a created entity record")});
    }
    if (!fields[0]) return std::unexpected(LogReadError{"missing field `expressId`"});
    auto id = u32_of(*fields[0]);
    if (!id) return std::unexpected(id.error());
    e.express_id = *id;
    if (!fields[1]) return std::unexpected(LogReadError{"missing field `type`"});
    const auto* type = fields[1]->as_string();
    if (!type)
        return std::unexpected(LogReadError{wrong_type_text(describe(*fields[1]), "a string")});
    e.type = *type;
    // An absent list is fine, but a null in its place is refused, as the reader does for this
    // field.
    if (fields[2]) {
        const auto* attrs = fields[2]->as_array();
        if (!attrs)
            return std::unexpected(LogReadError{wrong_type_text(describe(*fields[2]), "an array")});
        e.attributes = *attrs;
    }
    return e;
}

// Each position equals the value of a MutationKind enumerator, because the two functions below
// cast between index and enum. Names and enumerators must be added and reordered together.
constexpr std::array<std::string_view, 14> kKindNames = {"CREATE_PROPERTY",
                                                         "UPDATE_PROPERTY",
                                                         "DELETE_PROPERTY",
                                                         "CREATE_PROPERTY_SET",
                                                         "DELETE_PROPERTY_SET",
                                                         "CREATE_QUANTITY",
                                                         "UPDATE_QUANTITY",
                                                         "DELETE_QUANTITY",
                                                         "DELETE_QUANTITY_SET",
                                                         "UPDATE_ATTRIBUTE",
                                                         "UPDATE_POSITIONAL_ATTRIBUTE",
                                                         "UPDATE_ENTITY_TYPE",
                                                         "CREATE_ENTITY",
                                                         "DELETE_ENTITY"};

} // namespace

std::string_view kind_name(MutationKind kind) {
    const auto i = static_cast<std::size_t>(kind);
    // A kind outside the table gives an empty view instead of reading past the end.
    return i < kKindNames.size() ? kKindNames[i] : std::string_view{};
}

MutationKind kind_from_name(std::string_view name) {
    for (std::size_t i = 0; i < kKindNames.size(); ++i)
        if (kKindNames[i] == name) return static_cast<MutationKind>(i);
    return MutationKind::Unrecognised;
}

// Needs the members sorted by key. Objects from the reader are; one put together by hand must be
// sorted first or keys may be missed. The returned pointer holds only while the object is left
// unchanged.
const JsonValue* JsonValue::find(std::string_view key) const {
    const auto* obj = as_object();
    // A value that is no object gives the same null as a missing key, so callers that must tell
    // them apart have to check the kind first.
    if (!obj) return nullptr;
    auto it = std::lower_bound(obj->begin(), obj->end(), key,
                               [](const JsonMember& m, std::string_view k) { return m.key < k; });
    // lower_bound gives the first key not less than the one sought, so a search for "b" among "a"
    // and "c" lands on "c" and needs this comparison.
    if (it == obj->end() || it->key != key) return nullptr;
    return &it->value;
}

bool JsonValue::operator==(const JsonValue& other) const {
    // The stored kinds must match as well as the values: the integer 1 and the double 1.0 are not
    // equal. Objects read from text compare equal whatever order their keys were written in,
    // because they are kept sorted.
    return v == other.v;
}

std::expected<MutationLog, LogReadError> MutationLog::from_json(std::string_view text) {
    Reader r(text);
    MutationLog log;
    if (!r.expect_value_start() || !read_log(r, log) || !r.document_end())
        return std::unexpected(LogReadError{r.error()});
    return log;
}

MutationLog MutationLog::from_mutations(std::vector<LogMutation> mutations) {
    MutationLog log;
    // Takes the records over as they are, without the checks made on text; the other parts of the
    // log keep their defaults.
    log.mutations = std::move(mutations);
    return log;
}

std::expected<std::vector<LogNewEntity>, LogReadError>
LogNewEntity::list_from_value(const JsonValue& value) {
    // Builds the same records as the newEntities part of a log, but from a value in memory, which
    // is left unchanged.
    const auto* arr = value.as_array();
    if (!arr) return std::unexpected(LogReadError{wrong_type_text(describe(value), "an array")});
    std::vector<LogNewEntity> out;
    out.reserve(arr->size());
    for (const auto& element : *arr) {
        auto e = new_entity_of(element);
        // One bad element fails the whole list; the entities converted before it are dropped.
        if (!e) return std::unexpected(e.error());
        out.push_back(std::move(*e));
    }
    return out;
}

std::expected<JsonValue, LogReadError> parse_json(std::string_view text) {
    Reader r(text);
    JsonValue v;
    // Starts at level 1, so a lone value may nest as deep as a whole log. Any JSON value is
    // accepted at the top, scalars included.
    if (!r.value(v, 1) || !r.document_end()) return std::unexpected(LogReadError{r.error()});
    return v;
}

} // namespace tessik::exporter::step_log

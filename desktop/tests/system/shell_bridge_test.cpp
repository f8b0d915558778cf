// The bridge's message reader and address helpers: what the GTK shell trusts from a page.
#include "system/shell/bridge.hpp"
#include "system/shell/shell.hpp"

#include <gtest/gtest.h>

namespace quovix::shell {
namespace {

// The args text is compared as a string, not as parsed JSON, so a parser that rebuilt it would
// fail here: the space before "a" and the sign of -0.0 would not survive.
TEST(BridgeMessage, KeepsTheArgumentsTextAsSent) {
    struct Case {
        const char* text;
        const char* command;
        const char* args;
    };
    const Case cases[] = {
        {R"({"cmd":"ping","args":{}})", "ping", "{}"},
        {R"({"cmd":"ping"})", "ping", "{}"},
        // Key order, spacing, -0.0, big exponents and braces inside strings reach the dispatcher
        // unchanged.
        {R"({"cmd":"a","args":{"z":1, "a":[-0.0,1e39],"s":"}{\"]"}})", "a",
         R"({"z":1, "a":[-0.0,1e39],"s":"}{\"]"})"},
        {R"( { "args" : [1,2] , "cmd" : "x\u0041" } )", "xA", "[1,2]"},
        {R"({"cmd":"n","args":null})", "n", "null"},
    };
    for (const auto& c : cases) {
        auto message = bridge::parse_message(c.text);
        // A failed parse must end the test here, because the next lines read through message. The
        // streamed error() is evaluated just on failure, when there is an error to read.
        ASSERT_TRUE(message) << c.text << ": " << message.error();
        EXPECT_EQ(message->command, c.command) << c.text;
        EXPECT_EQ(message->args_text, c.args) << c.text;
    }
}

TEST(BridgeMessage, ReadsTokenAndStringHeaders) {
    auto message = bridge::parse_message(
        R"({"cmd":"save","token":"ab12","headers":{"x-filename":"a%20b","n":3},"args":{}})");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->token, "ab12");
    ASSERT_EQ(message->headers.size(), 1u); // the number is not a header value
    EXPECT_EQ(message->headers[0].name, "x-filename");
    // The value comes back still percent-encoded. Decoding is a separate step, which
    // percent_decode does, so a caller that wants "a b" has to ask for it.
    EXPECT_EQ(message->headers[0].value, "a%20b");
}

TEST(BridgeMessage, RefusesWhatIsNotOneCommandObject) {
    // Besides wrong types and a missing cmd, the list holds near misses. In the args {"a":1} case
    // the one closing brace ends args and leaves the outer object open; in the next, the brace
    // belongs to a string that never ends. Text after the object and a trailing comma are refused
    // too.
    const char* bad[] = {
        "",
        "[]",
        R"("ping")",
        "{}",
        R"({"args":{}})",
        R"({"cmd":7})",
        R"({"cmd":"ping","args":{"a":1})",
        R"({"cmd":"ping","args":{"s":"unterminated})",
        R"({"cmd":"ping"} trailing)",
        R"({"cmd" "ping"})",
        R"({"cmd":"ping",})",
    };
    for (const char* text : bad) EXPECT_FALSE(bridge::parse_message(text)) << text;
}

TEST(BridgeAddress, SchemeOfAnAddress) {
    struct Case {
        const char* uri;
        const char* scheme;
    };
    // The scheme comes back in lower case, so EULA compares equal to eula. A colon is enough to
    // end it, as about:blank shows. An address with no usable scheme gives an empty string, as
    // does one with a space before the colon.
    const Case cases[] = {{"quovix://localhost/index.html", "quovix"},
                          {"EULA://localhost/x?y", "eula"},
                          {"native-renderer://localhost/right", "native-renderer"},
                          {"about:blank", "about"},
                          {"", ""},
                          {"/no/scheme", ""},
                          {"://x", ""},
                          {"a b://x", ""}};
    for (const auto& c : cases) EXPECT_EQ(bridge::scheme_of(c.uri), c.scheme) << c.uri;
    EXPECT_TRUE(bridge::scheme_may_invoke("quovix"));
    EXPECT_TRUE(bridge::scheme_may_invoke("eula"));
    EXPECT_TRUE(bridge::scheme_may_invoke("native-renderer"));
    // The empty string belongs in this list because scheme_of returns it for an address without a
    // scheme: such a page must not be able to invoke commands.
    for (const char* other : {"https", "file", "quovix-ipc", "about", "data", ""})
        EXPECT_FALSE(bridge::scheme_may_invoke(other)) << other;
}

TEST(BridgeAddress, PercentDecoding) {
    EXPECT_EQ(bridge::percent_decode("save_to_downloads").value(), "save_to_downloads");
    EXPECT_EQ(bridge::percent_decode("a%20b%2Fc").value(), "a b/c");
    // The three escapes are bytes, not characters: e2 80 a8 together form the UTF-8 encoding of
    // U+2028. Lower-case hex digits are accepted, as the upper-case ones in %2F are above.
    EXPECT_EQ(bridge::percent_decode("%e2%80%a8").value(), "\u2028");
    // An escape cut short or with a digit that is not hex fails the whole call, even when the text
    // before it was fine, as in "a%g1".
    for (const char* bad : {"%", "%2", "%zz", "a%g1"})
        EXPECT_FALSE(bridge::percent_decode(bad)) << bad;
}

TEST(BridgeScript, SplicesTheTokenAndGuardsTheSchemes) {
    std::string token = bridge::new_token();
    EXPECT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(token, bridge::new_token());
    std::string script = bridge::bridge_script(token);
    // The token stands between plain single quotes. That holds because the check above limits it
    // to hex digits, none of which could end the literal.
    EXPECT_NE(script.find("'" + token + "'"), std::string::npos);
    EXPECT_EQ(script.find("@TOKEN@"), std::string::npos);
    // The search is for this exact text, so order, spacing and colons count. Without their colons
    // these are the three names scheme_may_invoke accepts.
    EXPECT_NE(script.find("['quovix:', 'eula:', 'native-renderer:']"), std::string::npos);
    // The label is native-chosen, but it still goes in as a string literal.
    std::string labelled = bridge::bridge_script(token, "main'\"x");
    // The double quote in the label is escaped and the single quote is left alone, since it cannot
    // end a double-quoted literal.
    EXPECT_NE(labelled.find(R"(const label = "main'\"x";)"), std::string::npos);
    EXPECT_EQ(labelled.find("@LABEL@"), std::string::npos);
}

TEST(EmitScript, PassesNameAndPayloadAsStringLiterals) {
    // A payload that would end the call early, or break the line in older engines, if spliced
    // raw.
    std::string script = emit_script("a\"b", R"({"t":"x\u2028y"})"
                                             "\xE2\x80\xA8");
    // The name a"b arrives as "a\"b". The && in front makes the script do nothing in a page where
    // the bridge object does not exist.
    EXPECT_TRUE(
        script.starts_with("window.__QUOVIX_IPC__&&window.__QUOVIX_IPC__.__emit(\"a\\\"b\","))
        << script;
    // The payload holds U+2028 twice, once as a six-character escape and once as three raw bytes.
    // This search finds just the raw form, so it passes when those bytes were escaped.
    EXPECT_EQ(script.find("\xE2\x80\xA8"), std::string::npos) << "raw U+2028 in the script";
    EXPECT_TRUE(script.ends_with(");"));
}

// What a panel may be sent to: its own schemes and the blank pages, never another origin, also
// where the address dresses itself up as one of ours.
TEST(BridgeNavigation, OnlyTheProgramsOwnSchemesAreAllowed) {
    const std::vector<std::string> own{"quovix", "eula", "native-renderer"};
    struct Case {
        const char* uri;
        bool allowed;
    };
    // A blob address is judged by the address inside it, one level deep: blob:quovix: passes,
    // blob:http: and blob:blob: do not. The about pages must match whole apart from a fragment, so
    // about:blank#top passes and about:blankx fails.
    const Case cases[] = {
        {"quovix://localhost/index.html", true},
        {"QUOVIX://localhost/index.html#tree", true},
        {"eula://localhost/", true},
        {"native-renderer://localhost/panel.html?x=1", true},
        {"about:blank", true},
        {"about:srcdoc", true},
        {"about:blank#top", true},
        {"blob:quovix://localhost/1b4e28ba-2fa1-11d2-883f-0016d3cca427", true},
        {"http://127.0.0.1:8080/", false},
        {"https://example.org/quovix://localhost/", false},
        {"file:///etc/passwd", false},
        {"data:text/html,<script>1</script>", false},
        {"javascript:alert(1)", false},
        {"quovix-ipc://localhost/ping", false}, // the bridge's fetch scheme is no page
        {"about:config", false},
        {"about:blankx", false},
        {"blob:http://127.0.0.1/1b4e28ba", false},
        {"blob:blob:quovix://localhost/x", false},
        {"blob:", false},
        {"quovixx://localhost/", false},
        {"//quovix/index.html", false},
        {"", false},
        {"quovix", false},
        {"ftp://localhost/", false},
    };
    for (const auto& c : cases) EXPECT_EQ(bridge::may_navigate(c.uri, own), c.allowed) << c.uri;
    // The same address passes above with the full list, so the answer depends on the list handed
    // in and not on names built into the function.
    EXPECT_FALSE(bridge::may_navigate("quovix://localhost/", {})) << "no scheme of our own";
}

} // namespace
// A side panel's frames may load http(s) plugin pages; no other page's may, and no page's top
// frame may show one.
TEST(BridgeAddress, OnlySidePanelsFrameWebPagesAndNoTopFrameShowsOne) {
    const std::vector<std::string> own{"quovix", "eula", "native-renderer"};
    struct Case {
        const char* page;
        const char* uri;
        bool allowed;
    };
    // The panel parameter must be in the query and match whole: it counts after another parameter,
    // but not as rightx or after the #. The page must also be a quovix one, so native-renderer
    // with panel=right is refused. Being a side panel opens http and https, not file, data,
    // javascript or ftp.
    const Case cases[] = {
        {"quovix://localhost/index.html?panel=right", "http://127.0.0.1:8080/plugin", true},
        {"quovix://localhost/index.html?panel=left", "https://plugins.example/p", true},
        {"quovix://localhost/index.html?embedded=1&panel=right#x", "https://a.example/", true},
        {"quovix://localhost/index.html?panel=right", "quovix://localhost/index.html", true},
        {"quovix://localhost/index.html?panel=right", "file:///etc/passwd", false},
        {"quovix://localhost/index.html?panel=right", "data:text/html,x", false},
        {"quovix://localhost/index.html?panel=right", "javascript:alert(1)", false},
        {"quovix://localhost/index.html?panel=right", "ftp://127.0.0.1/", false},
        {"quovix://localhost/index.html", "http://127.0.0.1:8080/plugin", false},
        {"quovix://localhost/index.html?panel=settings", "https://a.example/", false},
        {"quovix://localhost/index.html?panel=rightx", "https://a.example/", false},
        {"quovix://localhost/index.html#panel=right", "https://a.example/", false},
        {"native-renderer://localhost/right?panel=right", "https://a.example/", false},
        {"http://127.0.0.1/?panel=right", "https://a.example/", false},
        {"", "https://a.example/", false},
    };
    // The table lists the page first, but frame_may_load takes the address to load first. Both are
    // strings, so a swap would still compile.
    for (const auto& c : cases)
        EXPECT_EQ(bridge::frame_may_load(c.uri, c.page, own), c.allowed) << c.page << " " << c.uri;
    // These are refused without any page being passed in: the side panel exception applies to
    // frames, not to the top one.
    for (const char* uri : {"http://127.0.0.1:8080/plugin", "https://a.example/", "data:,x"})
        EXPECT_FALSE(bridge::may_show_in_top_frame(uri, own)) << uri;
    EXPECT_TRUE(bridge::may_show_in_top_frame("quovix://localhost/index.html?panel=right", own));
}

} // namespace quovix::shell

// The console's JSON: what the writer makes of any bytes, and what the form reader refuses.
#include "sim/base/json_text.h"

#include <gtest/gtest.h>

namespace {

using sim::json::FlatValue;

// Expected outputs set the rules: control bytes, DEL and the separators U+2028 and U+2029 leave as
// escapes, while a slash and other well-formed characters pass unchanged. Ill-formed input costs
// one EF BF BD per bad byte, so the cut E2 94 gives two and the surrogate ED A0 80 gives three.
TEST(JsonText, QuotedEscapesAndMendsAnyBytes) {
    // The row that starts with a zero byte passes its length, 4, because a string built from the
    // bare literal would end at that zero and test nothing.
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain", "\"plain\""},
        {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
        {"a\nb\rc\td", "\"a\\nb\\rc\\td\""},
        {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\\u007f\""},
        {"</script>", "\"</script>\""},
        {"caf\xC3\xA9 \xE2\x94\x80 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x94\x80 \xF0\x9F\x98\x80\""},
        {"\xE2\x80\xA8\xE2\x80\xA9", "\"\\u2028\\u2029\""},
        // A CP437 byte that reached the writer unconverted, a stray continuation, a cut character,
        // an overlong slash, a surrogate, past U+10FFFF: each one replacement character.
        {"\x82", "\"\xEF\xBF\xBD\""},
        {"a\x80z", "\"a\xEF\xBF\xBDz\""},
        {"\xE2\x94", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) EXPECT_EQ(sim::json::quoted(c.in), c.out) << c.in;
}

TEST(JsonText, IsUtf8TellsTheHostsTextFromTheDoors) {
    EXPECT_TRUE(sim::json::is_utf8(""));
    EXPECT_TRUE(sim::json::is_utf8("/srv/bbs/caf\xC3\xA9/users.dat"));
    // 0x94 has the form of a continuation byte, and the J before it opens no sequence, so the text
    // cannot be UTF-8.
    EXPECT_FALSE(sim::json::is_utf8("J\x94 Caller"));     // CP437's o with two dots
    EXPECT_FALSE(sim::json::is_utf8("\xED\xA0\x80"));  // a surrogate
}

TEST(JsonText, WriterPlacesCommasAndColons) {
    sim::json::Writer w;
    w.begin_object()
        .key("n").number(-3)
        .key("rows").begin_array()
        .begin_object().key("d").string("x").key("c").begin_array().number(1u).number(2u).end_array().end_object()
        .begin_object().end_object()
        .end_array()
        .key("ok").boolean(true)
        .key("none").string_or_null(std::nullopt)
        .key("e").begin_array().end_array()
        .end_object();
    // The empty object still gets a comma before it as the second row, and a value right after its
    // key gets none.
    EXPECT_EQ(w.text(), R"({"n":-3,"rows":[{"d":"x","c":[1,2]},{}],"ok":true,"none":null,"e":[]})");
    EXPECT_EQ(sim::json::error_object("bad \"date\""), R"({"error":"bad \"date\""})");
}

TEST(JsonText, FlatObjectReadsFormBodies) {
    std::string error;
    // In the raw string the escapes reach the parser undecoded; the pair d83d, de00 must join into
    // U+1F600, four bytes of UTF-8.
    const auto o = sim::json::parse_flat_object(
        R"( {"name":"Jo \u00e9\ud83d\ude00","password":"p\"w\\","node":12,"neg":-9223372036854775808,"on":false,"x":null} )",
        error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->at("name").text, "Jo \xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(o->at("password").text, "p\"w\\");
    EXPECT_EQ(o->at("node").kind, FlatValue::Kind::Number);
    EXPECT_EQ(o->at("node").number, 12);
    // The digits alone are one more than INT64_MAX, so they fit only with the minus sign; the next
    // test refuses them without it.
    EXPECT_EQ(o->at("neg").number, INT64_MIN);
    EXPECT_EQ(o->at("on").kind, FlatValue::Kind::Boolean);
    EXPECT_EQ(o->at("x").kind, FlatValue::Kind::Null);
    ASSERT_TRUE(sim::json::parse_flat_object("{}", error));
}

TEST(JsonText, FlatObjectRefusesWhatAFormNeverSends) {
    // The last body holds a value of kFlatBodyMax characters, which its eight bytes of framing
    // push past that size.
    const std::string refused[] = {
        "",
        "[]",
        R"({"a":{"b":1}})",
        R"({"a":[1]})",
        R"({"a":1.5})",
        R"({"a":1e3})",
        R"({"a":01})",
        R"({"a":9223372036854775808})",
        R"({"a":1,"a":2})",
        R"({"a":"\u0000"})",
        R"({"a":"\ud800"})",
        R"({"a":"\udc00"})",
        "{\"a\":\"\x82\"}",
        "{\"a\":\"line\nbreak\"}",
        R"({"a":"open)",
        R"({"a":1} x)",
        R"({"a":1,})",
        R"({a:1})",
        R"({"a":tru})",
        std::string("{\"a\":\"") + std::string(sim::json::kFlatBodyMax, 'x') + "\"}",
    };
    for (const std::string& body : refused) {
        // Made afresh for each body, so a message left by an earlier refusal cannot satisfy the
        // check below.
        std::string error;
        EXPECT_FALSE(sim::json::parse_flat_object(body, error)) << body;
        EXPECT_FALSE(error.empty()) << body;
    }
}

}  // namespace

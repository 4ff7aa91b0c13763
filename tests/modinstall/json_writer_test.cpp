#include "vxmodinstall/json_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct EscapeCase {
  const char* name;
  std::string in;
  std::string want;
};

const EscapeCase kEscapes[] = {
    {"Plain", "/opt/p/lib", "/opt/p/lib"},
    {"QuoteAndBackslash", "a\"b\\c", "a\\\"b\\\\c"},
    {"ControlBytes", std::string("\x00\x01\n\x1f", 4), "\\u0000\\u0001\\u000a\\u001f"},
    {"Delete", "a\x7f", "a\\u007f"},
    {"TwoByteUtf8", "caf\xc3\xa9", "caf\xc3\xa9"},
    {"ThreeByteUtf8", "\xe2\x82\xac", "\xe2\x82\xac"},
    {"FourByteUtf8", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
    {"LoneContinuation", "a\x80z", "a\\udc80z"},
    {"LatinOneByte", "caf\xe9", "caf\\udce9"},
    {"ByteFfIsNotYDiaeresis", "\xff|\xc3\xbf", "\\udcff|\xc3\xbf"},
    {"OverlongSlash", "\xc0\xaf", "\\udcc0\\udcaf"},
    {"OverlongThreeByte", "\xe0\x80\xaf", "\\udce0\\udc80\\udcaf"},
    {"Surrogate", "\xed\xa0\x80", "\\udced\\udca0\\udc80"},
    {"AboveUnicode", "\xf4\x90\x80\x80", "\\udcf4\\udc90\\udc80\\udc80"},
    {"LeadF5", "\xf5\x80\x80\x80", "\\udcf5\\udc80\\udc80\\udc80"},
    {"CutShortAtEnd", "x\xe2\x82", "x\\udce2\\udc82"},
    {"ContinuationMissing", "\xc3(", "\\udcc3("},
};

class JsonEscape : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(JsonEscape, KeepsUtf8AndEscapesEveryOtherByte) {
  EXPECT_EQ(json_escape(GetParam().in), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(Cases, JsonEscape, ::testing::ValuesIn(kEscapes),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(JsonWriter, PutsCommasBetweenMembersAndElements) {
  JsonWriter json;
  json.begin_object();
  json.key("a");
  json.number(-1);
  json.key("list");
  json.begin_array();
  json.boolean(true);
  json.null();
  json.begin_object();
  json.end_object();
  json.begin_array();
  json.end_array();
  json.string("x");
  json.end_array();
  json.key("n\"");
  // This is 2 to the power of 53 plus 1, which a double cannot hold: a writer that went through
  // one would print a different last digit.
  json.number(9007199254740993);
  json.end_object();
  EXPECT_EQ(json.text(), "{\"a\":-1,\"list\":[true,null,{},[],\"x\"],\"n\\\"\":9007199254740993}");
}

}  // namespace

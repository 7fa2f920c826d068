#include "command_line.h"

#include <gtest/gtest.h>

namespace pelkwardt {
namespace {

using Words = std::vector<std::string>;

TEST(SplitCommandLineTest, FollowsTheToolsOwnRules) {
  const struct {
    std::string line;
    Words arguments;
  } cases[] = {
      {"", {}},
      {"PELKWARDT.EXE", {}},
      {"  PELKWARDT.EXE   ", {}},
      {"PELKWARDT.EXE ..\\..\\quardelin_php\\log\\Vorbank.LOG 5 2 10%",
       {"..\\..\\quardelin_php\\log\\Vorbank.LOG", "5", "2", "10%"}},
      {"\"C:\\Program Files\\PELKWARDT.EXE\" a b", {"a", "b"}},
      {"p \t a\t\tb \t", {"a", "b"}},
      {"p \"mein log.LOG\" 5", {"mein log.LOG", "5"}},
      {"p ab\"c d\"ef g", {"abc def", "g"}},
      {"p \"\" x", {"", "x"}},
      {"p \"\"", {""}},
      {"p \"open stretch to the end", {"open stretch to the end"}},
      {"p a\\\"b", {"a\"b"}},
      {"p \"a \\\" b\"", {"a \" b"}},
      {"p \\\"a b", {"\"a", "b"}},
      {"p a\\\\\"b c\"", {"a\\\"b", "c"}},
      {"p C:\\dir\\\\ x\\", {"C:\\dir\\\\", "x\\"}},
      {"p *.LOG ?x", {"*.LOG", "?x"}},
      {"p \"a\"\"b\"", {"ab"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("line: " + c.line);
    EXPECT_EQ(SplitCommandLine(c.line), c.arguments);
    // The wide split gives the same words, character for byte.
    std::vector<std::wstring> wide;
    for (const std::string& word : c.arguments) wide.emplace_back(word.begin(), word.end());
    EXPECT_EQ(SplitCommandLine(std::wstring(c.line.begin(), c.line.end())), wide);
    // The program's word, however it is spelt, leaves the words after it as they are.
    if (c.line.rfind("p ", 0) == 0) {
      EXPECT_EQ(SplitCommandLine("C:\\\"wa prog\"\\\"PELKWARDT\".EXE" + c.line.substr(1)), c.arguments);
    }
  }
}

TEST(SplitCommandLineTest, ReadsTheProgramsWordAsCmdAndTheCRunTimeDo) {
  // Double quotes open and close stretches anywhere in the word, a backslash never escapes a quote, and
  // the word ends at the first blank or tab outside a stretch.
  const struct {
    std::string line;
    Words arguments;
  } cases[] = {
      {"Z:\\tmp\\\"wa prog\"\\PELKWARDT.EXE Vorbank.LOG 1 0 0", {"Vorbank.LOG", "1", "0", "0"}},
      {"\"Z:\\tmp\\wa prog\\PELKWARDT\".EXE Vorbank.LOG 1 0 0", {"Vorbank.LOG", "1", "0", "0"}},
      {"C:\\\"Program Files\"\\\"PELKWARDT.EXE\" a", {"a"}},
      // A closing quote does not end the word: the word goes on to the next blank.
      {"\"C:\\Program Files\\PELKWARDT.EXE\"a b", {"b"}},
      {"\"\"a b", {"b"}},
      {"\"\" a", {"a"}},
      {"C:\\wa\"\" prog\\PELKWARDT.EXE\" x", {"prog\\PELKWARDT.EXE x"}},
      // An unterminated quote makes the rest of the line the program's word.
      {"\"unterminated program word", {}},
      {"C:\\\"wa prog\\PELKWARDT.EXE Vorbank.LOG 1 0 0", {}},
      // Before a quote, a backslash is a path separator, also two of them.
      {"C:\\wa\\\"prog x\\\" a b", {"a", "b"}},
      {"\"C:\\wa prog\\\" a \\\"b", {"a", "\"b"}},
      {"C:\\dir\\\\\"a b\"\\\\P.EXE c", {"c"}},
      // Blanks and tabs around the word.
      {" \t \"C:\\wa prog\\P.EXE\"\t \ta\t b \t", {"a", "b"}},
      {"\t\tC:\\\"w p\"\\P.EXE", {}},
      {"\tC:\\\"w p\"\\P.EXE\t", {}},
      {" \t ", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("line: " + c.line);
    EXPECT_EQ(SplitCommandLine(c.line), c.arguments);
    std::vector<std::wstring> wide;
    for (const std::string& word : c.arguments) wide.emplace_back(word.begin(), word.end());
    EXPECT_EQ(SplitCommandLine(std::wstring(c.line.begin(), c.line.end())), wide);
  }
}

TEST(SplitCommandLineTest, OnlyTheAsciiQuoteAndBlanksSplitAWideLine) {
  // A fullwidth quote and an ideographic space are characters of the word like any other letter.
  EXPECT_EQ(SplitCommandLine(std::wstring_view(L"p \u0141og.log \uFF02a\u3000b\uFF02 \"c d\"")),
            (std::vector<std::wstring>{L"\u0141og.log", L"\uFF02a\u3000b\uFF02", L"c d"}));
}

}  // namespace
}  // namespace pelkwardt

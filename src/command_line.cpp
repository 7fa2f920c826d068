#include "command_line.h"

namespace pelkwardt {
namespace {

template <typename Char>
bool IsBlank(Char c) {
  return c == ' ' || c == '\t';
}

// The position after the program's word, read as a path the way cmd and the C run time read it: after
// leading blanks and tabs, each double quote opens or closes a stretch in which blanks belong to the word,
// a backslash is only a path separator, and the word ends at the first blank or tab outside a stretch.
template <typename Char>
std::size_t SkipProgramWord(std::basic_string_view<Char> line) {
  std::size_t pos = 0;
  while (pos < line.size() && IsBlank(line[pos])) ++pos;
  bool quoted = false;
  for (; pos < line.size() && (quoted || !IsBlank(line[pos])); ++pos) {
    if (line[pos] == '"') quoted = !quoted;
  }
  return pos;
}

template <typename Char>
std::vector<std::basic_string<Char>> Split(std::basic_string_view<Char> line) {
  std::vector<std::basic_string<Char>> arguments;
  std::size_t pos = SkipProgramWord(line);
  while (true) {
    while (pos < line.size() && IsBlank(line[pos])) ++pos;
    if (pos == line.size()) return arguments;
    std::basic_string<Char>& argument = arguments.emplace_back();
    bool quoted = false;
    for (; pos < line.size(); ++pos) {
      const Char c = line[pos];
      if (c == '\\' && pos + 1 < line.size() && line[pos + 1] == '"') {
        argument.push_back('"');
        ++pos;
      } else if (c == '"') {
        quoted = !quoted;
      } else if (!quoted && IsBlank(c)) {
        break;
      } else {
        argument.push_back(c);
      }
    }
  }
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view line) {
  return Split(line);
}

std::vector<std::wstring> SplitCommandLine(std::wstring_view line) {
  return Split(line);
}

}  // namespace pelkwardt

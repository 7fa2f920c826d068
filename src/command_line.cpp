#include "command_line.h"

namespace pelkwardt {
namespace {

template <typename Char>
bool IsBlank(Char c) {
  return c == ' ' || c == '\t';
}

// The position after the program's word: a quoted word ends at its closing quote, any other at a blank.
template <typename Char>
std::size_t SkipProgramWord(std::basic_string_view<Char> line) {
  std::size_t pos = 0;
  while (pos < line.size() && IsBlank(line[pos])) ++pos;
  if (pos < line.size() && line[pos] == '"') {
    const std::size_t closing = line.find('"', pos + 1);
    return closing == std::basic_string_view<Char>::npos ? line.size() : closing + 1;
  }
  while (pos < line.size() && !IsBlank(line[pos])) ++pos;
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

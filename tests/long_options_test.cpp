// The one command-line reader: each element in its place, options only by their whole names,
// a long option's value only after "=".
#include "shell/long_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm::shell {
namespace {

constexpr LongOption kTable[] = {
    {"trace", Takes::kValue},       {"two-tone", Takes::kMaybeValue}, {"two", Takes::kNothing},
    {"output", Takes::kValue, 'o'}, {"help", Takes::kNothing, 'h'},
};

// The items as one text: option names with "=value" where there is one, words in brackets, a
// problem as "!" and its element ("!?" where the value is missing).
std::string shown(const std::vector<CommandItem>& items) {
  std::string text;
  for (const CommandItem& i : items) {
    if (!text.empty()) text += ' ';
    switch (i.kind) {
      case CommandItem::Kind::kOption:
        text += kTable[i.option].name;
        if (i.value) text += "=" + *i.value;
        break;
      case CommandItem::Kind::kWord:
        text += "[" + i.text + "]";
        break;
      case CommandItem::Kind::kProblem:
        text += (i.value_missing ? "!?" : "!") + i.text;
        break;
    }
  }
  return text;
}

TEST(LongOptions, EachElementInItsPlace) {
  const struct {
    std::vector<std::string> args;
    bool single_dash_words;
    const char* read;
  } cases[] = {
      {{}, false, ""},
      {{"list", "--trace=a b", "2"}, false, "[list] trace=a b [2]"},
      {{"--trace="}, false, "trace="},
      {{"--two-tone", "--two-tone=1,2", "--two"}, false, "two-tone two-tone=1,2 two"},
      {{"-o", "x", "-h", "-oy"}, false, "output=x help output=y"},
      {{"--output=x"}, false, "output=x"},
      {{"-", "show"}, false, "[-] [show]"},
      // Up to and with the first problem.
      {{"a", "--bogus", "b", "--help"}, false, "[a] !--bogus"},
      {{"-x"}, false, "!-x"},
      {{"--help=yes"}, false, "!--help=yes"},
      {{"--tw"}, false, "!--tw"},  // no abbreviation, not even of one name alone
      {{"--he"}, false, "!--he"},
      {{"--trace"}, false, "!?--trace"},
      {{"--trace", "file"}, false, "!--trace"},  // the next word is never a long option's value
      {{"-o"}, false, "!?-o"},
      {{"--", "--help", "-o"}, false, "[--help] [-o]"},
      // Words that begin with one dash.
      {{"-2", "--trace=t", "-h", "COM1"}, true, "[-2] trace=t [-h] [COM1]"},
      {{"-2", "--bogus", "-x"}, true, "[-2] !--bogus"},
      {{"x", "--", "--help", "y"}, true, "[x] [--help] [y]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(read_command_line(c.args, kTable, c.single_dash_words)), c.read)
        << (c.args.empty() ? "(none)" : c.args.front());
  }
}

}  // namespace
}  // namespace qm::shell

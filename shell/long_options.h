// The command line of every program read one way: getopt_long, with the options' names exact, a
// long option's value only after "=", and the words in their order.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm::shell {

enum class Takes { kNothing, kValue, kMaybeValue };

struct LongOption {
  const char* name;  // without the leading "--"
  Takes takes = Takes::kNothing;
  // Also written -X, its value then in the next word; 0 for none.
  char short_name = 0;
};

// One element of the command line as read, in the order given.
struct CommandItem {
  enum class Kind {
    kOption,   // option: its index in the table, value: what followed "=" (or the next word)
    kWord,     // a word that is no option
    kProblem,  // an option the table does not know, one written with a value it does not take,
               // or one whose value is missing (value_missing)
  };
  Kind kind = Kind::kWord;
  int option = -1;
  std::optional<std::string> value{};
  bool value_missing = false;
  // The element as it was given, for the messages.
  std::string text;
};

// Reads args (the words after the program's name) in their order, up to and with the first
// problem. "--" ends the options: what follows it is words. An option is taken only by its whole
// name, never by an abbreviation. With single_dash_words every element that does not begin with
// "--" is a word ("-", "-2"), and the table's short names are not used.
std::vector<CommandItem> read_command_line(const std::vector<std::string>& args,
                                           std::span<const LongOption> table,
                                           bool single_dash_words = false);

}  // namespace qm::shell

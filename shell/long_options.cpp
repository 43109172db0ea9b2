// The one command-line reader, on glibc's getopt_long.
#include "shell/long_options.h"

#include <getopt.h>

#include <algorithm>

namespace qm::shell {

namespace {

constexpr int kFirstLongCode = 0x100;

// What getopt_long is handed: the elements it is to read and, for each, where it stood.
struct Handed {
  std::vector<std::string> storage;
  std::vector<std::size_t> position;
};

}  // namespace

std::vector<CommandItem> read_command_line(const std::vector<std::string>& args,
                                           std::span<const LongOption> table,
                                           bool single_dash_words) {
  // Each item with the position of its element, so that words kept back from getopt_long stand
  // where they were given.
  std::vector<std::pair<std::size_t, CommandItem>> items;
  Handed handed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (single_dash_words && args[i].rfind("--", 0) != 0) {
      items.push_back({i, {.kind = CommandItem::Kind::kWord, .text = args[i]}});
      continue;
    }
    handed.storage.push_back(args[i]);
    handed.position.push_back(i);
  }

  std::vector<option> longs;
  // "-": words are handed back in their place (code 1); ":": a missing value is told apart.
  std::string shorts = "-:";
  for (std::size_t k = 0; k < table.size(); ++k) {
    const LongOption& o = table[k];
    const int has = o.takes == Takes::kNothing ? no_argument
                    : o.takes == Takes::kValue ? required_argument
                                               : optional_argument;
    longs.push_back({o.name, has, nullptr, kFirstLongCode + static_cast<int>(k)});
    if (o.short_name != 0 && !single_dash_words) {
      shorts += o.short_name;
      if (o.takes != Takes::kNothing) shorts += ':';
    }
  }
  longs.push_back({nullptr, 0, nullptr, 0});

  std::vector<char*> argv;
  static char program[] = "qm";
  argv.push_back(program);
  for (std::string& s : handed.storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(argv.size()) - 1;

  // getopt_long keeps its place in globals: begin afresh, and say nothing on standard error.
  optind = 0;
  opterr = 0;
  for (;;) {
    const int at = optind == 0 ? 1 : optind;
    int index = -1;
    const int code = getopt_long(argc, argv.data(), shorts.c_str(), longs.data(), &index);
    if (code == -1) break;
    const std::size_t element = static_cast<std::size_t>(std::min(at, argc) - 1);
    CommandItem item;
    item.text = handed.storage[element];
    if (code == 1) {
      item.kind = CommandItem::Kind::kWord;
      items.push_back({handed.position[element], item});
      continue;
    }
    if (code >= kFirstLongCode) {
      index = code - kFirstLongCode;
      const std::string_view name = table[static_cast<std::size_t>(index)].name;
      const std::string_view given = std::string_view(item.text).substr(2);
      const std::string_view given_name = given.substr(0, given.find('='));
      if (given_name != name) {
        // Taken by an abbreviation: an option only by its whole name.
        item.kind = CommandItem::Kind::kProblem;
      } else if (optarg != nullptr && given.find('=') == std::string_view::npos) {
        // A long option's value stands after "="; the next word is never taken for it.
        item.kind = CommandItem::Kind::kProblem;
      } else {
        item.kind = CommandItem::Kind::kOption;
        item.option = index;
        if (optarg != nullptr) item.value = optarg;
      }
    } else if (code == '?' || code == ':') {
      item.kind = CommandItem::Kind::kProblem;
      item.value_missing = code == ':';
    } else {
      const auto k = std::ranges::find(table, static_cast<char>(code), &LongOption::short_name);
      item.kind = CommandItem::Kind::kOption;
      item.option = static_cast<int>(k - table.begin());
      if (optarg != nullptr) item.value = optarg;
    }
    items.push_back({handed.position[element], item});
    if (item.kind == CommandItem::Kind::kProblem) break;
  }
  // What follows "--" is words.
  for (int i = optind; i < argc; ++i) {
    const auto element = static_cast<std::size_t>(i - 1);
    if (!items.empty() && items.back().second.kind == CommandItem::Kind::kProblem) break;
    items.push_back({handed.position[element],
                     {.kind = CommandItem::Kind::kWord, .text = handed.storage[element]}});
  }

  std::ranges::stable_sort(items, {}, &std::pair<std::size_t, CommandItem>::first);
  std::vector<CommandItem> read;
  for (auto& [position, item] : items) {
    const bool problem = item.kind == CommandItem::Kind::kProblem;
    read.push_back(std::move(item));
    if (problem) break;
  }
  return read;
}

}  // namespace qm::shell

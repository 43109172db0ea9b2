// The soak's technician at the keyboard.
#include "soak/keys.h"

#include <algorithm>
#include <cstdio>

#include "shell/terminal.h"
#include "soak/screen_reading.h"

namespace qm::soak {

namespace {

std::string key_text(int key) {
  if (key == shell::kKeyEnter) return "ENTER";
  if (key == ' ') return "SPACE";
  if (key == shell::kKeyBackspace) return "BACKSPACE";
  if (key >= shell::kKeySpecial) return "special+" + std::to_string(key - shell::kKeySpecial);
  if (key > 0x20 && key < 0x7F) return std::string(1, static_cast<char>(key));
  char t[8];
  std::snprintf(t, sizeof t, "0x%02X", key);
  return t;
}

}  // namespace

bool Typist::watches_a_while(double now_s) {
  if (!dice_.chance(0.6)) return false;
  key_due_s_ = now_s + dice_.uniform(1.0, 15.0);
  return true;
}

int Typist::next_key() {
  const int key = word_.front();
  word_.pop_front();
  return key;
}

void Typist::took(int key, double now_s) {
  if (key == shell::kKeyEnter) {
    typed_line_.clear();
  } else if (key > 0 && key < 256 && typed_line_.size() < 8) {
    typed_line_ += static_cast<char>(key);
  }
  ++report_.keys;
  last_keys_[static_cast<std::size_t>(keys_kept_++ % static_cast<long>(kKeysKept))] = key;
  const double waited_s = now_s - key_due_s_;
  report_.longest_key_wait_s = std::max(report_.longest_key_wait_s, waited_s);
  // The next key of a word follows quickly; a new one after a look at the screen.
  key_due_s_ = now_s + (word_.empty() ? dice_.uniform(0.3, 4.0) : dice_.uniform(0.05, 0.2));
}

std::vector<std::string> Typist::last_keys() const {
  std::vector<std::string> out;
  const long kept = std::min<long>(keys_kept_, static_cast<long>(kKeysKept));
  for (long i = keys_kept_ - kept; i < keys_kept_; ++i) {
    out.push_back(key_text(last_keys_[static_cast<std::size_t>(i % static_cast<long>(kKeysKept))]));
  }
  return out;
}

void Typist::junk() {
  static constexpr const char* kJunk[] = {"",     " ",    "abc", "1,2", "\"",    "&H1F",
                                          "1e3",  "-",    ".",   "+5",  "  7  ", "12a",
                                          "9999", "-0.5", "0x1", "?",   "%%",    "1 2"};
  queue(kJunk[dice_.pick(0, static_cast<int>(std::size(kJunk)) - 1)]);
}

void Typist::number_word() {
  const int roll = dice_.pick(0, 99);
  if (roll < 60) {
    queue(std::to_string(dice_.pick(-20, 400)));
  } else if (roll < 70) {
    queue("0");
  } else if (roll < 75) {
    queue(std::to_string(dice_.pick(-40000, 99999)));
  } else if (roll < 88) {
    junk();
  }  // else ENTER alone
  queue("\r");
}

void Typist::menu_word(const shell::Screen& s) {
  std::vector<int> items = menu_items(s);
  const bool main_menu = s.row_trimmed(1) == kMainTitle;
  const int roll = dice_.pick(0, 99);
  if (roll < 78 && !items.empty()) {
    auto any = [&] {
      return items[static_cast<std::size_t>(dice_.pick(0, static_cast<int>(items.size()) - 1))];
    };
    int item = any();
    // End program ends the run: rarely, so that runs are long; the information pages, open to
    // all, would otherwise take most of the visits before a logon.
    while (main_menu && ((item == kEndProgramItem && !dice_.chance(0.05)) ||
                         (item == kInformationItem && !dice_.chance(0.2)))) {
      item = any();
    }
    queue(std::to_string(item));
  } else if (roll < 88) {
    queue(std::to_string(dice_.pick(-3, 20)));
  } else {
    junk();
  }
  queue("\r");
}

void Typist::monitor_word() {
  static constexpr const char* kCommands[] = {
      "a1f4", "a20",  "p2",  "p0", "pf", "d",  "d4",  "d20", "m",  "s",   "xe", "xf",
      "x1",   "x3",   "w5a", "k0", "kf", "b5", "l0",  "l2",  "?",  "x e", "",   "A1",
      "zz",   "d1ff", "q",   "q",  "q",  "q",  "a10", "r",   "p1", "d10", "xc", "w"};
  queue(kCommands[dice_.pick(0, static_cast<int>(std::size(kCommands)) - 1)]);
  queue("\r");
}

void Typist::type_word(bool live, const shell::Screen* screen) {
  // A stray key now and then, of any kind.
  if (dice_.chance(0.04)) {
    const int roll = dice_.pick(0, 9);
    if (roll < 5) {
      word_.push_back(dice_.pick(0, 255));
    } else if (roll < 7) {
      word_.push_back(shell::kKeySpecial + dice_.pick(1, 0x200));
    } else if (roll < 9) {
      queue("x");
      word_.push_back(shell::kKeyBackspace);
    } else {
      word_.push_back(shell::kKeyBackspace);
    }
    return;
  }
  if (live) {
    const int roll = dice_.pick(0, 99);
    if (roll < 65) {
      queue("\r");
    } else if (roll < 85) {
      queue(" ");
    } else {
      word_.push_back(dice_.pick(0x20, 0x7E));
    }
    return;
  }
  if (screen == nullptr) {
    queue("\r");
    return;
  }
  const shell::Screen& s = *screen;
  const std::string row = s.row_text(s.row());
  const std::string prompt = row.substr(0, static_cast<std::size_t>(std::max(0, s.col() - 1)));
  if (prompt.find("Enter item number") != std::string::npos) {
    menu_word(s);
  } else if (prompt.find("QMBUG>") != std::string::npos) {
    monitor_word();
  } else if (prompt.find("Enter 1 to continue") != std::string::npos) {
    // The memory preset clears the options and the calibration: not every time.
    if (dice_.chance(0.4)) {
      queue("1\r");
    } else {
      junk();
      queue("\r");
    }
  } else if (prompt.find("Press ENTER") != std::string::npos) {
    if (!dice_.chance(0.85)) junk();
    queue("\r");
  } else if (prompt.find("1 or 2") != std::string::npos) {
    const int roll = dice_.pick(0, 9);
    queue(roll < 5 ? "1\r" : roll < 9 ? "2\r" : "3\r");
  } else {
    number_word();
  }
}

}  // namespace qm::soak

// The soak's technician at the keyboard: words of keys shaped by what the screen asks for (an
// item at a menu, a command at the monitor, a number or junk at a prompt), typed at a human pace.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "shell/screen.h"
#include "soak/dice.h"
#include "soak/soak.h"

namespace qm::soak {

class Typist {
 public:
  Typist(Dice& dice, Report& report) : dice_(dice), report_(report) {}

  // When the next key has been typed and waits to be taken.
  double key_due_s() const { return key_due_s_; }
  // Keys of a word are still to come.
  bool typing() const { return !word_.empty(); }
  // The technician watches a live display a while before pressing a key (now and then): true
  // when he does, and the next key comes later.
  bool watches_a_while(double now_s);
  // A new word for the screen: at a live display (a key poll) ENTER, a blank or a character;
  // at a prompt what the prompt asks for, now and then something else.
  void type_word(bool live, const shell::Screen* screen);
  // The next key of the word.
  int next_key();
  // The line typed since the last ENTER, up to the key taken now.
  const std::string& typed_line() const { return typed_line_; }
  // The key was taken at now_s: counted, kept among the last keys, and the next one typed.
  void took(int key, double now_s);
  // The last keys taken, oldest first, as a report names them.
  std::vector<std::string> last_keys() const;

 private:
  void queue(std::string_view keys) {
    for (const char c : keys) word_.push_back(static_cast<unsigned char>(c));
  }
  void junk();
  void number_word();
  void menu_word(const shell::Screen& s);
  void monitor_word();

  static constexpr std::size_t kKeysKept = 40;

  Dice& dice_;
  Report& report_;
  std::deque<int> word_;
  double key_due_s_ = 0.0;
  std::string typed_line_;
  std::array<int, kKeysKept> last_keys_{};
  long keys_kept_ = 0;
};

}  // namespace qm::soak

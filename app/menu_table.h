// The roof. A menu as a table of its items, and the one way every menu acts on the number typed.
#pragma once

#include <span>

#include "shell/state.h"

namespace qm {
struct Program;
}

namespace qm::app {

// One item: its number, what it runs and the progress mark the completion flag is copied into
// afterwards (none for the items that set no mark).
struct MenuItem {
  int number;
  void (*run)(Program&);
  Flag Marks::*mark = nullptr;
  // Taken while not logged on; every other number first meets the menu's logon guard.
  bool before_logon = false;
  // An item whose line the menu may hide: taken only while it is shown.
  bool (*shown)(const State&) = nullptr;
  // A question asked first: the item runs (and its mark is set) only when it says yes.
  bool (*confirmed)(Program&) = nullptr;
};

struct Menu {
  std::span<const MenuItem> items;
  // The number that leaves the menu.
  int leave = 0;
  // Whether numbers other than the items taken before a logon need one ("Please logon to
  // receiver first.").
  bool logon_guard = false;
};

// What the number typed at a menu does: false when it leaves the menu, true when the menu is to
// be drawn again (after the item ran, the guard spoke, or the number named no item).
bool act_on_item(Program& p, const Menu& menu, int number);

// A sub-menu: drawn, its number read and acted on, until the number that leaves it.
void run_menu(Program& p, const Menu& menu, void (*draw)(Program&));

}  // namespace qm::app

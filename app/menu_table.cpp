// The roof. The menus' one way of acting on an item number.
#include "app/menu_table.h"

#include <algorithm>

#include "shell/program.h"
#include "shell/screens.h"

namespace qm::app {

bool act_on_item(Program& p, const Menu& menu, int number) {
  if (number == menu.leave) return false;
  State& s = p.state;
  const auto found = std::ranges::find(menu.items, number, &MenuItem::number);
  const MenuItem* item = found == menu.items.end() ? nullptr : &*found;
  const bool open_to_all = item && item->before_logon;
  if (menu.logon_guard && !open_to_all && !s.logged_on) {
    shell::please_logon(p.console);
    return true;
  }
  // Any other number, and a hidden item, names nothing.
  if (!item || (item->shown && !item->shown(s))) return true;
  if (item->confirmed && !item->confirmed(p)) return true;
  item->run(p);
  if (item->mark) s.marks.*item->mark = s.completion;
  return true;
}

void run_menu(Program& p, const Menu& menu, void (*draw)(Program&)) {
  do {
    draw(p);
  } while (act_on_item(p, menu, shell::read_item(p.console)));
}

}  // namespace qm::app

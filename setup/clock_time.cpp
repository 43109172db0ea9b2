// Setup room: the clock time setting. One command string writes all six clock registers.
#include "setup/clock_time.h"

#include <algorithm>
#include <cstdio>

#include "link/command_string.h"
#include "link/logon.h"
#include "shell/procedure_entry.h"
#include "shell/program.h"

namespace qm::setup {

namespace {

constexpr shell::ShortWrite kClockWrite{
    "the clock's setting", "the receiver's clock may be half set; set the clock time again"};

// A leap second (tm_sec 60) would write 0x60, which the receiver's seconds register cannot
// hold; it is set as the 59th.
shell::WallTime settable(shell::WallTime t) {
  t.second = std::clamp(t.second, 0, 59);
  return t;
}

}  // namespace

std::string time_text(const shell::WallTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return text;
}

std::string date_text(const shell::WallTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", t.month, t.day, t.year);
  return text;
}

std::string iso_text(const shell::WallTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

std::string clock_command(const shell::WallTime& instant) {
  const shell::WallTime t = settable(instant);
  // Both texts come from the one reading, so every field belongs to the same instant.
  const std::string time = time_text(t);
  const std::string date = date_text(t);
  // The year's last two digits, AND 3: its remainder modulo 4, as is the whole year's.
  const int year_digit = std::stoi(date.substr(date.size() - 2)) & 3;
  return "p1.a2.w" + time.substr(6, 2) + ".w" + time.substr(3, 2) + ".w" + time.substr(0, 2) +
         ".w" + date.substr(3, 2) + ".w" + date.substr(0, 2) + ".w" + std::to_string(year_digit);
}

void set_clock_time(Program& p) {
  shell::Console& c = p.console;
  shell::Clock& clock = c.clock();
  // The screen has no title; the entry takes the menu item's words.
  const shell::ProcedureOpening opening(p, "Set Clock Time", shell::Opening::kOwnScreen);
  c.print_line();
  const shell::WallTime written = clock.wall_time();
  // The time without the date would leave the clock wrong.
  link::whole_write(p, kClockWrite, [&] { link::send_command(p, clock_command(written)); });
  p.results.set("time_set", shell::ResultValue::text(iso_text(settable(written))));
  // What the PC's clock says now, the second after the string too if one has passed.
  const shell::WallTime now = settable(clock.wall_time());
  c.print_line("Clock set to " + time_text(now) + "  " + date_text(now));
  c.enter_prompt();
}

}  // namespace qm::setup

// The soak's checks: hangs, the identity drawn as glyphs, the editor's saves, the heap.
#include "soak/checks.h"

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "link/receiver_map.h"
#include "soak/screen_reading.h"

#if defined(__SANITIZE_ADDRESS__)
#define QM_SOAK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QM_SOAK_ASAN 1
#endif
#endif
#ifdef QM_SOAK_ASAN
// The sanitizer's own account of the heap (malloc's statistics do not see its allocator). Its
// header comes with clang only, the function with every AddressSanitizer runtime.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace qm::soak {

namespace {

// A live loop that polls this often without the clock moving waits without blocking.
constexpr long kMaxPollsStandingStill = 1'000'000;
// Bigger than the heap of a run can wander by; a leak of a few bytes a procedure passes it
// within the hour.
constexpr std::size_t kHeapSlack = 64 * 1024;

std::size_t heap_in_use() {
#ifdef QM_SOAK_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;  // the arenas' chunks in use and the blocks mapped of their own
#endif
}

}  // namespace

Failure Checks::time_passes(double deadline_s, double key_due_s) const {
  const double waited_s = deadline_s - key_due_s;
  if (waited_s <= options_.hang_bound_s) return std::nullopt;
  char what[160];
  std::snprintf(what, sizeof what,
                "hang: a key typed at %.1f s waits %.0f s of virtual time to be taken (bound "
                "%.0f s)",
                key_due_s, waited_s, options_.hang_bound_s);
  return what;
}

Failure Checks::polled(double now_s) {
  if (now_s == last_poll_s_) {
    if (++polls_standing_still_ > kMaxPollsStandingStill) {
      return "hang: a live loop polls for keys without the clock moving";
    }
  } else {
    polls_standing_still_ = 0;
  }
  last_poll_s_ = now_s;
  return std::nullopt;
}

Failure Checks::identity(const shell::Screen& s, const std::string& id) {
  if (recent_identities_.empty() || recent_identities_.back() != id) {
    recent_identities_.push_back(id);
    if (recent_identities_.size() > 3) recent_identities_.pop_front();
  }
  for (int r = 1; r <= shell::Screen::kRows; ++r) {
    const std::string row = s.row_text(r);
    if (row.rfind(kReceiverType, 0) != 0) continue;
    const std::string_view after = std::string_view(row).substr(kReceiverType.size());
    const bool known =
        std::any_of(recent_identities_.begin(), recent_identities_.end(),
                    [&](const std::string& held) { return after.substr(0, held.size()) == held; });
    if (!known) {
      const std::string shown(after.substr(0, id.size()));
      std::string hex;
      for (const char ch : shown) {
        char t[4];
        std::snprintf(t, sizeof t, " %02X", static_cast<unsigned char>(ch));
        hex += t;
      }
      return "the receiver's identity reached the screen as" + hex + ", not as its glyphs";
    }
  }
  return std::nullopt;
}

Failure Checks::shown(const shell::Screen& screen, const sim::Receiver& receiver, LineState line) {
  const bool saving = screen.at(21, 1) == 'S' && screen.row_text(21).rfind(kSaving, 0) == 0;
  const bool new_save = saving && !saving_shown_;
  saving_shown_ = saving;
  if (!new_save) return std::nullopt;
  saved_values_ = editor_values(screen);
  if (!saved_values_) return "the editor's save line stands below no list of ten values";
  // The writes go out only on a line that works now and does not fail before the check.
  saved_epoch_ = line.epoch;
  saved_on_good_line_ = !line.troubled;
  saved_mask_ = receiver.mask();
  saved_first_held_ = receiver.peek(link::kPageEeprom, link::kCalibrationTable);
  return std::nullopt;
}

Failure Checks::editor_save(const sim::Receiver& receiver, LineState line) {
  if (!saved_values_) return std::nullopt;
  const std::array<int, 10> shown = *saved_values_;
  saved_values_.reset();
  // A fault of the line at the save or since may have kept the writes from the receiver.
  if (!saved_on_good_line_ || saved_epoch_ != line.epoch || line.troubled) {
    ++report_.editor_saves_skipped;
    return std::nullopt;
  }
  ++report_.editor_saves_checked;
  std::array<int, 10> due = shown;
  due[0] = (saved_first_held_ & ~saved_mask_) | (shown[0] & saved_mask_);
  std::string want, got;
  bool same = true;
  for (int k = 0; k < 10; ++k) {
    const int held = receiver.peek(link::kPageEeprom, link::kCalibrationTable + k);
    same &= held == due[k];
    want += " " + std::to_string(shown[k]);
    got += " " + std::to_string(held);
  }
  if (saved_mask_ != 0xFF) {
    char under[64];
    std::snprintf(under, sizeof under, " (the first under the mask %02X left set)",
                  static_cast<unsigned>(saved_mask_));
    want += under;
  }
  if (!same)
    return "after the editor's save the receiver holds" + got + ", the editor showed" + want;
  return std::nullopt;
}

void Checks::expect_signalled_save(const std::array<int, 10>& shown, const sim::Receiver& receiver,
                                   LineState line) {
  // The first entry goes through a mask left set at the monitor.
  signalled_new_ = shown;
  signalled_new_[0] =
      (receiver.peek(link::kPageEeprom, link::kCalibrationTable) & ~receiver.mask()) |
      (signalled_new_[0] & receiver.mask());
  for (int k = 0; k < 10; ++k) {
    signalled_old_[static_cast<std::size_t>(k)] =
        receiver.peek(link::kPageEeprom, link::kCalibrationTable + k);
  }
  signalled_epoch_ = line.epoch;
  signalled_on_good_line_ = !line.troubled;
}

Failure Checks::signalled_save(const sim::Receiver& receiver, LineState line) {
  if (!signalled_on_good_line_ || signalled_epoch_ != line.epoch || line.troubled) {
    ++report_.editor_saves_skipped;
    return std::nullopt;
  }
  std::array<int, 10> held{};
  std::string got, old_text, new_text;
  for (int k = 0; k < 10; ++k) {
    held[static_cast<std::size_t>(k)] =
        receiver.peek(link::kPageEeprom, link::kCalibrationTable + k);
    got += " " + std::to_string(held[static_cast<std::size_t>(k)]);
    old_text += " " + std::to_string(signalled_old_[static_cast<std::size_t>(k)]);
    new_text += " " + std::to_string(signalled_new_[static_cast<std::size_t>(k)]);
  }
  ++report_.editor_saves_checked;
  if (held != signalled_old_ && held != signalled_new_) {
    return "SIGTERM during the editor's save left the receiver holding" + got +
           ", neither the old" + old_text + " nor the new" + new_text;
  }
  return std::nullopt;
}

void Checks::sample_heap() {
  // Without the samples' own room, which grows with the run.
  heap_samples_.push_back(heap_in_use() - heap_samples_.capacity() * sizeof(std::size_t));
}

Failure Checks::heap() {
  report_.heap = heap_verdict(heap_samples_, kHeapSlack);
  if (!report_.heap.grew) return std::nullopt;
  return "the heap grew across the run: at least " + std::to_string(report_.heap.late_min) +
         " bytes in use at the start of the last runs, at most " +
         std::to_string(report_.heap.early_max) + " at the first";
}

HeapVerdict heap_verdict(const std::vector<std::size_t>& samples, std::size_t slack) {
  HeapVerdict v;
  v.samples = samples.size();
  if (samples.size() < 9) return v;
  const std::size_t third = samples.size() / 3;
  v.early_max = *std::max_element(samples.begin(), samples.begin() + static_cast<long>(third));
  v.late_min = *std::min_element(samples.end() - static_cast<long>(third), samples.end());
  v.grew = v.late_min > v.early_max + slack;
  return v;
}

}  // namespace qm::soak

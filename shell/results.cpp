// The floor's side of the service record: result values as JSON text.
#include "shell/results.h"

#include <algorithm>
#include <cstdio>

#include "shell/cp437.h"
#include "shell/fault.h"
#include "shell/utf8.h"

namespace qm::shell {

namespace {

// The function passed as one must return finished JSON text, since nothing is quoted or escaped
// here. An empty vector gives [].
template <typename T, typename F>
std::string json_list(const std::vector<T>& values, F&& one) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    out += one(values[i]);
  }
  return out + "]";
}

}  // namespace

std::string_view outcome_word(Outcome o) {
  switch (o) {
    case Outcome::kCompleted:
      return "completed";
    case Outcome::kFailed:
      return "failed";
    case Outcome::kInterrupted:
      return "interrupted";
    case Outcome::kNothingSaved:
      return "nothing saved";
  }
  return "interrupted";
}

std::string glyphs_utf8(std::string_view cp437) {
  std::string out;
  // The cast keeps bytes from 0x80 up positive where char is signed.
  for (const char ch : cp437) append_utf8(out, cp437_to_unicode(static_cast<std::uint8_t>(ch)));
  return out;
}

std::string json_quoted(std::string_view utf8) {
  std::string out = "\"";
  for (const char ch : utf8) {
    // Compared as unsigned: a signed char would make each UTF-8 byte from 0x80 up negative, hence
    // below 0x20, and it would be escaped as a control character.
    const auto b = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (b < 0x20 || b == 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04X", b);
      out += esc;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

ResultValue ResultValue::null() {
  return ResultValue("null");
}

ResultValue ResultValue::number(long long v) {
  return ResultValue(std::to_string(v));
}

ResultValue ResultValue::number_or_null(std::optional<long long> v) {
  return v ? number(*v) : null();
}

ResultValue ResultValue::boolean(bool b) {
  return ResultValue(b ? "true" : "false");
}

ResultValue ResultValue::text(std::string_view cp437) {
  return ResultValue(json_quoted(glyphs_utf8(cp437)));
}

ResultValue ResultValue::numbers(const std::vector<int>& values) {
  return ResultValue(json_list(values, [](int v) { return std::to_string(v); }));
}

ResultValue ResultValue::texts(const std::vector<std::string>& values) {
  return ResultValue(
      json_list(values, [](const std::string& v) { return json_quoted(glyphs_utf8(v)); }));
}

ResultValue ResultValue::labelled_db(const std::vector<LabelledDb>& values) {
  return ResultValue(json_list(values, [](const LabelledDb& v) {
    return "{\"label\":" + json_quoted(glyphs_utf8(v.label)) + ",\"db\":" + std::to_string(v.db) +
           "}";
  }));
}

const ResultValue* ProcedureResults::find(std::string_view name) const {
  const auto it =
      std::find_if(values.begin(), values.end(), [&](const auto& v) { return v.first == name; });
  return it == values.end() ? nullptr : &it->second;
}

const Figure* ProcedureResults::figure(std::string_view name) const {
  const auto it =
      std::find_if(figures.begin(), figures.end(), [&](const Figure& f) { return f.name == name; });
  return it == figures.end() ? nullptr : &*it;
}

Figure* Results::figure_named(std::string_view name, std::string_view unit) {
  if (!current_) return nullptr;
  for (Figure& f : current_->figures) {
    if (f.name == name) {
      if (!unit.empty()) f.unit = std::string(unit);
      return &f;
    }
  }
  Figure& f = current_->figures.emplace_back();
  f.name = std::string(name);
  f.unit = std::string(unit);
  return &f;
}

void Results::found(std::string_view name, std::string_view unit, double value,
                    std::string_view by) {
  if (Figure* f = figure_named(name, unit); f && !f->as_found) {
    f->as_found = Reading{value, std::string(by)};
  }
}

void Results::left(std::string_view name, std::string_view unit, double value,
                   std::string_view by) {
  if (Figure* f = figure_named(name, unit)) f->as_left = Reading{value, std::string(by)};
}

void Results::limit(std::string_view name, Limit limit) {
  if (Figure* f = figure_named(name, {})) f->limit = std::move(limit);
}

void Results::not_measured(std::string_view name, std::string_view unit) {
  figure_named(name, unit);
}

const std::vector<Figure>& Results::figures() const {
  static const std::vector<Figure> kNone;
  return current_ ? current_->figures : kNone;
}

void Results::note(std::string_view text) {
  if (current_) current_->notes.emplace_back(text);
}

void Results::failure_reason(std::string_view cp437) {
  if (current_) current_->reason = glyphs_utf8(cp437);
}

void Results::outcome_instead(Outcome o) {
  if (current_) outcome_instead_ = o;
}

void Results::job_begins(const JobStart& job) {
  // Done with or without a sink, so that a table loaded in the job before is not taken for this
  // one's.
  last_loaded_table_.reset();
  if (sink_) sink_->job_begins(job);
}

void Results::set(std::string_view name, ResultValue value) {
  if (!current_) return;
  for (auto& [n, v] : current_->values) {
    if (n == name) {
      v = std::move(value);
      return;
    }
  }
  current_->values.emplace_back(std::string(name), std::move(value));
}

void Results::write_cut_short(const ShortWrite& write, const Fault& fault) {
  if (!current_) return;
  std::string fault_words = fault.what();
  if (!fault.where().empty()) fault_words += ", " + fault.where();
  set("write_cut_short", ResultValue::text(fault_words));
  current_->cut_short = std::string(write.what) + " was cut short by a fault of the line (" +
                        fault_words + "): " + write.consequence;
}

}  // namespace qm::shell

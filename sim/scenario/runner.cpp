#include "scenario/runner.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "board/board.h"
#include "board/analysis/guard.h"
#include "host/board_sound.h"
#include "host/elf.h"
#include "host/eventlog.h"
#include "host/loader.h"
#include "host/manifest.h"
#include "host/png.h"
#include "host/semihosting.h"
#include "host/snapshot.h"
#include "host/text.h"
#include "host/watch.h"
#include "host/wav.h"
#include "session/session.h"

namespace ev40 {

namespace {

// A scenario's sound file holds the board's sound from its start.
constexpr uint64_t kNoOffset = 0;

// The assets in `assets` ("" for none) next to `image`, checked. A listed file that is missing or
// short is only a warning for a run; a test refuses it.
LoadPlan plan_inputs(const ElfImage& image, const std::string& assets) {
  LoadPlan plan(&image);
  std::string missing;
  if (!assets.empty()) add_assets(plan, assets, [&](const std::string& w) { missing = missing.empty() ? w : missing; });
  if (!missing.empty()) throw InputError(missing);
  return plan;
}

// How a stretch of board time ended.
enum class Ran { Reached, Matched, Exited, Halted, Guard, OutOfTime };

struct Failure {
  std::string expected, seen;
};

// The last `n` lines of `text` (console bytes), each quoted as ev40sim prints it.
std::vector<std::string> last_lines(const std::string& text, size_t n) {
  std::vector<std::string> lines;
  for (size_t p = 0; p < text.size();) {
    const size_t nl = text.find('\n', p);
    const size_t e = nl == std::string::npos ? text.size() : nl + 1;
    lines.push_back(text.substr(p, e - p));
    p = e;
  }
  if (lines.size() > n) lines.erase(lines.begin(), lines.end() - std::ptrdiff_t(n));
  std::vector<std::string> out;
  for (const std::string& l : lines) out.push_back(quote_console(l));
  return out;
}

class ScenarioRun {
 public:
  ScenarioRun(const Scenario& sc, std::string dir, const std::function<void(const std::string&)>& line,
              const ObserveFn& observe)
      : sc_(sc), dir_(std::move(dir)), line_(line), observe_(observe) {}

  ScenarioResult run();

 private:
  void set_up();
  void observe(const LogEntry& e);
  void console_in(const std::string& bytes, Picos t);
  void give(const std::function<void()>& input);
  Ran advance(Picos t);
  std::string why(Ran r);
  std::optional<Failure> wait(const std::function<bool()>& cond, Picos timeout, const std::string& expected,
                              const std::function<std::string()>& seen, Picos& at,
                              const std::function<Picos()>& held_since = nullptr);
  Picos held_since(const std::string& dev, const std::function<bool(const nlohmann::json&)>& holds) const;
  std::optional<Failure> step(const Step& s, size_t index, Picos& at);
  bool serial_match(const Step& s, size_t from, size_t& scan, size_t& begin, size_t& end) const;
  void check_condition(Picos t);
  std::string segs_shown();
  std::string leds_shown();
  std::string audio_shown();
  std::string console_seen();
  std::string board_seen();
  std::vector<uint8_t> panel_grey();
  void finish(ScenarioResult& r);
  void tell(size_t index);

  const Scenario& sc_;
  const std::string dir_;
  const std::function<void(const std::string&)>& line_;
  const ObserveFn& observe_;

  // The board, run and given its inputs through the session like every other host of it.
  Session session_;
  Board& board_ = session_.board();
  ElfImage image_;
  std::unique_ptr<Guard> guard_;
  std::unique_ptr<Semihosting> semihosting_;
  FILE* events_file_ = nullptr;
  std::unique_ptr<EventFile> event_file_;
  WavWriter wav_;

  // What the board showed.
  std::string console_;            // every console byte, ISO-8859-1
  std::vector<Picos> console_t_;   // when each arrived
  std::vector<LogEntry> events_;
  bool playing_ = false;
  std::string playing_file_;
  Picos playing_since_ = 0;
  size_t cursor_ = 0, event_cursor_ = 0;
  size_t event_floor_ = 0;  // the log's first entry of the current time line
  Picos cursor_t_ = 0;

  // The scenario's clock and end.
  Picos target_ = 0;
  Picos deadline_ = UINT64_MAX;
  // The condition a wait runs the board for, looked at after every entry of the event log; the
  // board stops at the entry that makes it hold.
  std::function<bool()> cond_;
  bool matched_ = false;
  Picos matched_at_ = 0;
  struct Saved {
    std::string path;
    bool playing;
    std::string file;
  };
  std::map<std::string, Saved> saved_;
};

void ScenarioRun::set_up() {
  image_ = read_elf(sc_.firmware);
  plan_inputs(image_, sc_.assets).place(board_);
  place_elf(board_, image_);

  events_file_ = std::fopen((dir_ + "/events.jsonl").c_str(), "wb");
  if (!events_file_) throw InputError(dir_ + "/events.jsonl: cannot open for writing: " + std::strerror(errno));
  event_file_ = std::make_unique<EventFile>(events_file_);
  board_.log().add_sink(*event_file_);
  board_.log().add_sink([this](const LogEntry& e) { observe(e); });
  // The board's diagnostics belong to the scenario's report, not to the terminal of a parallel run.
  board_.set_diagnostic_sink([this](const std::string& l) { line_("    board: " + (l.rfind("ev40sim: ", 0) == 0 ? l.substr(9) : l)); });

  std::string err;
  if (!wav_.open(dir_ + "/sound.wav", board_.iis().sample_rate_hz(), &err)) throw InputError(err);
  // The sound keeps to simulated time: a stretch where the interface did not run is silence.
  write_board_sound(board_, wav_, kNoOffset);

  if (sc_.guard) {
    guard_ = std::make_unique<Guard>(board_, image_, true);
    if (!sc_.assets.empty()) protect_assets(*guard_, sc_.assets);
  }
  if (sc_.semihosting) {
    Semihosting::Io io;
    io.out = io.err = [this](const uint8_t* p, size_t n) {
      console_in(std::string(reinterpret_cast<const char*>(p), n), board_.now());
      check_condition(board_.now());
    };
    io.in = [](uint8_t*, size_t) -> size_t { return 0; };
    const std::string name = sc_.firmware.substr(sc_.firmware.find_last_of('/') + 1);
    semihosting_ = std::make_unique<Semihosting>(board_, io, name, image_.sdram_end ? image_.sdram_end : 0x0C100000);
    semihosting_->attach();
  }
  if (!sc_.uart_in.empty()) board_.uart0().feed(sc_.uart_in);
  if (sc_.timeout) deadline_ = *sc_.timeout;
}

void ScenarioRun::console_in(const std::string& bytes, Picos t) {
  console_ += bytes;
  console_t_.insert(console_t_.end(), bytes.size(), t);
}

void ScenarioRun::observe(const LogEntry& e) {
  if (e.dev == "uart") {
    const size_t colon = e.fields.find(':');
    if (colon != std::string::npos) console_in(std::string(1, char(std::atoi(e.fields.c_str() + colon + 1))), e.t);
  } else if (e.dev == "audio") {
    if (e.fields.find("\"start\":true") != std::string::npos) {
      playing_ = true;
      playing_since_ = e.t;
      const auto j = nlohmann::json::parse("{" + e.fields + "}", nullptr, false);
      playing_file_ = j.is_object() && j.contains("file") && j["file"].is_string() ? j["file"].get<std::string>() : "";
    } else if (e.fields.find("\"stop\":true") != std::string::npos) {
      playing_ = false;
    }
  } else if (e.dev == "board") {
    playing_ = false;  // a reset stops the sound
  }
  events_.push_back(e);
  check_condition(e.t);
}

void ScenarioRun::check_condition(Picos t) {
  if (cond_ && !matched_ && cond_()) {
    matched_ = true;
    matched_at_ = t;
    board_.request_stop();
  }
}

// An input at the scenario's clock. Every step leaves the board standing there (a stretch ends
// at most within the instruction that crossed its end, a wait where its condition came to hold),
// and an input given between two runs lands where an input event at that moment would. A
// program that has exited runs no further and takes no input.
void ScenarioRun::give(const std::function<void()>& input) {
  if (!board_.exit_status()) input();
}

// Runs the board to `t`, in stretches of the session's one loop body, unless a wait's condition,
// the program's exit, a guard finding or the scenario's timeout ends it earlier.
Ran ScenarioRun::advance(Picos t) {
  const Picos limit = std::min(t, deadline_);
  for (;;) {
    if (board_.exit_status()) return Ran::Exited;  // a program that has exited runs no further
    const StopReason r = session_.run_to(limit);
    if (guard_ && !guard_->findings().empty()) return Ran::Guard;
    if (matched_) return Ran::Matched;
    if (r == StopReason::Exit) return Ran::Exited;
    if (r == StopReason::Halted) return Ran::Halted;
    if (board_.now() >= limit) return limit < t ? Ran::OutOfTime : Ran::Reached;
  }
}

std::string ScenarioRun::why(Ran r) {
  switch (r) {
    case Ran::Reached:
    case Ran::Matched: return "";
    case Ran::Exited:
      return "the program exited with status " + std::to_string(board_.exit_status().value_or(0)) + " before";
    case Ran::Halted: return "the core idles with nothing left to wake it";
    case Ran::Guard: {
      const Guard::Finding& f = guard_->findings().front();
      char buf[96];
      std::snprintf(buf, sizeof buf, " at pc 0x%08x, address 0x%08x, t=%.6f s", f.pc, f.addr, picos_to_seconds(f.t));
      return "the guard found " + f.kind + " (" + f.what + ")" + buf;
    }
    case Ran::OutOfTime: return "the scenario's timeout of " + format_scenario_time(*sc_.timeout) + " ran out";
  }
  return "";
}

// When the board's state of `dev` last came to hold `holds`: the earliest of the log's entries of
// `dev` from which every later one holds it, since the cursor (what came before a load-state
// belongs to another time line). The current moment when the log has none.
Picos ScenarioRun::held_since(const std::string& dev, const std::function<bool(const nlohmann::json&)>& holds) const {
  Picos t = board_.now();
  for (size_t i = events_.size(); i-- > event_floor_;) {
    if (events_[i].dev == "board") break;  // a reset sets every device anew
    if (events_[i].dev != dev) continue;
    const auto j = nlohmann::json::parse("{" + events_[i].fields + "}", nullptr, false);
    if (!j.is_object() || !holds(j)) break;
    t = events_[i].t;
  }
  return t;
}

// Runs the board until `cond` holds. A condition that holds already is dated by `held_since`
// when given (when the board came to show it), else now.
std::optional<Failure> ScenarioRun::wait(const std::function<bool()>& cond, Picos timeout, const std::string& expected,
                                         const std::function<std::string()>& seen, Picos& at,
                                         const std::function<Picos()>& held_since) {
  const Picos start = std::max(target_, board_.now());
  if (cond()) {
    at = held_since ? held_since() : board_.now();
    return std::nullopt;
  }
  cond_ = cond;
  matched_ = false;
  const Ran r = advance(add_saturated(start, timeout));
  cond_ = nullptr;
  matched_ = false;
  target_ = std::max(target_, board_.now());
  if (r == Ran::Matched) {
    at = matched_at_;
    return std::nullopt;
  }
  // What is not in the log (a semihosting program's output) is looked at once the run stops.
  if (cond()) {
    at = board_.now();
    return std::nullopt;
  }
  at = board_.now();
  const std::string reason = why(r);
  return Failure{expected + " (from " + format_moment(start) + ")" + (reason.empty() ? "" : ": " + reason), seen()};
}

// A match of the step's text in the console from `from` on; `scan` as ConsoleSearch keeps it.
bool ScenarioRun::serial_match(const Step& s, size_t from, size_t& scan, size_t& begin, size_t& end) const {
  ConsoleSearch search{s.text, s.regex.get(), scan};
  const bool found = search.find(console_, from, begin, end);
  scan = search.scan;
  return found;
}

std::string ScenarioRun::segs_shown() { return ev40::segs_shown(board_.segs().pattern()); }

std::string ScenarioRun::leds_shown() {
  return std::string("left ") + (board_.leds().left() ? "on" : "off") + ", right " + (board_.leds().right() ? "on" : "off");
}

std::string ScenarioRun::audio_shown() {
  if (!playing_) return "silent";
  return "playing " + (playing_file_.empty() ? std::string("sound from no loaded file") : playing_file_) + " since " +
         format_moment(playing_since_);
}

// The console from the cursor on, as the last lines; when nothing came since, the lines before.
std::string ScenarioRun::console_seen() {
  const std::string since = console_.substr(std::min(cursor_, console_.size()));
  std::string out;
  if (since.empty()) {
    out = cursor_ == 0 ? "nothing on the console" : "nothing new on the console since the last match at " + format_moment(cursor_t_);
    const auto before = last_lines(console_, 3);
    if (!before.empty()) out += "; before it:";
    for (const auto& l : before) out += "\n                " + l;
    return out;
  }
  const auto lines = last_lines(since, 8);
  out = cursor_ == 0 ? "the console so far" : "the console since the last match at " + format_moment(cursor_t_);
  out += lines.size() == 8 ? " (its last 8 lines):" : ":";
  for (const auto& l : lines) out += "\n                " + l;
  return out;
}

std::vector<uint8_t> ScenarioRun::panel_grey() {
  if (!board_.lcd().panel_on()) return std::vector<uint8_t>(size_t(Lcd::kWidth) * Lcd::kHeight, 0);
  return Lcd::to_grey8(board_.lcd().levels());
}

std::string ScenarioRun::board_seen() {
  std::string picture = board_.lcd().panel_on() ? "picture " + Lcd::hash_of(board_.lcd().levels()) : "panel dark";
  return "display " + segs_shown() + "; LEDs " + leds_shown() + "; sound " + audio_shown() + "; LCD " + picture;
}

std::optional<Failure> ScenarioRun::step(const Step& s, size_t index, Picos& at) {
  const auto ran_to = [&](Picos t) -> std::optional<Failure> {
    const Ran r = advance(t);
    at = board_.now();
    if (r == Ran::Reached) return std::nullopt;
    return Failure{"the board to run to " + format_moment(t) + ": " + why(r), console_seen()};
  };
  switch (s.kind) {
    case StepKind::Delay:
      target_ = add_saturated(target_, s.time);
      if (auto f = ran_to(target_)) return f;
      at = target_;
      return std::nullopt;
    case StepKind::Press: {
      give([&] { session_.key(s.key, true); });
      const Picos down = target_;
      target_ = add_saturated(target_, s.time);
      if (auto f = ran_to(target_)) return f;
      give([&] { session_.key(s.key, false); });
      target_ = add_saturated(target_, s.pause);
      if (auto f = ran_to(target_)) return f;
      at = down;
      return std::nullopt;
    }
    case StepKind::Hold:
    case StepKind::Release:
    case StepKind::WriteSerial:
    case StepKind::Reset: {
      give([&] {
        if (s.kind == StepKind::Hold || s.kind == StepKind::Release) session_.key(s.key, s.kind == StepKind::Hold);
        else if (s.kind == StepKind::WriteSerial) board_.uart0().feed(s.text);
        else session_.reset_button();
      });
      if (auto f = ran_to(target_)) return f;
      at = target_;
      return std::nullopt;
    }
    case StepKind::WaitSerial: {
      size_t b = 0, e = 0, scan = 0;
      auto f = wait([&] { return serial_match(s, cursor_, scan, b, e); }, s.time,
                    (s.regex ? "text matching /" + s.shown + "/" : describe(s).substr(12)) + " on the console within " +
                        format_scenario_time(s.time),
                    [&] { return console_seen(); }, at);
      if (f) return f;
      // The step passed when the match's last byte arrived.
      if (e > b && e <= console_t_.size()) at = console_t_[e - 1];
      cursor_ = e;
      cursor_t_ = at;
      return std::nullopt;
    }
    case StepKind::ExpectSerialNot: {
      size_t b = 0, e = 0, scan = 0;
      const std::string what = s.regex ? "text matching /" + s.shown + "/" : "\"" + s.shown + "\"";
      const auto seen_at = [&] {
        return "it arrived at " + format_moment(e <= console_t_.size() && e ? console_t_[e - 1] : board_.now()) + "; " +
               console_seen();
      };
      if (serial_match(s, cursor_, scan, b, e)) {
        at = board_.now();
        return Failure{"no " + what + " on the console since the last match", seen_at()};
      }
      at = board_.now();
      if (s.time == 0) return std::nullopt;
      cond_ = [&] { return serial_match(s, cursor_, scan, b, e); };
      matched_ = false;
      const Picos until = add_saturated(std::max(target_, board_.now()), s.time);
      const Ran r = advance(until);
      cond_ = nullptr;
      matched_ = false;
      target_ = std::max(target_, board_.now());
      at = board_.now();
      if (r == Ran::Matched) return Failure{"no " + what + " on the console for " + format_scenario_time(s.time), seen_at()};
      if (r != Ran::Reached) return Failure{"the board to run for " + format_scenario_time(s.time) + ": " + why(r), console_seen()};
      return std::nullopt;
    }
    case StepKind::WaitEvent: {
      size_t scan = event_cursor_;  // entries before it were looked at already
      const auto cond = [&] {
        for (size_t i = std::max(event_cursor_, scan); i < events_.size(); ++i)
          if (event_matches(events_[i], s.dev, s.fields)) {
            event_cursor_ = i + 1;
            return true;
          }
        scan = events_.size();
        return false;
      };
      std::string expected = "an event of " + s.dev;
      for (const auto& [k, v] : s.fields.items()) expected += " with " + k + " " + v.get<std::string>();
      auto f = wait(cond, s.time, expected + " within " + format_scenario_time(s.time),
                  [&] {
                    // The last five of the device, oldest first as the log reads.
                    std::vector<size_t> last;
                    for (size_t i = events_.size(); i-- > 0 && last.size() < 5;)
                      if (events_[i].dev == s.dev) last.push_back(i);
                    if (last.empty()) return "no event of " + s.dev + " at all";
                    std::string seen = "the last events of " + s.dev + ":";
                    for (auto i = last.rbegin(); i != last.rend(); ++i) seen += "\n                " + EventLog::format(events_[*i]);
                    return seen;
                  },
                  at);
      if (f) return f;
      // The step passed when the entry was logged, which may be before the step started.
      at = events_[event_cursor_ - 1].t;
      return std::nullopt;
    }
    case StepKind::ExpectSegs:
      at = board_.now();
      if (segs_shown() == s.text) return std::nullopt;
      return Failure{"the display showing " + s.text, "the display shows " + segs_shown()};
    case StepKind::WaitSegs:
      // The display logs only changes, so its newest entry is when it took its value: accept that
      // one entry and stop at the one before.
      return wait([&] { return segs_shown() == s.text; }, s.time,
                  "the display showing " + s.text + " within " + format_scenario_time(s.time),
                  [&] { return "the display shows " + segs_shown(); }, at,
                  [&] { return held_since("segs", [first = true](const nlohmann::json&) mutable { return std::exchange(first, false); }); });
    case StepKind::ExpectLeds:
    case StepKind::WaitLeds: {
      const auto ok = [&] {
        return (!s.left || *s.left == board_.leds().left()) && (!s.right || *s.right == board_.leds().right());
      };
      std::string want;
      if (s.left) want += std::string("left ") + (*s.left ? "on" : "off");
      if (s.right) want += std::string(s.left ? ", " : "") + "right " + (*s.right ? "on" : "off");
      const auto seen = [&] { return "the LEDs are " + leds_shown(); };
      if (s.kind == StepKind::WaitLeds)
        return wait(ok, s.time, "the LEDs " + want + " within " + format_scenario_time(s.time), seen, at, [&] {
          return held_since("leds", [&](const nlohmann::json& j) {
            const auto lit = [&](const char* k) { return j.contains(k) && j[k].is_boolean() && j[k].get<bool>(); };
            return (!s.left || *s.left == lit("left")) && (!s.right || *s.right == lit("right"));
          });
        });
      at = board_.now();
      if (ok()) return std::nullopt;
      return Failure{"the LEDs " + want, seen()};
    }
    case StepKind::ExpectAudio: {
      at = board_.now();
      const bool ok = s.audio_file ? playing_ && playing_file_ == *s.audio_file : playing_ == *s.playing;
      if (ok) return std::nullopt;
      return Failure{s.audio_file ? "the board playing " + *s.audio_file : *s.playing ? "the board playing sound" : "silence",
                     "the board is " + audio_shown()};
    }
    case StepKind::Screenshot: {
      at = board_.now();
      const std::vector<uint8_t> seen = panel_grey();
      std::string err;
      if (!s.save_as.empty() && !write_png_grey8(s.save_as, Lcd::kWidth, Lcd::kHeight, seen.data(), &err))
        return Failure{"the picture saved", err};
      if (s.compare_with.empty()) return std::nullopt;
      size_t diff = 0;
      for (size_t i = 0; i < seen.size(); ++i) diff += seen[i] != s.picture[i];
      if (double(diff) <= s.tolerance * double(seen.size())) return std::nullopt;
      // The picture seen, and a copy with every pixel that differs marked black on a faded image.
      const std::string base = dir_ + "/step" + std::to_string(index + 1);
      std::vector<uint8_t> marked(seen.size());
      for (size_t i = 0; i < seen.size(); ++i) marked[i] = seen[i] != s.picture[i] ? 0 : uint8_t(192 + seen[i] / 4);
      write_png_grey8(base + "-seen.png", Lcd::kWidth, Lcd::kHeight, seen.data(), &err);
      write_png_grey8(base + "-diff.png", Lcd::kWidth, Lcd::kHeight, marked.data(), &err);
      char share[32];
      std::snprintf(share, sizeof share, "%.2f %%", 100.0 * double(diff) / double(seen.size()));
      return Failure{"the LCD showing " + s.shown + (s.tolerance > 0 ? " (tolerance " + std::to_string(s.tolerance) + ")" : ""),
                     std::to_string(diff) + " pixels (" + share + ") differ: seen " + base + "-seen.png, marked in " +
                         base + "-diff.png"};
    }
    case StepKind::SaveState: {
      at = board_.now();
      const std::string path = dir_ + "/state" + std::to_string(saved_.size() + 1) + ".snap";
      SnapshotInfo info;
      info.image_id = image_identity(image_);
      save_snapshot("save-state", path, board_, info);
      saved_[s.state] = {path, playing_, playing_file_};
      return std::nullopt;
    }
    case StepKind::LoadState: {
      const Saved& sv = saved_.at(s.state);
      session_.change_board([&](Board& b) { load_snapshot("load-state", sv.path, b); });
      playing_ = sv.playing;
      playing_file_ = sv.file;
      // What the console and the log said after the saved moment belongs to another time line.
      cursor_ = console_.size();
      event_cursor_ = event_floor_ = events_.size();
      target_ = board_.now();
      at = target_;
      return std::nullopt;
    }
    case StepKind::WaitExit: {
      const std::string want = "the program to exit with status " + std::to_string(s.exit_status);
      const Picos start = std::max(target_, board_.now());
      Ran r = Ran::Exited;
      if (!board_.exit_status()) r = advance(add_saturated(start, s.time));
      target_ = std::max(target_, board_.now());
      at = board_.now();
      if (r != Ran::Exited) return Failure{want + " within " + format_scenario_time(s.time) + ", from " + format_moment(start),
                                           r == Ran::Reached ? "it still runs; " + console_seen() : why(r)};
      if (*board_.exit_status() == s.exit_status) return std::nullopt;
      return Failure{want, "it exited with status " + std::to_string(*board_.exit_status()) + "; " + console_seen()};
    }
  }
  return std::nullopt;
}

void ScenarioRun::tell(size_t index) {
  if (!observe_) return;
  Observation o;
  o.t = std::max(target_, board_.now());
  o.console = &console_;
  o.events = &events_;
  o.segs = segs_shown();
  if (o.segs.size() > 5) o.segs.clear();
  o.left = board_.leds().left();
  o.right = board_.leds().right();
  o.playing = playing_;
  o.playing_file = playing_ ? playing_file_ : "";
  o.picture = panel_grey();
  o.hash = board_.lcd().panel_on() ? Lcd::hash_of(board_.lcd().levels()) : "";
  observe_(index, o);
}

void ScenarioRun::finish(ScenarioResult& r) {
  r.console = latin1_to_utf8(console_);
  r.sim_end = board_.now();
  std::string err;
  if (events_file_) {
    std::fclose(events_file_);
    events_file_ = nullptr;
  }
  board_.iis().sync();
  wav_.close(&err);
  if (FILE* f = std::fopen((dir_ + "/console.txt").c_str(), "wb")) {
    std::fwrite(r.console.data(), 1, r.console.size(), f);
    std::fclose(f);
  }
  const std::vector<uint8_t> grey = panel_grey();
  write_png_grey8(dir_ + "/lcd.png", Lcd::kWidth, Lcd::kHeight, grey.data(), &err);
}

ScenarioResult ScenarioRun::run() {
  ScenarioResult r;
  const auto host_start = std::chrono::steady_clock::now();
  try {
    set_up();
  } catch (const InputError& e) {
    r.message = e.what();
    r.report = "  ✘ the board could not be set up: " + std::string(e.what());
    line_(r.report);
    return r;
  }
  for (size_t i = 0; i < sc_.steps.size(); ++i) {
    const Step& s = sc_.steps[i];
    Picos at = 0;
    tell(i);
    std::optional<Failure> f;
    try {
      f = step(s, i, at);
    } catch (const InputError& e) {
      f = Failure{describe(s), e.what()};
    }
    if (!f) {
      line_("  ✔ " + describe(s) + " at " + format_moment(at));
      ++r.steps_passed;
      continue;
    }
    const std::string where = s.at.str();
    r.message = "step " + std::to_string(i + 1) + " (" + where + ") " + describe(s) + ": expected " + f->expected;
    r.report = "  ✘ " + describe(s) + " at " + format_moment(at) + " (" + where + ")\n" +
               "      expected: " + f->expected + "\n" +
               "      seen:     " + f->seen + "\n" +
               "      board:    " + board_seen() + "\n";
    if (i + 1 < sc_.steps.size())
      r.report += "      not run:  " + std::to_string(sc_.steps.size() - i - 1) + " more step" +
                  (sc_.steps.size() - i - 1 > 1 ? "s" : "") + "\n";
    finish(r);
    r.host_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - host_start).count();
    r.report += "      kept:     " + dir_ + "/ (console.txt, events.jsonl, lcd.png, sound.wav)";
    line_(r.report);
    return r;
  }
  r.passed = true;
  tell(sc_.steps.size());
  finish(r);
  r.host_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - host_start).count();
  return r;
}

}  // namespace

void check_board_inputs(const std::string& firmware, const std::string& assets) {
  plan_inputs(read_elf(firmware), assets);
}

ScenarioResult run_scenario(const Scenario& sc, const std::string& artefacts,
                            const std::function<void(const std::string&)>& line, const ObserveFn& observe) {
  ::mkdir(artefacts.c_str(), 0777);
  ScenarioRun run(sc, artefacts, line, observe);
  return run.run();
}

}  // namespace ev40

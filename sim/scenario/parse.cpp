// The scenario loader: YAML through yaml-cpp, every value checked where it is written so that an
// error names its line and column. Steps are maps of one key (the step's name) or, for steps
// without arguments, a bare name; most take a short form (`press: a`) and a long one
// (`press: { key: a, hold: 0.2s }`).
#include <yaml-cpp/yaml.h>

#include <cstring>
#include <filesystem>
#include <set>

#include "board/events.h"
#include "host/elf.h"
#include "host/nearest.h"
#include "host/png.h"
#include "scenario/scenario.h"
#include "host/text.h"
#include "host/watch.h"
#include "soc/lcd.h"

namespace ev40 {

namespace fs = std::filesystem;

namespace {

// A node that may not have been given. Nodes are never assigned to each other here: yaml-cpp's
// Node::operator= writes into the node the left side refers to instead of rebinding it.
// A time written well ("20000000s") that lies beyond the longest run the board's clock can count.
bool too_long(const std::string& text) {
  // The bare "s" has to come last because the other two units end in it as well: were it tried
  // first, "5ms" would leave "5m" as its number and be judged there.
  static const std::pair<const char*, double> kUnits[] = {{"us", 1e-6}, {"ms", 1e-3}, {"s", 1}};
  for (const auto& [suffix, unit] : kUnits) {
    const size_t n = std::strlen(suffix);
    // A text that is nothing but the unit has no number in front of it, hence `<=` rather than
    // `<`.
    if (text.size() <= n || text.compare(text.size() - n, n, suffix) != 0) continue;
    std::string num = text.substr(0, text.size() - n);
    if (!num.empty() && num.back() == ' ') num.pop_back();
    static const std::regex kNumber("[0-9]+(\\.[0-9]+)?");
    // The first suffix that fits decides, with no fall through to a shorter one. A malformed
    // number such as "1e9s" gives false, so that time() reports it as not a time instead of too
    // long.
    return std::regex_match(num, kNumber) && std::strtod(num.c_str(), nullptr) * unit >= kMaxSimSeconds;
  }
  return false;
}

// An optional handle on a YAML node. Copying a node shares what it refers to, mark included, so an
// error raised later from a slot still points at the place in the file.
class Slot {
 public:
  void set(const YAML::Node& n) {
    n_.reset();
    // emplace copy-constructs the node. Writing `n_ = n` on a filled optional would go through
    // Node::operator= and so change the document itself.
    n_.emplace(n);
  }
  bool given() const { return n_.has_value(); }
  // Callers ask given() first; reading an empty slot is undefined behaviour.
  const YAML::Node& operator*() const { return *n_; }

 private:
  std::optional<YAML::Node> n_;
};

struct StepName {
  const char* name;
  StepKind kind;
};
// Both the lookup in Loader::step and the list of known names in its error come from this table,
// so a new step needs an entry here, a case in that switch, one in describe() and one in the
// runner.
const StepName kSteps[] = {
    {"delay", StepKind::Delay},
    {"press", StepKind::Press},
    {"hold", StepKind::Hold},
    {"release", StepKind::Release},
    {"write-serial", StepKind::WriteSerial},
    {"wait-serial", StepKind::WaitSerial},
    {"expect-serial-not", StepKind::ExpectSerialNot},
    {"wait-event", StepKind::WaitEvent},
    {"expect-segs", StepKind::ExpectSegs},
    {"wait-segs", StepKind::WaitSegs},
    {"expect-leds", StepKind::ExpectLeds},
    {"wait-leds", StepKind::WaitLeds},
    {"expect-audio", StepKind::ExpectAudio},
    {"take-screenshot", StepKind::Screenshot},
    {"reset", StepKind::Reset},
    {"save-state", StepKind::SaveState},
    {"load-state", StepKind::LoadState},
    {"wait-exit", StepKind::WaitExit},
};

// Turns the documents of one file into scenarios. It holds only the file's path, its folder and
// the defaults, so one loader serves each document in turn. The first error throws and ends the
// load. The defaults are kept by reference and must outlive the loader.
class Loader {
 public:
  Loader(const std::string& path, const ScenarioDefaults& d) : path_(path), defaults_(d) {
    dir_ = fs::path(path).parent_path();
    // "a.yaml" has an empty parent path, which fs::canonical in path() could not resolve; "."
    // names the same folder and can be resolved.
    if (dir_.empty()) dir_ = ".";
  }

  Scenario scenario(const YAML::Node& doc, int index);

 private:
  Where where(const YAML::Node& n) const {
    const YAML::Mark m = n.Mark();
    return {path_, m.line + 1, m.column + 1};
  }
  // Being noreturn lets checks that return a value, such as key() and boolean(), end in a call to
  // it without a return of their own.
  [[noreturn]] void fail(const YAML::Node& n, const std::string& what) const {
    throw InputError(where(n).str() + ": " + what);
  }
  // Names one near match if nearest_name finds one, else lists the known names. The key must be a
  // scalar, which both callers have checked.
  [[noreturn]] void unknown(const YAML::Node& key, const char* what, const std::vector<std::string>& known) const {
    const std::string k = key.Scalar();
    const std::string near = nearest_name(k, known);
    std::string list;
    for (const auto& s : known) list += (list.empty() ? "" : ", ") + s;
    fail(key, std::string("unknown ") + what + " '" + k + "' (" +
                  (near.empty() ? "known: " + list : "did you mean '" + near + "'?") + ")");
  }

  // The members of a map, each key once and every key one of `known`.
  std::vector<std::pair<YAML::Node, YAML::Node>> members(const YAML::Node& map, const char* what,
                                                         const std::vector<std::string>& known) const {
    // The pairs keep the order of the file. Walking the map, instead of looking names up in it, is
    // what brings a key written twice to light. Callers check that the node is a map before they
    // come here.
    std::vector<std::pair<YAML::Node, YAML::Node>> out;
    std::set<std::string> seen;
    for (auto it = map.begin(); it != map.end(); ++it) {
      // YAML allows a list or a map as a key; those have no text to compare with the known names.
      if (!it->first.IsScalar()) fail(it->first, std::string("a ") + what + " key must be a name");
      const std::string k = it->first.Scalar();
      if (std::find(known.begin(), known.end(), k) == known.end()) unknown(it->first, what, known);
      if (!seen.insert(k).second) fail(it->first, "'" + k + "' given twice");
      out.emplace_back(it->first, it->second);
    }
    return out;
  }

  std::string scalar(const YAML::Node& n, const std::string& what) const {
    // A key with nothing after it holds a null, which is not a scalar, and is refused here. A
    // quoted "" is a scalar and passes, so callers that cannot use an empty text check for it
    // themselves.
    if (!n.IsScalar()) fail(n, what + ": expected a single value");
    return n.Scalar();
  }
  Picos time(const YAML::Node& n, const std::string& what) const {
    const std::string s = scalar(n, what);
    const auto t = parse_scenario_time(s);
    // Three different mistakes get their own message: a well-formed time that is too long, a
    // number without a unit, and anything else.
    if (!t) {
      if (too_long(s)) fail(n, what + ": '" + s + "' is too long (the board runs at most " + std::to_string(uint64_t(kMaxSimSeconds)) + "s)");
      // "0.5" consists of digits and dots only, so the error offers 0.5s, 0.5ms and 0.5us.
      const bool bare = !s.empty() && s.find_first_not_of("0123456789.") == std::string::npos;
      fail(n, what + ": '" + s + "' is not a time" + (bare ? " (give a unit: " + s + "s, " + s + "ms or " + s + "us)" : " (e.g. 0.5s, 100ms, 20us)"));
    }
    return *t;
  }
  bool boolean(const YAML::Node& n, const std::string& what) const {
    // The spelling is compared exactly, in lower case: `on` passes and `On` is refused. Quotes
    // make no difference, as the scalar is the same text.
    const std::string s = scalar(n, what);
    if (s == "true" || s == "on" || s == "yes") return true;
    if (s == "false" || s == "off" || s == "no") return false;
    fail(n, what + ": expected true or false, got '" + s + "'");
  }
  int key(const YAML::Node& n, const std::string& what) const {
    const std::string s = scalar(n, what);
    // One character is one key, so `a` and `A` both give 10, while `10` is refused. The result
    // lies in 0 to 15, which describe() relies on when it indexes its 16 digits.
    if (s.size() == 1) {
      const char c = char(std::tolower(static_cast<unsigned char>(s[0])));
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    }
    fail(n, what + ": '" + s + "' is not a key of the keypad (0-9, a-f)");
  }
  // A text for or from the console: UTF-8 in the file, ISO-8859-1 on the line.
  std::string console_text(const YAML::Node& n, const std::string& what) const {
    const std::string s = scalar(n, what);
    std::string bad;
    // The result can be shorter than the text in the file: é takes two bytes in UTF-8 and one,
    // 0xE9, here. Callers therefore keep the original beside it for their messages.
    const auto l = utf8_to_latin1(s, &bad);
    if (!l) fail(n, what + ": the text holds " + bad + ", which the console (ISO-8859-1) cannot carry");
    return *l;
  }

  // A path as the scenario writes it, relative to its folder; with `must_exist` the file must be
  // there. Unless allowed, it must resolve inside the scenario's folder.
  std::string path(const YAML::Node& n, const std::string& what, bool must_exist) const {
    const std::string s = scalar(n, what);
    // Joined to the folder, an empty path would name the folder itself and pass the existence
    // check.
    if (s.empty()) fail(n, what + ": an empty path");
    const fs::path p = fs::path(s).is_absolute() ? fs::path(s) : dir_ / s;
    std::error_code ec;
    // canonical needs the whole path to exist; weakly_canonical resolves the part that does, so a
    // picture still to be saved can be named. Both follow symbolic links, so a link in the folder
    // that leads out of it counts as outside.
    const fs::path real = must_exist ? fs::canonical(p, ec) : fs::weakly_canonical(p, ec);
    if (ec) fail(n, what + " " + s + ": " + (must_exist ? "no such file or directory" : ec.message()));
    if (!defaults_.allow_outside) {
      const fs::path base = fs::canonical(dir_, ec);
      // Compared by path element and not by text. With the base /a/b, /a/b/c.png gives c.png and
      // is inside; /a/bc/d.png gives ../bc/d.png and is outside, although its text begins like the
      // base.
      const auto rel = real.lexically_relative(base);
      if (ec || rel.empty() || *rel.begin() == "..")
        fail(n, what + " " + s + ": resolves to " + real.string() +
                    ", outside the scenario's folder (refused; --allow-outside allows it)");
    }
    return p.lexically_normal().string();
  }

  // Shared by wait-serial and expect-serial-not, which differ in the name and default of their
  // time: `timeout` for one, `for` for the other. The short form, a bare text, takes the default.
  void serial_step(Step& st, const YAML::Node& v, const char* time_key, Picos default_time) {
    st.time = default_time;
    Slot slot;
    bool regex = false;
    if (!v.IsMap()) slot.set(v);
    if (v.IsMap()) {
      // members() has refused other names, so the last branch below can only be the time.
      for (const auto& [k, val] : members(v, ("'" + st.keyword + "' member").c_str(), {"text", "regex", time_key})) {
        const std::string name = k.Scalar();
        if (name == "text") slot.set(val);
        else if (name == "regex") regex = boolean(val, st.keyword + " regex");
        else st.time = time(val, st.keyword + " " + time_key);
      }
      if (!slot.given()) fail(v, st.keyword + ": no 'text' given");
    }
    const YAML::Node& text_node = *slot;
    // The text is kept twice: `shown` in UTF-8 as the file has it, for messages, and `text` in the
    // console's encoding, for matching.
    st.shown = scalar(text_node, st.keyword);
    st.text = console_text(text_node, st.keyword);
    if (st.text.empty()) fail(text_node, st.keyword + ": an empty text");
    // Compiled after the loop because `regex: true` may stand before or after the text. Doing it
    // at load time gives a bad pattern a line and column and stops it before the board runs.
    if (regex) {
      try {
        // Copies of the step share the one compiled expression; it is const, so none can change it
        // for the others.
        st.regex = std::make_shared<const std::regex>(console_regex(st.text));
      } catch (const std::regex_error& e) {
        fail(text_node, st.keyword + ": not a regular expression (" + e.what() + ")");
      }
    }
  }

  // Brings the value to the one spelling that the runner compares as text with what the display
  // shows: `b` becomes "B", `Blank` becomes "blank".
  std::string segs_value(const YAML::Node& n, const std::string& what) const {
    std::string s = scalar(n, what);
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (s == "blank" || (s.size() == 1 && std::isxdigit(static_cast<unsigned char>(s[0]))))
      return s == "blank" ? s : std::string(1, char(std::toupper(static_cast<unsigned char>(s[0]))));
    // The value is quoted from the node, since `s` is in lower case by now.
    fail(n, what + ": '" + n.Scalar() + "' is not a digit of the display (0-9, A-F) or blank");
  }

  // Reads both LED steps; only the waiting one accepts a timeout. An LED that is not named stays
  // unset in the step and is left out of the runner's comparison, so at least one has to be given.
  void leds(Step& st, const YAML::Node& v, bool wait) {
    if (!v.IsMap()) fail(v, st.keyword + ": expected { left: on|off, right: on|off" + (wait ? ", timeout: T }" : " }"));
    std::vector<std::string> known = {"left", "right"};
    if (wait) known.push_back("timeout");
    st.time = kDefaultWaitTimeout;
    for (const auto& [k, val] : members(v, ("'" + st.keyword + "' member").c_str(), known)) {
      const std::string name = k.Scalar();
      if (name == "timeout") st.time = time(val, st.keyword + " timeout");
      else (name == "left" ? st.left : st.right) = boolean(val, st.keyword + " " + name);
    }
    if (!st.left && !st.right) fail(v, st.keyword + ": give left, right or both");
  }

  Step step(const YAML::Node& item, const std::set<std::string>& saved);

  std::string path_;
  fs::path dir_;
  const ScenarioDefaults& defaults_;
};

// Works in three stages: split the item into a name and a value, find the kind by the name, then
// read the value as that kind needs it. `saved` holds the names of the save-state steps before
// this one.
Step Loader::step(const YAML::Node& item, const std::set<std::string>& saved) {
  std::vector<std::string> names;
  for (const auto& s : kSteps) names.push_back(s.name);
  Slot name_slot, value;
  // `- reset` is a scalar and leaves `value` empty; `- reset:` is a map of one key with a null
  // value. `none` below treats the two alike.
  if (item.IsScalar()) {
    name_slot.set(item);
  } else if (item.IsMap() && item.size() == 1) {
    name_slot.set(item.begin()->first);
    value.set(item.begin()->second);
  } else if (item.IsMap()) {
    // The usual cause is a missing dash: `- press: a` with `delay: 1s` aligned under `press` is
    // one map of two keys to YAML.
    fail(item, "a step is one name with its value; this one has " + std::to_string(item.size()) +
                   " (start each step with its own '-')");
  } else {
    fail(item, "expected a step (e.g. '- press: a')");
  }
  const YAML::Node& name_node = *name_slot;
  // Without a value this is a null node, so the cases can ask IsMap() or IsNull() without checking
  // first. It is initialised, not assigned.
  const YAML::Node v = value.given() ? *value : YAML::Node();
  if (!name_node.IsScalar()) fail(name_node, "expected a step name");
  // The braces clear the plain members, so what a kind does not set below has a fixed value.
  Step st{};
  st.keyword = name_node.Scalar();
  // The place is that of the step's name; the runner prints it when the step fails.
  st.at = where(name_node);
  bool found = false;
  for (const auto& s : kSteps)
    if (st.keyword == s.name) {
      st.kind = s.kind;
      found = true;
    }
  if (!found) unknown(name_node, "step", names);
  const bool none = !value.given() || v.IsNull();
  // Called before a case reads `v`: a missing value is then reported at the step's name with an
  // example of the right form, and not as a null of the wrong type.
  const auto need = [&](const char* form) {
    if (none) fail(name_node, st.keyword + ": needs a value, e.g. " + form);
  };
  const std::string& kw = st.keyword;

  switch (st.kind) {
    case StepKind::Delay:
      need("'delay: 0.5s'");
      st.time = time(v, kw);
      break;
    case StepKind::Press:
      need("'press: a' or 'press: { key: a, hold: 0.1s }'");
      // The defaults go in first and the long form overwrites what it names, so `press: a` uses
      // both and `{ key: a, hold: 0.2s }` keeps the default pause.
      st.time = kDefaultHold;
      st.pause = kDefaultPause;
      if (v.IsMap()) {
        Slot k;
        for (const auto& [mk, val] : members(v, "'press' member", {"key", "hold", "pause"})) {
          const std::string n = mk.Scalar();
          if (n == "key") k.set(val);
          else if (n == "hold") st.time = time(val, "press hold");
          else st.pause = time(val, "press pause");
        }
        if (!k.given()) fail(v, "press: no 'key' given");
        st.key = key(*k, "press key");
        // With no hold the key would go down and up at the same moment of board time. A pause of 0
        // is allowed: the next input then follows at the release.
        if (st.time == 0) fail(v, "press: a hold of 0 presses nothing");
      } else {
        st.key = key(v, kw);
      }
      break;
    case StepKind::Hold:
    case StepKind::Release:
      need(st.kind == StepKind::Hold ? "'hold: a'" : "'release: a'");
      if (v.IsMap()) {
        Slot k;
        // `key` is the only name members() lets through, so the name needs no test here.
        for (const auto& [mk, val] : members(v, ("'" + kw + "' member").c_str(), {"key"})) k.set(val);
        if (!k.given()) fail(v, kw + ": no 'key' given");
        st.key = key(*k, kw + " key");
      } else {
        st.key = key(v, kw);
      }
      break;
    case StepKind::WriteSerial:
      // YAML turns \n into a line feed inside double quotes only; in single quotes the backslash
      // and the n would be sent as two characters.
      need("'write-serial: \"12\\n\"'");
      {
        Slot t;
        if (!v.IsMap()) t.set(v);
        else
          for (const auto& [mk, val] : members(v, "'write-serial' member", {"text"})) t.set(val);
        if (!t.given()) fail(v, "write-serial: no 'text' given");
        st.shown = scalar(*t, kw);
        st.text = console_text(*t, kw);
      }
      break;
    case StepKind::WaitSerial:
      need("'wait-serial: \"text\"'");
      serial_step(st, v, "timeout", kDefaultWaitTimeout);
      break;
    case StepKind::ExpectSerialNot:
      need("'expect-serial-not: \"text\"'");
      // A default of 0 makes the short form look only at what has arrived since the last match,
      // without running the board; `for` also watches the time to come.
      serial_step(st, v, "for", 0);
      break;
    // This step cannot use members(), because names other than `dev` and `timeout` are event
    // members to match and have no fixed list. It therefore checks for duplicates itself.
    case StepKind::WaitEvent: {
      if (none || !v.IsMap()) fail(name_node, "wait-event: expected { dev: NAME, MEMBER: VALUE..., timeout: T }");
      st.time = kDefaultWaitTimeout;
      // An ordered object, so that messages name the members as the file does. Values are stored
      // as strings, a number such as 3 as "3", and describe() and the runner read them back as
      // strings.
      st.fields = nlohmann::ordered_json::object();
      std::set<std::string> seen;
      for (auto it = v.begin(); it != v.end(); ++it) {
        const std::string n = scalar(it->first, "wait-event key");
        if (!seen.insert(n).second) fail(it->first, "'" + n + "' given twice");
        if (n == "timeout") st.time = time(it->second, "wait-event timeout");
        else if (n == "dev") {
          st.dev = scalar(it->second, "wait-event dev");
          // Checked at load time, so that a mistyped device is an error here instead of a wait
          // that runs to its timeout.
          if (!is_event_dev(st.dev)) fail(it->second, "wait-event: no device '" + st.dev + "' writes to the event log (" + event_dev_list() + ")");
        }
        else st.fields[n] = scalar(it->second, "wait-event " + n);
      }
      if (st.dev.empty()) fail(v, "wait-event: no 'dev' given (" + event_dev_list() + ")");
      break;
    }
    case StepKind::ExpectSegs:
      need("'expect-segs: \"4\"' or 'expect-segs: blank'");
      st.text = segs_value(v, kw);
      break;
    case StepKind::WaitSegs:
      need("'wait-segs: { value: \"4\", timeout: 1s }'");
      // Stands for the short form, `wait-segs: 4`, and for a long form that gives no timeout.
      st.time = kDefaultWaitTimeout;
      if (v.IsMap()) {
        Slot val;
        for (const auto& [mk, x] : members(v, "'wait-segs' member", {"value", "timeout"})) {
          if (mk.Scalar() == "value") val.set(x);
          else st.time = time(x, "wait-segs timeout");
        }
        if (!val.given()) fail(v, "wait-segs: no 'value' given");
        st.text = segs_value(*val, kw);
      } else {
        st.text = segs_value(v, kw);
      }
      break;
    case StepKind::ExpectLeds:
    case StepKind::WaitLeds:
      need("'{ left: on, right: off }'");
      leds(st, v, st.kind == StepKind::WaitLeds);
      break;
    case StepKind::ExpectAudio: {
      // The three forms exclude each other, so exactly one member is accepted and the loop below
      // runs once.
      if (none || !v.IsMap() || v.size() != 1)
        fail(none ? name_node : v, "expect-audio: expected one of { file: NAME }, { playing: true }, { silent: true }");
      for (const auto& [mk, val] : members(v, "'expect-audio' member", {"file", "playing", "silent"})) {
        const std::string n = mk.Scalar();
        if (n == "file") {
          st.audio_file = scalar(val, "expect-audio file");
          // A named file implies playing. describe() and the runner look at the file first and at
          // this flag only when there is none.
          st.playing = true;
        } else {
          const bool b = boolean(val, "expect-audio " + n);
          // `silent` is stored as its opposite: `silent: true` and `playing: false` are the same
          // expectation.
          st.playing = n == "playing" ? b : !b;
        }
      }
      break;
    }
    case StepKind::Screenshot: {
      if (none || !v.IsMap()) fail(name_node, "take-screenshot: expected { compare-with: FILE.png, tolerance: 0 } or { save-as: FILE.png }");
      Slot tol_slot;
      for (const auto& [mk, val] : members(v, "'take-screenshot' member", {"compare-with", "tolerance", "save-as"})) {
        const std::string n = mk.Scalar();
        if (n == "compare-with") {
          st.compare_with = path(val, "compare-with", true);
          int w = 0, h = 0;
          std::string err;
          // The reference picture is decoded now and carried in the step, so a broken PNG is an
          // error of the scenario file, and the run does not depend on the file any more.
          if (!read_png_grey8(st.compare_with, &w, &h, &st.picture, &err)) fail(val, "compare-with " + err);
          // The runner compares pixel by pixel over the whole panel and indexes this picture by
          // the same position, so its size must match exactly.
          if (w != Lcd::kWidth || h != Lcd::kHeight)
            fail(val, "compare-with " + val.Scalar() + ": " + std::to_string(w) + " x " + std::to_string(h) +
                          " pixels, the panel has 320 x 240");
          st.shown = val.Scalar();
        } else if (n == "save-as") {
          st.save_as = path(val, "save-as", false);
        } else {
          // Set aside until the loop is done: the tolerance may be written before compare-with,
          // and it has no meaning without it.
          tol_slot.set(val);
        }
      }
      if (tol_slot.given()) {
        const YAML::Node& tol = *tol_slot;
        std::string s = scalar(tol, "tolerance");
        const bool percent = !s.empty() && s.back() == '%';
        if (percent) s.pop_back();
        char* end = nullptr;
        const double x = std::strtod(s.c_str(), &end);
        // `!(x >= 0)` also refuses "nan", which strtod accepts and `x < 0` would let through. The
        // test of `end` refuses trailing characters, as in "0.1x".
        if (s.empty() || end != s.c_str() + s.size() || !(x >= 0) || x > (percent ? 100 : 1))
          fail(tol, "tolerance: '" + tol.Scalar() + "' is not a share of the pixels (0 to 1, or 0% to 100%)");
        // Stored as a share from 0 to 1: "2%" becomes 0.02, which on 320 x 240 = 76800 pixels lets
        // 1536 differ.
        st.tolerance = percent ? x / 100 : x;
        if (st.compare_with.empty()) fail(tol, "tolerance: without compare-with there is nothing to compare");
      }
      if (st.compare_with.empty() && st.save_as.empty()) fail(v, "take-screenshot: give compare-with, save-as or both");
      // Without a reference picture the step is described by the file it writes, e.g.
      // "take-screenshot as a.png". When both are given, the name of the reference stands.
      if (st.compare_with.empty()) st.shown = "as " + v["save-as"].Scalar();
      break;
    }
    case StepKind::Reset:
      if (!none) fail(v, "reset: takes no value");
      break;
    case StepKind::SaveState:
    case StepKind::LoadState:
      need("'save-state: NAME'");
      st.state = scalar(v, kw);
      // The runner looks the name up with map::at, which throws when it is absent; this check,
      // made in the order of the steps, ensures that the state has been saved by then.
      if (st.kind == StepKind::LoadState && !saved.count(st.state))
        fail(v, "load-state: no earlier save-state named '" + st.state + "'");
      break;
    case StepKind::WaitExit: {
      need("'wait-exit: 0'");
      st.time = kDefaultWaitTimeout;
      Slot status_slot;
      if (!v.IsMap()) status_slot.set(v);
      else
        for (const auto& [mk, val] : members(v, "'wait-exit' member", {"status", "timeout"})) {
          if (mk.Scalar() == "status") status_slot.set(val);
          else st.time = time(val, "wait-exit timeout");
        }
      if (!status_slot.given()) fail(v, "wait-exit: no 'status' given");
      const YAML::Node& status = *status_slot;
      const std::string s = scalar(status, "wait-exit status");
      char* end = nullptr;
      const long x = std::strtol(s.c_str(), &end, 10);
      // The range is checked before the value is narrowed to int. Where long has 64 bits, a number
      // too large even for strtol comes back as LONG_MAX or LONG_MIN and is refused here too.
      if (s.empty() || end != s.c_str() + s.size() || x < -2147483648L || x > 2147483647L)
        fail(status, "wait-exit: '" + s + "' is not an exit status");
      st.exit_status = int(x);
      break;
    }
  }
  return st;
}

// Reads one document. `index` is its place among the file's scenarios and serves to name those
// that have no name.
Scenario Loader::scenario(const YAML::Node& doc, int index) {
  Scenario sc;
  sc.file = path_;
  sc.index = index;
  sc.at = where(doc);
  if (!doc.IsMap()) fail(doc, "expected a scenario: name, version: 1 and steps");
  // The keys may come in any order, so these nodes are only collected in the loop. What depends on
  // several of them, such as whether the default assets apply, is settled after it.
  Slot steps_slot, firmware, assets, version;
  for (const auto& [k, v] : members(doc, "scenario key", {"name", "version", "firmware", "assets", "timeout", "options", "steps"})) {
    const std::string n = k.Scalar();
    if (n == "name") sc.name = scalar(v, "name");
    else if (n == "version") version.set(v);
    else if (n == "firmware") firmware.set(v);
    else if (n == "assets") assets.set(v);
    else if (n == "timeout") sc.timeout = time(v, "timeout");
    else if (n == "steps") steps_slot.set(v);
    else {
      // The one name left is `options`.
      if (!v.IsMap()) fail(v, "options: expected a map (semihosting, guard, uart-in)");
      for (const auto& [ok, ov] : members(v, "option", {"semihosting", "guard", "uart-in"})) {
        const std::string o = ok.Scalar();
        if (o == "semihosting") sc.semihosting = boolean(ov, o);
        else if (o == "guard") sc.guard = boolean(ov, o);
        else {
          const std::string p = path(ov, "uart-in", true);
          const auto bytes = read_file(p);
          // The bytes go in as the file has them, without the conversion to ISO-8859-1 that a text
          // in the scenario gets.
          sc.uart_in.assign(bytes.begin(), bytes.end());
        }
      }
    }
  }
  if (!version.given()) fail(doc, "no 'version' given (version: 1)");
  // Compared as text, so `1.0` is refused although it is the same number.
  if (scalar(*version, "version") != "1")
    fail(*version, "version " + (*version).Scalar() + " is not known (this ev40sim reads version 1)");
  // In demo.yaml the first scenario without a name is called "demo" and the second "demo-2". A
  // name given as "" counts as none.
  if (sc.name.empty()) sc.name = fs::path(path_).stem().string() + (index ? "-" + std::to_string(index + 1) : "");
  // The firmware and assets the scenario names; else the defaults. A scenario that names its
  // own firmware gets no other assets than its own: the product's would be loaded into its memory.
  if (firmware.given()) {
    sc.firmware = path(*firmware, "firmware", true);
    try {
      // Read only to check it, and the result is dropped; the runner reads the image again. An
      // unusable image is thereby reported at the `firmware` line of the scenario.
      read_elf(sc.firmware);
    } catch (const InputError& e) {
      fail(*firmware, e.what());
    }
  } else {
    sc.firmware = defaults_.firmware;
    if (sc.firmware.empty())
      fail(doc, "no firmware: give 'firmware:' or --firmware (no product was found beside ev40sim)");
  }
  if (assets.given()) {
    sc.assets = path(*assets, "assets", true);
    std::error_code ec;
    // The error code keeps a missing folder from throwing a filesystem exception; it simply counts
    // as having no manifest.
    if (!fs::is_regular_file(fs::path(sc.assets) / "manifest.txt", ec))
      fail(*assets, "assets " + (*assets).Scalar() + ": no manifest.txt in it");
  } else if (!firmware.given()) {
    sc.assets = defaults_.assets;
  }
  if (!steps_slot.given()) fail(doc, "no 'steps' given");
  const YAML::Node& steps = *steps_slot;
  if (!steps.IsSequence()) fail(steps, "steps: expected a list of steps ('- press: a')");
  if (steps.size() == 0) fail(steps, "steps: the list is empty; a scenario needs at least one step");
  // Begins empty for each document, so a scenario cannot load a state that another one in the same
  // file saved.
  std::set<std::string> saved;
  for (const auto& item : steps) {
    sc.steps.push_back(step(item, saved));
    // Added only after the step has been read, so a load-state sees the names of the steps before
    // it and no others.
    if (sc.steps.back().kind == StepKind::SaveState) saved.insert(sc.steps.back().state);
  }
  return sc;
}

}  // namespace

// Works on text already in memory; `path` is used for error messages, default names and as the
// base of relative paths. The result has at least one scenario, and one error anywhere in the text
// means that none is returned.
std::vector<Scenario> parse_scenarios(const std::string& path, const std::string& text, const ScenarioDefaults& defaults) {
  std::vector<YAML::Node> docs;
  try {
    // The whole text is parsed before a document is checked, so a syntax error in the last one is
    // reported ahead of a wrong value in the first.
    docs = YAML::LoadAll(text);
  } catch (const YAML::Exception& e) {
    throw InputError(path + ":" + std::to_string(e.mark.line + 1) + ":" + std::to_string(e.mark.column + 1) +
                     ": YAML syntax: " + e.msg);
  }
  Loader loader(path, defaults);
  std::vector<Scenario> out;
  try {
    for (const auto& doc : docs) {
      if (doc.IsNull()) continue;  // an empty document, e.g. after a trailing "---"
      // The index counts the scenarios kept, not the documents: with an empty document between two
      // scenarios they still get 0 and 1.
      out.push_back(loader.scenario(doc, int(out.size())));
    }
  } catch (const YAML::Exception& e) {  // a conversion the checks above did not foresee
    throw InputError(path + ":" + std::to_string(e.mark.line + 1) + ":" + std::to_string(e.mark.column + 1) + ": " + e.msg);
  }
  // There is no node to point at, so the start of the file stands in as the place.
  if (out.empty()) throw InputError(path + ":1:1: no scenario in the file");
  return out;
}

std::vector<Scenario> load_scenarios(const std::string& path, const ScenarioDefaults& defaults) {
  std::error_code ec;
  // is_directory with an error code gives false for a path that does not exist, which leaves that
  // case to read_file.
  if (fs::is_directory(path, ec)) throw InputError(path + ": a directory, not a scenario file");
  const std::vector<uint8_t> bytes = read_file(path);
  return parse_scenarios(path, std::string(bytes.begin(), bytes.end()), defaults);
}

// The one-line form of a step for progress lines and failure reports. It relies on what the loader
// ensures, such as keys from 0 to 15 and event members that are strings.
std::string describe(const Step& s) {
  const auto onoff = [](bool b) { return b ? "on" : "off"; };
  switch (s.kind) {
    case StepKind::Delay: return "delay " + format_scenario_time(s.time);
    case StepKind::Press: return "press " + std::string(1, "0123456789abcdef"[s.key]);
    case StepKind::Hold: return "hold " + std::string(1, "0123456789abcdef"[s.key]);
    case StepKind::Release: return "release " + std::string(1, "0123456789abcdef"[s.key]);
    case StepKind::WriteSerial: return "write-serial " + quote_console(s.text);
    // The runner cuts the first 12 characters, "wait-serial ", off this text to build its own
    // message, so the prefix cannot change without changing it there. A pattern is shown between
    // slashes as it was written, a plain text quoted.
    case StepKind::WaitSerial: return "wait-serial " + std::string(s.regex ? "/" + s.shown + "/" : quote_console(s.text));
    case StepKind::ExpectSerialNot: return "expect-serial-not " + std::string(s.regex ? "/" + s.shown + "/" : quote_console(s.text));
    case StepKind::WaitEvent: {
      std::string d = "wait-event " + s.dev;
      for (const auto& [k, v] : s.fields.items()) d += " " + k + "=" + v.get<std::string>();
      return d;
    }
    case StepKind::ExpectSegs: return "expect-segs " + (s.text == "blank" ? s.text : "\"" + s.text + "\"");
    case StepKind::WaitSegs: return "wait-segs " + (s.text == "blank" ? s.text : "\"" + s.text + "\"");
    case StepKind::ExpectLeds:
    case StepKind::WaitLeds: {
      std::string d = s.keyword;
      // An LED that was not given is left out, so the result is "wait-leds left on, right off"
      // with both and "wait-leds right off" with one.
      if (s.left) d += std::string(" left ") + onoff(*s.left);
      if (s.right) d += std::string(s.left ? "," : "") + " right " + onoff(*s.right);
      return d;
    }
    case StepKind::ExpectAudio:
      // `playing` is read only when no file is named; the loader sets it in each form of the step,
      // so it has a value here.
      return "expect-audio " + (s.audio_file ? *s.audio_file : *s.playing ? "playing" : "silent");
    case StepKind::Screenshot: return "take-screenshot " + s.shown;
    case StepKind::Reset: return "reset";
    case StepKind::SaveState: return "save-state " + s.state;
    case StepKind::LoadState: return "load-state " + s.state;
    case StepKind::WaitExit: return "wait-exit " + std::to_string(s.exit_status);
  }
  // The cases above return, so this is reached only by a kind that has no case; its keyword is
  // still a usable description.
  return s.keyword;
}

}  // namespace ev40

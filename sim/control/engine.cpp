/*
 * Carries out JSON requests that drive a simulated board, and gives each answer as one JSON text.
 * A request goes through handle, which checks its shape, to State::dispatch, which picks the
 * command; errors thrown on the way become error answers there. Sinks on the UART and the event
 * log collect what the board says and test the condition a run waits for. On an unpaced board a
 * run advances the board inside the request. On a paced one it is parked: handle returns an empty
 * text, and the loop that runs the board calls advanced after its slices until that yields the
 * answer. The two ways share the condition, the match flag and the cursors, so one wait at a time
 * is allowed.
 */
#include "control/engine.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <regex>

#include <nlohmann/json.hpp>

#include "board/board.h"
#include "board/events.h"
#include "host/elf.h"
#include "host/eventlog.h"
#include "host/keyscript.h"
#include "host/png.h"
#include "host/snapshot.h"
#include "host/text.h"
#include "host/watch.h"
#include "session/session.h"

namespace ev40 {

using json = nlohmann::ordered_json;

namespace {

// A request that cannot be carried out: its code and one line for a person.
struct ControlError {
  // `code` is the fixed word a client can test for, such as "bad-args"; `message` is for people.
  // Thrown from anywhere below dispatch and turned into an answer in handle.
  std::string code, message;
};

// The longest stretch one run may cover, and the wait a condition gets when it names none.
constexpr Picos kMaxRunSpan = 24 * 3600 * kPicosPerSecond;
// Also the limit of a run that waits for a PC alone, since that too comes without any time.
constexpr Picos kDefaultTimeout = 10 * kPicosPerSecond;
// What one memory request may move, and how many snapshots the board keeps in memory.
constexpr uint32_t kMaxMemoryBytes = 64 * 1024;
// Counts names, not saves: saving again under a kept name replaces it even when all eight places
// are taken.
constexpr size_t kMaxSnapshots = 8;
// A complete press: held this long, then the board runs on this long so that the firmware,
// which ignores its keypad for a moment after a release, takes the next key.
constexpr Picos kPressHold = kPicosPerSecond / 10;
// Multiplied before dividing, as 15 / 100 in whole numbers would be 0. With the hold this makes a
// default press take 0.25 s of board time.
constexpr Picos kPressPause = kPicosPerSecond * 15 / 100;

// Standard base64 with padding, used for the LCD's PNG. Three bytes make 24 bits, cut into four
// groups of six; bytes missing at the end count as zero bits and their places become '='. The
// single byte 0x4D gives n = 0x4D0000, groups 19 and 16, and so "TQ==". Empty input gives an empty
// text.
std::string base64(const std::vector<uint8_t>& in) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  for (size_t i = 0; i < in.size(); i += 3) {
    const uint32_t n = uint32_t(in[i]) << 16 | (i + 1 < in.size() ? uint32_t(in[i + 1]) << 8 : 0) |
                       (i + 2 < in.size() ? uint32_t(in[i + 2]) : 0);
    out += abc[n >> 18 & 63];
    out += abc[n >> 12 & 63];
    out += i + 1 < in.size() ? abc[n >> 6 & 63] : '=';
    out += i + 2 < in.size() ? abc[n & 63] : '=';
  }
  return out;
}

// Two lower-case digits a byte, high half first: 0x0A becomes "0a". Memory reads answer in this
// form.
std::string hex_of(const std::vector<uint8_t>& in) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : in) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

double seconds(Picos t) { return picos_to_seconds(t); }

// ---- Reading arguments ----

const json* arg(const json& args, const char* name) {
  // A member set to null counts as absent, so a client may send all its fields and leave some
  // null. The pointer refers into `args` and is good only as long as that object lives.
  const auto it = args.find(name);
  return it == args.end() || it->is_null() ? nullptr : &*it;
}

// Returns the error and leaves the throw to the caller, so the compiler sees that the path ends
// there.
ControlError bad(const std::string& what) { return {"bad-args", what}; }

// A time: a number of seconds, or a text with its unit ("0.5s", "250ms").
Picos time_arg(const json& v, const char* name) {
  if (v.is_number()) {
    const double s = v.get<double>();
    // Written as !(s >= 0) so that a NaN, which fails every comparison, is refused along with
    // negatives. The upper bound keeps the conversion in range: 1e6 s is 1e18 ps, and 64 bits hold
    // about 1.8e19.
    if (!(s >= 0) || s > 1e6) throw bad(std::string(name) + ": a time must be 0 to 1e6 seconds");
    return seconds_to_picos(s);
  }
  if (v.is_string()) {
    if (auto t = parse_scenario_time(v.get<std::string>())) return *t;
    throw bad(std::string(name) + ": bad time '" + v.get<std::string>() + "' (seconds, or a number with s, ms or us)");
  }
  throw bad(std::string(name) + ": a time must be a number of seconds or a text such as \"0.5s\"");
}

// An absent time is nullopt, but a malformed one still throws: a misspelt timeout must not quietly
// become the default.
std::optional<Picos> opt_time(const json& args, const char* name) {
  const json* v = arg(args, name);
  return v ? std::optional<Picos>(time_arg(*v, name)) : std::nullopt;
}

std::string text_arg(const json& args, const char* name) {
  const json* v = arg(args, name);
  if (!v || !v->is_string()) throw bad(std::string(name) + ": expected a text");
  return v->get<std::string>();
}

// A text for the console's character set: the client's UTF-8 in ISO-8859-1.
std::string latin1_arg(const json& args, const char* name) {
  std::string why;
  // `why` tells two failures apart: it names a character the console cannot show, or stays empty
  // when the text was not valid UTF-8 in the first place.
  auto t = utf8_to_latin1(text_arg(args, name), &why);
  if (!t) throw bad(std::string(name) + ": " + (why.empty() ? "not UTF-8" : why + " is not in the console's ISO-8859-1"));
  return *t;
}

// An address or a count: a number, or a text in decimal or 0x hexadecimal.
uint64_t count_arg(const json& args, const char* name, uint64_t max) {
  const json* v = arg(args, name);
  if (!v) throw bad(std::string(name) + ": missing");
  uint64_t n = 0;
  // A negative number or one with a fraction is not "unsigned" to the JSON library and falls
  // through to the error at the end.
  if (v->is_number_unsigned()) {
    n = v->get<uint64_t>();
  } else if (v->is_string()) {
    const std::string s = v->get<std::string>();
    // Needs more than two characters, so a bare "0x" is read as decimal and fails at the 'x'. The
    // comparison with `from` below refuses an empty text.
    const bool hex = s.size() > 2 && (s.compare(0, 2, "0x") == 0 || s.compare(0, 2, "0X") == 0);
    const size_t from = hex ? 2 : 0;
    if (s.size() == from || s.size() - from > 16) throw bad(std::string(name) + ": bad number '" + s + "'");
    for (size_t i = from; i < s.size(); ++i) {
      const char c = s[i];
      // The letters count as digits only after 0x; anything else gives -1. "0x1F" goes 1, then 1 *
      // 16 + 15 = 31.
      const int d = c >= '0' && c <= '9' ? c - '0' : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                   : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) throw bad(std::string(name) + ": bad number '" + s + "'");
      // Tests before multiplying, because an unsigned product that overflowed would wrap and look
      // like a small, valid number.
      if (n > (UINT64_MAX - uint64_t(d)) / (hex ? 16 : 10)) throw bad(std::string(name) + ": too large");
      n = n * (hex ? 16 : 10) + uint64_t(d);
    }
  } else {
    throw bad(std::string(name) + ": expected a whole number (or a text such as \"0x0c000000\")");
  }
  // The caller's bound is inclusive: 0xFFFFFFFF is a valid address when that is `max`.
  if (n > max) throw bad(std::string(name) + ": " + std::to_string(n) + " is past " + std::to_string(max));
  return n;
}

// Takes the key's name as a text or its number 0 to 15, so "a" and 10 mean the same key. A missing
// key, a wrong type and a number past 15 all leave k at -1 and share one error.
int key_arg(const json& args) {
  const json* v = arg(args, "key");
  int k = -1;
  if (v && v->is_string()) k = key_code(v->get<std::string>());
  else if (v && v->is_number_unsigned() && v->get<uint64_t>() < 16) k = int(v->get<uint64_t>());
  if (k < 0) throw bad("key: expected one of the keypad's keys 0-9, a-f");
  return k;
}

}  // namespace

// All that the engine remembers between requests, kept behind a pointer so its address stays
// fixed: the sinks and the key script's callback hold references that outlive the call making
// them. Session, board and image belong to the caller and must outlast the engine.
struct ControlEngine::State {
  Session& session;
  Board& board;
  const ElfImage& image;
  ControlEngine& owner;
  const HostFiles files;
  // Called before a path is used, so a refused connection cannot learn from the error whether a
  // file exists. Snapshots by name and a PNG inside the answer remain open to it.
  void refuse_host_files() const {
    if (files == HostFiles::refused)
      throw ControlError{"no-files", "file: this connection may not reach the host's files (the browser view's "
                                     "port is open to other users); take the PNG or a snapshot name instead"};
  }

  // Grows for the life of the engine and is not cut by a snapshot load or a jump back, so a cursor
  // a client holds keeps pointing at the same byte. console_t runs parallel: console_t[i] is the
  // arrival of console[i].
  std::string console;          // every console byte, ISO-8859-1
  std::vector<Picos> console_t; // when each arrived
  std::vector<LogEntry> events;
  // Both are places to start looking from: `cursor` counts bytes of `console`, `event_cursor`
  // entries of `events`. A text match moves the first and an event match the second, so waiting
  // for one kind does not use up the other.
  size_t cursor = 0, event_cursor = 0;  // where the last matches of run ended

  // What a run waits for, looked at after each console byte and log entry.
  std::function<bool()> cond;
  // Latched by check and cleared by whoever consumes it. While it is set, the condition is not
  // evaluated again, so the places it recorded stay those of the first match.
  bool matched = false;

  // Subscription: every device (`all`) or those named.
  bool all_events = false;
  // Looked at when all_events is false or true alike, but matters only in the first case. Both
  // empty and false means no event is pushed.
  std::vector<std::string> devs;

  // A or C waiting for the checkout's digit, as the firmware sees it (the session's, which
  // every view shows).
  PendingCommand& pending;

  // Plays the presses of the press and keys commands at their board times, through session.key
  // like a key held by hand.
  KeyScript script;
  // Snapshots kept in memory, with what the board's state does not hold: the command waiting.
  struct Kept {
    // The bytes StateIO wrote for the whole board; loading hands the same bytes to a StateIO
    // reader.
    std::vector<uint8_t> state;
    int pending;  // PendingCommand::key()
  };
  std::map<std::string, Kept> snapshots;

  // `pending` is bound to the session's own object, so a command waiting here is the one the views
  // show. The key callback captures the session by reference, which holds as long as the session
  // lives.
  State(Session& s, const ElfImage& i, ControlEngine& o, HostFiles f)
      : session(s), board(s.board()), image(i), owner(o), files(f), pending(s.pending()),
        script(s.board().scheduler(), [&s](int key, bool down) { s.key(key, down); }) {}

  void wire();
  std::vector<SinkId> sinks;  // taken away again when the engine goes: the board outlives it
  // A paced board is not stopped at a match: it runs on, and the loop that runs it asks for
  // the answer after each slice.
  void check() {
    // Runs inside the board's own callbacks, in the middle of a slice. For an unpaced board
    // request_stop makes run_to return soon after, and advance then sees `matched`.
    if (cond && !matched && cond()) {
      matched = true;
      if (!paced()) board.request_stop();
    }
  }

  // On a paced board: the pace, and the request that waits for the board to get somewhere.
  bool paced() const { return session.paced(); }
  // Set by handle just before dispatch. park copies it into the wait, because the answer is made
  // long after handle has returned.
  json current_id;
  struct Wait {
    // The request's id, needed so that the late answer can be paired with its request.
    json id;
    Picos limit;
    std::optional<uint32_t> pc;
    bool pc_armed;  // false while the board still stands at the PC it stops at
    std::function<json(std::string)> answer;
  };
  // Filled only on a paced board. Empty means the board is free for the next run, press or keys.
  std::optional<Wait> wait;
  void not_busy() const;
  json park(Picos limit, std::optional<uint32_t> pc, std::function<json(std::string)> answer);
  std::string advanced(StopReason why);
  json pace(const std::string& cmd, const json& args);

  json dispatch(const std::string& cmd, const json& args);
  json run(const json& args);
  json press(const json& args);
  json keys(const json& args);
  json state() const;
  json lcd(const json& args);
  json memory(const json& args, bool write);
  json registers() const;
  json snapshot(const json& args, bool save);
  json go_to(const json& args);
  json subscribe(const json& args);
  json console_since(const json& args) const;
  json events_since(const json& args) const;
  std::string seen() const;
  // Runs the board to `limit` unless `pc`, the program's end or the wait's condition comes first.
  std::string advance(Picos limit, std::optional<uint32_t> pc);
};

void ControlEngine::State::wire() {
  // The byte and its time are both stored before check runs: a match ending at this byte looks up
  // its arrival time by index.
  sinks.push_back(board.add_uart0_sink([this](uint8_t b) {
    console += char(b);
    console_t.push_back(board.now());
    check();
  }));
  // Stores the entry first so that the condition can find it. A subscriber gets it at once, while
  // the board is still moving, so during an unpaced run the pushed lines come before the run's own
  // answer.
  board.log().add_sink([this](const LogEntry& e) {
    events.push_back(e);
    // A device named twice in the list still gives one push, as find stops at the first hit.
    if (owner.push_ && (all_events || std::find(devs.begin(), devs.end(), e.dev) != devs.end()))
      owner.push_("{\"event\":" + EventLog::format(e) + "}");
    check();
  });

}

std::string ControlEngine::State::advance(Picos limit, std::optional<uint32_t> pc) {
  // A board standing at the stop address goes past it first, or it could never leave it.
  if (pc && board.cpu().r(15) == *pc && !board.exit_status() && board.now() < limit) {
    // A budget of exactly one more instruction, counted from those already run, and still bounded
    // by the limit. It carries the session's interrupt flag so that this step can be broken off
    // too. The byte or entry that instruction produces may already be the match, hence the check
    // right after.
    RunLimits one;
    one.until = limit;
    one.max_instructions = board.cpu().instructions() + 1;
    one.interrupted = session.limits().interrupted;
    board.run(one);
    if (matched) return "matched";
  }
  // run_to may come back for a reason that ends nothing here, such as a stop request that was
  // neither a match nor an interrupt; the loop then runs on towards the limit. A match is looked
  // at before the stop reason, so it wins when both happen in the same slice.
  for (;;) {
    if (board.exit_status()) return "exit";  // a program that has exited runs no further
    const StopReason r = session.run_to(limit, pc);
    if (matched) return "matched";
    if (r == StopReason::Request && session.interrupted()) return "interrupted";
    if (r == StopReason::Exit) return "exit";
    if (r == StopReason::Halted) return "halted";
    if (r == StopReason::StopPc) return "pc";
    if (board.now() >= limit) return "time";
  }
}

// The console since the last match, its last 8 lines at most: what a failed wait shows.
std::string ControlEngine::State::seen() const {
  // The cursor is clamped because substr throws when its start lies past the end.
  const std::string since = console.substr(std::min(cursor, console.size()));
  size_t p = since.size(), lines = 0;
  // A final newline ends the last line and does not begin an empty ninth one, so it is skipped
  // before counting backwards.
  if (p > 0 && since[p - 1] == '\n') --p;
  // Walks back one newline a turn. For the first seven p rests on the newline, so the next search
  // starts before it; at the eighth it moves one past, so the text starts with a line and not with
  // a line break. With fewer lines p reaches 0 and everything since the cursor is shown.
  while (p > 0 && lines < 8) {
    const size_t nl = since.rfind('\n', p - 1);
    ++lines;
    p = nl == std::string::npos ? 0 : lines < 8 ? nl : nl + 1;
  }
  return latin1_to_utf8(since.substr(p));
}

json ControlEngine::State::run(const json& args) {
  // All arguments are read and checked before the board moves or the condition is set, so a bad
  // request leaves both as they were. The times come from opt_time: `until` is a moment of the
  // board's clock, `for` and `timeout` count from now.
  const auto until = opt_time(args, "until");
  const auto span = opt_time(args, "for");
  const auto timeout = opt_time(args, "timeout");
  const json* serial = arg(args, "serial");
  const json* regex = arg(args, "regex");
  const json* event = arg(args, "event");
  const json* pc = arg(args, "pc");
  if (serial && regex) throw bad("serial and regex: give one of them");
  const bool condition = serial || regex || event;
  if (!until && !span && !timeout && !condition && !pc)
    throw bad("run needs until, for, a condition (serial, regex, event, pc) or a timeout");

  // The first limit to come ends the run: the timeout (10 s for a condition given none, when
  // no time is given either), the moment `until` or the stretch `for`.
  const Picos start = board.now();
  // Starts as "no limit" and is lowered by whichever times were given. timeout_binds remembers
  // whether the surviving limit is the timeout, as the answer then says "timeout" instead of
  // "time". With timeout 5 s, a `for` of 2 s ends at 2 s with "time"; a `for` of 10 s ends at 5 s
  // with "timeout".
  Picos limit = UINT64_MAX;
  bool timeout_binds = false;
  if (timeout || (!until && !span)) {
    limit = add_saturated(start, timeout.value_or(kDefaultTimeout));
    timeout_binds = true;
  }
  // A moment already past becomes now, so the run ends at once and does not go backwards. The <=
  // lets `until` win a tie with the timeout.
  if (until && std::max(*until, start) <= limit) {
    limit = std::max(*until, start);
    timeout_binds = false;
  }
  if (span && add_saturated(start, *span) <= limit) {
    limit = add_saturated(start, *span);
    timeout_binds = false;
  }
  // The subtraction cannot wrap: each way of setting the limit yields at least `start`.
  if (limit - start > kMaxRunSpan) throw bad("a run may cover at most 24 hours of board time");

  // The wait's condition and what it found; shared, since on a paced board the answer is made
  // after this request has returned.
  struct Wanted {
    // The search keeps a pointer to `re` below it. Both live in one shared heap object that is not
    // moved, so the pointer holds for as long as the condition does.
    ConsoleSearch search;
    std::optional<std::regex> re;
    bool by_text = false, by_serial = false, by_event = false;
    size_t from = 0, begin = 0, end = 0;
    const char* matched_by = nullptr;
    std::string dev;
    json fields = json::object();
    // event_scan is the first entry not looked at yet. event_at is the match itself and is
    // meaningful only when matched_by says "event".
    size_t event_at = 0, event_scan = 0;
  };
  auto w = std::make_shared<Wanted>();
  // Copied at the start, so that the wait keeps its own starting point whatever happens to the
  // cursors later.
  w->from = cursor;
  w->event_scan = event_cursor;
  if (const json* f = arg(args, "from")) {
    if (!f->is_number_unsigned()) throw bad("from: expected a console cursor");
    // A cursor past the end means "from what comes next". This affects the text search alone;
    // events are searched from event_cursor.
    w->from = std::min<size_t>(f->get<size_t>(), console.size());
  }
  // Any 32-bit value passes. Whether the board is standing there already is dealt with in advance,
  // or by pc_armed on a paced board.
  std::optional<uint32_t> stop_pc;
  if (pc) stop_pc = uint32_t(count_arg(args, "pc", 0xFFFFFFFF));
  w->by_text = serial || regex;
  w->by_serial = serial;
  w->by_event = event;
  if (serial) {
    w->search.text = latin1_arg(args, "serial");
    if (w->search.text.empty()) throw bad("serial: an empty text matches at once");
  }
  if (regex) {
    // console_regex is inside the try because a faulty pattern is the client's mistake: the
    // library's explanation goes back as bad-args.
    try {
      w->re.emplace(console_regex(latin1_arg(args, "regex")));
    } catch (const std::regex_error& e) {
      throw bad(std::string("regex: ") + e.what());
    }
    w->search.regex = &*w->re;
  }
  if (event) {
    if (!event->is_object() || !event->contains("dev") || !(*event)["dev"].is_string())
      throw bad("event: expected an object with dev and the members to match, {\"dev\":\"segs\",\"digit\":4}");
    // The members are turned into texts for comparing: a string is taken without its quotes and
    // anything else in its JSON form, so 4 becomes "4". `dev` is kept apart and checked, since a
    // wait for an unknown device could end only by its limit.
    for (const auto& [k, v] : event->items()) {
      if (k == "dev") {
        w->dev = v.get<std::string>();
        if (!is_event_dev(w->dev)) throw bad("event: no device '" + w->dev + "' writes to the event log (" + event_dev_list() + ")");
      }
      else w->fields[k] = v.is_string() ? v.get<std::string>() : v.dump();
    }
  }
  const auto found = [this, w] {
    // Text is tried before events, so when both are satisfied the answer names the text. `begin`
    // and `end` are offsets into the whole console, ready for the answer to use.
    if (w->by_text && w->search.find(console, w->from, w->begin, w->end)) {
      w->matched_by = w->by_serial ? "serial" : "regex";
      return true;
    }
    if (w->by_event) {
      for (size_t i = w->event_scan; i < events.size(); ++i)
        if (event_matches(events[i], w->dev, w->fields)) {
          w->event_at = i;
          w->matched_by = "event";
          return true;
        }
      // Entries once compared are not compared again: with event_cursor 5 and 8 entries, the first
      // call tests 5 to 7 and the next starts at 8. Without this each console byte of a long wait
      // would scan the whole log.
      w->event_scan = events.size();
    }
    return false;
  };
  const bool waits_for = condition || pc;
  // Captures what it needs by value or through the shared pointer, because a paced board calls it
  // after run has returned. It is also where the cursors move, so a wait that ends without a match
  // leaves them alone and the next one searches the same text again.
  const auto answer = [this, w, timeout_binds, waits_for](std::string stopped) {
    // A run given nothing but a timeout waited for nothing, so reaching it is reported as plain
    // "time".
    if (stopped == "time" && timeout_binds && waits_for) stopped = "timeout";
    json r = json::object();
    r["t"] = seconds(board.now());
    if (stopped == "matched") {
      r["stopped"] = w->matched_by;
      if (w->matched_by == std::string("event")) {
        r["event"] = json::parse(EventLog::format(events[w->event_at]));
        r["at"] = seconds(events[w->event_at].t);
        // One past the matched entry, so that an identical wait afterwards needs a new event.
        event_cursor = w->event_at + 1;
      } else {
        r["match"] = latin1_to_utf8(console.substr(w->begin, w->end - w->begin));
        // The time of the match's last byte, which can be earlier than now when the text had been
        // there already. A match ending at offset 0 has no last byte and takes the present time.
        r["at"] = seconds(w->end > 0 && w->end <= console_t.size() ? console_t[w->end - 1] : board.now());
        cursor = w->end;
      }
    } else {
      r["stopped"] = stopped;
    }
    if (stopped == "exit") r["status"] = *board.exit_status();
    if (stopped == "timeout") r["seen"] = seen();
    if (stopped == "pc") r["pc"] = board.cpu().r(15);
    // Sent whatever stopped the run, so that a client can always pass it back as "from".
    r["cursor"] = cursor;
    return r;
  };

  // Must come before the condition is set: a second run would otherwise replace the condition of
  // the one still waiting.
  if (paced()) not_busy();
  // What arrived since the cursor may satisfy the wait already; it is then answered without any
  // board time passing.
  if (condition && found()) return answer("matched");
  if (condition) cond = found;
  matched = false;
  if (paced()) return park(limit, stop_pc, answer);
  const std::string stopped = advance(limit, stop_pc);
  // Cleared before answering, so that bytes arriving in a later press or keys request are not held
  // against this condition.
  cond = nullptr;
  matched = false;
  return answer(stopped);
}

void ControlEngine::State::not_busy() const {
  // One wait at a time: the loop that runs the board stops for one limit and one PC.
  if (wait) throw ControlError{"busy", "request " + wait->id.dump() + " waits for the board already; wait for its answer"};
}

// Leaves the request waiting and returns null, which handle turns into no answer yet. If the limit
// has been reached or the program has exited there is nothing to wait for, and the answer is made
// on the spot.
json ControlEngine::State::park(Picos limit, std::optional<uint32_t> pc, std::function<json(std::string)> answer) {
  if (board.now() >= limit || board.exit_status()) {
    cond = nullptr;
    return answer(board.exit_status() ? "exit" : "time");
  }
  // Unarmed if the board stands at the stop address now; otherwise the wait would end before a
  // single instruction had run.
  wait = Wait{current_id, limit, pc, !(pc && board.cpu().r(15) == *pc), std::move(answer)};
  return json();
}

// Called by the loop that runs a paced board, with the reason its last slice ended. Returns the
// finished answer as JSON text, or an empty text while there is no wait or it has to go on.
std::string ControlEngine::State::advanced(StopReason why) {
  if (!wait) return "";
  // Once the program has been seen elsewhere, coming back to the address counts as an arrival.
  if (wait->pc && !wait->pc_armed && board.cpu().r(15) != *wait->pc) wait->pc_armed = true;
  std::string stopped;
  // The order decides when several hold at once: a match found in the slice that also reached the
  // limit is reported as a match. A PC stop counts only if the board really stands at the address
  // this wait asked for.
  if (matched) stopped = "matched";
  else if (board.exit_status()) stopped = "exit";
  else if (why == StopReason::Halted) stopped = "halted";
  else if (why == StopReason::StopPc && wait->pc && board.cpu().r(15) == *wait->pc) stopped = "pc";
  else if (board.now() >= wait->limit) stopped = "time";
  else return "";
  // Moved out and cleared before the answer is made, so the engine is free for the next request by
  // the time the client reads it.
  Wait done = std::move(*wait);
  wait.reset();
  cond = nullptr;
  matched = false;
  // The replace handler swaps bytes that are not valid UTF-8 for a substitute character; the
  // default would throw while writing the answer.
  return json{{"id", done.id}, {"result", done.answer(stopped)}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Presses one key, holds it and lets the board run on for the pause, so that several requests in a
// row type a sequence. The limit is now + hold + pause, and the answer comes when the board gets
// there or stops for another reason.
json ControlEngine::State::press(const json& args) {
  const int key = key_arg(args);
  const Picos hold = opt_time(args, "hold").value_or(kPressHold);
  const Picos pause = opt_time(args, "pause").value_or(kPressPause);
  // A pause of 0 is allowed; a hold of 0 would press and release at the same moment.
  if (hold == 0) throw bad("hold: a press holds its key for some time");
  const Picos t = board.now();
  const Picos limit = add_saturated(add_saturated(t, hold), pause);
  const auto answer = [this](const std::string& stopped) -> json { return {{"t", seconds(board.now())}, {"stopped", stopped}}; };
  if (paced()) {
    // Before the script is loaded, so that a refused request leaves the keys of the waiting one
    // untouched.
    not_busy();
    script.load({KeyPress{key, t, hold}});
    return park(limit, std::nullopt, answer);
  }
  script.load({KeyPress{key, t, hold}});
  return answer(advance(limit, std::nullopt));
}

// Types a whole list in one request. The times in the list count from now, not from the start of
// the board's clock, and the answer comes after the last release plus the pause.
json ControlEngine::State::keys(const json& args) {
  std::vector<ScriptedKey> list;
  try {
    list = parse_key_list(text_arg(args, "keys"));
  } catch (const InputError& e) {
    throw bad(std::string("keys: ") + e.what());
  }
  const Picos now = board.now();
  std::vector<KeyPress> presses;
  Picos last = now;
  for (const ScriptedKey& k : list) {
    KeyPress p = key_press(k.key, k.t_down, k.hold);
    // Shifts the press from the list's own time to the board's. At t = 5 s, presses at 1 s and 2 s
    // held for 0.1 s go down at 6 s and 7 s; `last` is 7.1 s and the default pause makes the limit
    // 7.25 s.
    p.down = add_saturated(p.down, now);
    // The latest release, not the release of the last entry: an early key may be held longer than
    // those after it.
    last = std::max(last, add_saturated(p.down, p.hold));
    presses.push_back(p);
  }
  if (last - now > kMaxRunSpan) throw bad("keys: the list may cover at most 24 hours of board time");
  // The list may name its times in any order, while the script is given its presses by the moment
  // they go down.
  std::sort(presses.begin(), presses.end(), [](const KeyPress& a, const KeyPress& b) { return a.down < b.down; });
  const Picos limit = add_saturated(last, opt_time(args, "pause").value_or(kPressPause));
  const auto answer = [this, n = presses.size()](const std::string& stopped) -> json {
    return {{"t", seconds(board.now())}, {"stopped", stopped}, {"presses", n}};
  };
  if (paced()) {
    // As in press, asked before the script is changed.
    not_busy();
    script.load(presses);
    return park(limit, std::nullopt, answer);
  }
  script.load(presses);
  return answer(advance(limit, std::nullopt));
}

// Reads the board without running it, so it may be asked at any moment, even while a wait is
// parked.
json ControlEngine::State::state() const {
  Board& b = board;
  json keys_held = json::array();
  for (int k = 0; k < 16; ++k)
    if (b.keypad().down(k)) keys_held.push_back(key_name(k));
  // `ps` is the exact clock beside `t`, a double in seconds that cannot hold every picosecond.
  // console_cursor and event_cursor give the present ends of the two records, whereas `cursor` is
  // where the next text search starts.
  json r = {{"t", seconds(b.now())},
            {"ps", b.now()},
            {"cycles", b.cpu().cycles()},
            {"instructions", b.cpu().instructions()},
            {"digit", segs_shown(b.segs().pattern())},
            {"segs", b.segs().pattern()},
            {"leds", {{"left", b.leds().left()}, {"right", b.leds().right()}}},
            {"pending", pending.key() == PendingCommand::kOpen   ? json("A")
                        : pending.key() == PendingCommand::kClose ? json("C")
                                                                 : json(nullptr)},
            {"keys_held", keys_held},
            {"lcd_on", b.lcd().panel_on()},
            {"console_cursor", console.size()},
            {"event_cursor", events.size()},
            {"cursor", cursor},
            {"paced", paced()}};
  // An unpaced board has no speed or pause to tell, so these two members are left out there, as
  // exit_status is while the program runs.
  if (paced()) {
    r["paused"] = session.pacer().paused();
    r["speed"] = session.pacer().speed();
  }
  if (b.exit_status()) r["exit_status"] = *b.exit_status();
  return r;
}

json ControlEngine::State::lcd(const json& args) {
  const json* f = arg(args, "format");
  // Absent means "png". A value that is not a text becomes an empty name and fails the next line's
  // check like any unknown format.
  const std::string format = f && f->is_string() ? f->get<std::string>() : f ? "" : "png";
  if (format != "png" && format != "levels") throw bad("format: png or levels");
  const bool on = board.lcd().panel_on();
  json r = {{"width", Lcd::kWidth}, {"height", Lcd::kHeight}, {"on", on}, {"t", seconds(board.now())}};
  if (format == "levels") {
    // One hexadecimal digit a pixel, in the order of the LCD's level buffer. With the panel off
    // the picture is all '0' and the hash empty, so a dark panel is not mistaken for one that
    // shows a blank picture.
    std::string levels(size_t(Lcd::kWidth) * Lcd::kHeight, '0');
    if (on)
      for (size_t i = 0; i < levels.size(); ++i) levels[i] = "0123456789abcdef"[board.lcd().levels()[i] & 15];
    r["levels"] = levels;
    r["hash"] = on ? Lcd::hash_of(board.lcd().levels()) : "";
    return r;
  }
  const std::vector<uint8_t> grey =
      on ? Lcd::to_grey8(board.lcd().levels()) : std::vector<uint8_t>(size_t(Lcd::kWidth) * Lcd::kHeight, 0);
  // With a file the answer carries the path in place of the picture. This applies to png alone;
  // "levels" has returned by now.
  if (const json* file = arg(args, "file")) {
    if (!file->is_string() || file->get<std::string>().empty()) throw bad("file: expected a path");
    refuse_host_files();
    std::string err;
    // A path that cannot be written is reported as file-error with the writer's own words, not as
    // a bad argument.
    if (!write_png_grey8(file->get<std::string>(), Lcd::kWidth, Lcd::kHeight, grey.data(), &err))
      throw ControlError{"file-error", err};
    r["file"] = *file;
    return r;
  }
  r["png"] = base64(encode_png_grey8(Lcd::kWidth, Lcd::kHeight, grey.data()));
  return r;
}

json ControlEngine::State::memory(const json& args, bool write) {
  // Kept in 64 bits until the range has been checked, so that address plus length cannot wrap
  // round to a low address.
  const uint64_t addr = count_arg(args, "address", 0xFFFFFFFF);
  std::vector<uint8_t> bytes;
  if (write) {
    const std::string hex = text_arg(args, "hex");
    // The whole text is converted before the board is touched, so a bad digit at the end writes
    // nothing.
    if (hex.size() % 2 || hex.size() / 2 > kMaxMemoryBytes)
      throw bad("hex: an even number of hexadecimal digits, at most " + std::to_string(kMaxMemoryBytes) + " bytes");
    for (size_t i = 0; i < hex.size(); i += 2) {
      // The keypad's keys are named like hexadecimal digits, so key_code serves as the digit
      // reader. "1f" gives 1 and 15, hence 1 << 4 | 15 = 31.
      const int hi = key_code(hex.substr(i, 1)), lo = key_code(hex.substr(i + 1, 1));
      if (hi < 0 || lo < 0) throw bad("hex: not a hexadecimal digit at " + std::to_string(i));
      bytes.push_back(uint8_t(hi << 4 | lo));
    }
  } else {
    bytes.resize(count_arg(args, "length", kMaxMemoryBytes));
  }
  char where[64];
  std::snprintf(where, sizeof where, "0x%08llx + %zu", static_cast<unsigned long long>(addr), bytes.size());
  // The end may equal 2^32 exactly: one byte at 0xFFFFFFFF passes this test, two do not.
  if (addr + bytes.size() > 0x100000000ull)
    throw ControlError{"bad-address", std::string(where) + ": past the end of the address space"};
  const uint32_t a = uint32_t(addr), n = uint32_t(bytes.size());
  if (write) {
    // The core may hold what it fetched from there: code written here runs as written.
    board.cpu().flush_fetch_region();
    if (!board.mem().poke(a, bytes.data(), n))
      throw ControlError{"bad-address", std::string(where) + ": not all inside ROM or SDRAM"};
    return {{"address", a}, {"length", n}};
  }
  // The size was fixed above from the length asked for, so the answer has that many bytes or is an
  // error; a partial read is not given.
  if (!board.mem().peek(a, bytes.data(), n))
    throw ControlError{"bad-address", std::string(where) + ": not all inside ROM or SDRAM"};
  return {{"address", a}, {"length", n}, {"hex", hex_of(bytes)}};
}

json ControlEngine::State::registers() const {
  Arm7tdmi& cpu = board.cpu();
  json r = json::array();
  for (unsigned i = 0; i < 16; ++i) r.push_back(cpu.r(i));
  // The low five bits of the CPSR hold the processor mode: 0x600000D3 & 0x1F is 0x13, "svc". A
  // value outside the table is shown as "?" instead of failing the request.
  static const std::map<uint32_t, const char*> modes = {{0x10, "usr"}, {0x11, "fiq"}, {0x12, "irq"}, {0x13, "svc"},
                                                        {0x17, "abt"}, {0x1B, "und"}, {0x1F, "sys"}};
  const auto m = modes.find(cpu.cpsr() & 0x1F);
  return {{"r", r}, {"pc", cpu.r(15)}, {"cpsr", cpu.cpsr()}, {"mode", m == modes.end() ? "?" : m->second},
          {"thumb", cpu.thumb()}};
}

// Saves or loads the board, by name in memory or by path in a file. Memory snapshots also keep the
// waiting command and vanish with the engine. Files carry the image's identity instead, so that a
// load can refuse a board saved with another program.
json ControlEngine::State::snapshot(const json& args, bool save) {
  const json* name = arg(args, "name");
  const json* file = arg(args, "file");
  // True when both are given or neither is.
  if (bool(name) == bool(file)) throw bad("give name (kept in memory) or file");
  if ((name && (!name->is_string() || name->get<std::string>().empty())) ||
      (file && (!file->is_string() || file->get<std::string>().empty())))
    throw bad("name, file: expected a text");
  // Covers saving and loading, and comes before the path is used in either.
  if (file) refuse_host_files();
  const char* what = save ? "snapshot.save" : "snapshot.load";
  if (save) {
    if (file) {
      SnapshotInfo info;
      info.image_id = image_identity(image);
      try {
        save_snapshot(what, file->get<std::string>(), board, info);
      } catch (const InputError& e) {
        throw ControlError{"file-error", e.what()};
      }
    } else {
      const std::string n = name->get<std::string>();
      // The limit is tested for new names only. Since a refusal comes before anything is written,
      // the snapshots kept so far are unaffected.
      if (!snapshots.count(n) && snapshots.size() >= kMaxSnapshots)
        throw ControlError{"too-many-snapshots", "the board keeps " + std::to_string(kMaxSnapshots) +
                                                     " snapshots in memory; save over one, or to a file"};
      StateIO io = StateIO::writer();
      board.state(io);
      // Stored after the board's state has been written out in full, together with the command
      // waiting at this moment.
      snapshots[n] = {io.bytes(), pending.key()};
    }
    return {{"t", seconds(board.now())}};
  }
  int kept_pending = -1;  // a snapshot file does not say which command waits for its digit
  // The change is made inside change_board so that the session knows its board was altered from
  // outside the normal run.
  session.change_board([&](Board&) {
    if (name) {
      const auto it = snapshots.find(name->get<std::string>());
      if (it == snapshots.end()) throw ControlError{"no-such-snapshot", "no snapshot named '" + name->get<std::string>() + "'"};
      StateIO io = StateIO::reader(it->second.state.data(), it->second.state.size());
      board.state(io);
      kept_pending = it->second.pending;
    } else {
      // A file that turns out not to fit leaves the board as it was.
      StateIO keep = StateIO::writer();
      // A complete copy taken before the file is read: the image can be compared only after
      // load_snapshot has already changed the board. The handler below writes this copy back, then
      // reports the failure.
      board.state(keep);
      try {
        const SnapshotInfo info = load_snapshot(what, file->get<std::string>(), board);
        if (info.image_id != image_identity(image))
          throw InputError(std::string(what) + " " + file->get<std::string>() + ": taken with another image");
      } catch (const std::exception& e) {
        StateIO back = StateIO::reader(keep.bytes().data(), keep.bytes().size());
        board.state(back);
        throw ControlError{"file-error", e.what()};
      }
    }
  });
  // What the console and the log said after the saved moment belongs to another time line.
  cursor = console.size();
  // The next waits search what is said from now on. Otherwise a prompt printed before the load
  // would satisfy a wait for the same prompt after it.
  event_cursor = events.size();
  // Puts back the command kept with a named snapshot; after a file load the value is -1.
  pending.forget(kept_pending);
  // An empty list, as the presses belonged to the time before the load.
  script.load({});
  return {{"t", seconds(board.now())}, {"cursor", cursor}};
}

// Back (or on) in the session's history, as the views' way back: the board runs on from there as
// the only future. The console and the log keep what they said, as after a snapshot load: what
// came after the moment belongs to another time line, and the cursors start after it.
json ControlEngine::State::go_to(const json& args) {
  // Exactly one is wanted: `t` names a moment, `back` a distance from now.
  const std::optional<Picos> t = opt_time(args, "t"), back = opt_time(args, "back");
  if (t.has_value() == back.has_value()) throw bad("goto: give either t (a moment) or back (how far back)");
  if (back && *back == 0) throw bad("back: a time above 0");
  if (!session.timeline())
    throw ControlError{"no-history", "this board keeps no history to go back in (a view's board keeps one unless --history 0)"};
  // Going back further than the board has run ends at 0 instead of wrapping: at 3 s, back 5 s
  // means 0; at 5 s, back 2 s means 3 s.
  const Picos to = t ? *t : board.now() > *back ? board.now() - *back : 0;
  const std::optional<Timeline::Jump> j = session.jump_to(to);
  if (!j) throw ControlError{"no-history", "no moment of the history to go to"};
  // Cursors and key script are reset only after the jump has succeeded, so a refused one leaves
  // them in place.
  cursor = console.size();
  event_cursor = events.size();
  script.load({});
  return {{"t", seconds(board.now())}, {"from", seconds(j->from)}, {"cursor", cursor}};
}

json ControlEngine::State::subscribe(const json& args) {
  const json* ev = arg(args, "events");
  if (!ev || !(ev->is_boolean() || ev->is_array())) throw bad("events: true, false, or a list of devices");
  // The list is checked in full before the members are changed: one unknown device leaves the old
  // subscription running.
  std::vector<std::string> names;
  if (ev->is_array())
    for (const json& d : *ev) {
      if (!d.is_string()) throw bad("events: a list of device names (\"segs\", \"uart\", ...)");
      names.push_back(d.get<std::string>());
      if (!is_event_dev(names.back()))
        throw bad("events: no device '" + names.back() + "' writes to the event log (" + event_dev_list() + ")");
    }
  // Replaces the former choice and does not add to it. True selects all devices, a list those
  // named, and false or an empty list ends the pushing.
  all_events = ev->is_boolean() && ev->get<bool>();
  devs = names;
  return json::object();
}

json ControlEngine::State::console_since(const json& args) const {
  // Reads without moving the cursor a run starts from, so looking at the console does not change
  // what a later wait finds.
  size_t from = 0;
  if (const json* f = arg(args, "from")) {
    if (!f->is_number_unsigned()) throw bad("from: expected a console cursor");
    // Offsets count console bytes, not those of the UTF-8 returned: an "é" is one byte here and
    // two in the answer. Clients should go on from the `cursor` sent back, not from the text's
    // length.
    from = std::min<size_t>(f->get<size_t>(), console.size());
  }
  return {{"text", latin1_to_utf8(console.substr(from))}, {"from", from}, {"cursor", console.size()}};
}

json ControlEngine::State::events_since(const json& args) const {
  // Same rules as console_since, counted in log entries: the default is the whole log, and a
  // number past the end gives an empty list with the present end as cursor.
  size_t from = 0;
  if (const json* f = arg(args, "from")) {
    if (!f->is_number_unsigned()) throw bad("from: expected an event cursor");
    from = std::min<size_t>(f->get<size_t>(), events.size());
  }
  json list = json::array();
  for (size_t i = from; i < events.size(); ++i) list.push_back(json::parse(EventLog::format(events[i])));
  return {{"events", list}, {"from", from}, {"cursor", events.size()}};
}

// Null is reserved as a result: run, press and keys return it when they have parked a wait, and
// handle then sends nothing. A new command must return an object, even an empty one.
json ControlEngine::State::dispatch(const std::string& cmd, const json& args) {
  if (cmd == "run") return run(args);
  if (cmd == "press") return press(args);
  if (cmd == "hold" || cmd == "release") {
    const int key = key_arg(args);
    // Takes effect at the board's present moment and no time passes; the firmware sees the key
    // once the board runs again.
    session.key(key, cmd == "hold");
    return {{"t", seconds(board.now())}};
  }
  if (cmd == "keys") return keys(args);
  if (cmd == "uart.write") {
    const std::string bytes = latin1_arg(args, "text");
    // Queues the bytes at the receiver and returns; a run has to follow on an unpaced board before
    // the program can read them.
    board.uart0().feed(bytes);
    return {{"t", seconds(board.now())}, {"bytes", bytes.size()}};
  }
  if (cmd == "state") return state();
  if (cmd == "lcd") return lcd(args);
  if (cmd == "console") return console_since(args);
  if (cmd == "events") return events_since(args);
  if (cmd == "memory.read") return memory(args, false);
  if (cmd == "memory.write") return memory(args, true);
  if (cmd == "registers") return registers();
  if (cmd == "snapshot.save") return snapshot(args, true);
  if (cmd == "snapshot.load") return snapshot(args, false);
  if (cmd == "goto") return go_to(args);
  if (cmd == "reset") {
    session.change_board([](Board& b) { b.pull_reset("control reset"); });
    return {{"t", seconds(board.now())}};
  }
  // These three exist for paced boards. On others the next test gives them an error of their own,
  // so that a client can tell "not here" from "no such command".
  if ((cmd == "pause" || cmd == "resume" || cmd == "speed") && paced()) return pace(cmd, args);
  if (cmd == "pause" || cmd == "resume" || cmd == "speed")
    throw ControlError{"unpaced", "this board runs only inside a request (run, press, keys): it has no pace to change"};
  if (cmd == "subscribe") return subscribe(args);
  if (cmd == "version") return {{"protocol", "ev40-control"}, {"version", kControlVersion}};
  if (cmd == "quit") {
    // Merely raises a flag for the owner of the connection; the request is still answered
    // normally.
    owner.quit_ = true;
    return json::object();
  }
  throw ControlError{"unknown-command", "unknown command '" + cmd + "' (docs/control.md lists them)"};
}

json ControlEngine::State::pace(const std::string& cmd, const json& args) {
  if (cmd == "speed") {
    const json* v = arg(args, "speed");
    const char* what = "speed: 1, 2 or 5 (times the board's pace), or 0 for as fast as the host allows";
    // Clamped to 99 before the cast to int: 4294967297 would otherwise be cut to 1 and pass as a
    // valid speed. set_speed decides which speeds exist and returns false for the rest.
    if (!v || !v->is_number_unsigned() || !session.set_speed(int(std::min<uint64_t>(v->get<uint64_t>(), 99))))
      throw bad(what);
  } else {
    session.set_paused(cmd == "pause");
  }
  return {{"t", seconds(board.now())}, {"paused", session.pacer().paused()}, {"speed", session.pacer().speed()}};
}

// These tell the loop that runs a paced board where to stop: at the wait's limit, and at its PC
// once that is armed. Without a wait there is no limit.
bool ControlEngine::waiting() const { return s_->wait.has_value(); }
Picos ControlEngine::wait_until() const { return s_->wait ? s_->wait->limit : UINT64_MAX; }
std::optional<uint32_t> ControlEngine::wait_pc() const {
  // While unarmed the address is withheld, as the loop would otherwise stop where the board
  // already stands.
  return s_->wait && s_->wait->pc_armed ? s_->wait->pc : std::nullopt;
}
std::string ControlEngine::advanced(StopReason why) { return s_->advanced(why); }
// Drops a parked request without an answer. The condition goes with it, or the sinks would go on
// testing it for nobody.
void ControlEngine::cancel() {
  s_->wait.reset();
  s_->cond = nullptr;
  s_->matched = false;
}

ControlEngine::ControlEngine(Session& session, const ElfImage& image, HostFiles files)
    : s_(std::make_unique<State>(session, image, *this, files)) {
  // Done once the State stands at its final address, since the sinks capture it.
  s_->wire();
}

ControlEngine::~ControlEngine() {
  for (SinkId id : s_->sinks) s_->board.remove_sink(id);
}

// The greeting has no id, which sets it apart from answers. Its `paced` tells the client in
// advance whether the board moves by itself or inside requests only.
std::string ControlEngine::hello() const {
  return json{{"hello", {{"protocol", "ev40-control"}, {"version", kControlVersion}, {"paced", s_->paced()},
                         {"t", seconds(s_->board.now())}}}}
      .dump();
}

namespace {

// The id is null when the request could not be read far enough to find one.
std::string error_line(const json& id, const std::string& code, const std::string& message) {
  return json{{"id", id}, {"error", {{"code", code}, {"message", message}}}}.dump(-1, ' ', false,
                                                                                  json::error_handler_t::replace);
}

}  // namespace

// For a request the transport gave up on: its id is unknown, as the text was never parsed.
std::string ControlEngine::too_large(size_t bytes) {
  return error_line(nullptr, "too-large",
                    "a request of " + std::to_string(bytes) + " bytes or more is longer than the " +
                        std::to_string(kMaxRequestBytes) + " a request may be; it was not read");
}

std::string ControlEngine::handle(std::string_view request) {
  // Parsed with exceptions off, so malformed text comes back as a discarded value and gets its own
  // error code.
  const json req = json::parse(request, nullptr, false);
  if (req.is_discarded()) return error_line(nullptr, "parse-error", "not a JSON text");
  if (!req.is_object()) return error_line(nullptr, "invalid-request", "a request is a JSON object");
  // The id is settled before the command is looked at, so that the later errors can carry it and
  // the client knows which request failed.
  const json id = req.contains("id") ? req["id"] : json(nullptr);
  if (!(id.is_number_integer() || id.is_string()))
    return error_line(nullptr, "invalid-request", "a request needs an id, a whole number or a text");
  if (!req.contains("cmd") || !req["cmd"].is_string()) return error_line(id, "invalid-request", "a request needs a cmd text");
  const json args = req.contains("args") ? req["args"] : json::object();
  if (!args.is_object()) return error_line(id, "invalid-request", "args must be an object");
  try {
    // Has to be set before dispatch, where park may copy it for an answer sent later.
    s_->current_id = id;
    // A command either returns a result or throws. The first handler below takes refusals the
    // commands raise themselves; the second takes the JSON library's errors, such as a value of
    // the wrong type, as faults in the arguments. Other exceptions pass through to the caller.
    json result = s_->dispatch(req["cmd"].get<std::string>(), args);
    if (result.is_null()) return "";  // it waits for the paced board
    return json{{"id", id}, {"result", std::move(result)}}.dump(
        -1, ' ', false, json::error_handler_t::replace);
  } catch (const ControlError& e) {
    return error_line(id, e.code, e.message);
  } catch (const json::exception& e) {
    return error_line(id, "bad-args", e.what());
  }
}

}  // namespace ev40

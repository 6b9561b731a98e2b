#include "web/web_view.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <map>
#include <utility>

#include <nlohmann/json.hpp>

#include "board/diagnostics.h"
#include "control/engine.h"
#include "host/eventlog.h"
#include "host/keystrokes.h"
#include "host/pacer.h"
#include "web/diagnostic_lines.h"
#include "web/protocol.h"
#include "web/server.h"
#include "web/sound_history.h"

namespace ev40 {

namespace {

using HostClock = std::chrono::steady_clock;

// Simulated time per slice: the board runs this long between looks at the network.
constexpr Picos kSlice = kPicosPerSecond / 50;
// How often the tabs hear of what changed (host time), and of the simulated time. Every state
// message wakes the browser's network, page and compositor processes; four a second keep the
// clock moving at a small share of the host's CPU.
constexpr auto kFlushEvery = std::chrono::milliseconds(15);
constexpr auto kTimeEvery = std::chrono::milliseconds(250);
// While paused the loop only serves the network, waking this often; while a debugger holds the
// board, more often, so that its packets are answered promptly.
constexpr auto kPausedWait = std::chrono::milliseconds(20);
constexpr auto kHeldWait = std::chrono::milliseconds(2);

// The view's lines on stderr. The server limits its own per kind per minute; the view's are
// limited the same way: a broken or hostile tab that keeps sending bad messages cannot flood
// stderr.
void line_out(const std::string& line) {
  std::fflush(stdout);
  std::fprintf(stderr, "ev40sim: %s\n", line.c_str());
}
DiagnosticLines& view_lines() {
  static DiagnosticLines lines(line_out);
  return lines;
}
void dropped(const std::string& why) {
  static const DiagnosticLines::Kind kind = view_lines().add_kind("dropped web messages");
  view_lines().report(kind, "web: dropped a message: " + why);
}

// Everything the tabs are shown, and what they asked for.
class WebBoard {
 public:
  WebBoard(BoardRun& ctx, WebServer& server, Pacer& pacer, Debugger* gdb)
      : board_(ctx.board),
        server_(server),
        pacer_(pacer),
        gdb_(gdb),
        timeline_(ctx.timeline),
        strokes_(board_),
        pending_(board_, strokes_) {
    wire();
  }

  void open(WebServer::ClientId c) {
    show([this, c](const std::string& m, bool binary) { server_.send(c, m, binary); });
  }

  void close(WebServer::ClientId c) {
    const auto it = held_.find(c);
    if (it == held_.end()) return;
    const uint16_t keys = it->second;
    held_.erase(it);
    for (int k = 0; k < Keypad::kKeys; ++k)
      if (keys >> k & 1) strokes_.let_go(k);
  }

  void command(WebServer::ClientId c, const std::string& text) {
    std::string why;
    const std::optional<WebCommand> cmd = parse_web_command(text, &why);
    if (!cmd) {
      dropped(why);
      return;
    }
    switch (cmd->kind) {
      case WebCommand::Kind::Key: {
        // Each press is a stroke in the queue the keys are typed from, so that presses in
        // quick succession are all taken; it stays down until the tab lets it go.
        uint16_t& held = held_[c];
        const uint16_t bit = uint16_t(1u << cmd->key);
        if (cmd->on && !(held & bit)) {
          held |= bit;
          strokes_.hold(cmd->key);
        } else if (!cmd->on && (held & bit)) {
          held &= uint16_t(~bit);
          strokes_.let_go(cmd->key);
        }
        break;
      }
      case WebCommand::Kind::Uart:
        board_.uart0().feed(cmd->what);
        break;
      case WebCommand::Kind::Pause:
        pacer_.set_paused(cmd->on, board_.now(), HostClock::now());
        break;
      case WebCommand::Kind::Reset:
        // The board's reset button: the chip restarts from the boot ROM at once, which enters
        // the image again. Keys typed before it are dropped.
        strokes_.clear();
        for (auto& [client, keys] : held_) keys = 0;
        board_.request_reset("reset button");
        board_.run_until(board_.now());
        pacer_.rebase(board_.now(), HostClock::now());
        break;
      case WebCommand::Kind::Speed:
        pacer_.set_speed(cmd->speed, board_.now(), HostClock::now());
        break;
      case WebCommand::Kind::Download:
        server_.send(c, encode_bytes('E', EventFile::schema_line() + '\n' + events_), true);
        break;
      case WebCommand::Kind::Back:
      case WebCommand::Kind::Goto: {
        const Picos t = seconds_to_picos(cmd->seconds);
        jump(cmd->kind == WebCommand::Kind::Goto ? t : board_.now() > t ? board_.now() - t : 0);
        break;
      }
    }
  }

  // GET /sound.wav: the session's sound up to now, read from the history as it is sent.
  std::optional<WebServer::Download> download(std::string_view path) {
    if (path != "/sound.wav") return std::nullopt;
    sound_.extend_to(board_.now(), board_.iis().frame_picos());
    const SoundHistory::Window w = sound_.window();
    return WebServer::Download{"audio/wav", "ev40sim-sound.wav", w.file_bytes(),
                               [this, w](uint64_t at, char* out, size_t n) { sound_.read(w, at, out, n); }};
  }

  // Sends what changed since the last flush.
  void flush(HostClock::time_point host_now, bool force = false) {
    if (!force && host_now - last_flush_ < kFlushEvery) return;
    last_flush_ = host_now;
    flush_console();
    if (!sound_out_.empty()) {
      server_.broadcast(encode_sound(board_.iis().sample_rate_hz(), sound_out_), true, WebServer::Delivery::Droppable);
      sound_out_.clear();
    }
    send_history(false);
    const BoardState s = state();
    BoardState without_time = s, last = sent_;
    without_time.seconds = last.seconds = 0;
    if (!(without_time == last) || host_now - last_time_ >= kTimeEvery) {
      server_.broadcast(encode_state(s), false);
      sent_ = s;
      last_time_ = host_now;
    }
  }

 private:
  // What a tab is shown of the session: the console with its reset markers in their places, the
  // picture, the state, the history.
  void show(const std::function<void(const std::string&, bool binary)>& out) {
    size_t from = 0;
    for (const auto& [at, marker] : resets_) {
      if (at > from) out(encode_bytes('C', std::string_view(console_).substr(from, at - from)), true);
      out(marker, false);
      from = at;
    }
    if (console_.size() > from) out(encode_bytes('C', std::string_view(console_).substr(from)), true);
    if (!lcd_.empty()) out(lcd_, true);
    out(encode_state(state()), false);
    if (timeline_) out(history(), false);
  }

  std::string history() {
    std::vector<KeyPress> presses;
    for (const Timeline::Press& p : timeline_->presses()) presses.push_back({picos_to_seconds(p.t), p.key});
    sent_presses_ = presses.size();
    sent_from_ = timeline_->first().t;
    return encode_history(picos_to_seconds(sent_from_), presses);
  }
  void send_history(bool force) {
    if (!timeline_) return;
    if (force || timeline_->presses().size() != sent_presses_ || timeline_->first().t != sent_from_)
      server_.broadcast(history(), false);
  }

  // Back to the moment nearest before `t` the history can go to, and on from there: every tab
  // is shown the board as it was then. What was typed and not yet pressed is dropped.
  void jump(Picos t) {
    if (!timeline_) {
      dropped("this board keeps no history to go back in");
      return;
    }
    strokes_.clear();
    for (auto& [client, keys] : held_) keys = 0;
    const std::optional<Timeline::Jump> j = timeline_->jump_to(t);
    if (!j) return;
    // The tabs are sent the whole console again, and the sound of the old future is not played.
    console_out_.clear();
    sound_out_.clear();
    lcd_ = encode_lcd(board_.lcd().levels(), board_.lcd().panel_on());
    pacer_.rebase(board_.now(), HostClock::now());
    server_.broadcast(encode_jump(picos_to_seconds(j->to), picos_to_seconds(j->from)), false);
    show([this](const std::string& m, bool binary) { server_.broadcast(m, binary); });
    sent_ = state();
  }

  void flush_console() {
    if (console_out_.empty()) return;
    server_.broadcast(encode_bytes('C', console_out_), true);
    console_out_.clear();
  }

  void wire() {
    board_.add_uart0_sink([this](uint8_t b) {
      console_ += char(b);
      console_out_ += char(b);
    });
    auto frame = board_.lcd().on_frame;
    board_.lcd().on_frame = [this, frame](const Lcd::Levels& levels, bool on) {
      if (frame) frame(levels, on);
      // Every change goes out at once: a picture shown for a moment is still seen.
      lcd_ = encode_lcd(levels, on);
      server_.broadcast(lcd_, true);
    };
    auto output = board_.codec().on_output;
    board_.codec().on_output = [this, output](StereoFrame f) {
      if (output) output(f);
      sound_.play(f.left, f.right, board_.now(), board_.iis().frame_picos(), board_.iis().sample_rate_hz());
      sound_out_.push_back(f.left);
      sound_out_.push_back(f.right);
    };
    auto silence = board_.codec().on_silence;
    board_.codec().on_silence = [this, silence](uint64_t n) {
      if (silence) silence(n);
      sound_.silence(n);
    };
    board_.log().add_sink([this](const LogEntry& e) {
      events_ += EventLog::format(e);
      events_ += '\n';
      if (e.dev == "board") reset_seen(e);
    });
    if (!timeline_) return;
    // Going back, the session's console, event log and sound go back with the board.
    const auto text = [](std::string& s) -> Timeline::Output {
      return {[&s] { return uint64_t(s.size()); }, [&s](uint64_t n) { s.resize(std::min<size_t>(n, s.size())); }};
    };
    timeline_->add_output(text(console_));
    timeline_->add_output(text(events_));
    timeline_->add_output({[this] { return uint64_t(resets_.size()); }, [this](uint64_t n) { resets_.resize(n); }});
    timeline_->add_output({[this] { return sound_.frames(); }, [this](uint64_t n) { sound_.cut(n); }});
    timeline_->add_output({[this] { return uint64_t(pending_.key() + 1); },
                           [this](uint64_t k) { pending_.restore(int(k) - 1); }});
  }

  // A board reset (any cause) goes out after the console bytes before it, and stays in its
  // place for tabs opened later.
  void reset_seen(const LogEntry& e) {
    const nlohmann::json f = nlohmann::json::parse("{" + e.fields + "}", nullptr, false);
    if (f.is_discarded() || !f.contains("reset") || !f["reset"].is_string()) return;
    flush_console();
    resets_.emplace_back(console_.size(), encode_reset(picos_to_seconds(e.t), f["reset"].get<std::string>()));
    server_.broadcast(resets_.back().second, false);
  }

  BoardState state() const {
    BoardState s;
    s.seconds = picos_to_seconds(board_.now());
    s.segs = board_.segs().pattern();
    s.led_left = board_.leds().left();
    s.led_right = board_.leds().right();
    for (int k = 0; k < Keypad::kKeys; ++k)
      if (board_.keypad().down(k)) s.keys |= uint16_t(1u << k);
    s.queue = strokes_.waiting();
    s.pending = pending_.key();
    s.paused = pacer_.paused();
    s.speed = pacer_.speed();
    s.held = gdb_ && !gdb_->running();
    return s;
  }

  Board& board_;
  WebServer& server_;
  Pacer& pacer_;
  Debugger* gdb_;
  Timeline* timeline_;
  size_t sent_presses_ = 0;
  Picos sent_from_ = 0;
  std::string console_, console_out_;  // the session's console, and what the tabs have not had
  std::string lcd_;                    // the last picture as sent
  std::vector<int16_t> sound_out_;
  SoundHistory sound_;
  std::string events_;
  KeyStrokes strokes_;
  PendingCommand pending_;
  std::map<WebServer::ClientId, uint16_t> held_;  // keys each tab holds down
  std::vector<std::pair<size_t, std::string>> resets_;  // where in the console, and the message
  BoardState sent_;
  HostClock::time_point last_flush_{}, last_time_{};
};

// The control protocol's clients of the paced board: each request answered on the socket it came
// on, the one that waits for the board answered when the loop's slices get it there, the
// subscribed events to every control client.
class ControlClients {
 public:
  ControlClients(ControlEngine& engine, WebServer& server) : engine_(engine), server_(server) {
    engine_.set_push([this](const std::string& line) {
      for (WebServer::ClientId c : clients_) server_.send(c, line, false);
    });
  }
  void open(WebServer::ClientId c) {
    clients_.push_back(c);
    server_.send(c, engine_.hello(), false);
  }
  void text(WebServer::ClientId c, const std::string& request) {
    const std::string answer = engine_.handle(request);
    if (answer.empty()) waiter_ = c;
    else server_.send(c, answer, false);
  }
  void close(WebServer::ClientId c) {
    clients_.erase(std::remove(clients_.begin(), clients_.end(), c), clients_.end());
    if (c == waiter_ && engine_.waiting()) engine_.cancel();
  }
  // After a slice that ended for `why`: the waiting request's answer, if it is done.
  void advanced(StopReason why) {
    const std::string answer = engine_.advanced(why);
    if (!answer.empty()) server_.send(waiter_, answer, false);
  }

 private:
  ControlEngine& engine_;
  WebServer& server_;
  std::vector<WebServer::ClientId> clients_;
  WebServer::ClientId waiter_ = 0;
};

}  // namespace

StopReason run_web(BoardRun& ctx, const ElfImage& image, const WebAddress& addr, const RunLimits& limits,
                   const volatile std::sig_atomic_t& interrupted, Debugger* gdb) {
  Board& board = ctx.board;
  WebBoard* view = nullptr;
  ControlClients* control = nullptr;
  WebServer::Handlers handlers{[&](WebServer::ClientId c) { view->open(c); },
                               [&](WebServer::ClientId c, const std::string& t) { view->command(c, t); },
                               [&](WebServer::ClientId c) { view->close(c); },
                               [&](std::string_view path) { return view->download(path); }};
  handlers.on_control_open = [&](WebServer::ClientId c) { control->open(c); };
  handlers.on_control_text = [&](WebServer::ClientId c, const std::string& t) { control->text(c, t); };
  handlers.on_control_close = [&](WebServer::ClientId c) { control->close(c); };
  handlers.control_message_bytes = kMaxRequestBytes;
  WebServer server(addr, std::move(handlers), line_out);
  Pacer pacer(board.now(), HostClock::now());
  WebBoard web(ctx, server, pacer, gdb);
  view = &web;
  ControlEngine engine(board, image);
  engine.set_paced(pacer);
  ControlClients clients(engine, server);
  control = &clients;
  if (!addr.loopback())
    line_out("warning: --web " + addr.text(server.port()) +
             " is reachable from other machines: whoever reaches it can drive the board");
  std::fflush(stdout);
  std::fprintf(stderr, "ev40sim: the board is on http://%s/\n", addr.text(server.port()).c_str());

  StopReason why = StopReason::Time;
  while (!interrupted && !engine.quit_asked()) {
    server.poll();
    if (gdb) {
      gdb->poll(0);
      if (gdb->killed()) break;
    }
    if (pacer.paused() || (gdb && !gdb->running())) {
      // Nothing runs: serve the tabs (and the debugger) until something changes that.
      web.flush(HostClock::now());
      server.serve_until(HostClock::now() + (gdb ? kHeldWait : kPausedWait));
      continue;
    }
    RunLimits step = limits;
    step.until = std::min({limits.until, add_saturated(board.now(), kSlice), ctx.pause_at, engine.wait_until()});
    if (!step.stop_pc) step.stop_pc = engine.wait_pc();
    why = board.run(step);
    ctx.run_between();
    clients.advanced(why);
    if (why == StopReason::StopPc && !limits.stop_pc) why = StopReason::Time;  // the control client's stop
    if (gdb && (why == StopReason::Debug || why == StopReason::Halted)) {
      gdb->stopped(why);  // a breakpoint, a step done: the debugger holds the board now
      if (why == StopReason::Halted && gdb->running()) break;  // nobody attached: as without it
      continue;
    }
    if (why != StopReason::Time || board.now() >= limits.until) break;

    const HostClock::time_point now = HostClock::now();
    web.flush(now);
    if (pacer.speed() == 0) continue;
    // Keep to the pace: the board is never more than a slice ahead of the host's clock.
    pacer.forgive_lag(board.now(), now);
    server.serve_until(std::min(pacer.due(board.now()), now + kPausedWait));
  }
  if (gdb && !gdb->killed() && !interrupted)
    gdb->ended(why == StopReason::Exit && board.exit_status() ? *board.exit_status() : 0);
  clients.advanced(why);
  web.flush(HostClock::now(), true);
  server.poll();
  view_lines().flush();
  if (interrupted || (gdb && gdb->killed())) why = StopReason::Request;
  return why;
}

}  // namespace ev40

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
#include "host/sound_history.h"
#include "session/session.h"
#include "web/diagnostic_lines.h"
#include "web/protocol.h"
#include "web/server.h"

namespace ev40 {

namespace {

using HostClock = std::chrono::steady_clock;

// Simulated time per run of the board at most: it runs this long between looks at the network.
constexpr Picos kSlice = kPicosPerSecond / 50;
// How often the tabs hear of what changed (host time), and of the simulated time. Every state
// message wakes the browser's network, page and compositor processes; four a second keep the
// clock moving at a small share of the host's CPU.
constexpr auto kFlushEvery = std::chrono::milliseconds(15);
constexpr auto kTimeEvery = std::chrono::milliseconds(250);
// While the board waits (for the host's clock, paused, held by a debugger) the tabs are served
// and told what changed at least this often.
constexpr auto kTurn = std::chrono::milliseconds(20);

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
  WebBoard(Session& session, WebServer& server)
      : session_(session), board_(session.board()), server_(server), timeline_(session.timeline()) {
    wire();
  }
  ~WebBoard() {
    for (SinkId id : sinks_) board_.remove_sink(id);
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
      if (keys >> k & 1) session_.let_go_key(k);
  }

  // The board was changed from outside (any view's reset button, a snapshot, a jump in time):
  // the strokes were dropped, so no tab holds a key any more, and the picture is the board's as
  // it is now. After a jump every tab is sent the board as it was then, the whole console
  // again; the sound of the discarded future is not played.
  void board_changed() {
    for (auto& [client, keys] : held_) keys = 0;
    const Lcd& lcd = board_.lcd();
    const bool picture = lcd.levels().size() == size_t(Lcd::kWidth * Lcd::kHeight);
    if (picture) lcd_ = encode_lcd(lcd.levels(), lcd.panel_on());
    if (!jumped_) {
      if (picture) server_.broadcast(lcd_, true);
      return;
    }
    const Timeline::Jump j = *jumped_;
    jumped_.reset();
    console_out_.clear();
    sound_out_.clear();
    server_.broadcast(encode_jump(picos_to_seconds(j.to), picos_to_seconds(j.from)), false);
    show([this](const std::string& m, bool binary) { server_.broadcast(m, binary); });
    sent_ = state();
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
          session_.hold_key(cmd->key);
        } else if (!cmd->on && (held & bit)) {
          held &= uint16_t(~bit);
          session_.let_go_key(cmd->key);
        }
        break;
      }
      case WebCommand::Kind::Uart:
        board_.uart0().feed(cmd->what);
        break;
      case WebCommand::Kind::Pause:
        session_.set_paused(cmd->on);
        break;
      case WebCommand::Kind::Reset:
        session_.reset_button();
        break;
      case WebCommand::Kind::Speed:
        session_.set_speed(cmd->speed);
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

  // Back to the moment nearest before `t` the history can go to, and on from there (then
  // board_changed() shows every tab the board as it was then).
  void jump(Picos t) {
    if (!timeline_) {
      dropped("this board keeps no history to go back in");
      return;
    }
    session_.jump_to(t);
  }

  void flush_console() {
    if (console_out_.empty()) return;
    server_.broadcast(encode_bytes('C', console_out_), true);
    console_out_.clear();
  }

  void wire() {
    sinks_.push_back(board_.add_uart0_sink([this](uint8_t b) {
      console_ += char(b);
      console_out_ += char(b);
    }));
    sinks_.push_back(board_.add_lcd_sink([this](const Lcd::Levels& levels, bool on) {
      // Every change goes out at once: a picture shown for a moment is still seen.
      lcd_ = encode_lcd(levels, on);
      server_.broadcast(lcd_, true);
    }));
    sinks_.push_back(board_.add_sound_sink(
        [this](StereoFrame f) {
          sound_.play(f.left, f.right, board_.now(), board_.iis().frame_picos(), board_.iis().sample_rate_hz());
          sound_out_.push_back(f.left);
          sound_out_.push_back(f.right);
        },
        [this](uint64_t n) { sound_.silence(n, board_.iis().sample_rate_hz()); }));
    sound_.set_rate(board_.iis().sample_rate_hz());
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
    timeline_->add_jump_observer([this](const Timeline::Jump& j) { jumped_ = j; });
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
    s.queue = session_.strokes().waiting();
    s.pending = session_.pending().key();
    s.paused = session_.pacer().paused();
    s.speed = session_.pacer().speed();
    s.held = session_.front_end_holds();
    return s;
  }

  Session& session_;
  Board& board_;
  std::vector<SinkId> sinks_;
  WebServer& server_;
  Timeline* timeline_;
  std::optional<Timeline::Jump> jumped_;  // a jump whose board the tabs have not been shown
  size_t sent_presses_ = 0;
  Picos sent_from_ = 0;
  std::string console_, console_out_;  // the session's console, and what the tabs have not had
  std::string lcd_;                    // the last picture as sent
  std::vector<int16_t> sound_out_;
  SoundHistory sound_;
  std::string events_;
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

struct WebView::Parts {
  WebBoard* view = nullptr;
  ControlClients* control = nullptr;
  std::unique_ptr<WebServer> server;
  std::unique_ptr<WebBoard> web;
  std::unique_ptr<ControlEngine> engine;
  std::unique_ptr<ControlClients> clients;
  WebAddress addr;
};

WebView::WebView(const WebAddress& addr) : p_(std::make_unique<Parts>()) {
  Parts& p = *p_;
  WebServer::Handlers handlers;
  handlers.on_open = [&p](WebServer::ClientId c) { p.view->open(c); };
  handlers.on_text = [&p](WebServer::ClientId c, const std::string& t) { p.view->command(c, t); };
  handlers.on_close = [&p](WebServer::ClientId c) { p.view->close(c); };
  handlers.on_download = [&p](std::string_view path) { return p.view->download(path); };
  handlers.on_control_open = [&p](WebServer::ClientId c) { p.control->open(c); };
  handlers.on_control_text = [&p](WebServer::ClientId c, const std::string& t) { p.control->text(c, t); };
  handlers.on_control_close = [&p](WebServer::ClientId c) { p.control->close(c); };
  handlers.control_message_bytes = kMaxRequestBytes;
  p.server = std::make_unique<WebServer>(addr, std::move(handlers), line_out);
  p.addr = addr;
}

void WebView::start(Session& session, const ElfImage& image) {
  Parts& p = *p_;
  const WebAddress& addr = p.addr;
  p.web = std::make_unique<WebBoard>(session, *p.server);
  p.view = p.web.get();
  session.keep_pace();
  p.engine = std::make_unique<ControlEngine>(session, image, ControlEngine::HostFiles::refused);
  p.clients = std::make_unique<ControlClients>(*p.engine, *p.server);
  p.control = p.clients.get();
  if (!addr.loopback())
    line_out("warning: --web " + addr.text(p.server->port()) +
             " is reachable from other machines: whoever reaches it can drive the board");
  std::fflush(stdout);
  std::fprintf(stderr, "ev40sim: the board is on http://%s/\n", addr.text(p.server->port()).c_str());
}

WebView::~WebView() = default;

void WebView::poll(Session& s) {
  p_->server->poll();
  p_->web->flush(HostClock::now());
  if (p_->engine->quit_asked()) s.end();
}

Picos WebView::wake_at(const Session& s) const {
  return std::min(add_saturated(s.now(), kSlice), p_->engine->wait_until());
}

std::optional<uint32_t> WebView::stop_pc(const Session&) const { return p_->engine->wait_pc(); }

void WebView::stopped(Session&, StopReason why) {
  p_->clients->advanced(why);
  p_->web->flush(HostClock::now());
}

FrontEnd::HostTime WebView::look_at(const Session&, HostTime host) const { return host + kTurn; }

bool WebView::serve_until(HostTime deadline) {
  p_->server->serve_until(deadline);
  return true;
}

void WebView::board_changed(Session&) { p_->web->board_changed(); }

void WebView::ended(Session&, StopReason why) {
  p_->clients->advanced(why);
  p_->web->flush(HostClock::now(), true);
  p_->server->poll();
  view_lines().flush();
}

}  // namespace ev40

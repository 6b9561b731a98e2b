/*
 * Accepts TCP connections and answers them with page files, downloads written in pieces, or an
 * upgrade to a WebSocket, all from completion handlers run on the thread that calls poll() or
 * serve_until(). A connection goes from Impl::accept() to an HttpSession, which answers and reads
 * again, or hands its socket to a WsSession that passes text to the Handlers and writes out a
 * queue of messages. Both calls first advance the turn number, against which each Share measures
 * what was used; work over its share is parked in next_turn. Pending operations and parked work
 * keep a session alive, and the Counts it shares decide whether newcomers are admitted.
 */
#include "web/server.h"

#include <utility>  // before Boost.Asio 1.74, which uses std::exchange without it

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>
#include <map>
#include <vector>

#include "host/input_error.h"
#include "web/diagnostic_lines.h"
#include "web/page_files.h"

namespace ev40 {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

namespace {

constexpr size_t kMaxFrameBytes = 64 * 1024;              // a WebSocket message read at all
constexpr size_t kDownloadPiece = 64 * 1024;              // a download is written this much at a time
constexpr auto kSendTimeout = std::chrono::seconds(30);   // an answer, or a piece of one, must go by then
constexpr auto kLinger = std::chrono::seconds(1);         // a refused connection is read this long

// The bare address is the key for the per-address limits. Sockets whose remote end can no longer
// be read all fall under the one key "?".
std::string address_of(const tcp::socket& s) {
  error_code ec;
  const tcp::endpoint e = s.remote_endpoint(ec);
  return ec ? "?" : e.address().to_string();
}

std::string peer_of(const tcp::socket& s) {
  error_code ec;
  const tcp::endpoint e = s.remote_endpoint(ec);
  if (ec) return "?";
  const std::string a = e.address().to_string();
  return (e.address().is_v6() ? "[" + a + "]" : a) + ":" + std::to_string(e.port());
}

// The ordinary ends of a connection, worth no line: among them a peer that closed at once after
// its closing frame, gone (not_connected) by the time the server shuts its side.
bool quiet_end(const error_code& ec) {
  // A timeout counts as ordinary too, so an idle kept-alive connection that reaches its header
  // deadline is closed without a diagnostic.
  return ec == websocket::error::closed || ec == net::error::eof || ec == net::error::operation_aborted ||
         ec == net::error::connection_reset || ec == net::error::not_connected || ec == net::error::broken_pipe ||
         ec == http::error::end_of_stream || ec == beast::error::timeout;
}

// Routes are compared without query or fragment: "/ws?x=1" gives "/ws". The result is a view into
// `target`, so it must not outlive the request.
std::string_view path_of(std::string_view target) {
  const size_t q = target.find_first_of("?#");
  return q == std::string_view::npos ? target : target.substr(0, q);
}

// One client's share of the current turn.
class Share {
 public:
  // Takes `n` units of `limit` in turn `turn`; false once this turn's share is used up.
  bool take(uint64_t turn, size_t n, size_t limit) {
    // The first take of a new turn clears the tally; nothing has to visit the shares when a turn
    // begins. Turns start at 1 and turn_ at 0, so the first take resets as well.
    if (turn != turn_) turn_ = turn, used_ = 0;
    // The test comes before the addition, so the last take may overshoot: with a limit of 100000
    // and pieces of 65536, two pieces pass (131072) and the third waits. A limit of 0 lets nothing
    // through.
    if (used_ >= limit) return false;
    used_ += n;
    return true;
  }

 private:
  uint64_t turn_ = 0;
  size_t used_ = 0;
};

}  // namespace

class HttpSession;
class WsSession;

// What the connections count, shared with them: they may outlive the server inside the
// io_context's destruction.
struct Counts {
  size_t http = 0;
  // An entry is erased when its count falls to zero, so the map holds just the addresses with a
  // connection open.
  std::map<std::string, size_t> per_peer;  // plain connections per address
  size_t tabs = 0;                         // WebSockets open or in their handshake
  std::map<std::string, size_t> tabs_per_peer;  // of those, per address
  size_t refusals = 0;                     // refused connections still being told so
};

struct WebServer::Impl {
  // Declared first, so destroyed last: the acceptor and the timer need a live io_context when they
  // go. Sessions still held by its pending operations are destroyed with it, after the other
  // members here, so their destructors must not touch those members.
  net::io_context io;
  tcp::acceptor acceptor{io};
  net::steady_timer retry{io};
  WebAddress addr;
  uint16_t port = 0;
  Handlers handlers;
  Limits limits;
  DiagnosticLines lines;
  DiagnosticLines::Kind refused_kind, error_kind, dropped_kind;
  // Holds the open sessions, added after a successful handshake and removed by WsSession::end(). A
  // session still shaking hands is in Counts but not here.
  std::map<ClientId, std::shared_ptr<WsSession>> tabs;
  std::map<ClientId, std::shared_ptr<WsSession>> controls;  // clients of /control
  // Tabs and control clients draw from the same sequence, so an id is in at most one of the two
  // maps; WebServer::send() relies on this.
  ClientId next_id = 1;
  std::shared_ptr<Counts> counts = std::make_shared<Counts>();
  uint64_t turn = 1;
  Share accepts;
  std::vector<std::function<void()>> next_turn;  // work put off until then

  explicit Impl(std::function<void(const std::string&)> sink) : lines(std::move(sink)) {
    refused_kind = lines.add_kind("refused web requests");
    error_kind = lines.add_kind("web connection errors");
    dropped_kind = lines.add_kind("dropped web clients");
  }

  // The number goes up before the parked work runs, so that work finds a fresh share. The list is
  // swapped out first because a function run here may call later() again: that entry then belongs
  // to the following turn, and the loop's iterators stay valid.
  void begin_turn() {
    ++turn;
    std::vector<std::function<void()>> due;
    due.swap(next_turn);
    for (auto& f : due) f();
  }
  void later(std::function<void()> f) { next_turn.push_back(std::move(f)); }

  void accept();
  void refuse_connection(tcp::socket&& s, const std::string& why, const std::string& text);
  void refused(const std::string& peer, const std::string& what) { lines.report(refused_kind, "web: " + peer + ": " + what); }
  void error(const std::string& peer, const std::string& what) { lines.report(error_kind, "web: " + peer + ": " + what); }
  void dropped(const std::string& peer, const std::string& what) { lines.report(dropped_kind, "web: " + peer + ": " + what); }
};

// Lives from the upgrade request until its last pending operation ends. open_ is true between a
// successful handshake and end(), and it gates sending, reading and the close handler.
class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  // Counts itself among the tabs from here, before its handshake: handshakes sent at once
  // cannot pass the limit.
  WsSession(WebServer::Impl& srv, tcp::socket&& s, std::string address, std::string peer, WebServer::ClientId id,
            bool control)
      : srv_(srv), counts_(srv.counts), ws_(std::move(s)), address_(std::move(address)), peer_(std::move(peer)),
        id_(id), control_(control) {
    ++counts_->tabs;
    ++counts_->tabs_per_peer[address_];
  }
  ~WsSession() { uncount(); }

  void accept(http::request<http::string_body> req) {
    // The WebSocket stream has timeouts of its own, set on the next line; a deadline left on the
    // TCP stream below would cut the connection on top of them.
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(max_message());
    ws_.async_accept(req, [self = shared_from_this()](error_code ec) {
      if (ec) {
        // The tab was never opened, so no open or close handler is called; its place is given back
        // at once.
        self->uncount();
        return self->srv_.error(self->peer_, "WebSocket handshake failed: " + ec.message());
      }
      self->open_ = true;
      // Registered before the open handler is called, so that the handler can already send to this
      // id.
      self->clients()[self->id_] = self;
      const auto& opened = self->control_ ? self->srv_.handlers.on_control_open : self->srv_.handlers.on_open;
      if (opened) opened(self->id_);
      // What the open handler sends may already have ended the tab through the give-up limit in
      // send(), so open_ is looked at again.
      if (self->open_) self->read();
    });
  }

  void send(const std::shared_ptr<const std::string>& m, bool binary, WebServer::Delivery d) {
    if (!open_) return;
    // Both limits are compared with what is queued before this message, which may carry the total
    // past them. With the defaults, at 5 MiB queued a droppable message is skipped while others
    // still join the queue; past 16 MiB a message that must arrive closes the tab instead.
    if (d == WebServer::Delivery::Droppable && queued_ > srv_.limits.drop_bytes) return;
    if (queued_ > srv_.limits.give_up_bytes) {
      srv_.dropped(peer_, "not reading what it is sent; closing its connection");
      end();
      error_code ec;
      // Closing the socket makes the pending read and write complete with an error, which releases
      // the session. end() has run by then, so the close handler is not called a second time.
      beast::get_lowest_layer(ws_).socket().close(ec);
      return;
    }
    queue_.push_back({m, binary});
    queued_ += m->size();
    // A WebSocket stream allows one write at a time. While one is under way the message just waits
    // in queue_, and the completion handler goes on to it.
    if (!writing_) write_next();
  }

 private:
  struct Out {
    std::shared_ptr<const std::string> msg;
    bool binary;
  };

  size_t max_message() const { return control_ ? srv_.handlers.control_message_bytes : kMaxFrameBytes; }
  std::map<WebServer::ClientId, std::shared_ptr<WsSession>>& clients() { return control_ ? srv_.controls : srv_.tabs; }

  // The next message, in this turn while the tab's share lasts.
  void read() {
    // A tab that has used its share has no read pending until the next turn, so its further
    // messages stay in the socket's buffers. It may have been ended meanwhile, hence the open_
    // test when the work resumes.
    if (!share_.take(srv_.turn, 1, srv_.limits.messages_per_turn))
      return srv_.later([self = shared_from_this()] { if (self->open_) self->read(); });
    ws_.async_read(buf_, [self = shared_from_this()](error_code ec, size_t) { self->on_read(ec); });
  }

  void on_read(error_code ec) {
    if (ec) {
      if (ec == websocket::error::message_too_big)
        srv_.error(peer_, "sent a message over " + std::to_string(max_message()) + " bytes; closing its connection");
      else if (!quiet_end(ec))
        srv_.error(peer_, "connection ended: " + ec.message());
      // Reached for quiet ends as well: whatever stopped the reading, the tab is taken out of the
      // map and its close handler runs.
      end();
      return;
    }
    if (!ws_.got_text()) {
      srv_.error(peer_, "dropped a binary message (commands are JSON text)");
    } else if (const auto& text = control_ ? srv_.handlers.on_control_text : srv_.handlers.on_text) {
      text(id_, beast::buffers_to_string(buf_.data()));
    }
    // async_read appends to the buffer, so this message must be removed before the next read or
    // the two would run together. The handler was given a copy.
    buf_.consume(buf_.size());
    if (open_) read();
  }

  // Starts the write of the front message, or marks the writer idle so that the next send() starts
  // it again. The message stays at the front until its write completes, because the operation
  // points into its bytes.
  void write_next() {
    if (queue_.empty() || !open_) {
      writing_ = false;
      return;
    }
    writing_ = true;
    ws_.binary(queue_.front().binary);
    ws_.async_write(net::buffer(*queue_.front().msg), [self = shared_from_this()](error_code ec, size_t) {
      // Bytes leave the tally when their write has completed, so the message under way still
      // counts towards the drop and give-up limits.
      self->queued_ -= self->queue_.front().msg->size();
      self->queue_.pop_front();
      if (ec) {
        if (!quiet_end(ec)) self->srv_.error(self->peer_, "write failed: " + ec.message());
        self->end();
        return;
      }
      self->write_next();
    });
  }

  // The tab is gone: forget it (the pending operations keep this object alive until they end).
  void end() {
    // Done before the open_ test, and harmless when repeated. The place is free for another tab
    // now, though pending operations may hold this object for a while yet.
    uncount();
    if (!open_) return;
    open_ = false;
    // Erased before the close handler is called, so that clients() and broadcasts made from the
    // handler no longer include this tab.
    clients().erase(id_);
    const auto& closed = control_ ? srv_.handlers.on_control_close : srv_.handlers.on_close;
    if (closed) closed(id_);
  }
  void uncount() {
    // Both end() and the destructor come here, and a failed handshake does too; the flag makes
    // sure the counts go down once.
    if (!counted_) return;
    counted_ = false;
    --counts_->tabs;
    const auto it = counts_->tabs_per_peer.find(address_);
    if (--it->second == 0) counts_->tabs_per_peer.erase(it);
  }

  WebServer::Impl& srv_;
  // Its own reference, because the destructor may run during the io_context's destruction, when
  // the server's other members are gone.
  std::shared_ptr<Counts> counts_;
  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buf_;
  std::string address_, peer_;
  WebServer::ClientId id_;
  std::deque<Out> queue_;
  // Total size of the messages in queue_, the one being written included.
  size_t queued_ = 0;
  Share share_;
  bool control_;
  bool writing_ = false;
  bool open_ = false;
  bool counted_ = true;
};

// No map holds this object: it lives through the handler of its pending operation or through work
// parked with later(). A path that starts neither lets it be destroyed, which closes the socket
// and gives back its place in the counts.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  // peer_ is read from stream_, not from the moved-from `s`, so stream_ must stay declared before
  // peer_.
  HttpSession(WebServer::Impl& srv, tcp::socket&& s, std::string address)
      : srv_(srv), counts_(srv.counts), stream_(std::move(s)), address_(std::move(address)),
        peer_(peer_of(stream_.socket())) {
    ++counts_->http;
    ++counts_->per_peer[address_];
  }
  ~HttpSession() {
    --counts_->http;
    const auto it = counts_->per_peer.find(address_);
    if (--it->second == 0) counts_->per_peer.erase(it);
  }

  // The next request, in this turn while the connection's share lasts.
  void read() {
    // Requests and download bytes draw on this same share. One piece of a download far exceeds the
    // default of 8 requests, so a request following a download on the same connection waits for
    // the next turn.
    if (!share_.take(srv_.turn, 1, srv_.limits.requests_per_turn))
      return srv_.later([self = shared_from_this()] { self->read(); });
    // A parser handles one message, so each request gets a new one. buf_ is kept, since it may
    // already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(8 * 1024);
    parser_->body_limit(4 * 1024);
    // One deadline covers the whole request, header and body. It is set again for each request on
    // a kept-alive connection.
    stream_.expires_after(srv_.limits.header_timeout);
    http::async_read(stream_, buf_, *parser_, [self = shared_from_this()](error_code ec, size_t) { self->on_read(ec); });
  }

 private:
  void on_read(error_code ec) {
    if (ec) {
      if (!quiet_end(ec)) {
        srv_.refused(peer_, "bad HTTP request: " + ec.message());
        // No request was parsed, so there is no version to echo and 11 (HTTP/1.1) is used. The
        // connection is not kept, because where the next request would begin is unknown.
        return respond(http::status::bad_request, "bad request\n", false, 11);
      }
      return close();
    }
    http::request<http::string_body> req = parser_->release();
    const std::string host(req[http::field::host]);
    const std::string_view path = path_of(std::string_view(req.target().data(), req.target().size()));
    // Checked ahead of everything else, so pages, downloads and both WebSocket paths are all
    // covered by it.
    if (!host_allowed(host, srv_.addr, srv_.port)) {
      srv_.refused(peer_, "refused a request for Host '" + host + "' (not this server's name)");
      return respond(http::status::forbidden, "this server answers only to its own address\n", false, req.version());
    }
    if (websocket::is_upgrade(req)) {
      const std::string origin(req[http::field::origin]);
      // Without an on_control_open handler the path counts as unknown and gets the 404 below.
      const bool control = path == "/control" && srv_.handlers.on_control_open;
      if (path != "/ws" && !control) return respond(http::status::not_found, "not found\n", false, req.version());
      if (!origin_allowed(origin, host)) {
        srv_.refused(peer_, "refused a WebSocket from Origin '" + origin + "' (another site)");
        return respond(http::status::forbidden, "another site's page may not drive this board\n", false, req.version());
      }
      // The count covers tabs, control clients and handshakes still under way. The WsSession
      // constructor raises it in this same handler, so no other upgrade can slip in between the
      // test and the count.
      if (counts_->tabs >= srv_.limits.tabs) {
        srv_.refused(peer_, "refused a WebSocket: " + std::to_string(srv_.limits.tabs) + " tabs are watching already");
        return respond(http::status::service_unavailable, "too many tabs\n", false, req.version());
      }
      // One address may not take every place: the others' tabs still find room.
      const auto mine = counts_->tabs_per_peer.find(address_);
      if (mine != counts_->tabs_per_peer.end() && mine->second >= srv_.limits.tabs_per_peer) {
        srv_.refused(peer_, "refused a WebSocket: " + std::to_string(srv_.limits.tabs_per_peer) + " tabs from " +
                                address_ + " are watching already");
        return respond(http::status::service_unavailable, "too many tabs from your address\n", false, req.version());
      }
      // The stream's deadline is lifted before its socket is handed over to the WebSocket.
      stream_.expires_never();
      // This session ends after the return, so the connection stops counting as a plain one and
      // counts as a tab instead.
      auto ws = std::make_shared<WsSession>(srv_, stream_.release_socket(), address_, peer_, srv_.next_id++, control);
      ws->accept(std::move(req));
      return;
    }
    if (req.method() != http::verb::get && req.method() != http::verb::head)
      return respond(http::status::method_not_allowed, "only GET\n", req.keep_alive(), req.version());
    const bool head = req.method() == http::verb::head;
    if (const PageFile* f = find_page_file(path)) {
      auto res = std::make_shared<http::response<http::string_body>>(http::status::ok, req.version());
      res->set(http::field::content_type, f->type);
      res->set("Content-Security-Policy", "default-src 'self'; img-src 'self' blob: data:; frame-ancestors 'none'");
      safe_headers(*res);
      if (!head) res->body().assign(reinterpret_cast<const char*>(f->data), f->size);
      res->prepare_payload();
      // For HEAD the body is empty and prepare_payload() has set a length of 0; the length a GET
      // would report replaces it.
      if (head) res->content_length(f->size);
      res->keep_alive(req.keep_alive());
      return write(std::move(res));
    }
    std::optional<WebServer::Download> d;
    if (srv_.handlers.on_download) d = srv_.handlers.on_download(path);
    if (!d) return respond(http::status::not_found, "not found\n", req.keep_alive(), req.version());
    download_ = std::move(*d);
    sent_ = 0;
    // The header and its serializer are members because the serializer refers to the header and
    // the asynchronous write uses both after this function has returned. The body is not part of
    // this message: write_piece() sends it straight to the stream.
    header_.emplace(http::status::ok, req.version());
    header_->set(http::field::content_type, download_.type);
    header_->set(http::field::content_disposition, "attachment; filename=\"" + download_.name + "\"");
    safe_headers(*header_);
    header_->content_length(download_.size);
    header_->keep_alive(req.keep_alive());
    // Must follow content_length(), which still announces the full size. With size 0,
    // write_piece() finds the download complete as soon as the header is out.
    if (head) download_.size = 0;  // the header alone
    serializer_.emplace(*header_);
    stream_.expires_after(kSendTimeout);
    http::async_write_header(stream_, *serializer_, [self = shared_from_this()](error_code ec, size_t) {
      if (ec) return self->close();
      self->write_piece();
    });
  }

  template <class Message>
  static void safe_headers(Message& m) {
    m.set(http::field::cache_control, "no-store");
    m.set("X-Content-Type-Options", "nosniff");
  }

  // The download's next piece, while the connection's share of the turn lasts: whatever its
  // size, a download holds one piece in memory and costs the board one piece per turn.
  void write_piece() {
    if (sent_ == download_.size) {
      // Read before the connection moves on, because header_ still describes this answer. Clearing
      // download_ then releases its read function and whatever that holds.
      const bool keep = header_->keep_alive();
      download_ = {};
      if (!keep) return close();
      return read();
    }
    // The last piece takes what is left: 150000 bytes go out as 65536, 65536 and 18928. The total
    // was promised in Content-Length, so the size cannot change on the way.
    const size_t n = size_t(std::min<uint64_t>(kDownloadPiece, download_.size - sent_));
    // Counted in bytes here. With the default of 1 MiB a turn lets 16 pieces through; a piece that
    // must wait has not been read yet, so nothing is made ahead of its turn.
    if (!share_.take(srv_.turn, n, srv_.limits.download_bytes_per_turn))
      return srv_.later([self = shared_from_this()] { self->write_piece(); });
    piece_.resize(n);
    // piece_ must stay unchanged until the write completes, so the next piece is made in the
    // completion handler.
    download_.read(sent_, piece_.data(), n);
    stream_.expires_after(kSendTimeout);
    net::async_write(stream_, net::buffer(piece_), [self = shared_from_this()](error_code ec, size_t written) {
      if (ec) {
        if (!quiet_end(ec)) self->srv_.error(self->peer_, "download ended: " + ec.message());
        return self->close();
      }
      self->sent_ += written;
      self->write_piece();
    });
  }

  void respond(http::status status, const char* text, bool keep_alive, unsigned version) {
    auto res = std::make_shared<http::response<http::string_body>>(status, version);
    res->set(http::field::content_type, "text/plain; charset=utf-8");
    res->body() = text;
    res->keep_alive(keep_alive);
    // Computes Content-Length from the body, so it has to come after the body is set.
    res->prepare_payload();
    write(std::move(res));
  }

  void write(std::shared_ptr<http::response<http::string_body>> res) {
    stream_.expires_after(kSendTimeout);
    // The handler captures `res` because the write uses the message until it completes. Afterwards
    // the connection either reads its next request or closes.
    http::async_write(stream_, *res, [self = shared_from_this(), res](error_code ec, size_t) {
      if (ec || !res->keep_alive()) return self->close();
      self->read();
    });
  }

  void close() {
    error_code ec;
    // Ends the sending side only; the socket itself closes when the last handler lets go of the
    // session. An error is ignored, since the peer may be gone already.
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  }

  WebServer::Impl& srv_;
  std::shared_ptr<Counts> counts_;
  beast::tcp_stream stream_;
  beast::flat_buffer buf_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::string address_, peer_;
  Share share_;
  // A download in progress.
  WebServer::Download download_;
  uint64_t sent_ = 0;
  std::optional<http::response<http::empty_body>> header_;
  std::optional<http::response_serializer<http::empty_body>> serializer_;
  std::string piece_;
};

// A connection the server has no room for: it is told so (503), then its request is read and
// thrown away for a moment before the close, so that the answer is not lost to a reset.
class Refusal : public std::enable_shared_from_this<Refusal> {
 public:
  // At most this many are told at once; past that a refused connection is closed unanswered
  // (a flood of connections must not take every descriptor the process has).
  static constexpr size_t kMaxTold = 64;

  // The answer is written out by hand as one string, with Content-Length taken from `text`. The
  // refusal counts itself here, and its destructor takes it off again.
  Refusal(std::shared_ptr<Counts> counts, tcp::socket&& s, const std::string& text)
      : counts_(std::move(counts)),
        stream_(std::move(s)),
        answer_("HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                std::to_string(text.size()) + "\r\nRetry-After: 1\r\nConnection: close\r\n\r\n" + text) {
    ++counts_->refusals;
  }
  ~Refusal() { --counts_->refusals; }
  void start() {
    // Set once and not renewed by drain(), so writing and reading together last at most a second,
    // however much the peer keeps sending.
    stream_.expires_after(kLinger);
    net::async_write(stream_, net::buffer(answer_), [self = shared_from_this()](error_code ec, size_t) {
      if (ec) return;
      error_code e;
      // Tells the client that the answer is complete while its own bytes are still being read.
      self->stream_.socket().shutdown(tcp::socket::shutdown_send, e);
      self->drain();
    });
  }

 private:
  void drain() {
    stream_.async_read_some(net::buffer(discard_), [self = shared_from_this()](error_code ec, size_t) {
      // Any error, the deadline and the peer's close included, ends the loop; with no operation
      // left the object goes and the socket closes.
      if (!ec) self->drain();
    });
  }
  std::shared_ptr<Counts> counts_;
  beast::tcp_stream stream_;
  std::string answer_;
  char discard_[512];
};

void WebServer::Impl::refuse_connection(tcp::socket&& s, const std::string& why, const std::string& text) {
  // The peer's name is taken before the socket is moved away.
  refused(peer_of(s), "refused a connection: " + why);
  // Over the limit the socket is not moved, so it closes when the accept handler that owns it
  // returns.
  if (counts->refusals < Refusal::kMaxTold) std::make_shared<Refusal>(counts, std::move(s), text)->start();
}

void WebServer::Impl::accept() {
  // Past this turn's share no accept is pending, and new connections wait in the kernel's listen
  // queue until begin_turn() comes back here.
  if (!accepts.take(turn, 1, limits.accepts_per_turn)) return later([this] { accept(); });
  acceptor.async_accept([this](error_code ec, tcp::socket s) {
    // The acceptor was closed, so the chain of accepts ends here.
    if (ec == net::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors, say: wait a little instead of spinning on the error.
      lines.report(error_kind, "web: cannot accept a connection: " + ec.message());
      retry.expires_after(std::chrono::milliseconds(100));
      retry.async_wait([this](error_code e) {
        if (!e) accept();
      });
      return;
    }
    const std::string address = address_of(s);
    const auto mine = counts->per_peer.find(address);
    // Refusals and WebSockets are not in this count, so open tabs do not use up the places for
    // plain connections.
    if (counts->http >= limits.connections) {
      refuse_connection(std::move(s), std::to_string(limits.connections) + " connections are open",
                        "the server has all the connections it takes; try again\n");
    } else if (mine != counts->per_peer.end() && mine->second >= limits.connections_per_peer) {
      refuse_connection(std::move(s),
                        std::to_string(limits.connections_per_peer) + " connections from " + address + " are open",
                        "too many connections from your address\n");
    } else {
      // read() starts an operation, or parks work, that holds the session after this temporary
      // pointer is gone.
      std::make_shared<HttpSession>(*this, std::move(s), address)->read();
    }
    // Goes on after a refusal too. Only the error paths above leave without this call, and after a
    // failure the timer makes it instead.
    accept();
  });
}

WebServer::WebServer(const WebAddress& addr, Handlers handlers, std::function<void(const std::string&)> diagnostic,
                     const Limits& limits)
    : impl_(std::make_unique<Impl>(std::move(diagnostic))) {
  Impl& m = *impl_;
  m.addr = addr;
  m.handlers = std::move(handlers);
  m.limits = limits;
  error_code ec;
  const tcp::endpoint ep(net::ip::make_address(addr.host, ec), addr.port);
  // Each step runs only if those before it succeeded, so `ec` still holds the first failure when
  // it is reported below.
  if (!ec) m.acceptor.open(ep.protocol(), ec);
  if (!ec) m.acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) m.acceptor.bind(ep, ec);
  if (!ec) m.acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) throw InputError("--web " + addr.text(addr.port) + ": cannot listen: " + ec.message());
  // Asked of the socket because with port 0 the system picks one. Requests' Host names are checked
  // against this port.
  m.port = m.acceptor.local_endpoint().port();
  // Needs the limits set above. It only starts the operation: no connection is handled until
  // poll() or serve_until() runs the io_context.
  m.accept();
}

WebServer::~WebServer() {
  // Connections still hold sockets of the io_context: stop it, and let its destruction end them
  // with their pending operations, without calling back into the board.
  Impl& m = *impl_;
  // Emptied first, so that nothing from here on can reach the caller's objects through a handler.
  m.handlers = {};
  error_code ec;
  m.acceptor.close(ec);
  m.retry.cancel();
  m.io.stop();
  // Parked work and the two maps hold sessions as well. They are let go here, while the rest of
  // Impl still exists; what remains is held by pending operations and goes with the io_context.
  m.next_turn.clear();
  m.tabs.clear();
  m.controls.clear();
  m.lines.flush();
}

uint16_t WebServer::port() const { return impl_->port; }
// Control clients and unfinished handshakes are not included.
size_t WebServer::clients() const { return impl_->tabs.size(); }

void WebServer::poll() {
  // An io_context that has run out of work stays stopped, and polling it would then do nothing
  // until it is restarted.
  if (impl_->io.stopped()) impl_->io.restart();
  // Comes before the handlers run, so that the reads and writes it resumes can complete within
  // this same call.
  impl_->begin_turn();
  impl_->io.poll();
}

void WebServer::serve_until(std::chrono::steady_clock::time_point deadline) {
  if (impl_->io.stopped()) impl_->io.restart();
  impl_->begin_turn();
  // Waits for events until the deadline, but all of it is one turn: a client that uses up its
  // share early waits for the next call, however long this one lasts.
  impl_->io.run_until(deadline);
}

void WebServer::send(ClientId to, std::string message, bool binary, Delivery d) {
  // An id that is in neither map ends up searching `controls` and the message is dropped, so
  // sending to a client that has just left does no harm.
  auto& in = impl_->tabs.count(to) ? impl_->tabs : impl_->controls;
  const auto it = in.find(to);
  if (it == in.end()) return;
  it->second->send(std::make_shared<const std::string>(std::move(message)), binary, d);
}

void WebServer::broadcast(std::string message, bool binary, Delivery d) {
  if (impl_->tabs.empty()) return;
  // All tabs queue the same string, so its bytes are held once however many tabs are behind.
  const auto m = std::make_shared<const std::string>(std::move(message));
  // A send may end a tab (and erase it from the map): walk a copy.
  const auto tabs = impl_->tabs;
  for (const auto& [id, tab] : tabs) tab->send(m, binary, d);
}

}  // namespace ev40

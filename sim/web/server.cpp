/*
 * Serves the page over HTTP and carries the board's traffic over WebSockets, all on one io_context
 * that runs only inside poll() and serve_until(). A connection starts as an HttpSession, which
 * answers requests or, on an accepted upgrade, passes its socket to a WsSession. That one joins
 * `tabs` once its handshake succeeds; from then on its text goes to the handlers, and send() and
 * broadcast() fill its queue. Sessions are kept alive by the shared pointers in their pending
 * operations. There is no locking, so calls into the server belong on the thread that polls it.
 */
#include "web/server.h"

#include <utility>  // before Boost.Asio 1.74, which uses std::exchange without it

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>
#include <map>
#include <optional>

#include "host/elf.h"
#include "web/page_files.h"

namespace ev40 {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

namespace {

// Limits that keep one misbehaving client from costing the others (or the board) anything.
constexpr size_t kMaxTabs = 32;                          // WebSockets open at once
constexpr size_t kMaxHttpSessions = 64;                  // plain connections open at once
constexpr size_t kMaxFrameBytes = 64 * 1024;             // a WebSocket message read at all
constexpr size_t kDropBytes = 4 * 1024 * 1024;           // queued: live sound is skipped
constexpr size_t kGiveUpBytes = 64 * 1024 * 1024;        // queued: the client is dropped
constexpr auto kHttpTimeout = std::chrono::seconds(30);  // a request must arrive by then

// The peer may already be gone, so the error is taken as a code and gives "?" instead of an
// exception.
std::string peer_of(const tcp::socket& s) {
  error_code ec;
  const tcp::endpoint e = s.remote_endpoint(ec);
  if (ec) return "?";
  const std::string a = e.address().to_string();
  return (e.address().is_v6() ? "[" + a + "]" : a) + ":" + std::to_string(e.port());
}

// Ordinary ways for a connection to finish, including being aborted by our own close or timing
// out, which are not worth a diagnostic.
bool quiet_end(const error_code& ec) {
  return ec == websocket::error::closed || ec == net::error::eof || ec == net::error::operation_aborted ||
         ec == net::error::connection_reset || ec == http::error::end_of_stream || ec == beast::error::timeout;
}

// "/app.js?v=2" gives "/app.js". The result is a view into `target`, which must outlive it.
std::string_view path_of(std::string_view target) {
  const size_t q = target.find_first_of("?#");
  return q == std::string_view::npos ? target : target.substr(0, q);
}

}  // namespace

class HttpSession;
class WsSession;

struct WebServer::Impl {
  // Declared first so that it is destroyed last: the acceptor, the timer and the tabs' sockets all
  // refer to it.
  net::io_context io;
  tcp::acceptor acceptor{io};
  net::steady_timer retry{io};
  WebAddress addr;
  uint16_t port = 0;
  Handlers handlers;
  // Called without a test for empty, so the constructor must be given a real function.
  std::function<void(const std::string&)> diagnostic;
  std::map<ClientId, std::shared_ptr<WsSession>> tabs;
  // Ids only count up, so a late send to a closed tab cannot reach a newer one. A failed handshake
  // uses one up too.
  ClientId next_id = 1;
  // Shared with the connections, which may outlive this object inside the io_context's
  // destruction.
  std::shared_ptr<size_t> http_sessions = std::make_shared<size_t>(0);

  void accept();
  void diag(const std::string& peer, const std::string& what) { diagnostic("web: " + peer + ": " + what); }
};

class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(WebServer::Impl& srv, tcp::socket&& s, std::string peer, WebServer::ClientId id)
      : srv_(srv), ws_(std::move(s)), peer_(std::move(peer)), id_(id) {}

  void accept(http::request<http::string_body> req) {
    // The WebSocket stream has its own handshake and idle timeouts, set on the next line; the TCP
    // stream's deadline must be off or the two would interfere.
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(kMaxFrameBytes);
    ws_.async_accept(req, [self = shared_from_this()](error_code ec) {
      if (ec) return self->srv_.diag(self->peer_, "WebSocket handshake failed: " + ec.message());
      // Open and listed before on_open runs, so that the handler can already send to this id.
      self->open_ = true;
      self->srv_.tabs[self->id_] = self;
      if (self->srv_.handlers.on_open) self->srv_.handlers.on_open(self->id_);
      self->read();
    });
  }

  void send(const std::shared_ptr<const std::string>& m, bool binary, WebServer::Delivery d) {
    if (!open_) return;
    // Both limits look at what is queued before this message is added, so the queue can pass them
    // by one message. Droppable messages stop at the lower limit and never reach the second test.
    if (d == WebServer::Delivery::Droppable && queued_ > kDropBytes) return;
    if (queued_ > kGiveUpBytes) {
      srv_.diag(peer_, "not reading what it is sent; closing its connection");
      // The tab is forgotten first; the close then aborts the pending read and write, whose
      // handlers find it already ended and report nothing.
      end();
      beast::get_lowest_layer(ws_).socket().close();
      return;
    }
    queue_.push_back({m, binary});
    queued_ += m->size();
    // Only one write may be in progress on a WebSocket stream. While one is, the message just
    // waits, and the write's completion picks it up.
    if (!writing_) write_next();
  }

 private:
  struct Out {
    std::shared_ptr<const std::string> msg;
    bool binary;
  };

  void read() {
    ws_.async_read(buf_, [self = shared_from_this()](error_code ec, size_t) { self->on_read(ec); });
  }

  void on_read(error_code ec) {
    if (ec) {
      if (ec == websocket::error::message_too_big)
        srv_.diag(peer_, "sent a message over " + std::to_string(kMaxFrameBytes) + " bytes; closing its connection");
      else if (!quiet_end(ec))
        srv_.diag(peer_, "connection ended: " + ec.message());
      end();
      return;
    }
    if (!ws_.got_text()) {
      srv_.diag(peer_, "dropped a binary message (commands are JSON text)");
    } else if (srv_.handlers.on_text) {
      srv_.handlers.on_text(id_, beast::buffers_to_string(buf_.data()));
    }
    // The buffer must be emptied, or the next message would be appended to this one.
    buf_.consume(buf_.size());
    // The handler may have ended this tab, for instance by a send that hit the limit.
    if (open_) read();
  }

  void write_next() {
    if (queue_.empty() || !open_) {
      writing_ = false;
      return;
    }
    writing_ = true;
    // The text or binary mode belongs to the stream, not the message, so it is set anew before
    // each write.
    ws_.binary(queue_.front().binary);
    ws_.async_write(net::buffer(*queue_.front().msg), [self = shared_from_this()](error_code ec, size_t) {
      // The message stays at the front until its write completes, because the operation reads from
      // its string; until then its bytes count as queued.
      self->queued_ -= self->queue_.front().msg->size();
      self->queue_.pop_front();
      if (ec) {
        if (!quiet_end(ec)) self->srv_.diag(self->peer_, "write failed: " + ec.message());
        self->end();
        return;
      }
      self->write_next();
    });
  }

  // The tab is gone: forget it (the pending operations keep this object alive until they end).
  void end() {
    // A failing read and a failing write can both arrive here; this makes on_close run once per
    // tab.
    if (!open_) return;
    open_ = false;
    srv_.tabs.erase(id_);
    if (srv_.handlers.on_close) srv_.handlers.on_close(id_);
  }

  WebServer::Impl& srv_;
  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buf_;
  std::string peer_;
  WebServer::ClientId id_;
  std::deque<Out> queue_;
  size_t queued_ = 0;
  bool writing_ = false;
  bool open_ = false;
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(WebServer::Impl& srv, tcp::socket&& s)
      : srv_(srv), count_(srv.http_sessions), stream_(std::move(s)), peer_(peer_of(stream_.socket())) {
    // Counts living session objects. After an upgrade this object goes away, so open tabs do not
    // use up the limit on plain connections.
    ++*count_;
  }
  ~HttpSession() { --*count_; }

  void read() {
    // A parser handles one message only, so each request on a kept-alive connection gets a new
    // one. buf_ stays, as it may already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(8 * 1024);
    parser_->body_limit(4 * 1024);
    // The deadline also covers writing the answer; it is renewed when the next request is awaited.
    stream_.expires_after(kHttpTimeout);
    http::async_read(stream_, buf_, *parser_, [self = shared_from_this()](error_code ec, size_t) { self->on_read(ec); });
  }

 private:
  void on_read(error_code ec) {
    if (ec) {
      if (!quiet_end(ec)) {
        srv_.diag(peer_, "bad HTTP request: " + ec.message());
        // There is no parsed request to take a version from, so the answer goes out as HTTP/1.1
        // and the connection ends.
        return respond(http::status::bad_request, "bad request\n", false, 11);
      }
      return close();
    }
    http::request<http::string_body> req = parser_->release();
    const std::string host(req[http::field::host]);
    const std::string_view path = path_of(std::string_view(req.target().data(), req.target().size()));
    // Comes before any routing, so it covers page files as well as WebSockets, and the Origin
    // check below can compare against a Host already accepted.
    if (!host_allowed(host, srv_.addr, srv_.port)) {
      srv_.diag(peer_, "refused a request for Host '" + host + "' (not this server's name)");
      return respond(http::status::forbidden, "this server answers only to its own address\n", false, req.version());
    }
    if (websocket::is_upgrade(req)) {
      const std::string origin(req[http::field::origin]);
      if (path != "/ws") return respond(http::status::not_found, "not found\n", false, req.version());
      if (!origin_allowed(origin, host)) {
        srv_.diag(peer_, "refused a WebSocket from Origin '" + origin + "' (another site)");
        return respond(http::status::forbidden, "another site's page may not drive this board\n", false, req.version());
      }
      if (srv_.tabs.size() >= kMaxTabs) {
        srv_.diag(peer_, "refused a WebSocket: " + std::to_string(kMaxTabs) + " tabs are watching already");
        return respond(http::status::service_unavailable, "too many tabs\n", false, req.version());
      }
      // The request's deadline is lifted before the socket changes hands. With no operation left
      // pending, this session is destroyed once the handler returns.
      stream_.expires_never();
      auto ws = std::make_shared<WsSession>(srv_, stream_.release_socket(), peer_, srv_.next_id++);
      ws->accept(std::move(req));
      return;
    }
    if (req.method() != http::verb::get && req.method() != http::verb::head)
      return respond(http::status::method_not_allowed, "only GET\n", req.keep_alive(), req.version());
    const PageFile* f = find_page_file(path);
    if (!f) return respond(http::status::not_found, "not found\n", req.keep_alive(), req.version());
    // Shared because the response must outlive this function; the write's completion handler holds
    // it.
    auto res = std::make_shared<http::response<http::string_body>>(http::status::ok, req.version());
    res->set(http::field::content_type, f->type);
    res->set(http::field::cache_control, "no-store");
    res->set("X-Content-Type-Options", "nosniff");
    res->set("Content-Security-Policy", "default-src 'self'; img-src 'self' blob: data:; frame-ancestors 'none'");
    if (req.method() == http::verb::get) res->body().assign(reinterpret_cast<const char*>(f->data), f->size);
    res->prepare_payload();
    // A HEAD answer has no body, so prepare_payload has counted 0 bytes; the length a GET would
    // give is put in afterwards.
    if (req.method() == http::verb::head) res->content_length(f->size);
    res->keep_alive(req.keep_alive());
    write(std::move(res));
  }

  void respond(http::status status, const char* text, bool keep_alive, unsigned version) {
    auto res = std::make_shared<http::response<http::string_body>>(status, version);
    res->set(http::field::content_type, "text/plain; charset=utf-8");
    res->body() = text;
    res->keep_alive(keep_alive);
    res->prepare_payload();
    write(std::move(res));
  }

  void write(std::shared_ptr<http::response<http::string_body>> res) {
    http::async_write(stream_, *res, [self = shared_from_this(), res](error_code ec, size_t) {
      // A kept-alive connection loops back to read(); otherwise the session ends here.
      if (ec || !res->keep_alive()) return self->close();
      self->read();
    });
  }

  void close() {
    error_code ec;
    // Only the sending side is shut down here; the socket itself closes when the session is
    // destroyed. An error means the peer is already gone and is ignored.
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  }

  WebServer::Impl& srv_;
  std::shared_ptr<size_t> count_;
  beast::tcp_stream stream_;
  beast::flat_buffer buf_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::string peer_;
};

void WebServer::Impl::accept() {
  acceptor.async_accept([this](error_code ec, tcp::socket s) {
    // The acceptor was closed by the destructor: returning without another accept() ends the
    // chain.
    if (ec == net::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors, say: wait a little instead of spinning on the error.
      diagnostic("web: cannot accept a connection: " + ec.message());
      retry.expires_after(std::chrono::milliseconds(100));
      retry.async_wait([this](error_code e) {
        if (!e) accept();
      });
      return;
    }
    if (*http_sessions >= kMaxHttpSessions) {
      // The refused socket gets no HTTP answer; it closes when it goes out of scope.
      diag(peer_of(s), "refused: too many connections open");
    } else {
      // Nothing else stores the session: its pending read is what owns it.
      std::make_shared<HttpSession>(*this, std::move(s))->read();
    }
    accept();
  });
}

WebServer::WebServer(const WebAddress& addr, Handlers handlers, std::function<void(const std::string&)> diagnostic)
    : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  m.addr = addr;
  m.handlers = std::move(handlers);
  m.diagnostic = std::move(diagnostic);
  error_code ec;
  // The host must be an address literal, as parse_web_address leaves it. From here each step runs
  // only if those before it succeeded, so the exception reports the first error.
  const tcp::endpoint ep(net::ip::make_address(addr.host, ec), addr.port);
  if (!ec) m.acceptor.open(ep.protocol(), ec);
  // Has to be set before bind; it lets a restarted server take the port while old connections
  // linger.
  if (!ec) m.acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) m.acceptor.bind(ep, ec);
  if (!ec) m.acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) throw InputError("--web " + addr.text(addr.port) + ": cannot listen: " + ec.message());
  // Asked back from the socket because a configured port of 0 lets the system choose one.
  m.port = m.acceptor.local_endpoint().port();
  // This only queues the first accept; no connection is handled until the caller polls.
  m.accept();
}

WebServer::~WebServer() {
  // Connections still hold sockets of the io_context: stop it, and let its destruction end them
  // with their pending operations, without calling back into the board.
  Impl& m = *impl_;
  // Cleared first, so that no session ending from here on reaches the board.
  m.handlers = {};
  error_code ec;
  m.acceptor.close(ec);
  m.retry.cancel();
  m.io.stop();
  m.tabs.clear();
}

uint16_t WebServer::port() const { return impl_->port; }
size_t WebServer::clients() const { return impl_->tabs.size(); }

void WebServer::poll() {
  // An io_context that stopped or ran out of work does nothing until restarted.
  if (impl_->io.stopped()) impl_->io.restart();
  impl_->io.poll();
}

void WebServer::serve_until(std::chrono::steady_clock::time_point deadline) {
  if (impl_->io.stopped()) impl_->io.restart();
  // Blocks while handling events until the deadline, where poll() runs only what is ready and
  // returns.
  impl_->io.run_until(deadline);
}

void WebServer::send(ClientId to, std::string message, bool binary, Delivery d) {
  const auto it = impl_->tabs.find(to);
  // The tab may have closed since the caller learned its id, so an unknown one is ignored.
  if (it == impl_->tabs.end()) return;
  it->second->send(std::make_shared<const std::string>(std::move(message)), binary, d);
}

void WebServer::broadcast(std::string message, bool binary, Delivery d) {
  if (impl_->tabs.empty()) return;
  // One copy of the message is shared by all the queues and freed when the last tab has sent or
  // dropped it.
  const auto m = std::make_shared<const std::string>(std::move(message));
  // A send may end a tab (and erase it from the map): walk a copy.
  const auto tabs = impl_->tabs;
  for (const auto& [id, tab] : tabs) tab->send(m, binary, d);
}

}  // namespace ev40

// The browser view's server: the embedded page over HTTP, files made as they are sent (the
// session's sound), and one WebSocket per open tab, on one thread, driven by the caller's loop
// (poll / serve_until between slices of simulated time).
//
// Each call of poll() or serve_until() is a turn. Whatever clients send, a turn does a bounded
// amount of work for each: a few messages read, a few requests answered, a bounded piece of a
// download written, a few connections accepted. A client that has more waits for the next turn
// (and the kernel's buffers, then TCP, slow it down), so the board's slices go on at their pace
// and every tab gets its share.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "web/address.h"

namespace ev40 {

// What one client may cost. The defaults are the product's; tests make them small.
struct WebLimits {
  size_t tabs = 32;                 // WebSockets open or being opened at once
  size_t tabs_per_peer = 16;        // of those, from one address
  size_t connections = 64;          // plain HTTP connections open at once
  size_t connections_per_peer = 16; // of those, from one address
  // A request's header must have arrived this long after the connection opened (or after
  // the last answer on a kept-alive one).
  std::chrono::milliseconds header_timeout{10000};
  size_t messages_per_turn = 64;    // WebSocket messages read from one tab in a turn
  size_t requests_per_turn = 8;     // HTTP requests answered on one connection in a turn
  size_t download_bytes_per_turn = 1 << 20;
  size_t accepts_per_turn = 16;
  size_t drop_bytes = 4 << 20;      // queued to a tab: live sound is skipped
  size_t give_up_bytes = 16 << 20;  // queued to a tab: it is dropped
};

class WebServer {
 public:
  using ClientId = uint64_t;

  // A file made as it is sent: its size fixed when it is asked for, its bytes read piece by
  // piece as the client takes them.
  struct Download {
    std::string type;  // Content-Type
    std::string name;  // the file name offered to the browser
    uint64_t size = 0;
    std::function<void(uint64_t at, char* out, size_t n)> read;
  };

  struct Handlers {
    std::function<void(ClientId)> on_open;                       // a tab connected
    std::function<void(ClientId, const std::string&)> on_text;   // a text message from it
    std::function<void(ClientId)> on_close;                      // it went away
    // The download at `path` ("/sound.wav"), if there is one there.
    std::function<std::optional<Download>(std::string_view path)> on_download;
    // The control protocol's socket at /control, when these are set: its clients count among
    // the tabs and are held to the same checks and shares, but hear only what is sent to them
    // (never a broadcast), and may send messages up to `control_message_bytes`.
    std::function<void(ClientId)> on_control_open;
    std::function<void(ClientId, const std::string&)> on_control_text;
    std::function<void(ClientId)> on_control_close;
    size_t control_message_bytes = 64 * 1024;
  };

  using Limits = WebLimits;

  // Whether a message may be skipped for a client that cannot keep up (live sound), or must
  // reach it (console, pictures, state).
  enum class Delivery { Always, Droppable };

  // Listens on `addr`. Throws InputError when it cannot. `diagnostic` gets the lines about
  // refused requests and dropped clients, already limited per kind per minute.
  WebServer(const WebAddress& addr, Handlers handlers, std::function<void(const std::string&)> diagnostic,
            const Limits& limits = Limits());
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  uint16_t port() const;
  size_t clients() const;

  // A turn: runs whatever network work is ready, without waiting.
  void poll();
  // A turn that serves the network until `deadline`.
  void serve_until(std::chrono::steady_clock::time_point deadline);

  void send(ClientId to, std::string message, bool binary, Delivery d = Delivery::Always);
  void broadcast(std::string message, bool binary, Delivery d = Delivery::Always);

  struct Impl;  // the io_context, the listening socket and the open connections

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace ev40

// The browser view's server: the embedded page over HTTP and one WebSocket per open tab, on
// one thread, driven by the caller's loop (poll / wait between slices of simulated time).
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "web/address.h"

namespace ev40 {

class WebServer {
 public:
  using ClientId = uint64_t;
  struct Handlers {
    std::function<void(ClientId)> on_open;                       // a tab connected
    std::function<void(ClientId, const std::string&)> on_text;   // a text message from it
    std::function<void(ClientId)> on_close;                      // it went away
  };
  // Whether a message may be skipped for a client that cannot keep up (live sound), or must
  // reach it (console, pictures, state).
  enum class Delivery { Always, Droppable };

  // Listens on `addr`. Throws InputError when it cannot. `diagnostic` gets one line per
  // refused request or dropped message.
  WebServer(const WebAddress& addr, Handlers handlers, std::function<void(const std::string&)> diagnostic);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  uint16_t port() const;
  size_t clients() const;

  // Runs whatever network work is ready, without waiting.
  void poll();
  // Serves the network until `deadline`.
  void serve_until(std::chrono::steady_clock::time_point deadline);

  void send(ClientId to, std::string message, bool binary, Delivery d = Delivery::Always);
  void broadcast(std::string message, bool binary, Delivery d = Delivery::Always);

  struct Impl;  // the io_context, the listening socket and the open tabs

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace ev40

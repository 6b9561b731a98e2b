// `ev40sim run --web [HOST:]PORT`: the board served to web browsers, as a front-end of the
// session. The board runs paced to the host's clock in short runs; between them the server
// takes the tabs' commands and sends them what changed. Programs drive the same board with the
// control protocol on the WebSocket at /control.
#pragma once
#include <memory>

#include "host/address.h"
#include "host/elf.h"
#include "session/frontend.h"

namespace ev40 {

class WebView final : public FrontEnd {
 public:
  // Listens at `addr` (before anything else of the run is set up, so that a refused address
  // leaves no file created or truncated). Throws InputError when the address cannot be
  // listened on.
  explicit WebView(const WebAddress& addr);
  // Wires the view to the session's board and keeps the session to the host's clock; `image` is
  // the identity the control protocol's snapshot files carry. The server serves no one before.
  void start(Session& session, const ElfImage& image);
  ~WebView() override;

  // A control client's quit ends the session.
  void poll(Session& s) override;
  Picos wake_at(const Session& s) const override;
  std::optional<uint32_t> stop_pc(const Session& s) const override;
  void stopped(Session& s, StopReason why) override;
  HostTime look_at(const Session& s, HostTime host) const override;
  bool serve_until(HostTime deadline) override;
  void board_changed(Session& s) override;
  void ended(Session& s, StopReason why) override;

 private:
  struct Parts;
  std::unique_ptr<Parts> p_;
};

}  // namespace ev40

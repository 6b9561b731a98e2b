// Snapshots of the board's state: one StateIO goes through every part of the board in a fixed
// order, either writing each field into a byte buffer or reading it back in place, so that a
// part describes its state once (`void state(StateIO&)`) for both directions.
//
// Fields are written as their bytes (little-endian on the hosts the simulator runs on); only
// types without padding are accepted, so the same state always gives the same bytes. Scheduled
// events are saved as their deadline and their place among ties and put back exactly as they
// were armed; the owner's action is the one it was built with. A reader that runs out of bytes
// or meets the wrong section throws StateError.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "core/time.h"

namespace ev40 {

struct StateError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class StateIO {
 public:
  // A writer (empty buffer to fill) or a reader of `bytes`.
  static StateIO writer() { return StateIO(true, {}); }
  static StateIO reader(std::vector<uint8_t> bytes) { return StateIO(false, std::move(bytes)); }

  bool saving() const { return saving_; }
  bool loading() const { return !saving_; }
  const std::vector<uint8_t>& bytes() const { return buf_; }
  bool at_end() const { return pos_ == buf_.size(); }

  // A plain value, or a fixed array of them.
  template <class T>
  void field(T& v) {
    static_assert(std::is_trivially_copyable_v<T> && std::has_unique_object_representations_v<T>,
                  "only types without padding have one byte image");
    raw(&v, sizeof v);
  }
  template <class T, class... More>
  void fields(T& v, More&... more) {
    field(v);
    (field(more), ...);
  }
  // A run of values whose length is saved too: std::vector, std::deque, std::string.
  template <class C>
  void seq(C& c) {
    uint64_t n = c.size();
    field(n);
    if (loading()) {
      if (n > buf_.size() - pos_) throw StateError("truncated inside a list of " + std::to_string(n));
      c.clear();
      c.resize(size_t(n));
    }
    if constexpr (std::is_same_v<C, std::deque<typename C::value_type>>) {
      for (auto& v : c) field(v);
    } else {  // contiguous: one copy
      static_assert(std::has_unique_object_representations_v<typename C::value_type>);
      raw(c.data(), size_t(n) * sizeof(typename C::value_type));
    }
  }
  // A section marker: a reader meeting another name stops there.
  void section(const char* name) {
    std::string s = name;
    seq(s);
    if (loading() && s != name) throw StateError(std::string("expected the state of '") + name + "'");
  }
  // An event of this part: armed or not, its deadline and its place among events due together.
  void event(Scheduler& sched, Event& e) {
    uint8_t armed = e.armed();
    Picos when = e.when();
    uint64_t order = e.order();
    fields(armed, when, order);
    if (loading()) {
      sched.cancel(e);
      if (armed) sched.restore(e, when, order);
    }
  }

 private:
  StateIO(bool saving, std::vector<uint8_t> bytes) : saving_(saving), buf_(std::move(bytes)) {}
  void raw(void* p, size_t n) {
    if (n == 0) return;  // an empty list's data() may be null, which memcpy must never be given
    if (saving_) {
      const auto* b = static_cast<const uint8_t*>(p);
      buf_.insert(buf_.end(), b, b + n);
      return;
    }
    if (n > buf_.size() - pos_) throw StateError("truncated");
    std::memcpy(p, buf_.data() + pos_, n);
    pos_ += n;
  }
  bool saving_;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0;
};

}  // namespace ev40

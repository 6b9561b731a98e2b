// Snapshots of the board's state: one StateIO goes through every part of the board in a fixed
// order, either writing each field into a byte buffer or reading it back in place, so that a
// part describes its state once (`void state(StateIO&)`) for both directions.
//
// Fields are written as their bytes (little-endian on the hosts the simulator runs on); only
// types without padding are accepted, so the same state always gives the same bytes. Scheduled
// events are saved as their deadline and their place among ties and put back exactly as they
// were armed; the owner's action is the one it was built with. A reader that runs out of bytes,
// meets the wrong section, a flag that is neither 0 nor 1 or an event no run can leave (see
// check_events) throws StateError.
#pragma once
#include <algorithm>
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

// Fields whose every byte is a flag.
template <class T>
constexpr bool kStateFlags = std::is_same_v<T, bool>;
template <size_t N>
constexpr bool kStateFlags<std::array<bool, N>> = true;

class StateIO {
 public:
  // A writer (empty buffer to fill) or a reader of `bytes`.
  static StateIO writer() { return StateIO(true, {}); }
  // A writer that fills `reuse` from its start, its memory kept: for states saved over and over.
  static StateIO writer(std::vector<uint8_t> reuse) {
    reuse.clear();
    return StateIO(true, std::move(reuse));
  }
  // A writer's bytes, taken out of it (to be given to the next writer).
  std::vector<uint8_t> take() { return std::move(buf_); }
  static StateIO reader(std::vector<uint8_t> bytes) { return StateIO(false, std::move(bytes)); }
  // A reader of bytes that the caller keeps alive, unchanged, while it reads.
  static StateIO reader(const uint8_t* data, size_t size) {
    StateIO io(false, {});
    io.in_ = data;
    io.size_ = size;
    return io;
  }

  // Moved, never copied: a reader of its own bytes reads them through a pointer.
  StateIO(StateIO&&) = default;
  StateIO(const StateIO&) = delete;
  StateIO& operator=(const StateIO&) = delete;

  bool saving() const { return saving_; }
  bool loading() const { return !saving_; }
  const std::vector<uint8_t>& bytes() const { return buf_; }
  bool at_end() const { return pos_ == size_; }

  // A plain value, or a fixed array of them. A flag (bool) reads back only as 0 or 1: any other
  // byte is no value of the type.
  template <class T>
  void field(T& v) {
    static_assert(std::is_trivially_copyable_v<T> && std::has_unique_object_representations_v<T>,
                  "only types without padding have one byte image");
    if constexpr (kStateFlags<T>) {
      if (loading() && sizeof v <= size_ - pos_)
        for (size_t i = 0; i < sizeof v; ++i)
          if (in_[pos_ + i] > 1) throw StateError("a flag of '" + section_ + "' that is neither 0 nor 1");
    }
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
      if (n > size_ - pos_) throw StateError("truncated inside a list of " + std::to_string(n));
      c.resize(size_t(n));  // every element is read over below
    }
    if constexpr (std::is_same_v<C, std::deque<typename C::value_type>>) {
      for (auto& v : c) field(v);
    } else {  // contiguous: one copy
      static_assert(std::has_unique_object_representations_v<typename C::value_type>);
      raw(c.data(), size_t(n) * sizeof(typename C::value_type));
    }
  }
  // A run whose length the part fixes (a memory): saved as a list, but a reader refuses another
  // length before it touches the part, which keeps its storage where it was. A reader copies
  // only the pages that differ: loading a state into a board that holds most of it already (a
  // board put back to a state it left) costs little more than comparing them.
  template <class C>
  void fixed(C& c, const char* what) {
    static_assert(std::has_unique_object_representations_v<typename C::value_type>);
    uint64_t n = c.size();
    field(n);
    const size_t bytes = c.size() * sizeof(typename C::value_type);
    if (saving()) return raw(c.data(), bytes);
    if (n != c.size()) throw StateError(std::string(what) + " of another size");
    if (bytes > size_ - pos_) throw StateError("truncated");
    auto* to = reinterpret_cast<uint8_t*>(c.data());
    for (size_t at = 0; at < bytes; at += kPage) {
      const size_t len = std::min(kPage, bytes - at);
      if (std::memcmp(to + at, in_ + pos_ + at, len) != 0) std::memcpy(to + at, in_ + pos_ + at, len);
    }
    pos_ += bytes;
  }
  // A section marker: a reader meeting another name stops there.
  void section(const char* name) {
    std::string s = name;
    seq(s);
    if (loading() && s != name) throw StateError(std::string("expected the state of '") + name + "'");
    section_ = name;
  }
  // Loading: from here on an armed event may be due at most `late` before `now`. A run leaves
  // every event that was due done, but for the overshoot of the instruction it stopped after;
  // an event far behind the clock would have the board catch up on it for as long as it takes.
  void check_events(Picos now, Picos late) {
    now_ = now;
    late_ = late;
  }
  // An event of this part: armed or not, its deadline and its place among events due together.
  void event(Scheduler& sched, Event& e) {
    uint8_t armed = e.armed();
    Picos when = e.when();
    uint64_t order = e.order();
    fields(armed, when, order);
    if (loading() && armed && late_ != kUnchecked && when < now_ && now_ - when > late_)
      throw StateError("an event of '" + section_ + "' due " + std::to_string(picos_to_seconds(now_ - when)) +
                       " s before the board's clock");
    if (loading()) {
      sched.cancel(e);
      if (armed) sched.restore(e, when, order);
    }
  }

 private:
  static constexpr Picos kUnchecked = UINT64_MAX;
  static constexpr size_t kPage = 4096;
  StateIO(bool saving, std::vector<uint8_t> bytes)
      : saving_(saving), buf_(std::move(bytes)), in_(buf_.data()), size_(buf_.size()) {}
  void raw(void* p, size_t n) {
    if (n == 0) return;  // an empty list's data() may be null, which memcpy must never be given
    if (saving_) {
      const auto* b = static_cast<const uint8_t*>(p);
      buf_.insert(buf_.end(), b, b + n);
      return;
    }
    if (n > size_ - pos_) throw StateError("truncated");
    std::memcpy(p, in_ + pos_, n);
    pos_ += n;
  }
  bool saving_;
  std::vector<uint8_t> buf_;
  const uint8_t* in_;  // what a reader reads: buf_, or the caller's bytes
  size_t size_;
  size_t pos_ = 0;
  std::string section_;
  Picos now_ = 0, late_ = kUnchecked;
};

}  // namespace ev40

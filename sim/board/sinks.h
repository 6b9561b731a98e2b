// The board's outputs handed to every taker: each device has one callback, which the board
// owns, and the board hands what comes out of it to each sink added for it, in the order the
// sinks were added. A sink may be removed again by the id add gave it (an owner that dies before
// the board must), and a sink may add sinks while it is called.
#pragma once
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace ev40 {

// Names one sink among all the board's outputs; 0 names none.
using SinkId = uint32_t;

template <typename... Args>
class Sinks {
 public:
  void add(SinkId id, std::function<void(Args...)> fn) { list_.push_back({id, std::move(fn)}); }
  bool remove(SinkId id) {
    for (size_t i = 0; i < list_.size(); ++i)
      if (list_[i].id == id) {
        list_.erase(list_.begin() + std::ptrdiff_t(i));
        return true;
      }
    return false;
  }
  bool empty() const { return list_.empty(); }
  // By index: a sink that adds another does not invalidate the walk, and the new one is called
  // from the next output on.
  void operator()(Args... args) const {
    for (size_t i = 0, n = list_.size(); i < n && i < list_.size(); ++i) list_[i].fn(args...);
  }

 private:
  struct Entry {
    SinkId id;
    std::function<void(Args...)> fn;
  };
  std::vector<Entry> list_;
};

}  // namespace ev40

// A serial line on a pseudo-terminal: a terminal program (picocom, minicom, screen, miniterm)
// opens `path()` as it would a USB serial adapter. What the board sends is written to it, what
// the person types is read from it without waiting.
//
// A terminal program may come and go: its leaving is no hang-up for the board, and what the
// board sends while none is attached is lost, as on a line nobody listens to (terminal programs
// flush what is waiting when they open the line anyway).
#pragma once
#include <cstdint>
#include <string>

namespace ev40 {

class UartPty {
 public:
  // Opens a new pseudo-terminal in raw mode; throws InputError naming the problem.
  UartPty();
  ~UartPty();
  UartPty(const UartPty&) = delete;
  UartPty& operator=(const UartPty&) = delete;

  // The terminal side, e.g. /dev/pts/3.
  const std::string& path() const { return path_; }
  // Whether a terminal program has the line open now.
  bool attached() const;
  // Waits up to `ms` milliseconds for a terminal program to open the line.
  bool wait_attached(int ms) const;
  // One byte from the board to the terminal program.
  void send(uint8_t byte);
  // What the terminal program has sent since the last call (empty when nothing).
  std::string receive();

 private:
  int master_ = -1;
  std::string path_;
};

}  // namespace ev40

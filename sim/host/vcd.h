// The board's signals over simulated time as a Value Change Dump (IEEE 1364 VCD), for GTKWave
// and other waveform viewers. Times are in picoseconds, the board's own unit, so every edge is
// where the simulation put it (a UART bit at 115200 Bd lasts 8.68 us).
//
// Signals (all under the scope `s3cev40`):
//   keydown   1  PG1/EINT1, the keypad's key-down line (low while a key is down)
//   key       4  the key held (the lowest, when several are), z while none is
//   led1 led2 1  the LED pins PB9 and PB10 (an LED is lit while its pin is an output at 0)
//   segs      8  the seven-segment latch (0 lights a segment; bit 7 a .. bit 0 f)
//   l3_data l3_mode l3_clock  1  the codec's L3 lines PA9, PB4, PB5
//   uart0_tx  1  UART0's transmit line, bit by bit (idle 1, start bit 0, LSB first, stop 1)
//   intpnd    26 the interrupt controller's pending sources (INTPND)
//   cpu_mode  5  the processor mode (CPSR bits 4..0: 0x10 user, 0x12 IRQ, 0x13 supervisor, ...)
#pragma once
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "board/board.h"

namespace ev40 {

class VcdTrace {
 public:
  // Every signal name, in the file's order.
  static const std::vector<std::string>& signal_names();
  // A comma-separated list of names (empty: all); throws InputError naming an unknown one.
  static std::vector<std::string> parse_signals(const std::string& list);

  // Starts the trace at the board's current time with the signals' present values.
  VcdTrace(Board& board, FILE* f, const std::vector<std::string>& signals);
  // Writes what is still held back, up to `end`.
  void finish(Picos end);

 private:
  struct Signal {
    std::string name;
    int width;
    std::string id;
    bool on = false;
    std::string last;  // the value last written ("" before the first)
  };
  enum : int { kKeydown, kKey, kLed1, kLed2, kSegs, kL3Data, kL3Mode, kL3Clock, kUartTx, kIntpnd, kCpuMode, kCount };

  void set(int sig, uint64_t value, Picos t);
  void set_z(int sig, Picos t);
  void change(int sig, std::string value, Picos t);
  void flush(Picos upto);
  std::string bits(int sig, uint64_t value) const;
  void wire(Board& board);

  Board& board_;
  FILE* f_;
  Signal sig_[kCount];
  // Changes not yet written, by time: a UART byte's bits are known when it starts, so they are
  // held until the board's time has passed them.
  std::multimap<Picos, std::pair<int, std::string>> pending_;
  Picos written_ = 0;  // time of the last "#t" line
  bool any_written_ = false;
};

}  // namespace ev40

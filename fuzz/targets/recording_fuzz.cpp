// Recordings of the board's inputs from arbitrary text: either one InputError naming the line,
// or inputs in time order that, written out again, read back as the same recording.
#include <cstdint>
#include <string>

#include "host/elf.h"
#include "host/recording.h"

namespace {
std::string text_of(const ev40::Recording& r) {
  std::string s = "ev40sim-recording 1\n";
  for (const ev40::BoardInput& in : r.inputs) s += ev40::format_recording_line(in) + "\n";
  if (r.end) s += ev40::format_exact_seconds(*r.end) + " end\n";
  return s;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ev40::Recording rec;
  try {
    rec = ev40::parse_recording(std::string(reinterpret_cast<const char*>(data), size), "fuzz.rec");
  } catch (const ev40::InputError&) {
    return 0;
  }
  for (size_t i = 1; i < rec.inputs.size(); ++i)
    if (rec.inputs[i].t < rec.inputs[i - 1].t) __builtin_trap();
  const std::string once = text_of(rec);
  ev40::Recording again;
  try {
    again = ev40::parse_recording(once, "again.rec");
  } catch (const ev40::InputError&) {
    __builtin_trap();  // what was written from an accepted recording must read back
  }
  if (text_of(again) != once) __builtin_trap();
  return 0;
}

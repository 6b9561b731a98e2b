/*
 * Measures where simulated time goes and writes it as a text report. A recurring event on the
 * board's scheduler calls sample(), which charges everything run since the previous sample to the
 * function the core is in at that moment. The figures are therefore estimates per function, while
 * their sum follows the core's own counters. write() takes a last sample to close the gap, then
 * prints the functions by cycles and the translator's hand-overs by reason.
 */
#include "cli/profile.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "board/board.h"
#include "board/image.h"

namespace ev40 {

namespace {

constexpr uint8_t kFunc = 2;  // STT_FUNC

// write() calls this for the indices below kHandOverKinds that have counts, so a new kind needs
// its text here or its row is labelled "?".
const char* reason_text(HandOver why) {
  switch (why) {
    case HandOver::Form: return "an instruction form it does not translate";
    case HandOver::Device: return "a load or store outside memory (a device, ROM, unmapped)";
    case HandOver::Unaligned: return "an unaligned load or store";
    case HandOver::Hooked: return "a data-access hook in place (guard, watchpoint)";
    case HandOver::Rewritten: return "code rewritten since it was translated";
    case HandOver::Region: return "a branch out of the code region";
    case HandOver::Slice: return "a device event due inside a block, wait states changed";
  }
  return "?";
}

// A C++ symbol as its source names it ("delay_loop(unsigned long)"), others as they are.
std::string readable(const std::string& symbol) {
  // __cxa_demangle returns memory from malloc, which has to be freed here; the name is copied into
  // the string before that. On failure d is null, the symbol is used unchanged and free does
  // nothing.
  int status = 0;
  char* d = abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status);
  std::string name = status == 0 && d ? d : symbol;
  std::free(d);
  return name;
}

// A percentage, or 0 when the whole is 0, as in a run without hand-overs.
double share(uint64_t part, uint64_t whole) { return whole ? 100.0 * double(part) / double(whole) : 0.0; }

}  // namespace

Profile::Profile(Board& board, const ElfImage& image)
    : board_(board), image_(image.path), tick_(std::make_unique<Event>([this] { sample(); }, Event::kDevice,
                                                                    [] { return true; })) {
  // Bit 0 of a function symbol's value marks Thumb code and is no part of the address, so it is
  // cleared to compare with the pc: 0x101 is stored as 0x100.
  for (const auto& [name, sym] : image.symbols)
    if (sym.type == kFunc) functions_[sym.value & ~1u] = {readable(name), sym.size};
  // Starts from the counters as they are now, so the first sample is not charged with what ran
  // before the profile existed.
  last_instructions_ = board_.cpu().instructions();
  last_cycles_ = board_.cpu().cycles();
  board_.scheduler().schedule(*tick_, board_.now() + kSamplePeriod);
}

// The event's callback holds this object, so it has to leave the scheduler before the members are
// destroyed.
Profile::~Profile() { board_.scheduler().cancel(*tick_); }

const Profile::Function* Profile::function_at(uint32_t pc, uint32_t& start) const {
  // Finds the first function above pc, so the one before it is the last that starts at or below
  // pc. With 0x100 (size 0x20) and 0x200 (no size), 0x11c belongs to the first, 0x130 to none and
  // 0x250 to the second. start is set only on success.
  auto it = functions_.upper_bound(pc);
  if (it == functions_.begin()) return nullptr;
  --it;
  // A symbol without a size covers what lies up to the next one.
  if (it->second.size && pc - it->first >= it->second.size) return nullptr;
  start = it->first;
  return &it->second;
}

std::string Profile::where(uint32_t pc) const {
  uint32_t start = 0;
  const Function* f = function_at(pc, start);
  if (!f) return "";
  char off[16];
  std::snprintf(off, sizeof off, "+0x%x", pc - start);
  return pc == start ? f->name : f->name + off;
}

void Profile::sample() {
  ++samples_;
  const Arm7tdmi& cpu = board_.cpu();
  uint32_t start = 0;
  const Function* f = function_at(cpu.current_pc(), start);
  // Keyed by name, so functions with the same name share a row; the empty name collects what ran
  // outside the known functions.
  Spent& s = spent_[f ? f->name : ""];
  s.instructions += cpu.instructions() - last_instructions_;
  s.cycles += cpu.cycles() - last_cycles_;
  last_instructions_ = cpu.instructions();
  last_cycles_ = cpu.cycles();
  // Schedules the next sample itself, which keeps the sampling going.
  board_.scheduler().schedule(*tick_, board_.now() + kSamplePeriod);
}

void Profile::write(FILE* out) {
  sample();  // the part since the last one
  const Arm7tdmi& cpu = board_.cpu();
  const uint64_t total_i = cpu.instructions(), total_c = cpu.cycles();
  // Fast-forwarded instructions are in the total but were not executed, so the translated share is
  // taken of the rest.
  const uint64_t ran = total_i - cpu.skipped_instructions();
  std::fprintf(out, "profile of %s: %llu instructions, %llu cycles, %.6f s simulated\n", image_.c_str(),
               static_cast<unsigned long long>(total_i), static_cast<unsigned long long>(total_c),
               picos_to_seconds(board_.now()));
  std::fprintf(out, "%.2f%% of the instructions run were run in translated code; fast-forward counted %llu "
               "without running them\n\n", share(cpu.translated_instructions(), ran),
               static_cast<unsigned long long>(cpu.skipped_instructions()));

  std::vector<std::pair<std::string, Spent>> by_cycles(spent_.begin(), spent_.end());
  std::stable_sort(by_cycles.begin(), by_cycles.end(),
                   [](const auto& a, const auto& b) { return a.second.cycles > b.second.cycles; });
  std::fprintf(out, "functions (sampled every 50 us of simulated time)\n");
  std::fprintf(out, "%14s %7s %14s %7s  %s\n", "instructions", "share", "cycles", "share", "function");
  for (const auto& [name, s] : by_cycles) {
    if (s.instructions == 0 && s.cycles == 0) continue;
    std::fprintf(out, "%14llu %6.2f%% %14llu %6.2f%%  %s\n",
                 static_cast<unsigned long long>(s.instructions), share(s.instructions, total_i),
                 static_cast<unsigned long long>(s.cycles), share(s.cycles, total_c),
                 name.empty() ? "(outside the image's functions)" : name.c_str());
  }

  const std::vector<HandOverSite> sites = cpu.hand_overs();
  uint64_t all = 0;
  uint64_t per[kHandOverKinds] = {};
  for (const HandOverSite& h : sites) {
    all += h.count;
    // Indexed by the reason's number, which must stay below kHandOverKinds.
    per[size_t(h.why)] += h.count;
  }
  std::fprintf(out, "\nhand-overs from translated code to the decoded ops: %llu (the profile's own %llu samples "
               "end slices too: a block or a few each, counted as device events)\n", static_cast<unsigned long long>(all),
               static_cast<unsigned long long>(samples_));
  for (size_t why = 0; why < kHandOverKinds; ++why) {
    if (!per[why]) continue;
    std::fprintf(out, "%-60s %12llu %6.2f%%\n", reason_text(HandOver(why)), static_cast<unsigned long long>(per[why]),
                 share(per[why], all));
    std::vector<HandOverSite> mine;
    for (const HandOverSite& h : sites)
      if (size_t(h.why) == why) mine.push_back(h);
    std::stable_sort(mine.begin(), mine.end(), [](const auto& a, const auto& b) { return a.count > b.count; });
    // Lists the five busiest addresses at most; the row above still counts them all.
    for (size_t k = 0; k < mine.size() && k < 5; ++k) {
      const std::string w = where(mine[k].pc);
      std::fprintf(out, "    %12llu  0x%08x %-5s %s\n", static_cast<unsigned long long>(mine[k].count), mine[k].pc,
                   mine[k].thumb ? "Thumb" : "ARM", w.c_str());
    }
  }
}

}  // namespace ev40

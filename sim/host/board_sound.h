// The board's sound into a WAV file, on simulated time.
//
// The rate goes into the header with the first frame, once the interface runs. The file keeps to
// simulated time: before the interface first runs, and while it is stopped, the board is silent
// too, so such gaps are filled with silence when sound resumes (a gap of a frame or less is taken
// for the slot grid's phase and left alone).
#pragma once

#include <cstdint>

#include "core/time.h"

namespace ev40 {

// The frame slot the board's next sound frame falls in: `next`, the slot after the last frame
// kept, unless simulated time (`now`, frames `period` apart) has gone more than a frame past it,
// the sound having stopped meanwhile: then the slot time has reached.
inline uint64_t next_sound_slot(Picos now, Picos period, uint64_t next) {
  const uint64_t due = period ? now / period : 0;  // frame slots that fit so far
  return due > next + 1 ? due : next;
}

class Board;
class WavWriter;

// Writes the board's sound (its sound sink) into `wav`. `offset` counts the frames of the board's
// sound that lie before the file's first (a run continued from a snapshot writes from there on);
// it is read at every frame, so it may be set after this call. Both must outlive the board's run.
void write_board_sound(Board& board, WavWriter& wav, const uint64_t& offset);

}  // namespace ev40

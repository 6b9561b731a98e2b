// The board's sound into a WAV file, on simulated time.
//
// The rate goes into the header with the first frame, once the interface runs. The file keeps to
// simulated time: before the interface first runs, and while it is stopped, the board is silent
// too, so such gaps are filled with silence when sound resumes (a gap of a frame or less is taken
// for the slot grid's phase and left alone).
#pragma once

#include <cstdint>

namespace ev40 {

class Board;
class WavWriter;

// Writes the board's sound (its sound sink) into `wav`. `offset` counts the frames of the board's
// sound that lie before the file's first (a run continued from a snapshot writes from there on);
// it is read at every frame, so it may be set after this call. Both must outlive the board's run.
void write_board_sound(Board& board, WavWriter& wav, const uint64_t& offset);

}  // namespace ev40

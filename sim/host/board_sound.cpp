/*
 * Passes the board's sound frames to the WAV file, first padding with silence when simulated time
 * has run ahead.
 */
#include "host/board_sound.h"

#include "board/board.h"
#include "host/wav.h"

namespace ev40 {

void write_board_sound(Board& board, WavWriter& wav, const uint64_t& offset) {
  board.add_sound_sink([&board, &wav, &offset](StereoFrame f) {
    if (wav.frames() == 0) wav.set_rate(board.iis().sample_rate_hz());
    const uint64_t at = offset + wav.frames();
    // With `at` 100 and time at slot 150, 50 silent frames go first; at slot 101, none.
    wav.write_silence(next_sound_slot(board.now(), board.iis().frame_picos(), at) - at);
    wav.write(f.left, f.right);
  }, [&board, &wav](uint64_t n) {
    if (wav.frames() == 0) wav.set_rate(board.iis().sample_rate_hz());
    wav.write_silence(n);
  });
}

}  // namespace ev40

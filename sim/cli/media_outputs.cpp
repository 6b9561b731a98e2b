#include "cli/media_outputs.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "board/board.h"
#include "host/png.h"
#include "host/wav.h"

namespace ev40 {

namespace {

bool write_panel(const std::string& path, const Lcd::Levels& levels, std::string* err) {
  const std::vector<uint8_t> grey = Lcd::to_grey8(levels);
  return write_png_grey8(path, Lcd::kWidth, Lcd::kHeight, grey.data(), err);
}

}  // namespace

void wire_lcd_outputs(RunContext& ctx) {
  Board& board = ctx.board;
  if (ctx.opts.lcd_png) {
    const std::string path = *ctx.opts.lcd_png;
    FILE* probe = std::fopen(path.c_str(), "wb");
    if (!probe) throw InputError("--lcd-png " + path + ": cannot open for writing: " + std::strerror(errno));
    std::fclose(probe);
    ctx.at_end.push_back([&ctx, &board, path] {
      std::string err;
      if (!write_panel(path, board.lcd().levels(), &err)) ctx.output_error("--lcd-png " + err);
    });
  }
  if (ctx.opts.lcd_dir) {
    const std::string dir = *ctx.opts.lcd_dir;
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) {
      if (mkdir(dir.c_str(), 0777) != 0)
        throw InputError("--lcd-dir " + dir + ": cannot create the directory: " + std::strerror(errno));
    } else if (!S_ISDIR(st.st_mode)) {
      throw InputError("--lcd-dir " + dir + ": not a directory");
    }
    auto failed = std::make_shared<bool>(false);
    auto previous = board.lcd().on_frame;
    board.lcd().on_frame = [previous, dir, failed, &ctx, &board](const Lcd::Levels& levels, bool on) {
      if (previous) previous(levels, on);
      if (*failed) return;
      std::string err;
      if (!write_panel(dir + "/" + lcd_png_name(board.now()), levels, &err)) {
        *failed = true;  // one line, not one per frame
        ctx.output_error("--lcd-dir " + err + "; no further pictures are written");
      }
    };
  }
}

void wire_wav(RunContext& ctx) {
  if (!ctx.opts.wav) return;
  Board& board = ctx.board;
  const std::string path = *ctx.opts.wav;
  auto wav = std::make_shared<WavWriter>();
  std::string err;
  if (!wav->open(path, board.iis().sample_rate_hz(), &err)) throw InputError("--wav " + err);
  // The rate goes into the header with the first frame, once the interface runs. The file
  // keeps to simulated time: before the interface first runs, and while it is stopped, the
  // board is silent too, so such gaps are filled with silence when sound resumes (a gap of a
  // frame or less is taken for the slot grid's phase and left alone).
  // A run continued from a snapshot writes the sound from there on: its file starts at frame
  // ctx.wav_offset of the whole run's sound.
  board.codec().on_output = [wav, &board, &ctx](StereoFrame f) {
    if (wav->frames() == 0) wav->set_rate(board.iis().sample_rate_hz());
    const Picos period = board.iis().frame_picos();
    const uint64_t due = period ? board.now() / period : 0;  // frame slots that fit so far
    const uint64_t at = ctx.wav_offset + wav->frames();
    if (due > at + 1) wav->write_silence(due - at);
    wav->write(f.left, f.right);
  };
  ctx.wav_position = [wav, &ctx] { return ctx.wav_offset + wav->frames(); };
  board.codec().on_silence = [wav, &board](uint64_t n) {
    if (wav->frames() == 0) wav->set_rate(board.iis().sample_rate_hz());
    wav->write_silence(n);
  };
  ctx.at_end.push_back([wav, &ctx, &board] {
    board.iis().sync();  // the silence of an idle interface up to the end of the run
    std::string e;
    if (!wav->close(&e)) ctx.output_error("--wav " + e);
  });
}

}  // namespace ev40

#include "cli/media_outputs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "board/board.h"
#include "host/board_sound.h"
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
    // While a person watches the terminal view the file follows the panel, so that it can be
    // looked at during the run; it is written once more as the run ends either way.
    if (ctx.opts.interactive) {
      board.add_lcd_sink([&ctx, path, failed = false](const Lcd::Levels& levels, bool) mutable {
        std::string err;
        if (!failed && !write_panel(path, levels, &err)) {
          failed = true;
          ctx.output_error("--lcd-png " + err);
        }
      });
      // Going back in time, the picture of the moment gone to.
      ctx.rewindable.push_back({[] { return uint64_t(0); },
                                [&board, path](uint64_t) {
                                  std::string err;
                                  write_panel(path, board.lcd().levels(), &err);
                                }});
    }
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
    auto written = std::make_shared<std::vector<std::string>>();
    board.add_lcd_sink([dir, failed, written, &ctx, &board](const Lcd::Levels& levels, bool) {
      if (*failed) return;
      std::string err;
      written->push_back(dir + "/" + lcd_png_name(board.now()));
      if (!write_panel(written->back(), levels, &err)) {
        *failed = true;  // one line, not one per frame
        ctx.output_error("--lcd-dir " + err + "; no further pictures are written");
      }
    });
    // Going back: the pictures of the discarded future go with it.
    ctx.rewindable.push_back({[written] { return uint64_t(written->size()); },
                              [written](uint64_t n) {
                                for (size_t i = n; i < written->size(); ++i) std::remove((*written)[i].c_str());
                                written->resize(std::min<size_t>(n, written->size()));
                              }});
  }
}

void wire_wav(RunContext& ctx) {
  if (!ctx.opts.wav) return;
  Board& board = ctx.board;
  const std::string path = *ctx.opts.wav;
  auto wav = std::make_shared<WavWriter>();
  std::string err;
  if (!wav->open(path, board.iis().sample_rate_hz(), &err)) throw InputError("--wav " + err);
  // A run continued from a snapshot writes the sound from there on: its file starts at frame
  // ctx.wav_offset of the whole run's sound.
  write_board_sound(board, *wav, ctx.wav_offset);
  ctx.wav_position = [wav, &ctx] { return ctx.wav_offset + wav->frames(); };
  ctx.rewindable.push_back({[wav] { return wav->frames(); }, [wav](uint64_t n) { wav->cut(n); }});
  ctx.at_end.push_back([wav, &ctx, &board] {
    board.iis().sync();  // the silence of an idle interface up to the end of the run
    std::string e;
    if (!wav->close(&e)) ctx.output_error("--wav " + e);
  });
}

}  // namespace ev40

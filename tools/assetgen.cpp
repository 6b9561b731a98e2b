// assetgen — makes and checks the checkout system's media assets from assets/assets.txt.
//
//   assetgen build TABLE OUTDIR FONT SPEECH_SCRIPT   pictures (rendered here with FreeType),
//                                                    recordings (SPEECH_SCRIPT), manifest.txt
//   assetgen check TABLE OUTDIR [FIRMWARE_SOURCE]    every file has its format, size and room;
//                                                    no two assets overlap; the firmware's
//                                                    address and size constants agree
//
// Every problem is one line naming the file (and the table line) and the tool exits 1.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

// Both commands start from read_table, which turns the text table into Asset records. build draws
// each picture onto a Canvas through one Renderer, packs it with bmp, hands each recording to an
// outside program through run, and writes the manifest once every asset exists. check reads the
// finished files back and compares them with the same records, with each other's address ranges
// and, on request, with the #define lines of a C source. Table errors and build errors end the
// process at the first one through fail, while check collects its findings and prints them
// together.
extern char** environ;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr uint32_t kPixelBytes = kWidth * kHeight / 2;
// 118 bytes in all. bmp writes this as the pixel offset, and check refuses shorter files before it
// reads header fields.
constexpr uint32_t kHeaderBytes = 14 + 40 + 16 * 4;  // file header, info header, grey palette

struct TextLine {
  std::string text;  // UTF-8
  int size = 48;     // em height in pixels
};

// One table line. bytes stays 0 for a picture; address and room describe the memory range that
// check compares with the other assets.
struct Asset {
  int line = 0;  // in the table
  bool picture = false;
  std::string name;
  uint32_t address = 0;
  uint32_t bytes = 0;  // exact size of a recording
  uint32_t room = 0;
  std::string file;
  std::vector<TextLine> lines;  // picture: the text lines; recording: one line, the words
};

// Ends the process at once, so callers need no error path and destructors of their local objects
// do not run.
[[noreturn]] void fail(const std::string& msg) {
  std::fprintf(stderr, "assetgen: %s\n", msg.c_str());
  std::exit(1);
}

// Splits a table line into words; "quoted text" is one word (quotes removed) and may carry a
// /SIZE suffix after the closing quote.
std::vector<std::string> split(const std::string& s, const std::string& where) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    if (isspace(static_cast<unsigned char>(s[i]))) { ++i; continue; }
    std::string w;
    if (s[i] == '"') {
      size_t close = s.find('"', i + 1);
      if (close == std::string::npos) fail(where + ": unterminated quote");
      // The quotes stay in the word, so read_table can tell text from a plain word. The loop below
      // then adds whatever touches the closing quote: "BUENOS DIAS"/40 comes out as one word,
      // suffix included.
      w = '"';
      w.append(s, i + 1, close - i - 1);
      w += '"';
      i = close + 1;
    }
    while (i < s.size() && !isspace(static_cast<unsigned char>(s[i]))) w += s[i++];
    out.push_back(w);
  }
  return out;
}

// Base 0 accepts decimal, 0x for hex and a leading 0 for octal, so 010 means 8. errno is cleared
// first because strtoul sets it on overflow but never resets it.
uint32_t number(const std::string& w, const std::string& where) {
  char* end = nullptr;
  errno = 0;
  unsigned long v = std::strtoul(w.c_str(), &end, 0);
  if (w.empty() || *end || errno || v > 0xFFFFFFFFul) fail(where + ": '" + w + "' is not a number");
  return static_cast<uint32_t>(v);
}

std::vector<Asset> read_table(const std::string& path) {
  std::ifstream in(path);
  if (!in) fail(path + ": cannot be read");
  std::vector<Asset> assets;
  std::string text;
  for (int n = 1; std::getline(in, text); ++n) {
    std::string where = path + ":" + std::to_string(n);
    // A # starts a comment only when it stands before the first quote, so text may contain one. On
    // a line without quotes find gives npos, which is greater than any position, and the test
    // still holds.
    if (auto hash = text.find('#'); hash != std::string::npos && text.find('"') > hash)
      text.erase(hash);
    auto w = split(text, where);
    if (w.empty()) continue;
    Asset a;
    a.line = n;
    if (w[0] == "picture" && w.size() >= 6) {
      a.picture = true;
      a.name = w[1];
      a.address = number(w[2], where);
      a.room = number(w[3], where);
      a.file = w[4];
      for (size_t i = 5; i < w.size(); ++i) {
        const std::string& q = w[i];
        size_t close = q.rfind('"');
        // close == 0 means the opening quote is the only one. For "HOLA"/60 close is 5, the text
        // is the 4 characters before it, and the size is read from position 7.
        if (q.empty() || q[0] != '"' || close == 0) fail(where + ": expected \"TEXT\"/SIZE, got " + q);
        TextLine l;
        l.text = q.substr(1, close - 1);
        if (close + 1 < q.size()) {
          if (q[close + 1] != '/') fail(where + ": expected /SIZE after " + q.substr(0, close + 1));
          // A number too big for int turns negative in the cast and is then caught by the lower
          // bound.
          l.size = static_cast<int>(number(q.substr(close + 2), where));
          if (l.size < 8 || l.size > 240) fail(where + ": text size " + std::to_string(l.size) + " out of 8..240");
        }
        a.lines.push_back(l);
      }
    } else if (w[0] == "speech" && w.size() == 7) {
      a.name = w[1];
      a.address = number(w[2], where);
      a.bytes = number(w[3], where);
      a.room = number(w[4], where);
      a.file = w[5];
      // A recording takes no /SIZE, so the closing quote has to be the last character.
      if (w[6].size() < 2 || w[6].front() != '"' || w[6].back() != '"') fail(where + ": expected \"TEXT\"");
      a.lines.push_back({w[6].substr(1, w[6].size() - 2), 0});
    } else {
      fail(where + ": expected 'picture NAME ADDRESS ROOM FILE \"LINE\"/SIZE...' or "
                   "'speech NAME ADDRESS BYTES ROOM FILE \"TEXT\"'");
    }
    // The name is appended to OUTDIR, so a slash or a leading dot, which could point to another
    // directory, is refused.
    if (a.file.find('/') != std::string::npos || a.file.empty() || a.file[0] == '.')
      fail(where + ": file name '" + a.file + "' must be a plain name");
    assets.push_back(a);
  }
  // An empty table is an error; otherwise check would succeed without having looked at anything.
  if (assets.empty()) fail(path + ": no assets");
  return assets;
}

// The lead byte gives the number of continuation bytes, and each of those adds 6 bits. For C3 91,
// extra is 1 and cp goes from 3 to 3 << 6 | 0x11 = 0xD1, which is Ñ. The bound on i + k keeps a
// sequence cut off at the end from reading past the string.
std::u32string utf8_decode(const std::string& s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    char32_t cp = extra == 0 ? c : extra == 1 ? c & 0x1F : extra == 2 ? c & 0x0F : c & 0x07;
    for (int k = 1; k <= extra && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    out.push_back(cp);
    i += 1 + extra;
  }
  return out;
}

// A picture being drawn: brightness 0 (black) .. 255 (white) per pixel, top row first.
struct Canvas {
  std::vector<uint8_t> px = std::vector<uint8_t>(kWidth * kHeight, 255);
  void darken(int x, int y, int ink) {  // ink 0..255 covers the pixel with black
    // Glyph bitmaps may reach over the edge; those pixels are dropped.
    if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) return;
    uint8_t& p = px[y * kWidth + x];
    // Taking the minimum instead of subtracting keeps overlapping soft edges from adding up: ink
    // 100 applied twice leaves 155, not 55.
    p = static_cast<uint8_t>(std::min<int>(p, 255 - ink));
  }
  void frame(int inset, int thickness, int radius) {
    // A rounded rectangle outline: distance from the rounded border, drawn with soft edges.
    float x0 = inset, y0 = inset, x1 = kWidth - 1 - inset, y1 = kHeight - 1 - inset;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        // The nearest point of the rectangle shrunk by radius. Along the sides this gives a
        // straight distance, in the corners the distance to the corner's centre. clamp needs its
        // lower bound not above the upper, so inset plus radius must stay under half the height.
        float cx = std::clamp<float>(x, x0 + radius, x1 - radius);
        float cy = std::clamp<float>(y, y0 + radius, y1 - radius);
        float d = std::hypot(x - cx, y - cy) - radius;  // signed distance to the outline
        // Full ink for d from -thickness to 0, fading out over one pixel on either side. With
        // inset 6 and thickness 4, the left side covers x = 6 to 10, and x = 5 has d = 1 and stays
        // white.
        float cover = 1.0f - std::clamp(std::fabs(d + thickness / 2.0f) - thickness / 2.0f, 0.0f, 1.0f);
        if (cover > 0) darken(x, y, static_cast<int>(cover * 255));
      }
  }
};

// Owns the FreeType library and one face. The face's pixel size and glyph slot are shared state
// that draw and glyph change on each call.
class Renderer {
 public:
  explicit Renderer(const std::string& font) {
    if (FT_Init_FreeType(&lib_)) fail("FreeType cannot start");
    if (FT_New_Face(lib_, font.c_str(), 0, &face_)) fail(font + ": not a font FreeType can read");
  }
  ~Renderer() {
    // The face belongs to the library, so it must go first; FT_Done_FreeType would free it too and
    // leave face_ dangling.
    FT_Done_Face(face_);
    FT_Done_FreeType(lib_);
  }

  // Works in two passes, measuring all lines before drawing any, because the start position
  // depends on the total height. Text that does not fit ends the run instead of being clipped.
  void draw(Canvas& c, const std::vector<TextLine>& lines, const std::string& where) {
    // Lines are stacked by the height of their ink, with a fixed gap, and centred as a block.
    constexpr int kGap = 14;
    std::vector<int> above, below, width;
    // Each line adds one gap, so starting at minus one gap leaves gaps only between lines.
    int total = -kGap;
    for (auto& l : lines) {
      FT_Set_Pixel_Sizes(face_, 0, l.size);
      int up = 0, down = 0, w = 0;
      for (char32_t cp : utf8_decode(l.text)) {
        FT_GlyphSlot g = glyph(cp, where);
        // bitmap_top is the height above the baseline; the remaining rows hang below it, as in g
        // or p.
        up = std::max(up, g->bitmap_top);
        down = std::max(down, static_cast<int>(g->bitmap.rows) - g->bitmap_top);
        // Advances come in 1/64 pixel, hence the shift. The drawing pass moves the pen by the same
        // rounded amount, so the measured width matches.
        w += static_cast<int>(g->advance.x >> 6);
      }
      // Leaves at least 12 pixels on each side, which clears the border build draws up to pixel
      // 10.
      if (w > kWidth - 24) fail(where + ": \"" + l.text + "\" is too wide for the screen");
      above.push_back(up);
      below.push_back(down);
      width.push_back(w);
      total += up + down + kGap;
    }
    if (total > kHeight - 24) fail(where + ": the text is too tall for the screen");
    // Two lines with 40 and 30 pixels above the baseline and none below give total 84 and y 78.
    // Their baselines land at 118 and 162.
    int y = (kHeight - total) / 2;
    for (size_t i = 0; i < lines.size(); ++i) {
      // The measuring pass left the face at the last line's size, so it is set again for each
      // line.
      FT_Set_Pixel_Sizes(face_, 0, lines[i].size);
      int pen = (kWidth - width[i]) / 2;
      int base = y + above[i];
      for (char32_t cp : utf8_decode(lines[i].text)) {
        FT_GlyphSlot g = glyph(cp, where);
        // Each bitmap byte is a coverage from 0 to 255 and serves directly as ink. Rows are pitch
        // bytes apart, which may differ from width.
        for (unsigned r = 0; r < g->bitmap.rows; ++r)
          for (unsigned col = 0; col < g->bitmap.width; ++col)
            c.darken(pen + g->bitmap_left + static_cast<int>(col), base - g->bitmap_top + static_cast<int>(r),
                     g->bitmap.buffer[r * g->bitmap.pitch + col]);
        pen += static_cast<int>(g->advance.x >> 6);
      }
      y += above[i] + below[i] + kGap;
    }
  }

 private:
  FT_GlyphSlot glyph(char32_t cp, const std::string& where) {
    // Index 0 is the font's missing-glyph shape. Without this test FreeType would load it without
    // an error and the picture would show a placeholder.
    if (FT_Get_Char_Index(face_, cp) == 0 || FT_Load_Char(face_, cp, FT_LOAD_RENDER))
      fail(where + ": the font has no glyph for a character of the text");
    // The slot is reused by the next load, so callers must finish with one glyph before asking for
    // another.
    return face_->glyph;
  }
  FT_Library lib_{};
  FT_Face face_{};
};

// Low byte first whatever the host's byte order, as BMP requires.
void put16(std::vector<uint8_t>& b, uint32_t v) { b.push_back(v & 0xFF); b.push_back((v >> 8) & 0xFF); }
void put32(std::vector<uint8_t>& b, uint32_t v) { put16(b, v & 0xFFFF); put16(b, v >> 16); }

// A 320 x 240, 4-bit BMP with a grey palette in brightness order (index 0 black, 15 white),
// rows stored bottom-up, the left pixel in the high nibble.
std::vector<uint8_t> bmp(const Canvas& c) {
  std::vector<uint8_t> b;
  b.push_back('B');
  b.push_back('M');
  // 118 + 38400 = 38518 bytes for every picture.
  put32(b, kHeaderBytes + kPixelBytes);
  put32(b, 0);
  put32(b, kHeaderBytes);
  put32(b, 40);
  put32(b, kWidth);
  // A positive height is what declares the rows bottom-up; check relies on the sign.
  put32(b, kHeight);
  put16(b, 1);
  put16(b, 4);
  put32(b, 0);
  put32(b, kPixelBytes);
  put32(b, 2835);
  put32(b, 2835);
  put32(b, 16);
  put32(b, 16);
  // Entry 10 is 0xAAAAAA, stored as AA AA AA 00: blue, green, red and a zero byte.
  for (uint32_t k = 0; k < 16; ++k) put32(b, k * 0x111111u);
  // BMP rows must be a multiple of 4 bytes long; 320 pixels make 160, so no padding is written.
  for (int row = kHeight - 1; row >= 0; --row)
    for (int x = 0; x < kWidth; x += 2) {
      // Rounds to the nearest of 16 levels: 128 gives 2047 / 255 = 8, and 255 gives 15, so a level
      // always fits its 4 bits.
      auto level = [&](int px) { return (c.px[row * kWidth + px] * 15 + 127) / 255; };
      b.push_back(static_cast<uint8_t>(level(x) << 4 | level(x + 1)));
    }
  return b;
}

void write_file(const std::string& path, const std::vector<uint8_t>& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  // fclose is part of the test because buffered data may fail to reach the disk only then.
  if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size() || std::fclose(f))
    fail(path + ": cannot be written");
}

// nullopt means the file could not be opened; an empty file gives an empty vector.
std::optional<std::vector<uint8_t>> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Starts the program without a shell, so text with spaces or quotes arrives as one argument. It is
// looked up in PATH when its name has no slash, and it inherits this process's environment.
void run(const std::vector<std::string>& argv, const std::string& what) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
    fail(what + ": cannot start " + argv[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by a signal counts as failure too, not just a non-zero exit code.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail(what + ": " + argv[0] + " failed");
}

int build(const std::string& table, const std::string& out, const std::string& font, const std::string& speech) {
  auto assets = read_table(table);
  Renderer r(font);
  std::string manifest =
      "# Media assets of the checkout system: ADDRESS FILE SIZE, placed in SDRAM before main runs.\n";
  for (auto& a : assets) {
    std::string where = table + ":" + std::to_string(a.line);
    std::string path = out + "/" + a.file;
    if (a.picture) {
      Canvas c;
      c.frame(6, 4, 18);
      r.draw(c, a.lines, where);
      write_file(path, bmp(c));
    } else {
      // The program gets the words, the exact byte count and the output path. Whether the count
      // was met is left to check.
      run({speech, a.lines[0].text, std::to_string(a.bytes), path}, where);
    }
    // The size lets the loader tell a truncated copy from the real file.
    std::ifstream written(path, std::ios::binary | std::ios::ate);
    // Opened at the end, so tellg below gives the file's size.
    if (!written) fail(where + ": " + path + " was not written");
    char line[128];
    std::snprintf(line, sizeof line, "0x%08X %s %lld\n", a.address, a.file.c_str(), static_cast<long long>(written.tellg()));
    manifest += line;
  }
  std::vector<uint8_t> m(manifest.begin(), manifest.end());
  // Written last, so a run that fails midway does not produce a new manifest.
  write_file(out + "/manifest.txt", m);
  return 0;
}

// The caller must make sure that at + 3 is inside b. The top byte is cast before the shift because
// 0x80 and above would run into the sign bit of int.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// The firmware's constants: `#define NAME ((type *)0xADDRESS)` and `#define NAME_SIZE N`.
std::map<std::string, uint32_t> firmware_constants(const std::string& path) {
  std::ifstream in(path);
  if (!in) fail(path + ": cannot be read");
  std::map<std::string, uint32_t> k;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string def, name;
    if (!(s >> def >> name) || def != "#define") continue;
    std::string rest;
    std::getline(s, rest);
    // The value is the first number that stands alone (not the 8 of "uint8").
    size_t pos = 0;
    // In ((uint8_t *)0x90000000) the 8 follows a letter and is passed over, while the 0 after the
    // parenthesis is taken. strtoul then reads the hex number and stops at the closing
    // parenthesis.
    while (pos < rest.size() && !(isdigit(static_cast<unsigned char>(rest[pos])) &&
                                  (pos == 0 || !(isalnum(static_cast<unsigned char>(rest[pos - 1])) || rest[pos - 1] == '_'))))
      ++pos;
    if (pos == rest.size()) continue;
    // When a name is defined more than once, the last definition counts.
    k[name] = static_cast<uint32_t>(std::strtoul(rest.c_str() + pos, nullptr, 0));
  }
  return k;
}

// GRABACION3 → GRAS3_SIZE, CIERRE3 → CIE3_SIZE.
std::string size_constant(const std::string& name) {
  for (auto [prefix, abbrev] : {std::pair{"GRABACION", "GRAS"}, std::pair{"CIERRE", "CIE"}})
    if (name.rfind(prefix, 0) == 0) return abbrev + name.substr(std::strlen(prefix)) + "_SIZE";
  // Any other name simply gets the suffix.
  return name + "_SIZE";
}

int check(const std::string& table, const std::string& out, const std::string& firmware) {
  auto assets = read_table(table);
  std::vector<std::string> errors;
  auto error = [&](const Asset& a, const std::string& msg) {
    errors.push_back(out + "/" + a.file + " (" + table + ":" + std::to_string(a.line) + "): " + msg);
  };
  for (auto& a : assets) {
    auto data = read_file(out + "/" + a.file);
    // Nothing else can be tested without the data, but the address and firmware checks further
    // down still cover this asset.
    if (!data) { error(a, "missing"); continue; }
    const auto& b = *data;
    if (b.size() > a.room) error(a, std::to_string(b.size()) + " bytes do not fit in the room of " + std::to_string(a.room));
    if (a.picture) {
      if (b.size() < kHeaderBytes || b[0] != 'B' || b[1] != 'M') { error(a, "not a BMP file"); continue; }
      uint32_t offset = le32(b, 10);
      // Read as signed because a negative height marks rows stored top-down, which must be
      // refused.
      int32_t height = static_cast<int32_t>(le32(b, 22));
      if (le32(b, 18) != kWidth || height != kHeight) error(a, "not 320 x 240 with rows stored bottom-up");
      if ((b[26] | b[27] << 8) != 1 || (b[28] | b[29] << 8) != 4 || le32(b, 30) != 0)
        error(a, "not one plane of uncompressed 4-bit pixels");
      for (uint32_t k = 0; k < 16 && 54 + 4 * k + 3 < b.size(); ++k)
        if (le32(b, 54 + 4 * k) != k * 0x111111u) { error(a, "palette is not grey from black (0) to white (15)"); break; }
      // Added in 64 bits, so a huge offset cannot wrap round and pass.
      if (static_cast<uint64_t>(offset) + kPixelBytes > b.size()) error(a, "pixel data shorter than 38400 bytes");
    } else {
      if (a.bytes % 4) error(a, "size is not a whole number of stereo frames");
      if (b.size() != a.bytes) error(a, std::to_string(b.size()) + " bytes instead of " + std::to_string(a.bytes));
    }
  }
  // A copy is sorted, so the firmware messages below keep the table's order.
  auto sorted = assets;
  std::sort(sorted.begin(), sorted.end(), [](auto& x, auto& y) { return x.address < y.address; });
  // Comparing neighbours is enough to detect that some overlap exists, though not to list every
  // pair. Ranges that just touch are accepted: 0x1000 with room 0x100 may be followed by 0x1100.
  for (size_t i = 0; i + 1 < sorted.size(); ++i)
    if (static_cast<uint64_t>(sorted[i].address) + sorted[i].room > sorted[i + 1].address)
      error(sorted[i], "its room overlaps " + sorted[i + 1].name);
  if (!firmware.empty()) {
    auto k = firmware_constants(firmware);
    for (auto& a : assets) {
      // count comes before k[...] because operator[] would insert a missing name with value 0.
      if (!k.count(a.name)) error(a, firmware + " has no constant " + a.name);
      else if (k[a.name] != a.address) error(a, firmware + " places " + a.name + " elsewhere");
      // Only recordings need a size constant in the firmware source.
      if (!a.picture) {
        auto sc = size_constant(a.name);
        if (!k.count(sc)) error(a, firmware + " has no constant " + sc);
        else if (k[sc] != a.bytes) error(a, firmware + " gives " + sc + " = " + std::to_string(k[sc]));
      }
    }
  }
  for (auto& e : errors) std::fprintf(stderr, "assetgen: %s\n", e.c_str());
  return errors.empty() ? 0 : 1;
}

}  // namespace

// Wrong usage returns 2, which tells it apart from the 1 for a problem with the assets. Leaving
// out FIRMWARE_SOURCE passes an empty string, and check then skips the constants.
int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 5 && a[0] == "build") return build(a[1], a[2], a[3], a[4]);
  if ((a.size() == 3 || a.size() == 4) && a[0] == "check") return check(a[1], a[2], a.size() == 4 ? a[3] : "");
  std::fprintf(stderr,
               "usage: assetgen build TABLE OUTDIR FONT SPEECH_SCRIPT\n"
               "       assetgen check TABLE OUTDIR [FIRMWARE_SOURCE]\n");
  return 2;
}

// Loading: ELF images (a small crafted one and corrupted variants), raw files at an address, and
// the asset manifest.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

#include "board/board.h"
#include "host/elf.h"
#include "host/loader.h"
#include "host/manifest.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes byte by byte, low byte first, so the crafted file is little-endian whatever the host's
// byte order. The caller keeps `o + 1` inside the buffer.
void put16(Bytes& b, size_t o, uint32_t v) {
  b[o] = uint8_t(v);
  b[o + 1] = uint8_t(v >> 8);
}
void put32(Bytes& b, size_t o, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[o + i] = uint8_t(v >> (8 * i));
}

// Offsets in the crafted file.
constexpr size_t kPh = 52, kData = 84, kStr = 92, kSym = 108, kSh = 156, kSize = 276;
constexpr uint32_t kLoad = 0x0C100000;

// A minimal ARM executable: one PT_LOAD of 8 file bytes and 16 memory bytes at 0x0C100000, and a
// symbol table with `main` (ARM) and `thumbfn` (Thumb).
Bytes crafted_elf() {
  // The parts follow one another: the 52-byte ELF header, a 32-byte program header up to 84, 8
  // data bytes up to 92, 14 string bytes padded to 108, three 16-byte symbols up to 156, and three
  // 40-byte section headers up to 276. Fields not set below stay zero, which also supplies the
  // null symbol and the null section.
  Bytes b(kSize, 0);
  // The literal is split because "E" is a hex digit and would otherwise be read as part of the
  // \x7f escape.
  std::memcpy(&b[0], "\x7f" "ELF", 4);
  b[4] = 1;  // 32-bit
  b[5] = 1;  // little-endian
  b[6] = 1;
  put16(b, 16, 2);   // ET_EXEC
  put16(b, 18, 40);  // EM_ARM
  put32(b, 20, 1);
  put32(b, 24, kLoad);  // entry
  put32(b, 28, kPh);
  put32(b, 32, kSh);
  // Sizes and counts: a 52-byte ELF header, one program header of 32 bytes, three section headers
  // of 40 bytes, with section 2 as the string table for section names.
  put16(b, 40, 52);
  put16(b, 42, 32);
  put16(b, 44, 1);
  put16(b, 46, 40);
  put16(b, 48, 3);
  put16(b, 50, 2);
  // Program header.
  put32(b, kPh + 0, 1);  // PT_LOAD
  // In order: file offset, virtual address, physical address, file size, memory size and flags.
  // The physical address at +12 is the one the damage cases below move, and the one the loader's
  // messages report.
  put32(b, kPh + 4, kData);
  put32(b, kPh + 8, kLoad);
  put32(b, kPh + 12, kLoad);
  put32(b, kPh + 16, 8);
  put32(b, kPh + 20, 16);
  put32(b, kPh + 24, 7);
  // No data byte is zero, so loaded bytes can't be mistaken for cleared or untouched memory.
  for (int i = 0; i < 8; ++i) b[kData + i] = uint8_t(0xA0 + i);
  // Strings and symbols.
  std::memcpy(&b[kStr], "\0main\0thumbfn\0", 14);
  // Names are offsets into the string table: `main` starts at 1, after the leading NUL, and
  // `thumbfn` at 6, after the 4 letters of `main` and its NUL.
  put32(b, kSym + 16 + 0, 1);
  put32(b, kSym + 16 + 4, kLoad);
  b[kSym + 16 + 12] = 0x12;  // global function
  put32(b, kSym + 32 + 0, 6);
  // Bit 0 marks Thumb code, so the function itself starts at kLoad + 4.
  put32(b, kSym + 32 + 4, kLoad + 5);
  b[kSym + 32 + 12] = 0x12;
  // Section headers: null, .symtab (link 2), .strtab.
  put32(b, kSh + 40 + 4, 2);
  put32(b, kSh + 40 + 16, kSym);
  // 48 bytes are three symbols, the null one included. The link value 2 names the section that
  // holds their strings.
  put32(b, kSh + 40 + 20, 48);
  put32(b, kSh + 40 + 24, 2);
  put32(b, kSh + 80 + 4, 3);
  put32(b, kSh + 80 + 16, kStr);
  put32(b, kSh + 80 + 20, 14);
  return b;
}

// The process id in the directory name keeps test processes running at the same time apart. Within
// one process the same name is overwritten, as each damaged image does with bad.elf. The temporary
// stream closes at the end of its statement, so the file is complete when the path is returned.
std::string write_temp(const std::string& name, const Bytes& b) {
  const auto dir = std::filesystem::temp_directory_path() / ("ev40-loader-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / name).string();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  return path;
}

TEST(Elf, CraftedImageLoadsWhereLinked) {
  ev40::Board board;
  const Bytes fill(16, 0xEE);
  // Fills the whole target with 0xEE first. Fresh memory already reads as zero, so without this
  // the check of bytes 8 to 15 would pass even if the loader never cleared them.
  board.load_bytes(kLoad, fill.data(), 16);
  const ev40::ElfImage img = ev40::load_elf(board, write_temp("ok.elf", crafted_elf()));
  uint8_t got[16];
  ASSERT_TRUE(board.mem().peek(kLoad, got, 16));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i], 0xA0 + i);
  for (int i = 8; i < 16; ++i) EXPECT_EQ(got[i], 0) << "memory beyond the file's bytes is zeroed";
  EXPECT_EQ(board.entry(), kLoad);
  uint32_t word;
  ASSERT_TRUE(board.mem().peek(ev40::kEntryWord, &word, 4));
  EXPECT_EQ(word, kLoad) << "the boot ROM's hand-over word holds the entry point";
  EXPECT_EQ(img.symbols.at("main").value, kLoad);
  // The symbol value keeps its Thumb bit; code that needs the plain address has to mask it off.
  EXPECT_EQ(img.symbols.at("thumbfn").value, kLoad + 5);
  // The end counts the 16 bytes in memory, not the 8 in the file, so it covers the zeroed tail.
  EXPECT_EQ(img.sdram_end, kLoad + 16);
}

// Each case spoils one thing in a good image. Those that move the segment move the entry point
// too, so that the address check fails and not the entry check. Several values aim at 32-bit
// wrap-around: a data offset of 0xFFFFFFFC plus 8 bytes wraps to 4, which a careless end check
// would accept, and a load address of 0xFFFFFFF8 plus 16 wraps to 8.
TEST(Elf, MalformedFilesAreRejectedWithOneLine) {
  const struct {
    const char* what;
    std::function<void(Bytes&)> damage;
    const char* message;
  } cases[] = {
      {"tiny", [](Bytes& b) { b.resize(3); }, "not an ELF file"},
      {"magic", [](Bytes& b) { b[1] = 'X'; }, "not an ELF file"},
      {"short header", [](Bytes& b) { b.resize(40); }, "truncated ELF header"},
      {"64-bit", [](Bytes& b) { b[4] = 2; }, "not a 32-bit ELF file"},
      {"big-endian", [](Bytes& b) { b[5] = 2; }, "not a little-endian ELF file"},
      {"relocatable", [](Bytes& b) { put16(b, 16, 1); }, "not an executable (ELF type 1)"},
      {"x86", [](Bytes& b) { put16(b, 18, 3); }, "not an ARM executable (machine 3)"},
      {"no phdrs", [](Bytes& b) { put16(b, 44, 0); }, "no program headers"},
      {"phdrs beyond end", [](Bytes& b) { put32(b, 28, 0xFFFFFFF0); }, "truncated program headers"},
      {"too many phdrs", [](Bytes& b) { put16(b, 44, 200); }, "truncated program headers"},
      {"phdr size", [](Bytes& b) { put16(b, 42, 56); }, "bad program header size 56"},
      {"segment data beyond end", [](Bytes& b) { put32(b, kPh + 4, kSize - 4); }, "segment 0 is truncated"},
      {"segment offset wraps", [](Bytes& b) { put32(b, kPh + 4, 0xFFFFFFFC); }, "segment 0 is truncated"},
      {"filesz > memsz", [](Bytes& b) { put32(b, kPh + 16, 32); }, "segment 0 has more file bytes than memory bytes"},
      {"outside memory", [](Bytes& b) { put32(b, kPh + 12, 0x20000000); put32(b, 24, 0x20000000); },
       "segment 0 at 0x20000000 (16 bytes) is outside ROM and SDRAM"},
      {"into device space", [](Bytes& b) { put32(b, kPh + 12, 0x01D00000); put32(b, 24, 0x01D00000); },
       "is outside ROM and SDRAM"},
      {"address wraps", [](Bytes& b) { put32(b, kPh + 12, 0xFFFFFFF8); put32(b, 24, 0xFFFFFFF8); },
       "is outside ROM and SDRAM"},
      {"past the end of SDRAM", [](Bytes& b) { put32(b, kPh + 12, 0x0C7FFFFC); put32(b, 24, 0x0C7FFFFC); },
       "is outside ROM and SDRAM"},
      {"over the slot table", [](Bytes& b) { put32(b, kPh + 12, 0x0C7FFEF8); put32(b, 24, 0x0C7FFEF8); },
       "segment 0 at 0x0c7ffef8 (16 bytes) is over the handler slot table"},
      {"over the boot ROM", [](Bytes& b) { put32(b, kPh + 12, 0); put32(b, 24, 0); }, "is over the boot ROM"},
      {"no PT_LOAD", [](Bytes& b) { put32(b, kPh, 4); }, "no loadable segment"},
      {"entry elsewhere", [](Bytes& b) { put32(b, 24, 0x0C200000); },
       "entry point 0x0c200000 is not in a loaded segment"},
      {"ARM entry between words", [](Bytes& b) { put32(b, 24, kLoad + 2); },
       "entry point 0x0c100002 is neither word-aligned (ARM) nor marked as Thumb (bit 0)"},
      {"section headers beyond end", [](Bytes& b) { put32(b, 32, kSize - 40); }, "truncated section headers"},
      {"symtab beyond end", [](Bytes& b) { put32(b, kSh + 40 + 20, 4800); }, "truncated symbol table"},
      {"string table missing", [](Bytes& b) { put32(b, kSh + 40 + 24, 9); }, "missing string table"},
      {"symbol name out of range", [](Bytes& b) { put32(b, kSym + 16, 500); }, "symbol name outside the string table"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = crafted_elf();
    c.damage(b);
    const std::string path = write_temp("bad.elf", b);
    ev40::Board board;
    try {
      ev40::load_elf(board, path);
      ADD_FAILURE() << "accepted";
    } catch (const ev40::InputError& e) {
      const std::string msg = e.what();
      // The message has to start with the path and stay on one line; the table's text may stand
      // anywhere after it.
      EXPECT_EQ(msg.rfind(path + ": ", 0), 0u) << msg;
      EXPECT_NE(msg.find(c.message), std::string::npos) << msg;
      EXPECT_EQ(msg.find('\n'), std::string::npos);
    }
    // The good image would put 0xA0 here. Damage to the section headers or symbols leaves the
    // segment itself valid, so a zero shows that the whole file is checked before the first byte
    // is placed.
    uint8_t first;
    board.mem().peek(kLoad, &first, 1);
    EXPECT_EQ(first, 0) << "nothing placed";
    EXPECT_EQ(board.entry(), 0u);
  }
}

TEST(Elf, MissingFileNamesIt) {
  try {
    ev40::read_elf("/nonexistent/x.elf");
    FAIL();
  } catch (const ev40::InputError& e) {
    EXPECT_STREQ(e.what(), "/nonexistent/x.elf: cannot open: No such file or directory");
  }
}

// An entry with a null `error` must parse; the others must throw. The last @ divides the spec, so
// "a@b@4096" names the file "a@b". An address is decimal unless it starts with 0x or 0X, and
// 0x100000000 is the first value that no longer fits 32 bits.
TEST(RawLoad, SpecsAndPlacement) {
  const struct {
    const char* spec;
    const char* file;
    uint32_t addr;
    const char* error;
  } cases[] = {
      {"pic.bmp@0x0C220000", "pic.bmp", 0x0C220000, nullptr},
      {"a@b@4096", "a@b", 4096, nullptr},
      {"x@0XFF", "x", 0xFF, nullptr},
      {"pic.bmp", nullptr, 0, "--load pic.bmp: expected FILE@ADDR"},
      {"@0x10", nullptr, 0, "expected FILE@ADDR"},
      {"pic.bmp@", nullptr, 0, "expected FILE@ADDR"},
      {"pic.bmp@0xZZ", nullptr, 0, "--load pic.bmp@0xZZ: bad address '0xZZ'"},
      {"pic.bmp@0x100000000", nullptr, 0, "bad address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    try {
      const ev40::RawLoad r = ev40::parse_load_spec(c.spec);
      // Reached only when the spec was accepted, so an entry that expects an error fails here.
      ASSERT_EQ(c.error, nullptr);
      EXPECT_EQ(r.file, c.file);
      EXPECT_EQ(r.addr, c.addr);
    } catch (const ev40::InputError& e) {
      ASSERT_NE(c.error, nullptr) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }

  ev40::Board board;
  const std::string path = write_temp("raw.bin", Bytes{1, 2, 3, 4, 5, 6, 7, 8});
  // An odd address is fine: raw files need no alignment.
  ev40::load_raw(board, path, 0x0C400001);
  uint8_t got[8];
  ASSERT_TRUE(board.mem().peek(0x0C400001, got, 8));
  EXPECT_EQ(got[7], 8);
  try {
    // The 8 bytes run from 0x0C7FFEFC to 0x0C7FFF03 and reach into the slot table. The last
    // argument is put in front of the message, so the user sees which option it concerns.
    ev40::load_raw(board, path, 0x0C7FFEFC, "--load: ");
    FAIL();
  } catch (const ev40::InputError& e) {
    EXPECT_EQ(std::string(e.what()), "--load: " + path + ": 8 bytes at 0x0c7ffefc would be over the handler slot table");
  }
}

// Raw files and assets are placed before the image; one that reaches into a segment of the
// image would be overwritten by it (or, placed later, overwrite the program), so it is refused.
TEST(RawLoad, FilesOverTheImageAreRefused) {
  // Parsing alone needs no board, so the image's segments are known before anything is placed and
  // can be handed to the raw and asset loaders.
  const ev40::ElfImage img = ev40::parse_elf("ok.elf", crafted_elf());  // 16 bytes at kLoad
  const std::string path = write_temp("four.bin", Bytes{1, 2, 3, 4});
  const auto dir = std::filesystem::path(path).parent_path();
  std::ofstream(dir / "manifest.txt") << "0x0C0FFFFC four.bin\n0x0C10000E four.bin\n";
  const struct {
    uint32_t addr;
    // The file has 4 bytes. At kLoad - 4 its last byte is just below the segment; at kLoad - 3 it
    // covers the segment's first byte. At kLoad + 12 it hits only the zeroed tail beyond the
    // file's 8 bytes, which is refused too, so the memory size counts. kLoad + 16 is the first
    // free address.
    bool fits;
  } cases[] = {{kLoad - 4, true}, {kLoad - 3, false}, {kLoad + 12, false}, {kLoad + 16, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.addr);
    ev40::Board board;
    try {
      ev40::load_raw(board, path, c.addr, "--load: ", &img);
      EXPECT_TRUE(c.fits);
    } catch (const ev40::InputError& e) {
      EXPECT_FALSE(c.fits) << e.what();
      EXPECT_NE(std::string(e.what()).find("would overwrite the image's segment at 0x0c100000"), std::string::npos)
          << e.what();
    }
  }
  ev40::Board board;
  try {
    ev40::load_assets(board, dir.string(), &img);
    ADD_FAILURE() << "accepted";
  } catch (const ev40::InputError& e) {
    EXPECT_EQ(std::string(e.what()).rfind(dir.string() + "/manifest.txt:2: four.bin: 4 bytes at 0x0c10000e would overwrite", 0), 0u)
        << e.what();
  }
}

// The parser gets the manifest as text; the directory is only joined to each file name to form
// `path`, and the second argument is the name used in messages.
TEST(Manifest, ParsesAndReportsFileAndLine) {
  const auto ok = ev40::parse_manifest("assets", "m.txt",
                                       "# pictures\n0x0C220000 caja1.bmp\n\n  0x0c400000\tgrab0.raw  # first\r\n");
  ASSERT_EQ(ok.size(), 2u);
  EXPECT_EQ(ok[0].addr, 0x0C220000u);
  EXPECT_EQ(ok[0].path, "assets/caja1.bmp");
  EXPECT_EQ(ok[0].line, 2);
  EXPECT_EQ(ok[1].addr, 0x0C400000u);
  EXPECT_EQ(ok[1].file, "grab0.raw");
  EXPECT_EQ(ok[1].line, 4);
  // Without a third field the size is absent, which differs from a size of 0.
  EXPECT_FALSE(ok[1].size);
  const auto sized = ev40::parse_manifest("assets", "m.txt", "0x0C400000 grab0.raw\t134400  # bytes\n");
  ASSERT_EQ(sized.size(), 1u);
  EXPECT_EQ(sized[0].file, "grab0.raw");
  EXPECT_EQ(sized[0].size, 134400u);

  // Unlike a --load address, a manifest address needs its 0x prefix, so 12345 is refused.
  // 0x1FFFFFFFF and 4294967296 (2^32) are both too large for 32 bits. The NUL case passes its
  // length of 22 because a string built from the bare literal would end at the NUL.
  const struct {
    std::string text;
    const char* error;
  } bad[] = {
      {"0x0C220000\n", "m.txt:1: expected '0xADDRESS FILE'"},
      {"# c\n0x0C220000   # no file\n", "m.txt:2: expected '0xADDRESS FILE'"},
      {"\n\n12345 a.bmp\n", "m.txt:3: bad address '12345'"},
      {"0xG0 a.bmp\n", "m.txt:1: bad address '0xG0'"},
      {"0x1FFFFFFFF a.bmp\n", "m.txt:1: bad address"},
      {"0x0C220000 a.bmp extra\n", "m.txt:1: bad size 'extra'"},
      {"0x0C220000 a.bmp -4\n", "m.txt:1: bad size '-4'"},
      {"0x0C220000 a.bmp 4294967296\n", "m.txt:1: bad size '4294967296'"},
      {"0x0C220000 a.bmp 12 x\n", "m.txt:1: unexpected text after the size"},
      // Cut at the NUL, the name would open another file.
      {std::string("0x0C220000 a.bmp\0.txt\n", 22), "m.txt:1: the file name contains a NUL byte"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.text);
    try {
      ev40::parse_manifest("assets", "m.txt", c.text);
      ADD_FAILURE() << "accepted";
    } catch (const ev40::InputError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

// A missing or short asset is named in one line and the others are placed: the product runs
// with what there is.
TEST(Manifest, MissingOrShortAssetIsNamedAndTheRestLoads) {
  const auto dir = std::filesystem::temp_directory_path() / ("ev40-short-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "a.raw", std::ios::binary) << "AAAA";
  std::ofstream(dir / "short.raw", std::ios::binary) << "SS";
  // One entry of each sort: a.raw matches its size, gone.raw doesn't exist, and short.raw has 2 of
  // its 8 bytes.
  std::ofstream(dir / "manifest.txt") << "0x0C400000 a.raw 4\n0x0C410000 gone.raw\n0x0C420000 short.raw 8\n";
  ev40::Board board;
  std::vector<std::string> lines;
  // Set before loading, since the missing and short files are reported through this sink and not
  // by an exception.
  board.set_diagnostic_sink([&](const std::string& l) { lines.push_back(l); });
  ev40::load_assets(board, dir.string());
  const std::string m = dir.string() + "/manifest.txt";
  // Exactly two lines: the complete asset produces none.
  ASSERT_EQ(lines.size(), 2u);
  // Only the start is compared, as the system's reason for the failed open follows.
  EXPECT_EQ(lines[0].rfind("ev40sim: --assets: " + m + ":2: " + dir.string() + "/gone.raw: cannot open", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "ev40sim: --assets: " + m + ":3: short.raw: truncated, 2 of 8 bytes; the rest of its area stays empty");
  char got[4];
  board.mem().peek(0x0C400000, got, 4);
  EXPECT_EQ(std::string(got, 4), "AAAA");
  board.mem().peek(0x0C420000, got, 4);
  // The two bytes present are placed and the next two stay zero. The length is given because the
  // literal contains NULs.
  EXPECT_EQ(std::string(got, 4), std::string("SS\0\0", 4));
  std::filesystem::remove_all(dir);
}

// Counterpart to the test above: a missing or short file is tolerated, but a file larger than its
// stated size, a forbidden address or an overlap rejects the whole manifest.
TEST(Manifest, LoadsAllOrNothing) {
  const auto dir = std::filesystem::temp_directory_path() / ("ev40-assets-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
  };
  write("a.raw", "AAAA");
  write("b.raw", "BBBB");

  ev40::Board board;
  write("manifest.txt", "0x0C400000 a.raw\n0x0C500000 b.raw\n");
  ev40::load_assets(board, dir.string());
  char got[4];
  board.mem().peek(0x0C500000, got, 4);
  EXPECT_EQ(std::string(got, 4), "BBBB");

  const std::string m = dir.string() + "/manifest.txt";
  const struct {
    const char* manifest;
    std::string error;
  } bad[] = {
      {"0x0C600000 a.raw 4\n0x0C610000 b.raw 3\n", m + ":2: b.raw: 4 bytes, more than the 3 the manifest gives"},
      {"0x0C600000 a.raw\n0x0C7FFF00 b.raw\n", m + ":2: b.raw: 4 bytes at 0x0c7fff00 would be over the handler slot table"},
      {"0x0C600000 a.raw\n0x01D00000 b.raw\n", m + ":2: b.raw: 4 bytes at 0x01d00000 would be outside ROM and SDRAM"},
      {"0x0C600000 a.raw\n0x0C600003 b.raw\n", m + ":2: b.raw: 4 bytes at 0x0c600003 would overlap a.raw (line 1)"},
      {"0x0C5FFFFD b.raw\n0x0C600000 a.raw\n", m + ":2: a.raw: 4 bytes at 0x0c600000 would overlap b.raw (line 1)"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.manifest);
    // A new board for each case, so bytes from an earlier load can't hide or fake a result.
    ev40::Board fresh;
    write("manifest.txt", c.manifest);
    try {
      ev40::load_assets(fresh, dir.string());
      ADD_FAILURE() << "accepted";
    } catch (const ev40::InputError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
    }
    fresh.mem().peek(0x0C600000, got, 1);
    EXPECT_EQ(got[0], 0) << "nothing placed when any entry fails";
  }

  // A missing asset only costs a diagnostic line, but without the manifest itself there is nothing
  // to go by, so this must throw.
  std::filesystem::remove(dir / "manifest.txt");
  try {
    ev40::load_assets(board, dir.string());
    FAIL();
  } catch (const ev40::InputError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("--assets: " + m + ": cannot open", 0), 0u) << e.what();
  }
  std::filesystem::remove_all(dir);
}

}  // namespace

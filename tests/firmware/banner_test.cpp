// The start-up banner, byte for byte, and the image layout it reports.
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>

#include "harness.h"

namespace {

constexpr uint32_t kRamSize = 8u << 20;

std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%x", v);
  return b;
}

// The compiler's version text as it stamps it into the image (".comment": "GCC: (pkg) VERSION").
std::string compiler_version(const std::string& elf) {
  auto bytes = ev40::read_file(elf);
  std::string all(bytes.begin(), bytes.end());
  auto at = all.find("GCC: (");
  if (at == std::string::npos) return "?";
  std::string stamp = all.substr(at, all.find('\0', at) - at);
  return stamp.substr(stamp.find(") ") + 2);
}

class Banner : public ::testing::Test {
 protected:
  const std::string elf = harness::build_path("firmware/testimage.elf");
  harness::Sim sim{elf};
  uint32_t sym(const char* name) { return sim.sym(name); }
};

TEST_F(Banner, TextIsExactAndAgreesWithTheImage) {
  sim.boot();
  sim.set_u32("testimage_mode", 1);
  sim.run_for(0.3);
  const std::string out = sim.console();

  // Build date and time as the compiler gives them, fixed in the image.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m,
                                std::regex("\nCompilado: ((Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                           "[ 123][0-9] [0-9]{4}) \\(([0-2][0-9]:[0-5][0-9]:[0-6][0-9])\\)")))
      << out;

  const uint32_t code = sym("_code_size"), data = sym("_data_size"), total = sym("_total_size");
  const std::string stars = "*******************************************";
  std::string want = stars + "\n" + "\nZuvo Firmware 0.01" + "\n";
  // The maker's notice: one line of our own, checked by shape.
  auto notice_end = out.find('\n', want.size());
  ASSERT_NE(notice_end, std::string::npos);
  const std::string notice = out.substr(want.size(), notice_end - want.size());
  EXPECT_FALSE(notice.empty());
  want += notice + "\n";
  want += "\nCompilado: " + m[1].str() + " (" + m[3].str() + ")";
  want += "\n- Compilador ......... GCC " + compiler_version(elf);
  want += "\n- Plataforma ......... Embest S3CEV40";
  want += "\n- CPU ................ S3C44B0X (ARM7TDMI)";
  want += "\n- Memoria ROM ........ 2 MB";
  want += "\n- Memoria RAM ........ 8 MB";
  want += "\n- Memoria Cache ...... desactivada";
  want += "\n- Reloj .............. 64 MHz\n";
  want += "\nMemoria total usada: " + std::to_string(total / 1024) + "KB (" + std::to_string(total) +
          " B, " + std::to_string(total * 100 / kRamSize) + "%)";
  want += "\n- Programa ........... " + std::to_string(code / 1024) + "KB (" + std::to_string(code) + " B)";
  want += "\n    Dir. de inicio ... 0x" + hex(sym("_code_start"));
  want += "\n    Dir. de fin ...... 0x" + hex(sym("_code_end") - 1);
  want += "\n- Datos globales ..... " + std::to_string(data / 1024) + "KB (" + std::to_string(data) + " B)";
  want += "\n    Dir. de inicio ... 0x" + hex(sym("_data_start"));
  want += "\n    Dir. de fin ...... 0x" + hex(sym("_data_end") - 1);
  want += "\n" + stars + "\n";
  EXPECT_EQ(out, want);
}

TEST_F(Banner, ClockLineFollowsMclk) {
  // The banner reads mclk, not a constant: changed as the banner begins, the line shows it.
  sim.boot();
  sim.set_u32("testimage_mode", 1);
  ASSERT_TRUE(sim.run_until_pc("uart0_puts")) << "start-up printed nothing";
  sim.set_u32("mclk", 8000000);
  sim.run_for(0.3);
  EXPECT_NE(sim.console().find("\n- Reloj .............. 8 MHz\n"), std::string::npos)
      << sim.console();
}

TEST_F(Banner, ImageLayoutSymbols) {
  const auto& img = sim.image();
  ASSERT_EQ(img.segments.size(), 1u) << "one load segment";
  const auto& seg = img.segments.front();
  EXPECT_EQ(seg.addr, 0x0C100000u);

  EXPECT_EQ(sym("_image_start"), 0x0C100000u);
  EXPECT_EQ(sym("_code_start"), 0x0C100000u);
  EXPECT_EQ(sym("_data_start"), sym("_code_end"));
  EXPECT_EQ(sym("_code_size"), sym("_code_end") - sym("_code_start"));
  EXPECT_EQ(sym("_data_end"), sym("end"));
  EXPECT_EQ(sym("_image_end"), sym("end"));
  EXPECT_EQ(sym("end"), seg.addr + seg.memsz);
  EXPECT_EQ(sym("_total_size"), sym("_code_size") + sym("_data_size"));
  EXPECT_EQ(sym("end") % 4, 0u);

  // The frame buffer lies inside the data block's addresses but not in its size.
  const uint32_t fb = sym("lcd_buffer");
  EXPECT_EQ(fb % 4, 0u);
  EXPECT_EQ(sim.image().symbols.at("lcd_buffer").size, 38400u);
  EXPECT_GT(fb, sym("_data_start"));
  EXPECT_LE(fb + 38400, sym("_data_end"));
  EXPECT_EQ(sym("_data_end") - sym("_data_start"), sym("_data_size") + 38400);
  EXPECT_EQ(fb >> 22, (fb + 38400 - 1) >> 22) << "the frame buffer crosses a 4 MiB bank";

  // The initialised data need nothing to run before main: mclk starts at the input clock, the
  // heap at the image's end.
  EXPECT_EQ(sim.u32("mclk"), 8000000u);
  sim.boot();
  EXPECT_EQ(sim.call("getmem", {0}), sym("end"));
}

}  // namespace

// The product is found beside the executable in the installed layout and in the build tree's,
// the installed one first, and only where both the image and the manifest are there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "harness/harness.h"
#include "host/product.h"

namespace {

namespace fs = std::filesystem;

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

TEST(Product, FoundBesideTheExecutable) {
  const fs::path root = harness::build_path("product_test");
  fs::remove_all(root);
  const fs::path exe = root / "bin/ev40sim";
  touch(exe);
  EXPECT_FALSE(ev40::find_product_beside(exe.string()));

  touch(root / "firmware/cajas.elf");
  EXPECT_FALSE(ev40::find_product_beside(exe.string())) << "an image without a manifest";
  touch(root / "assets/manifest.txt");
  auto built = ev40::find_product_beside(exe.string());
  ASSERT_TRUE(built);
  EXPECT_EQ(built->image, (root / "firmware/cajas.elf").string());
  EXPECT_EQ(built->assets, (root / "assets").string());

  touch(root / "share/ev40sim/cajas.elf");
  touch(root / "share/ev40sim/assets/manifest.txt");
  auto installed = ev40::find_product_beside(exe.string());
  ASSERT_TRUE(installed);
  EXPECT_EQ(installed->image, (root / "share/ev40sim/cajas.elf").string());
  EXPECT_EQ(installed->assets, (root / "share/ev40sim/assets").string());
}

TEST(Product, TheBuildTreesOwnIsFound) {
  auto p = ev40::find_product_beside(harness::build_path("bin/ev40sim"));
  ASSERT_TRUE(p);
  EXPECT_TRUE(fs::exists(p->image));
}

}  // namespace

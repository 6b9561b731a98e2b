/*
 * Locates the ELF image and the asset folder from an executable's path: the path is made
 * canonical, the parent of its directory becomes the prefix, and two fixed layouts under that
 * prefix are tested in order.
 */
#include "host/product.h"

#include <filesystem>
#include <system_error>

namespace ev40 {

namespace fs = std::filesystem;

std::optional<ProductPaths> find_product_beside(const std::string& exe) {
  std::error_code ec;
  const fs::path bin = fs::weakly_canonical(fs::path(exe), ec).parent_path();
  if (ec) return std::nullopt;
  const fs::path prefix = bin.parent_path();
  const ProductPaths layouts[] = {
      {(prefix / "share/ev40sim/cajas.elf").string(), (prefix / "share/ev40sim/assets").string()},
      {(prefix / "firmware/cajas.elf").string(), (prefix / "assets").string()},
  };
  for (const ProductPaths& p : layouts) {
    // With `ec` passed, a failed lookup counts as false rather than throwing, so the loop moves
    // on.
    if (fs::is_regular_file(p.image, ec) && fs::is_regular_file(fs::path(p.assets) / "manifest.txt", ec))
      return p;
  }
  return std::nullopt;
}

std::optional<ProductPaths> find_product() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return find_product_beside(self.string());
}

}  // namespace ev40

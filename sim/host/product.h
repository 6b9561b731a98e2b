// Where the checkout system's image and assets are, for commands that default to them.
//
// ev40sim looks beside its own executable, so the same binary works from the build tree and
// installed:
//   installed:  PREFIX/bin/ev40sim  ->  PREFIX/share/ev40sim/cajas.elf, PREFIX/share/ev40sim/assets/
//   build tree: BUILD/bin/ev40sim   ->  BUILD/firmware/cajas.elf,       BUILD/assets/
// The installed layout is tried first; the first layout whose image and manifest both exist wins.
#pragma once

#include <optional>
#include <string>

namespace ev40 {

struct ProductPaths {
  std::string image;   // the ELF file
  std::string assets;  // the folder holding manifest.txt
};

// The product beside the executable at `exe` (a path to ev40sim); nothing when neither layout
// holds both the image and the manifest.
std::optional<ProductPaths> find_product_beside(const std::string& exe);

// The product beside the running ev40sim (found through /proc/self/exe).
std::optional<ProductPaths> find_product();

}  // namespace ev40

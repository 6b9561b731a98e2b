// The page of the browser view, built into the binary from sim/web/page/: nothing is read from
// the file system when a request comes in.
#pragma once
#include <cstddef>
#include <string_view>

namespace ev40 {

struct PageFile {
  const char* path;  // "/" for index.html, "/app.js", ...
  const char* type;  // Content-Type
  const unsigned char* data;
  size_t size;
};

// The file served at `path`, or null.
const PageFile* find_page_file(std::string_view path);

}  // namespace ev40

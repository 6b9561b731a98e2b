#include "cli/file_roles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <optional>
#include <vector>

#include "host/manifest.h"

namespace ev40 {

namespace {

struct Role {
  std::string what;  // how a message names it: "--replay r.txt", "the image a.elf"
  std::string path;
  bool directory = false;  // an output directory (--lcd-dir), made when missing
};

// What makes two paths one file: the inode of an existing regular file or directory (whatever
// links lead there), otherwise the path with every existing part resolved. None for devices and
// pipes, which hold nothing to overwrite.
struct Identity {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  std::string resolved;
  bool operator==(const Identity& o) const {
    return exists == o.exists && (exists ? dev == o.dev && ino == o.ino : resolved == o.resolved);
  }
};

// The absolute path with every existing part resolved; a link to a file yet to be made leads to
// where the file will be.
std::string resolved_path(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path p = path;
  for (int hops = 0; hops < 40 && fs::is_symlink(p, ec); ++hops) {
    const fs::path target = fs::read_symlink(p, ec);
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  const fs::path resolved = fs::weakly_canonical(fs::absolute(p, ec), ec);
  return ec ? path : resolved.string();
}

std::optional<Identity> identity(const std::string& path) {
  Identity id;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return std::nullopt;
    id.exists = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    return id;
  }
  id.resolved = resolved_path(path);
  return id;
}

// Whether `path` (resolved) lies in the folder `dir` or is that folder.
bool inside(const std::string& path, const std::string& dir) {
  const std::filesystem::path rel = std::filesystem::path(resolved_path(path)).lexically_relative(resolved_path(dir));
  return !rel.empty() && *rel.begin() != "..";
}

// Whether `path` can be opened for writing, asked without creating it; throws InputError with
// the message opening it would give.
void check_writable(const std::string& what, const std::string& path, bool directory) {
  struct stat st;
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && directory && !S_ISDIR(st.st_mode)) throw InputError(what + ": not a directory");
  if (exists && !directory && S_ISDIR(st.st_mode)) throw InputError(what + ": cannot open for writing: " + std::strerror(EISDIR));
  // The folder it goes in; a directory may be written with a slash at the end ("lcd/").
  const size_t end = path.find_last_not_of('/');
  const size_t slash = end == std::string::npos ? 0 : path.find_last_of('/', end);
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (exists ? ::access(path.c_str(), W_OK) != 0 : ::access(parent.c_str(), W_OK | X_OK) != 0)
    throw InputError(what + (directory ? ": cannot create the directory: " : ": cannot open for writing: ") +
                     std::strerror(errno));
}

}  // namespace

void refuse_output_in_assets(const std::string& what, const std::string& path, const std::string& assets_what,
                             const std::string& assets) {
  if (inside(path, assets))
    throw UsageError(what + ": inside " + assets_what + ", which the run reads: give the outputs a folder of their own");
}

void check_file_roles(const RunOptions& o) {
  std::vector<Role> inputs, outputs;
  if (!o.image.empty()) inputs.push_back({"the image " + o.image, o.image});
  for (const auto& [file, addr] : o.loads) inputs.push_back({"--load " + file, file});
  if (o.assets)
    for (const std::string& f : asset_files(*o.assets)) inputs.push_back({"--assets " + *o.assets + " (" + f + ")", f});
  const auto add = [](std::vector<Role>& to, const char* option, const std::optional<std::string>& path) {
    if (path) to.push_back({std::string(option) + " " + *path, *path});
  };
  add(inputs, "--uart-in", o.uart_in);
  add(inputs, "--replay", o.replay);
  add(inputs, "--load-state", o.load_state);
  add(outputs, "--uart-out", o.uart_out);
  add(outputs, "--events", o.events);
  add(outputs, "--lcd-png", o.lcd_png);
  add(outputs, "--lcd-dir", o.lcd_dir);
  if (o.lcd_dir) outputs.back().directory = true;
  add(outputs, "--wav", o.wav);
  add(outputs, "--trace", o.trace);
  add(outputs, "--record", o.record);
  add(outputs, "--vcd", o.vcd);
  add(outputs, "--profile", o.profile);
  if (o.save_state) outputs.push_back({"--save-state " + o.save_state->first, o.save_state->first});

  std::vector<std::optional<Identity>> input_ids, output_ids;
  for (const Role& r : inputs) input_ids.push_back(identity(r.path));
  for (size_t i = 0; i < outputs.size(); ++i) {
    const std::optional<Identity> id = identity(outputs[i].path);
    if (id) {
      for (size_t j = 0; j < inputs.size(); ++j)
        if (input_ids[j] && *input_ids[j] == *id)
          throw UsageError(outputs[i].what + ": the same file as " + inputs[j].what +
                           ", which the run reads: it would be overwritten");
      for (size_t j = 0; j < i; ++j)
        if (output_ids[j] && *output_ids[j] == *id)
          throw UsageError(outputs[j].what + ", " + outputs[i].what + ": two outputs on one file; give each its own");
      if (o.assets) refuse_output_in_assets(outputs[i].what, outputs[i].path, "--assets " + *o.assets, *o.assets);
    }
    output_ids.push_back(id);
  }
  for (const Role& r : outputs) check_writable(r.what, r.path, r.directory);
}

}  // namespace ev40

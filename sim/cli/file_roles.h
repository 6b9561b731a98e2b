// The files a run reads and the files it writes, checked against each other before anything is
// opened for writing: an output that is also an input would destroy the input (a recording cut
// to its header before it is replayed), and two outputs on one file would mix their bytes.
#pragma once

#include <string>

#include "cli/options.h"

namespace ev40 {

// Throws UsageError naming both options and the file when an output is one of the run's inputs
// (the image, --load files, --assets' manifest and files, --uart-in, --replay, --load-state) or
// another output, or lies inside the --assets folder. A file is the same however it is named: links and other spellings of its path
// count. Devices and pipes (/dev/null) are no file to overwrite and may be given more than once.
// Then throws InputError for an output that could not be opened for writing (asked without
// creating it), so that none is created before another turns out to be impossible.
void check_file_roles(const RunOptions& opts);

// Throws UsageError when the output `path` (named `what` in the message) lies in the assets
// folder `assets` (named `assets_what`) or is that folder: the assets are the product's own,
// installed or a firmware folder under test, and nothing a run makes belongs among them.
void refuse_output_in_assets(const std::string& what, const std::string& path, const std::string& assets_what,
                             const std::string& assets);

}  // namespace ev40

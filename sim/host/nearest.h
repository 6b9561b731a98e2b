// The known name nearest to a mistyped one, for "did you mean" hints of the command line and
// the scenario files.
#pragma once
#include <string>
#include <vector>

namespace ev40 {

// Insertions, deletions, substitutions and swaps of neighbours count one each.
size_t edit_distance(const std::string& a, const std::string& b);
// The name of `known` close enough to `typed` to be a slip of it (a third of its length at
// most), or "" when none is.
std::string nearest_name(const std::string& typed, const std::vector<std::string>& known);

}  // namespace ev40

// Bad input to the simulator, thrown wherever it is found and caught once at the top: the
// message is the one line shown, and the process exits with status 2.
#pragma once
#include <stdexcept>

namespace ev40 {

// Bad input (a file, an option, a script): the message names the thing and the problem.
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A usage error (an option, its value, a key list): the message is the one line shown.
class UsageError : public InputError {
 public:
  using InputError::InputError;
};

}  // namespace ev40

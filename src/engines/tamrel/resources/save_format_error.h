#pragma once

#include <stdexcept>
#include <string>

namespace tamrel {

// Thrown by the readers of a saved game's blocks when the data cannot be a saved game of this format;
// the saved-game reader catches it and refuses the file.
class SaveFormatError : public std::runtime_error {
  public:
    explicit SaveFormatError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace tamrel

#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velkoran {

// What of the whole process code run inside it could change and a caller puts back afterwards: the C
// library's locale, the environment and the umask (the file mode mask every later file is made with).
class ProcessState {
  public:
    // The process as it is now.
    static ProcessState take();
    // Makes the process as it was when taken; answers what had changed ("locale", "environment",
    // "umask"), in that order, nothing when nothing had.
    std::vector<std::string> put_back() const;

  private:
    std::string locale_;
    std::vector<std::string> environment_;
    std::optional<unsigned> umask_;
};

}  // namespace velkoran

#pragma once

#include <string>

namespace velkoran::test {

// Points the script processes this test program starts at another program (a test's own, which speaks
// the channel as a hostile game's process might, or the program's own velkoran-script), or back at the
// tests' build of the script process (an empty path). Only test programs have the switch.
void set_script_program(const std::string& path);

// Another program while it lives.
class ScriptProgramSwap {
  public:
    explicit ScriptProgramSwap(const std::string& path) { set_script_program(path); }
    ~ScriptProgramSwap() { set_script_program({}); }
    ScriptProgramSwap(const ScriptProgramSwap&) = delete;
    ScriptProgramSwap& operator=(const ScriptProgramSwap&) = delete;
};

}  // namespace velkoran::test

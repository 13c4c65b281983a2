#pragma once

namespace velkoran::test {

// Switches the game scripts' interpreter boundary off (or back on) in this test program and the script
// processes it starts meanwhile, so that a test shows what the kernel refuses on its own. Only test
// programs have the switch, and only the tests' build of the script process takes it.
void set_script_boundary_off(bool off);

// Off while it lives.
class ScriptBoundaryOff {
  public:
    ScriptBoundaryOff() { set_script_boundary_off(true); }
    ~ScriptBoundaryOff() { set_script_boundary_off(false); }
    ScriptBoundaryOff(const ScriptBoundaryOff&) = delete;
    ScriptBoundaryOff& operator=(const ScriptBoundaryOff&) = delete;
};

}  // namespace velkoran::test

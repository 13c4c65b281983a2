#pragma once

namespace velkoran::test {

// Switches the kernel's confinement of the script processes this test program starts off (or back on):
// a process started meanwhile is not confined by the kernel, so that a test shows what the game scripts'
// interpreter boundary refuses on its own. Only test programs have the switch, and only the tests' build
// of the script process takes it.
void set_kernel_confinement_off(bool off);

// Off while it lives.
class KernelConfinementOff {
  public:
    KernelConfinementOff() { set_kernel_confinement_off(true); }
    ~KernelConfinementOff() { set_kernel_confinement_off(false); }
    KernelConfinementOff(const KernelConfinementOff&) = delete;
    KernelConfinementOff& operator=(const KernelConfinementOff&) = delete;
};

}  // namespace velkoran::test

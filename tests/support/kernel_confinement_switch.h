#pragma once

namespace velkoran::test {

// Switches the kernel's confinement of threads off (or back on) in this test program: a thread that asks
// to be confined is then not, so that a test shows what the game scripts' interpreter boundary refuses
// on its own. Only test programs have the switch.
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

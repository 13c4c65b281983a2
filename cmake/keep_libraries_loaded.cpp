// Linked into the programs of sanitizer builds only: the test programs, and the program the process tests
// start. Shared libraries stay loaded until the process ends: SDL unloads the OpenGL libraries when a window
// goes, and once the graphics driver is unloaded LeakSanitizer's check at exit can neither name it in a
// stack nor see the driver's data that still points at its allocations, so every allocation the driver
// keeps for its lifetime would be reported as a leak of ours. Kept outside tests/, since `make run` builds
// the program without anything of the tests.
extern "C" int dlclose(void*) {
    return 0;
}

#include <cstdio>

#include "app/bootstrap.h"
#include "backends/backend.h"
#include "platform/system_backend.h"

int main(int argc, char** argv) {
    // Log lines must reach the terminal even when the process dies right after writing them.
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    int result = 1;
    {
        velkoran::Backend backend;
        backend.system->init();
        result = velkoran::run_bootstrap(backend, argc, argv);
        backend.system->shutdown();
    }
    return result;
}

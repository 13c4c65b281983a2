#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "engines/tamrel/script/python/live_anchor.h"

#include <cstdio>
#include <string>
#include <vector>

namespace tamrel::script {

namespace {

// Never reset: ids stay unique across games and interpreter resets.
struct LiveAnchorIds {
    std::vector<std::int32_t> released;
    std::int32_t next = 0;
};

LiveAnchorIds& live_anchor_ids() {
    static LiveAnchorIds ids;
    return ids;
}

bool g_live_hook_enabled = false;

std::string anchor_key(std::int32_t id) {
    char key[16];
    std::snprintf(key, sizeof key, "L%d", static_cast<int>(id));
    return key;
}

void release_anchor(LiveAnchor* anchor) {
    if (!Py_IsInitialized() || anchor->generation != py::interpreter_generation()) {
        // The value's interpreter is gone; its objects can no longer be touched.
        anchor->value.release();
    } else if (py::Ref module = py::get_module(kLiveAnchorModule)) {
        // The module's reference is let go as this one is, so that its last one reaches the script thread.
        py::Ref rooted = py::namespace_get(module.get(), anchor_key(anchor->id));
        py::namespace_del(module.get(), anchor_key(anchor->id));
    }
    live_anchor_ids().released.push_back(anchor->id);
    delete anchor;
}

}  // namespace

std::shared_ptr<LiveAnchor> own_live_value(PyObject* value) {
    if (!value || value == Py_None) return {};
    auto anchor = std::make_unique<LiveAnchor>();
    anchor->value = py::Ref::borrow(value);
    LiveAnchorIds& ids = live_anchor_ids();
    if (!ids.released.empty()) {
        anchor->id = ids.released.back();
        ids.released.pop_back();
    } else {
        anchor->id = ids.next++;
    }
    py::Ref module = py::new_module(kLiveAnchorModule);
    if (module) py::namespace_set(module.get(), anchor_key(anchor->id), anchor->value);
    // std::shared_ptr takes the deleter even when its own allocation throws, so the key and the id are
    // given back on that path too.
    return std::shared_ptr<LiveAnchor>(anchor.release(), release_anchor);
}

bool live_hook_enabled() {
    return g_live_hook_enabled;
}
void set_live_hook_enabled(bool enabled) {
    g_live_hook_enabled = enabled;
}

}  // namespace tamrel::script

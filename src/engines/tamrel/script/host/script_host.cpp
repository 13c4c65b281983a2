/*
 * Runs the single process-wide destroy listener from every script host's base destructor.
 */
#include "engines/tamrel/script/host/script_host.h"

namespace tamrel::script {

namespace {

IScriptHost::DestroyListener g_destroy_listener = nullptr;

}  // namespace

IScriptHost::~IScriptHost() {
    // This runs after the derived destructors, so only the pointer's identity remains usable.
    if (g_destroy_listener) g_destroy_listener(this);
}

void IScriptHost::set_destroy_listener(DestroyListener listener) {
    g_destroy_listener = listener;
}

}  // namespace tamrel::script

/*
 * Each thread's meter lives in one thread-local pointer; a ScopedWriteMeter swaps it in and puts
 * the previous one back, so nested scopes unwind in order.
 */
#include "platform/write_meter.h"

namespace velkoran {

namespace {

thread_local WriteMeter* t_write_meter = nullptr;

}  // namespace

ScopedWriteMeter::ScopedWriteMeter(WriteMeter* meter) : previous_(t_write_meter) {
    t_write_meter = meter;
}

ScopedWriteMeter::~ScopedWriteMeter() {
    t_write_meter = previous_;
}

WriteMeter* current_write_meter() {
    return t_write_meter;
}

}  // namespace velkoran

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "engines/tamrel/script/boundary/script_memory_limit.h"

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "platform/log.h"

namespace tamrel::script {

namespace {

// Set up before the interpreter starts.
struct LimitState {
    std::int64_t used = 0;
    std::uint64_t limit = ScriptMemoryLimit::kDefaultBytes;
    bool reported = false;
    std::uint64_t refusals = 0;
    ScriptMemoryLimit::Exhausted exhausted = nullptr;
    bool installed = false;
    PyMemAllocatorEx raw{};
    PyObjectArenaAllocator arena{};
};

LimitState g_state;

// How deep the process is in game code.
int g_scopes = 0;

// What a block really takes: blocks made before the wrapping was in place are counted when freed as
// well, so the count can only come out low, never stay high.
std::int64_t usable(void* block) {
    return block ? static_cast<std::int64_t>(malloc_usable_size(block)) : 0;
}

std::uint64_t counted() {
    return static_cast<std::uint64_t>(std::max<std::int64_t>(0, g_state.used));
}

// Whether `more` would take the count past the limit; logs the first refusal.
bool over_limit(std::uint64_t more) {
    const std::uint64_t used = counted();
    const std::uint64_t limit = g_state.limit;
    if (more <= limit && used <= limit - more) return false;
    ++g_state.refusals;
    if (!std::exchange(g_state.reported, true)) {
        velkoran::log(
            velkoran::LogLevel::Warning,
            "ScriptMemoryLimit: game scripts reached their memory limit of %llu MiB; the script gets a "
            "MemoryError",
            static_cast<unsigned long long>(limit >> 20));
    }
    return true;
}

bool allocation_refused(std::size_t more) {
    return g_scopes > 0 && over_limit(more);
}

// What the system gave game code; nothing, where it refused what the limit allowed, is the process's end.
void* given(void* block, std::size_t size) {
    if (block == nullptr && size > 0 && g_scopes > 0 && g_state.exhausted) g_state.exhausted();
    return block;
}

void* raw_malloc(void*, std::size_t size) {
    if (allocation_refused(size)) return nullptr;
    void* block = given(g_state.raw.malloc(g_state.raw.ctx, size), size);
    g_state.used += usable(block);
    return block;
}

void* raw_calloc(void*, std::size_t count, std::size_t size) {
    // An overflowing product is the wrapped allocator's to refuse.
    if (size == 0 || count <= SIZE_MAX / size) {
        if (allocation_refused(count * size)) return nullptr;
    }
    void* block = given(g_state.raw.calloc(g_state.raw.ctx, count, size),
                        size == 0 || count <= SIZE_MAX / size ? count * size : 0);
    g_state.used += usable(block);
    return block;
}

void* raw_realloc(void*, void* block, std::size_t size) {
    const std::int64_t before = usable(block);
    if (static_cast<std::int64_t>(size) > before &&
        allocation_refused(size - static_cast<std::size_t>(before)))
        return nullptr;
    void* moved = given(g_state.raw.realloc(g_state.raw.ctx, block, size), size);
    if (moved) g_state.used += usable(moved) - before;
    return moved;
}

void raw_free(void*, void* block) {
    g_state.used -= usable(block);
    g_state.raw.free(g_state.raw.ctx, block);
}

void* arena_alloc(void*, std::size_t size) {
    if (allocation_refused(size)) return nullptr;
    void* arena = given(g_state.arena.alloc(g_state.arena.ctx, size), size);
    if (arena) g_state.used += static_cast<std::int64_t>(size);
    return arena;
}

void arena_free(void*, void* arena, std::size_t size) {
    if (arena) g_state.used -= static_cast<std::int64_t>(size);
    g_state.arena.free(g_state.arena.ctx, arena, size);
}

}  // namespace

void ScriptMemoryLimit::install() {
    if (g_state.installed) return;
    PyMem_GetAllocator(PYMEM_DOMAIN_RAW, &g_state.raw);
    PyObject_GetArenaAllocator(&g_state.arena);
    PyMemAllocatorEx raw{nullptr, raw_malloc, raw_calloc, raw_realloc, raw_free};
    PyMem_SetAllocator(PYMEM_DOMAIN_RAW, &raw);
    PyObjectArenaAllocator arena{nullptr, arena_alloc, arena_free};
    PyObject_SetArenaAllocator(&arena);
    g_state.installed = true;
}

void ScriptMemoryLimit::set_exhausted(Exhausted exhausted) {
    g_state.exhausted = exhausted;
}

bool ScriptMemoryLimit::installed() {
    return g_state.installed;
}

void ScriptMemoryLimit::set_limit(std::uint64_t bytes) {
    g_state.limit = bytes;
}

std::uint64_t ScriptMemoryLimit::limit() {
    return g_state.limit;
}

std::uint64_t ScriptMemoryLimit::used() {
    return counted();
}

std::uint64_t ScriptMemoryLimit::refusals() {
    return g_state.refusals;
}

ScriptMemoryLimit::Scope::Scope() {
    ++g_scopes;
}

ScriptMemoryLimit::Scope::~Scope() {
    --g_scopes;
}

}  // namespace tamrel::script

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "engines/tamrel/script/boundary/script_memory_limit.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_set>

#include "platform/log.h"

namespace tamrel::script {

namespace {

// Read by the allocators on every thread, so atomics; set up before the interpreter starts.
struct LimitState {
    std::atomic<std::int64_t> used{0};
    std::atomic<std::uint64_t> limit{ScriptMemoryLimit::kDefaultBytes};
    std::atomic<bool> suspended{false};
    std::atomic<bool> reported{false};
    std::atomic<bool> compiles_cut_off{false};
    std::atomic<std::uint64_t> refusals{0};
    // The engine's copies of texts from game code, and the distinct texts (by hash) they are counted for.
    std::atomic<std::uint64_t> held{0};
    std::mutex held_mutex;
    std::unordered_set<std::size_t> held_texts;
    std::atomic<ScriptMemoryLimit::Exhausted> exhausted{nullptr};
    bool installed = false;
    PyMemAllocatorEx raw{};
    PyObjectArenaAllocator arena{};
};

LimitState g_state;

// How deep the calling thread is in game code, and in compiles of game text.
thread_local int t_scopes = 0;
thread_local int t_compiling = 0;

// What a block really takes: blocks made before the wrapping was in place are counted when freed as
// well, so the count can only come out low, never stay high.
std::int64_t usable(void* block) {
    return block ? static_cast<std::int64_t>(malloc_usable_size(block)) : 0;
}

// What keeping one more text costs besides its bytes: the engine's string and entry, and its hash here.
constexpr std::uint64_t kHeldTextOverheadBytes = 96;

std::uint64_t counted() {
    const auto used =
        static_cast<std::uint64_t>(std::max<std::int64_t>(0, g_state.used.load(std::memory_order_relaxed)));
    return used + g_state.held.load(std::memory_order_relaxed);
}

// Whether `more` would take the count past the limit; logs the first refusal of a game start.
bool over_limit(std::uint64_t more) {
    const std::uint64_t used = counted();
    const std::uint64_t limit = g_state.limit.load(std::memory_order_relaxed);
    if (more <= limit && used <= limit - more) return false;
    g_state.refusals.fetch_add(1, std::memory_order_relaxed);
    if (!g_state.reported.exchange(true)) {
        velkoran::log(
            velkoran::LogLevel::Warning,
            "ScriptMemoryLimit: game scripts reached their memory limit of %llu MiB; the script gets a "
            "MemoryError",
            static_cast<unsigned long long>(limit >> 20));
    }
    return true;
}

bool allocation_refused(std::size_t more) {
    if (t_scopes == 0) return false;
    if (t_compiling > 0 && g_state.compiles_cut_off.load(std::memory_order_relaxed)) return true;
    if (g_state.suspended.load(std::memory_order_relaxed)) return false;
    return over_limit(more);
}

// What the system gave game code; nothing, where it refused what the limit allowed, is the process's end.
void* given(void* block, std::size_t size) {
    if (block == nullptr && size > 0 && t_scopes > 0) {
        if (const ScriptMemoryLimit::Exhausted exhausted = g_state.exhausted.load()) exhausted();
    }
    return block;
}

void* raw_malloc(void*, std::size_t size) {
    if (allocation_refused(size)) return nullptr;
    void* block = given(g_state.raw.malloc(g_state.raw.ctx, size), size);
    g_state.used.fetch_add(usable(block), std::memory_order_relaxed);
    return block;
}

void* raw_calloc(void*, std::size_t count, std::size_t size) {
    // An overflowing product is the wrapped allocator's to refuse.
    if (size == 0 || count <= SIZE_MAX / size) {
        if (allocation_refused(count * size)) return nullptr;
    }
    void* block = given(g_state.raw.calloc(g_state.raw.ctx, count, size),
                        size == 0 || count <= SIZE_MAX / size ? count * size : 0);
    g_state.used.fetch_add(usable(block), std::memory_order_relaxed);
    return block;
}

void* raw_realloc(void*, void* block, std::size_t size) {
    const std::int64_t before = usable(block);
    if (static_cast<std::int64_t>(size) > before &&
        allocation_refused(size - static_cast<std::size_t>(before)))
        return nullptr;
    void* moved = given(g_state.raw.realloc(g_state.raw.ctx, block, size), size);
    if (moved) g_state.used.fetch_add(usable(moved) - before, std::memory_order_relaxed);
    return moved;
}

void raw_free(void*, void* block) {
    g_state.used.fetch_sub(usable(block), std::memory_order_relaxed);
    g_state.raw.free(g_state.raw.ctx, block);
}

void* arena_alloc(void*, std::size_t size) {
    if (allocation_refused(size)) return nullptr;
    void* arena = given(g_state.arena.alloc(g_state.arena.ctx, size), size);
    if (arena) g_state.used.fetch_add(static_cast<std::int64_t>(size), std::memory_order_relaxed);
    return arena;
}

void arena_free(void*, void* arena, std::size_t size) {
    if (arena) g_state.used.fetch_sub(static_cast<std::int64_t>(size), std::memory_order_relaxed);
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
    g_state.exhausted.store(exhausted);
}

bool ScriptMemoryLimit::installed() {
    return g_state.installed;
}

void ScriptMemoryLimit::set_limit(std::uint64_t bytes) {
    g_state.limit.store(bytes);
}

std::uint64_t ScriptMemoryLimit::limit() {
    return g_state.limit.load();
}

std::uint64_t ScriptMemoryLimit::used() {
    return static_cast<std::uint64_t>(std::max<std::int64_t>(0, g_state.used.load()));
}

bool ScriptMemoryLimit::hold(std::string_view text) {
    const std::size_t key = std::hash<std::string_view>{}(text);
    const std::lock_guard<std::mutex> lock(g_state.held_mutex);
    if (g_state.held_texts.count(key) != 0) return true;
    const std::uint64_t cost = text.size() + kHeldTextOverheadBytes;
    if (!g_state.suspended.load(std::memory_order_relaxed) && over_limit(cost)) return false;
    g_state.held_texts.insert(key);
    g_state.held.fetch_add(cost, std::memory_order_relaxed);
    return true;
}

std::uint64_t ScriptMemoryLimit::held() {
    return g_state.held.load();
}

void ScriptMemoryLimit::start_game() {
    {
        const std::lock_guard<std::mutex> lock(g_state.held_mutex);
        std::unordered_set<std::size_t>().swap(g_state.held_texts);
        g_state.held.store(0);
    }
    g_state.reported.store(false);
    g_state.suspended.store(false);
    g_state.compiles_cut_off.store(false);
}

void ScriptMemoryLimit::suspend() {
    g_state.suspended.store(true);
}

void ScriptMemoryLimit::cut_off_compiles() {
    g_state.compiles_cut_off.store(true);
}

std::uint64_t ScriptMemoryLimit::refusals() {
    return g_state.refusals.load();
}

ScriptMemoryLimit::Scope::Scope() {
    ++t_scopes;
}

ScriptMemoryLimit::Scope::~Scope() {
    --t_scopes;
}

ScriptMemoryLimit::Compiling::Compiling() {
    ++t_compiling;
}

ScriptMemoryLimit::Compiling::~Compiling() {
    --t_compiling;
}

}  // namespace tamrel::script

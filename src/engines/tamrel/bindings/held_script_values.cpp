#include "engines/tamrel/bindings/held_script_values.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engines/tamrel/bindings/binding_support.h"
#include "engines/tamrel/script/dialog/dialog_value.h"
#include "platform/log.h"

namespace tamrel::bindings {

using detail::Value;

namespace {

// Whether this game start logged a value past a bound, and the limit reached: a script catching the
// error could loop on it.
std::atomic<bool> g_reported{false};
std::atomic<bool> g_limit_reported{false};

// The hashes of the texts held, in one flat block (open addressing; 0 marks a free place): a game may hold
// a million texts, and forgetting them, at the next game's start or the program's end, is one free.
class TextHashes {
  public:
    // False when the hash was there already.
    bool insert(std::size_t hash) {
        if (hash == 0) hash = 1;
        if (2 * (count_ + 1) > places_.size()) grow();
        std::size_t at = hash & (places_.size() - 1);
        while (places_[at] != 0) {
            if (places_[at] == hash) return false;
            at = (at + 1) & (places_.size() - 1);
        }
        places_[at] = hash;
        ++count_;
        return true;
    }
    bool contains(std::size_t hash) const {
        if (hash == 0) hash = 1;
        for (std::size_t at = hash & (places_.size() - 1); places_[at] != 0;
             at = (at + 1) & (places_.size() - 1))
            if (places_[at] == hash) return true;
        return false;
    }
    void clear() {
        std::vector<std::size_t>(kFirstSize, 0).swap(places_);
        count_ = 0;
    }

  private:
    static constexpr std::size_t kFirstSize = 64;
    void grow() {
        std::vector<std::size_t> old(places_.size() * 2, 0);
        old.swap(places_);
        count_ = 0;
        for (const std::size_t hash : old)
            if (hash != 0) insert(hash);
    }
    std::vector<std::size_t> places_ = std::vector<std::size_t>(kFirstSize, 0);
    std::size_t count_ = 0;
};

struct HeldTexts {
    std::mutex mutex;
    std::uint64_t limit = 0;
    std::uint64_t held = 0;
    TextHashes texts;
};

HeldTexts& held_texts() {
    static HeldTexts texts;
    return texts;
}

// Each distinct text once per game, with what keeping it costs; false when that passes the limit.
bool hold(std::string_view text) {
    HeldTexts& state = held_texts();
    const std::size_t key = std::hash<std::string_view>{}(text);
    const std::lock_guard<std::mutex> lock(state.mutex);
    if (state.texts.contains(key)) return true;
    const std::uint64_t cost = text.size() + HeldScriptValues::kHeldTextOverheadBytes;
    if (state.limit != 0 && state.held + cost > state.limit) return false;
    state.texts.insert(key);
    state.held += cost;
    return true;
}

std::uint64_t held_limit() {
    HeldTexts& state = held_texts();
    const std::lock_guard<std::mutex> lock(state.mutex);
    return state.limit;
}

// The texts of one call's arguments, as far as the engine's converters would go into them.
struct Walk {
    std::string_view function;
    std::size_t items = 0;
    std::size_t text_bytes = 0;
    std::vector<std::string_view> texts;

    bool fail(const std::string& text) {
        if (!g_reported.exchange(true)) {
            velkoran::log(velkoran::LogLevel::Warning,
                          "ScriptMemoryLimit: engine.%.*s: %s; the script gets a MemoryError",
                          static_cast<int>(function.size()), function.data(), text.c_str());
        }
        detail::raise(script::channel::RaisedError::Memory, "engine." + std::string(function) + ": " + text);
        return false;
    }

    bool text(const Value& value) {
        if (value.text.size() > HeldScriptValues::kMaxTextBytes) {
            return fail("a text longer than " + std::to_string(HeldScriptValues::kMaxTextBytes) + " bytes");
        }
        text_bytes += value.text.size();
        if (text_bytes > HeldScriptValues::kMaxCallTextBytes) {
            return fail("more than " + std::to_string(HeldScriptValues::kMaxCallTextBytes) +
                        " bytes of text in one call");
        }
        texts.push_back(value.text);
        return true;
    }

    // Containers nested deeper, or holding more, than a converter takes are refused by it as they are.
    bool value(const Value& item, int depth) {
        // Numbers first: most arguments are.
        if (item.is_exact(Value::Kind::Int) || ++items > kMaxDialogValueCount) return true;
        if (item.is_exact(Value::Kind::Str)) return text(item);
        if (depth >= kMaxDialogValueDepth) return true;
        if (item.is_exact(Value::Kind::List) || item.is_exact(Value::Kind::Tuple) ||
            item.is_exact(Value::Kind::Dict)) {
            for (const Value& inner : item.items) {
                if (!value(inner, depth + 1)) return false;
            }
        }
        return true;
    }
};

}  // namespace

bool HeldScriptValues::admit(std::string_view function, const script::channel::Args& args) {
    Walk walk;
    walk.function = function;
    for (const Value& arg : args.values()) {
        if (!walk.value(arg, 0)) return false;
    }
    for (const std::string_view text : walk.texts) {
        if (!hold(text)) {
            if (!g_limit_reported.exchange(true)) {
                velkoran::log(
                    velkoran::LogLevel::Warning,
                    "ScriptMemoryLimit: engine.%.*s: game scripts reached their memory limit of %llu "
                    "MiB; the script gets a MemoryError",
                    static_cast<int>(function.size()), function.data(),
                    static_cast<unsigned long long>(held_limit() >> 20));
            }
            detail::raise(script::channel::RaisedError::Memory,
                          "engine." + std::string(function) + ": game scripts reached their memory limit");
            return false;
        }
    }
    return true;
}

void HeldScriptValues::start_game(std::uint64_t limit_bytes) {
    g_reported.store(false);
    g_limit_reported.store(false);
    HeldTexts& state = held_texts();
    const std::lock_guard<std::mutex> lock(state.mutex);
    state.limit = limit_bytes;
    state.held = 0;
    state.texts.clear();
}

std::optional<std::string> HeldScriptValues::past_limit(std::uint64_t made) {
    HeldTexts& state = held_texts();
    const std::lock_guard<std::mutex> lock(state.mutex);
    if (state.limit == 0 || state.held + made <= state.limit) return std::nullopt;
    return "made the program hold more than " + std::to_string(state.limit >> 20) +
           " MiB for what the game made (its objects, timers, texts, lists, pictures, animations and sounds)";
}

void HeldScriptValues::hold_for_game(std::uint64_t bytes) {
    HeldTexts& state = held_texts();
    const std::lock_guard<std::mutex> lock(state.mutex);
    state.held += bytes;
}

std::uint64_t HeldScriptValues::held_bytes() {
    HeldTexts& state = held_texts();
    const std::lock_guard<std::mutex> lock(state.mutex);
    return state.held;
}

}  // namespace tamrel::bindings

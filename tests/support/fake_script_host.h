#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/tamrel/script/dialog/module_state.h"
#include "engines/tamrel/script/host/script_host.h"

namespace velkoran::test {

// A first-family script host without an interpreter, for cases no real script can show. It records
// every call as a line ("load_module init", "call Init", "click door 3 4", ...) and answers from its
// switches; run_on_worker starts a worker and hands it a "script" of C++ code that may count engine
// calls and yield, as a suspended game script does.
class FakeScriptHost final : public tamrel::script::IScriptHost {
  public:
    // Not initialised by default, so the engine module binds nothing into an interpreter that is not there.
    bool initialized = false;
    int modules = 0;
    std::set<std::string, std::less<>> callables;
    // Modules load_module finds; any other name fails to import, as a missing script does.
    std::set<std::string, std::less<>> importable;
    // Modules that hold no function of their own (an empty script); every other one holds them all.
    std::set<std::string, std::less<>> without_functions;
    // Run after a call of a script function without arguments is recorded, as that function's body.
    std::function<void(std::string_view name)> on_call;
    std::vector<std::string> calls;
    // What memory_limit_bytes answers: none by default.
    std::uint64_t memory_limit = 0;
    // What save_module_globals writes when it is handed no list, as the real host collects its modules'.
    tamrel::script::ModuleStateList globals;
    // Whether they cannot be had (their process refused them), as save_module_globals then answers.
    bool globals_refused = false;

    ~FakeScriptHost() override { stop_worker(); }

    // Dispatches the script to a worker of its own and returns when it ends or yields.
    void run_on_worker(std::function<void()> script) {
        start_worker();
        dispatch_work(std::move(script));
    }

    std::uint64_t memory_limit_bytes() const override { return memory_limit; }
    bool is_initialized() const override { return initialized; }
    void shutdown() override { record("shutdown"); }
    int loaded_module_count() const override { return modules; }
    tamrel::script::ModuleHandle load_module(std::string_view name) override {
        record("load_module", name);
        if (importable.find(name) == importable.end()) return {};
        auto& handle = modules_[std::string(name)];
        if (!handle) {
            // A handle that is only held and compared, never looked into: it points at its own name.
            auto owner = std::make_shared<const std::string>(name);
            handle = tamrel::script::ModuleHandle(
                owner, reinterpret_cast<const tamrel::script::ScriptModule*>(owner.get()));
        }
        current_.assign(name);
        return handle;
    }
    void set_current_module(const tamrel::script::ModuleHandle& module) override {
        if (!module) {
            record("set_current_module");
            return;
        }
        current_ = *reinterpret_cast<const std::string*>(module.get());
        record("set_current_module", current_);
    }
    void call_python(std::string_view name) override {
        record("call", name);
        if (on_call) on_call(name);
    }
    void call_python(std::string_view name, int a, int b) override {
        record("call", std::string(name) + " " + std::to_string(a) + " " + std::to_string(b));
    }
    void call_python(std::string_view name, std::string_view s) override {
        record("call", std::string(name) + " " + std::string(s));
    }
    void call_python(std::string_view name, std::string_view s, int a, int b) override {
        record("call",
               std::string(name) + " " + std::string(s) + " " + std::to_string(a) + " " + std::to_string(b));
    }
    std::string call_python_string(std::string_view name, std::string_view s) override {
        record("call_string", std::string(name) + " " + std::string(s));
        return {};
    }
    bool has_callable(std::string_view name) override { return callables.find(name) != callables.end(); }
    bool has_own_callable(std::string_view name) override {
        return without_functions.find(current_) == without_functions.end();
    }
    void click_object(std::string_view name, int x, int y) override {
        record("click", std::string(name) + " " + std::to_string(x) + " " + std::to_string(y));
    }
    void goto_heroes(int x, int y) override {
        record("goto_heroes", std::to_string(x) + " " + std::to_string(y));
    }
    void unclick(int x, int y) override { record("unclick", std::to_string(x) + " " + std::to_string(y)); }
    void click_keypress(int char_code, int key_code) override {
        record("keypress", std::to_string(char_code) + " " + std::to_string(key_code));
    }
    void leave_object(std::string_view name) override { record("leave", name); }
    void enter_object(std::string_view name) override { record("enter", name); }
    bool save_module_globals(velkoran::WriteStream& out,
                             const tamrel::script::ModuleStateList* saved) override {
        record("save_module_globals");
        if (!saved && globals_refused) return false;
        return tamrel::script::write_module_state_block(saved ? *saved : globals, out);
    }
    // Reads the block as the real host does, so that a save game's reader stays in step; applies nothing.
    bool load_modules(velkoran::ReadStream& in, tamrel::script::ModuleStateList* copy) override {
        record("load_modules");
        tamrel::script::ModuleStateBlock block = tamrel::script::read_module_state_block(in);
        if (!block.complete) return false;
        if (copy) *copy = std::move(block.list);
        return true;
    }
    void reload_game_modules() override { record("reload_game_modules"); }

  private:
    std::map<std::string, tamrel::script::ModuleHandle, std::less<>> modules_;
    std::string current_;

    void record(std::string_view what, std::string_view detail = {}) {
        std::string line(what);
        if (!detail.empty()) {
            line += ' ';
            line += detail;
        }
        calls.push_back(std::move(line));
    }
};

}  // namespace velkoran::test

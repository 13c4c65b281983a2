// A plugin for the loader's tests: a table of a function, an object of its code and a load from inside
// it, and a log line when it is loaded, which must reach the program's log.
#include "plugin_fixture.h"

#include <thread>

#include "platform/log.h"
#include "platform/plugin_loader.h"

namespace {

int twice(int value) {
    return 2 * value;
}

// Waits in its destructor, the last part of the object's own code to run (members go in reverse order),
// while the test asks to unload the plugin.
class HeldMember {
  public:
    explicit HeldMember(PluginFixtureTable::Hold* hold) : hold_(hold) {}
    HeldMember(const HeldMember&) = delete;
    HeldMember& operator=(const HeldMember&) = delete;
    ~HeldMember() {
        if (hold_ == nullptr) return;
        hold_->destroying.store(true);
        // Not atomic wait: its waiters' table is the plugin's own here, apart from the program's.
        while (!hold_->finish.load())
            std::this_thread::yield();
    }

  private:
    PluginFixtureTable::Hold* hold_;
};

class FixtureObject final : public PluginFixtureTable::Object {
  public:
    FixtureObject(int value, PluginFixtureTable::Hold* hold) : held_(hold), value_(value) {}
    int value() const override { return value_; }

  private:
    HeldMember held_;
    int value_;
};

velkoran::PluginPtr<PluginFixtureTable::Object> make_object(int value, PluginFixtureTable::Hold* hold) {
    return velkoran::hand_out<PluginFixtureTable::Object>(std::make_unique<FixtureObject>(value, hold));
}

const void* load(const char* name) {
    return velkoran::load_plugin(name, "a feature of the fixture");
}

constexpr PluginFixtureTable kTable{&twice, &make_object, &load};

}  // namespace

#if VELKORAN_FIXTURE_NO_ENTRY
// A shared library of ours that is no plugin: it exports only the count of its objects.
extern "C" __attribute__((visibility("default"))) long velkoran_plugin_live_objects() {
    return velkoran::plugin_live_objects().load();
}
#else
VELKORAN_PLUGIN_ENTRY(const velkoran::PluginHost* host) {
#if VELKORAN_FIXTURE_OLDER_BUILD
    // Built before the tables changed: the program's host is not the one it knows.
    if (host == nullptr) return nullptr;
    velkoran::PluginHost older = *host;
    --older.abi;
    if (!velkoran::accept_plugin_host(&older)) return nullptr;
#else
    if (!velkoran::accept_plugin_host(host)) return nullptr;
#endif
    velkoran::log(velkoran::LogLevel::Debug, "%s", "fixture: a debug line the program's level holds back");
    velkoran::log(velkoran::LogLevel::Warning, "fixture: loaded (%d)", twice(21));
    return &kTable;
}
#endif

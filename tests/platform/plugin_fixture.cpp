// A plugin for the loader's tests: a table of a function, an object of its code and a load from inside
// it, and a log line when it is loaded, which must reach the program's log.
#include "plugin_fixture.h"
#include "platform/log.h"
#include "platform/plugin_loader.h"

namespace {

int twice(int value) {
    return 2 * value;
}

class FixtureObject final : public PluginFixtureTable::Object {
  public:
    explicit FixtureObject(int value) : value_(value) {}
    int value() const override { return value_; }

  private:
    velkoran::PluginObject plugin_object_;
    int value_;
};

std::unique_ptr<PluginFixtureTable::Object> make_object(int value) {
    return std::make_unique<FixtureObject>(value);
}

const void* load(const char* name) {
    return velkoran::load_plugin(name, "a feature of the fixture");
}

constexpr PluginFixtureTable kTable{&twice, &make_object, &load};

}  // namespace

VELKORAN_PLUGIN_ENTRY(const velkoran::PluginHost* host) {
    if (!velkoran::accept_plugin_host(host)) return nullptr;
    velkoran::log(velkoran::LogLevel::Debug, "%s", "fixture: a debug line the program's level holds back");
    velkoran::log(velkoran::LogLevel::Warning, "fixture: loaded (%d)", twice(21));
    return &kTable;
}

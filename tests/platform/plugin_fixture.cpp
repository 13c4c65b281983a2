// A plugin for the loader's tests: a table of one function, and a log line when it is loaded, which must
// reach the program's log.
#include "plugin_fixture.h"
#include "platform/log.h"
#include "platform/plugin_loader.h"

namespace {

int twice(int value) {
    return 2 * value;
}

constexpr PluginFixtureTable kTable{&twice};

}  // namespace

VELKORAN_PLUGIN_ENTRY(const velkoran::PluginHost* host) {
    if (!velkoran::accept_plugin_host(host)) return nullptr;
    velkoran::log(velkoran::LogLevel::Debug, "%s", "fixture: a debug line the program's level holds back");
    velkoran::log(velkoran::LogLevel::Warning, "fixture: loaded (%d)", twice(21));
    return &kTable;
}

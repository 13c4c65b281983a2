#pragma once

#include <atomic>

#include "platform/plugin_loader.h"

// The table of the plugin the loader's tests load ("velkoran-fixture.so", built from plugin_fixture.cpp).
struct PluginFixtureTable {
    int (*twice)(int value);
    // An object of the plugin's code: the plugin is not unloaded while one is alive.
    struct Object {
        virtual ~Object() = default;
        virtual int value() const = 0;
    };
    // Holds the destruction of an object in the plugin's code: the destructor says it has begun, then
    // waits for the test to let it finish.
    struct Hold {
        std::atomic<bool> destroying{false};
        std::atomic<bool> finish{false};
    };
    // `hold` null: an object whose destruction runs straight through.
    velkoran::PluginPtr<Object> (*make_object)(int value, Hold* hold);
    // Loads a plugin from inside this one (velkoran::load_plugin as any plugin calls it).
    const void* (*load)(const char* name);
};

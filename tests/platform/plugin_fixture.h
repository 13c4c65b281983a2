#pragma once

#include <memory>

// The table of the plugin the loader's tests load ("velkoran-fixture.so", built from plugin_fixture.cpp).
struct PluginFixtureTable {
    int (*twice)(int value);
    // An object of the plugin's code: the plugin is not unloaded while one is alive.
    struct Object {
        virtual ~Object() = default;
        virtual int value() const = 0;
    };
    std::unique_ptr<Object> (*make_object)(int value);
    // Loads a plugin from inside this one (velkoran::load_plugin as any plugin calls it).
    const void* (*load)(const char* name);
};

#pragma once

// The table of the plugin the loader's tests load ("velkoran-fixture.so", built from plugin_fixture.cpp).
struct PluginFixtureTable {
    int (*twice)(int value);
};

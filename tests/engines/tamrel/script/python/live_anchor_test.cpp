/*
 * Tests the anchor module that keeps Python values alive while shared LiveAnchor handles to them
 * exist. own_live_value stores a value in a module under an "L<id>" key, and releasing the last
 * shared_ptr to the anchor removes that key again. The fixture starts a PythonHost for each test,
 * lists the module's L-prefixed keys, and builds an object that only the caller references, so
 * that a weak reference shows when the object dies. Freed ids are reused, so the expected ids
 * depend on the order in which anchors are made and released.
 */
#include "engines/tamrel/script/python/live_anchor.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <string>

#include "engines/tamrel/script/server/python_host.h"

namespace tamrel::script {
namespace {

class LiveAnchorTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(host_.init("", false)); }

    // The anchor module's keys, in order.
    std::vector<std::string> keys() {
        std::vector<std::string> names;
        py::Ref module = py::get_module(kLiveAnchorModule);
        for (const auto& [name, value] : py::namespace_items(module.get())) {
            // rfind with position 0 is a prefix test: only anchor keys are kept, and any other
            // entries the module namespace holds are skipped.
            if (name.rfind("L", 0) == 0) names.push_back(name);
        }
        return names;
    }
    py::Ref make_object() {
        std::string error;
        // An instance of a plain class is used because it accepts weak references, which the later
        // liveness probe needs.
        EXPECT_TRUE(host_.exec_string("class Thing:\n    pass\nthing = Thing()", &error)) << error;
        py::Ref main = py::get_module("__main__");
        py::Ref thing = py::namespace_get(main.get(), "thing");
        // Removing the global leaves the returned Ref as the only reference, so dropping it later
        // can let the object die.
        py::namespace_del(main.get(), "thing");
        return thing;
    }

    PythonHost host_;
};

TEST_F(LiveAnchorTest, NoneAndNullAreNotAnchored) {
    EXPECT_FALSE(own_live_value(nullptr));
    EXPECT_FALSE(own_live_value(Py_None));
    // The module is made only when the first anchor is made, so rejected values leave no module
    // behind.
    EXPECT_FALSE(py::get_module(kLiveAnchorModule));
}

TEST_F(LiveAnchorTest, AnchorKeepsTheValueAliveUntilTheLastHolderLetsGo) {
    py::Ref weakref = py::import_module("weakref");
    py::Ref gc = py::import_module("gc");
    py::Ref value = make_object();
    py::Ref probe = py::call(py::namespace_get(weakref.get(), "ref").get(), {value});
    ASSERT_TRUE(probe);
    // Calling a weakref gives None once its referent is gone.
    auto is_alive = [&] { return !py::is_none(py::call(probe.get()).get()); };

    std::shared_ptr<LiveAnchor> anchor = own_live_value(value.get());
    ASSERT_TRUE(anchor);
    EXPECT_EQ(anchor->id, 0);  // the first anchor of the process
    EXPECT_EQ(keys(), std::vector<std::string>{"L0"});
    EXPECT_EQ(py::namespace_get(py::get_module(kLiveAnchorModule).get(), "L0"), value);

    value.reset();
    // Collecting here rules out a delayed free, so the object can only have survived through the
    // anchor.
    py::call(py::namespace_get(gc.get(), "collect").get());
    EXPECT_TRUE(is_alive());
    // The copy shares ownership, so resetting the original is not the last release.
    std::shared_ptr<LiveAnchor> copy = anchor;
    anchor.reset();
    EXPECT_EQ(keys(), std::vector<std::string>{"L0"});  // a holder remains
    copy.reset();
    EXPECT_TRUE(keys().empty());
    py::call(py::namespace_get(gc.get(), "collect").get());
    EXPECT_FALSE(is_alive());
}

// Trace: a1 and then a0 are released, so ids 1 and 0 are free and 0 is the last released; b takes
// 0, c takes 1, and d gets a fresh 3 because a2 still holds 2.
TEST_F(LiveAnchorTest, ReleasedIdsAreReusedLastReleasedFirst) {
    py::Ref value = py::make_str("shared value");
    auto a0 = own_live_value(value.get());
    auto a1 = own_live_value(value.get());
    auto a2 = own_live_value(value.get());
    EXPECT_EQ(keys(), (std::vector<std::string>{"L0", "L1", "L2"}));  // one value, separate keys
    a1.reset();
    EXPECT_EQ(keys(), (std::vector<std::string>{"L0", "L2"}));
    a0.reset();
    auto b = own_live_value(value.get());
    auto c = own_live_value(value.get());
    auto d = own_live_value(value.get());
    EXPECT_EQ(b->id, 0);
    EXPECT_EQ(c->id, 1);
    EXPECT_EQ(d->id, 3);
}

TEST_F(LiveAnchorTest, HookSwitch) {
    // The hook starts disabled.
    EXPECT_FALSE(live_hook_enabled());
    set_live_hook_enabled(true);
    EXPECT_TRUE(live_hook_enabled());
    set_live_hook_enabled(false);
    EXPECT_FALSE(live_hook_enabled());
}

}  // namespace
}  // namespace tamrel::script

/*
 * Tests the C++ wrapper over the CPython API: conversions of plain values, lists, tuples and
 * dicts, native functions exposed to scripts, and how Python and C++ errors are raised and turned
 * back into text. It also covers calls, module creation and lookup, namespace get/set/delete,
 * source execution and imports. The fixture starts a PythonHost, creates module "adapter_test" and
 * binds it in __main__ as "native", so scripts run through run() can call the functions each test
 * adds to it. log_ is declared before host_, so it is recording by the time the interpreter
 * starts.
 */
#include "engines/tamrel/script/python/python_adapter.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "engines/tamrel/script/server/python_host.h"
#include "support/log_recorder.h"
#include "support/text_file.h"

namespace tamrel::script::py {
namespace {

using velkoran::test::contains;

class PythonAdapterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(host_.init("", false));
        main_ = get_module("__main__");
        module_ = new_module("adapter_test");
        namespace_set(main_.get(), "native", module_);
    }

    // Runs source in the main module; the error text, empty on success.
    std::string run(const std::string& source) {
        std::string error;
        host_.exec_string(source, &error);
        return error;
    }
    Ref global(const char* name) { return namespace_get(main_.get(), name); }

    velkoran::test::LogRecorder log_;
    PythonHost host_;
    Ref main_;
    Ref module_;
};

TEST_F(PythonAdapterTest, ValuesRoundTrip) {
    EXPECT_EQ(to_int(make_int(-42).get()), -42);
    EXPECT_EQ(to_float(make_float(2.5).get()), 2.5);
    // to_float widens an int (3 gives 3.0), while to_int and to_str reject other types with an
    // empty result, as the checks below show.
    EXPECT_EQ(to_float(make_int(3).get()), 3.0);
    EXPECT_EQ(to_str(make_str("Привет, мир").get()), "Привет, мир");
    // The literal is split so that the hex escape \xff does not swallow the following "b"; the
    // explicit length 3 keeps exactly the bytes a, 0xFF and b, and 0xFF is not valid UTF-8.
    EXPECT_EQ(to_str(make_str(std::string_view("a\xff"
                                               "b",
                                               3))
                         .get()),
              "a\xef\xbf\xbd"
              "b");  // replaced
    EXPECT_TRUE(is_none(none().get()));
    EXPECT_TRUE(is_bool(make_bool(true).get()));
    // Python's bool is a subclass of int, yet is_int rejects it, so is_int tests for an exact int.
    EXPECT_FALSE(is_int(make_bool(true).get()));
    EXPECT_TRUE(is_int(make_int(1).get()));
    EXPECT_FALSE(to_int(make_str("1").get()));
    EXPECT_FALSE(to_str(make_int(1).get()));

    // The empty Ref in the initializer list becomes None in the built list.
    Ref list = make_list({make_int(1), make_str("two"), Ref()});
    ASSERT_TRUE(is_list(list.get()));
    std::vector<Ref> items = sequence_items(list.get());
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(to_str(items[1].get()), "two");
    EXPECT_TRUE(is_none(items[2].get()));  // an empty Ref stands for None
    Ref tuple = make_tuple({make_int(7)});
    EXPECT_TRUE(is_tuple(tuple.get()));
    EXPECT_EQ(sequence_items(tuple.get()).size(), 1u);

    Ref dict = make_dict();
    EXPECT_TRUE(dict_set(dict, make_str("b"), make_int(2)));
    EXPECT_TRUE(dict_set(dict, make_str("a"), make_int(1)));
    std::vector<std::pair<Ref, Ref>> entries = dict_items(dict.get());
    ASSERT_EQ(entries.size(), 2u);
    // Python dicts keep insertion order, so "b", which was set first, comes first.
    EXPECT_EQ(to_str(entries[0].first.get()), "b");  // insertion order
    EXPECT_EQ(type_name(dict.get()), "dict");
}

// to_int keeps the low 64 bits in two's complement: 2**64 + 5 gives 5, -(2**64) - 3 gives -3, and
// True gives 1 because to_int, unlike is_int, accepts a bool.
TEST_F(PythonAdapterTest, IntegersAreReducedTo64Bits) {
    ASSERT_EQ(run("big = 2**64 + 5\nneg = -1\nhuge_neg = -(2**64) - 3\nflag = True"), "");
    EXPECT_EQ(to_int(global("big").get()), 5);
    EXPECT_EQ(to_int(global("neg").get()), -1);
    EXPECT_EQ(to_int(global("huge_neg").get()), -3);
    EXPECT_EQ(to_int(global("flag").get()), 1);
}

TEST_F(PythonAdapterTest, NativeFunctionsSeeArgumentsAndRaiseWithGivenTexts) {
    ASSERT_TRUE(add_function(module_.get(), "add", [](const Args& args) -> Ref {
        // int_at is empty for a missing or non-int argument; the call at 205 shows that a bool is
        // refused here.
        if (args.size() != 2 || !args.int_at(0) || !args.int_at(1)) {
            raise_type_error("add(a, b): two ints expected");
            // A native reports failure by raising first and then returning an empty Ref, so the
            // pending exception becomes the script's error.
            return {};
        }
        return make_int(*args.int_at(0) + *args.int_at(1));
    }));
    ASSERT_TRUE(add_function(module_.get(), "fail", [](const Args& args) -> Ref {
        raise_runtime_error("Goto aborted");
        return {};
    }));
    // An empty Ref returned without a pending exception reaches the script as None, as the check
    // at 202 shows.
    ASSERT_TRUE(add_function(module_.get(), "nothing", [](const Args&) { return Ref(); }));
    ASSERT_TRUE(add_function(module_.get(), "name",
                             [](const Args& args) { return make_str(args.str_at(0).value_or("?") + "!"); }));

    EXPECT_EQ(run("r = native.add(2, 3)\nn = native.nothing()\ns = native.name('Брэнко')"), "");
    EXPECT_EQ(to_int(global("r").get()), 5);
    EXPECT_TRUE(is_none(global("n").get()));
    EXPECT_EQ(to_str(global("s").get()), "Брэнко!");

    const std::string type_error = run("native.add(1, True)");  // a bool is no int here
    EXPECT_TRUE(contains(type_error, "TypeError: add(a, b): two ints expected")) << type_error;
    const std::string runtime_error = run("native.fail()");
    EXPECT_TRUE(contains(runtime_error, "RuntimeError: Goto aborted")) << runtime_error;
    // The raised RuntimeError is an ordinary Python exception, so scripts can catch it, and str(e)
    // gives only the message text.
    EXPECT_EQ(run("try:\n    native.fail()\nexcept RuntimeError as e:\n    caught = str(e)"), "");
    EXPECT_EQ(to_str(global("caught").get()), "Goto aborted");
}

TEST_F(PythonAdapterTest, CppExceptionsBecomeLoggedRuntimeErrors) {
    ASSERT_TRUE(add_function(module_.get(), "explode",
                             [](const Args&) -> Ref { throw std::runtime_error("resource table broken"); }));
    // A thrown value that is not a std::exception has no what() text, so the message says "unknown
    // C++ exception".
    ASSERT_TRUE(add_function(module_.get(), "explode_oddly", [](const Args&) -> Ref { throw 42; }));

    EXPECT_EQ(run("try:\n    native.explode()\nexcept RuntimeError as e:\n    caught = str(e)\nafter = 1"),
              "");
    EXPECT_EQ(to_str(global("caught").get()), "explode failed: resource table broken");
    EXPECT_EQ(to_int(global("after").get()), 1);  // the script went on
    EXPECT_TRUE(log_.contains(velkoran::LogLevel::Error,
                              "ScriptAdapter: native function 'explode' failed: resource table broken"));

    const std::string error = run("native.explode_oddly()");
    EXPECT_TRUE(contains(error, "RuntimeError: explode_oddly failed: unknown C++ exception")) << error;
    // run() took the error text, so nothing is left pending afterwards.
    EXPECT_FALSE(exception_pending());

    // The same guard for native code that is bound some other way.
    Ref guarded = guard_native("bound", []() -> Ref { throw std::logic_error("bad state"); });
    EXPECT_FALSE(guarded);
    ASSERT_TRUE(exception_pending());
    const std::string text = take_exception_text().value_or("");
    EXPECT_TRUE(contains(text, "RuntimeError: bound failed: bad state")) << text;
}

TEST_F(PythonAdapterTest, CallsModuleNamespacesAndExceptionCapture) {
    ASSERT_EQ(run("def twice(x):\n    return x * 2\ndef broken():\n    return 1 / 0\nkeep = 1"), "");
    Ref result = call(global("twice").get(), {make_str("ab")});
    EXPECT_EQ(to_str(result.get()), "abab");
    EXPECT_TRUE(is_callable(global("twice").get()));
    EXPECT_FALSE(is_callable(global("keep").get()));

    // A call that raises answers an empty Ref and leaves the exception pending until it is taken.
    EXPECT_FALSE(call(global("broken").get()));
    ASSERT_TRUE(exception_pending());
    // The match also succeeds for a base class: ZeroDivisionError derives from ArithmeticError.
    EXPECT_TRUE(exception_matches(Ref::borrow(PyExc_ArithmeticError)));
    const std::string text = take_exception_text().value_or("");
    EXPECT_FALSE(exception_pending());
    EXPECT_TRUE(contains(text, "Traceback (most recent call last)")) << text;
    EXPECT_TRUE(contains(text, "ZeroDivisionError: division by zero")) << text;
    // The text has no trailing newline, and taking it clears the error, so a second take answers
    // nothing.
    EXPECT_NE(text.back(), '\n');
    EXPECT_FALSE(take_exception_text());

    Ref module = new_module("scratch");
    // new_module looks the name up first and answers the module that is already there.
    EXPECT_EQ(new_module("scratch"), module);  // the existing one
    EXPECT_EQ(get_module("scratch"), module);
    EXPECT_FALSE(get_module("never_made"));
    EXPECT_TRUE(namespace_set(module.get(), "b", make_int(2)));
    EXPECT_TRUE(namespace_set(module.get(), "a", make_int(1)));
    EXPECT_EQ(to_int(namespace_get(module.get(), "a").get()), 1);
    // A missing name answers an empty Ref without leaving a KeyError pending, as the check on the
    // next line shows.
    EXPECT_FALSE(namespace_get(module.get(), "missing"));
    EXPECT_FALSE(exception_pending());
    std::vector<std::string> names;
    for (const auto& [name, value] : namespace_items(module.get()))
        names.push_back(name);
    // A module namespace holds its own entries before the names set here, so only the last two
    // entries are compared, in insertion order.
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(names.end() - 2, names.end()), (std::vector<std::string>{"b", "a"}));
    EXPECT_TRUE(namespace_del(module.get(), "a"));
    // Deleting a name that is already gone answers false and leaves no exception pending.
    EXPECT_FALSE(namespace_del(module.get(), "a"));
    EXPECT_FALSE(exception_pending());

    std::string error;
    EXPECT_TRUE(exec_source("c = b + 1", "<test>", module.get(), &error)) << error;
    EXPECT_EQ(to_int(namespace_get(module.get(), "c").get()), 3);
    // The error text names both the exception type and the filename passed to exec_source.
    EXPECT_FALSE(exec_source("c = undefined_name", "<test>", module.get(), &error));
    EXPECT_TRUE(contains(error, "NameError")) << error;
    EXPECT_TRUE(contains(error, "<test>")) << error;
}

TEST_F(PythonAdapterTest, ImportAndReloadOfModules) {
    std::string error;
    Ref json = import_module("json", &error);
    ASSERT_TRUE(json) << error;
    // Reloading runs the module's code again.
    EXPECT_TRUE(reload_module(json, &error)) << error;
    EXPECT_FALSE(import_module("no_such_module_anywhere", &error));
    EXPECT_TRUE(contains(error, "No module named 'no_such_module_anywhere'")) << error;
    EXPECT_FALSE(exception_pending());
    // A dotted name answers the submodule itself; join is checked on os.path because os.path
    // provides it.
    Ref path = import_module("os.path", &error);
    ASSERT_TRUE(path) << error;
    EXPECT_TRUE(is_callable(namespace_get(path.get(), "join").get()));
}

TEST_F(PythonAdapterTest, RaisedErrorsComeBackAsTheirTexts) {
    raise_value_error("first");
    // An error raised from C++ has no Python frame, so its text is just "Type: message" with no
    // traceback.
    EXPECT_EQ(take_exception_text(), "ValueError: first");
    EXPECT_FALSE(exception_pending());
    raise_error(Ref::borrow(PyExc_KeyError), "second");
    // KeyError formats its argument with repr, which is why the text shows quotes around second.
    EXPECT_EQ(take_exception_text(), "KeyError: 'second'");
    EXPECT_FALSE(exception_pending());
}

}  // namespace
}  // namespace tamrel::script::py

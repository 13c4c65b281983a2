#include "engines/tamrel/script/channel/script_messages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tamrel::script::channel::messages_test {
namespace {

// The message as the other side reads it: written by its definition, through a whole body, read back.
template <typename Definition>
std::optional<Definition> across(const Definition& sent, std::string* error = nullptr) {
    const std::string body = encode_message(to_message(sent));
    const std::optional<Message> arrived =
        decode_message(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
    if (!arrived) return std::nullopt;
    return read_message<Definition>(*arrived, error);
}

// Every field of every kind travels as it was written: the messages whose fields hold the most kinds.
TEST(ScriptMessages, EachMessageIsReadAsItsDefinitionWroteIt) {
    Begin begin;
    begin.protocol = protocol_version();
    // A folder name in CP1251 ("Бренко") crosses as the bytes the kernel knows it by.
    begin.game_folder = {"/игры/\xC1\xF0\xE5\xED\xEA\xEE"};
    begin.scripts_folder = {"/игры/\xC1\xF0\xE5\xED\xEA\xEE/ScriptsPy3"};
    begin.compiled_cache = true;
    begin.memory_limit_mb = 512;
    begin.floats_in_saves = true;
    begin.tuples_in_saves = false;
    begin.modules = {"engine", "другой"};
    begin.trusted_compiled = {{"init.pyc", std::string(64, 'a')}, {"level1.pyc", std::string(64, 'b')}};
    const std::optional<Begin> read_begin = across(begin);
    ASSERT_TRUE(read_begin);
    EXPECT_EQ(read_begin->protocol, begin.protocol);
    EXPECT_EQ(read_begin->game_folder, begin.game_folder);
    EXPECT_EQ(read_begin->scripts_folder, begin.scripts_folder);
    EXPECT_TRUE(read_begin->compiled_cache);
    EXPECT_EQ(read_begin->memory_limit_mb, 512);
    EXPECT_TRUE(read_begin->floats_in_saves);
    EXPECT_FALSE(read_begin->tuples_in_saves);
    EXPECT_EQ(read_begin->modules, begin.modules);
    EXPECT_EQ(read_begin->trusted_compiled, begin.trusted_compiled);

    const CheckCompile check{{std::string("x = \xFF\x00\n", 7)}, "level1.py"};
    const std::optional<CheckCompile> read_check = across(check);
    ASSERT_TRUE(read_check);
    EXPECT_EQ(read_check->text, check.text) << "bytes stay bytes, whatever they hold";

    ScriptValue kept = ScriptValue::list({ScriptValue::str("cue"), ScriptValue::integer(-1)});
    kept.handle = 12;
    const EngineCall call{47, {kept, ScriptValue::object(7, "function", true), ScriptValue::none()}};
    const std::optional<EngineCall> read_call = across(call);
    ASSERT_TRUE(read_call);
    EXPECT_EQ(read_call->function, 47);
    EXPECT_EQ(read_call->arguments, call.arguments) << "a value field takes any value, handles and all";

    const EngineCallReply reply{ScriptValue::real(0.5), {1, 2, std::uint64_t{1} << 40}};
    const std::optional<EngineCallReply> read_reply = across(reply);
    ASSERT_TRUE(read_reply);
    EXPECT_EQ(read_reply->kept, reply.kept);

    const std::optional<Release> release = across(Release{{5, 6}});
    ASSERT_TRUE(release);
    EXPECT_EQ(release->handles, (std::vector<std::uint64_t>{5, 6}));
    EXPECT_TRUE(across(Ready{}));
    EXPECT_TRUE(across(EndReply{}));
}

// A message that is not what its definition says is not read, and the reason names what is wrong and
// where: the other side broke the rules.
TEST(ScriptMessages, AMessageThatIsNotItsDefinitionIsRefusedNamingTheField) {
    const Message import = to_message(ImportReply{ImportReply::kImported, "", 3});
    struct Case {
        const char* name;
        Message message;
        std::string why;
    };
    const auto with = [&](auto change) {
        Message changed = import;
        change(changed);
        return changed;
    };
    ScriptValue subclass = ScriptValue::integer(0);
    subclass.exact = false;
    subclass.type = "MyInt";
    ScriptValue with_handle = ScriptValue::str("");
    with_handle.handle = 9;
    const Case cases[] = {
        {"another kind", with([](Message& m) { m.kind = MessageKind::Notice; }),
         "the reply to Import of another kind"},
        {"another operation", with([](Message& m) { m.op = static_cast<std::uint32_t>(ScriptOp::Call); }),
         "the reply to Import for another operation"},
        {"a value short", with([](Message& m) { m.args.pop_back(); }),
         "the reply to Import of 2 values, not 3"},
        {"a value more", with([](Message& m) { m.args.push_back(ScriptValue::none()); }),
         "the reply to Import of 4 values, not 3"},
        {"a str for an int", with([](Message& m) { m.args[0] = ScriptValue::str("0"); }),
         "the reply to Import whose 'status' is of type str, not an int"},
        {"a bool for an int", with([](Message& m) { m.args[0] = ScriptValue::boolean(true); }),
         "the reply to Import whose 'status' is of type bool, not an int"},
        {"a subclass of int", with([&](Message& m) { m.args[0] = subclass; }),
         "the reply to Import whose 'status' is of type MyInt, not an int"},
        {"a str with a handle", with([&](Message& m) { m.args[1] = with_handle; }),
         "the reply to Import whose 'error' is of type str with a handle, not a str"},
        {"a negative handle", with([](Message& m) { m.args[2] = ScriptValue::integer(-1); }),
         "the reply to Import whose 'handle' is -1, not an int of at least 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        EXPECT_FALSE(read_message<ImportReply>(c.message, &why));
        EXPECT_EQ(why, c.why);
    }
    std::string why;
    ASSERT_TRUE(read_message<ImportReply>(import, &why)) << why;

    // Inside a list: every item is checked, and a struct's list must hold exactly its fields.
    Message compiled = to_message(CompileCacheReply{{{"a.pyc", "00"}}, {}});
    compiled.args[0].items[0].items.push_back(ScriptValue::str("more"));
    EXPECT_FALSE(read_message<CompileCacheReply>(compiled, &why));
    EXPECT_EQ(why,
              "the reply to CompileCache whose 'trusted' is of type list, not a list of [name, SHA-256]");
    Message modules = to_message(LoadedModulesReply{{"init"}});
    modules.args[0].items.push_back(ScriptValue::integer(1));
    EXPECT_FALSE(read_message<LoadedModulesReply>(modules, &why));
    EXPECT_EQ(why, "the reply to LoadedModules whose 'modules' is of type list, not a list of str");
}

// The channel's version: one number for the build's definitions, never 0 (what a reply without one reads
// as), the same however often it is asked.
TEST(ScriptMessages, TheVersionIsOneNumberOfTheDefinitions) {
    EXPECT_GT(protocol_version(), 0);
    EXPECT_EQ(protocol_version(), protocol_version());
}

}  // namespace
}  // namespace tamrel::script::channel::messages_test

// The fuzz corpus of the program's reader of a game's script channel: replayed on every run, and
// (re)made from the encoder on request:
// VELKORAN_WRITE_CORPUS=<repo>/fuzz/corpus ctest -R ScriptChannelFuzzCorpus.WriteSeeds
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engines/tamrel/script/channel/channel_message.h"
#include "engines/tamrel/script/channel/script_messages.h"
#include "engines/tamrel/script/channel/script_ops.h"
#include "support/fuzz_corpus.h"
#include "support/script_channel_fuzz_entries.h"

namespace velkoran::test::script_channel_corpus {
namespace {

using tamrel::script::channel::encode_message;
using tamrel::script::channel::Message;
using tamrel::script::channel::ScriptOp;
using tamrel::script::channel::ScriptValue;

std::uint32_t op(ScriptOp value) {
    return static_cast<std::uint32_t>(value);
}

// A frame as the channel writes it: the body's length, then the body.
std::string frame(const std::string& body) {
    std::string out;
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((body.size() >> shift) & 0xFF));
    return out + body;
}

std::vector<std::uint8_t> bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

FuzzSeeds script_channel_seeds() {
    namespace channel = tamrel::script::channel;
    ScriptValue subclass = ScriptValue::integer(3);
    subclass.exact = false;
    subclass.type = "Level";
    ScriptValue kept = ScriptValue::list({ScriptValue::str("cue"), ScriptValue::integer(-1)});
    kept.handle = 12;
    // What a script process sends, each written by its definition.
    const Message ready = channel::to_message(channel::Ready{});
    const Message log = channel::to_message(channel::Log{2, "строка"});
    const Message engine_call = channel::to_message(
        channel::EngineCall{11,
                            {ScriptValue::str("anim"), kept, subclass,
                             ScriptValue::dict({ScriptValue::str("k"), ScriptValue::real(0.5)}),
                             ScriptValue::tuple({ScriptValue::none(), ScriptValue::boolean(true)}),
                             ScriptValue::object(7, "function", true), ScriptValue::bytes("\xFF\x00")}});
    const Message begun = channel::to_message(channel::BeginReply{channel::protocol_version(), true, ""});
    const Message imported =
        channel::to_message(channel::ImportReply{channel::ImportReply::kImported, "", 4});
    const Message reply = channel::to_message(channel::CallReply{ScriptValue::str("name:x")});
    const Message compiled = channel::to_message(
        channel::CompileCacheReply{{{"init.pyc", std::string(64, 'a')}}, {{"level1.pyc", {"\x55\x0d"}}}});
    const Message error = channel::to_message(channel::Refused{"no"}, op(ScriptOp::Call));
    FuzzSeeds seeds;
    seeds["ready"] = bytes(frame(encode_message(ready)));
    seeds["engine_call"] = bytes(frame(encode_message(engine_call)));
    seeds["conversation"] =
        bytes(frame(encode_message(begun)) + frame(encode_message(imported)) + frame(encode_message(log)) +
              frame(encode_message(engine_call)) + frame(encode_message(reply)) +
              frame(encode_message(compiled)) + frame(encode_message(error)));
    // A whole body alone, as the decoder reads it.
    seeds["body"] = bytes(encode_message(engine_call));
    seeds["cut_frame"] = bytes(frame(encode_message(engine_call)).substr(0, 20));
    seeds["oversized"] = bytes(std::string("\x01\x00\x00\x01", 4));
    seeds["malformed_after_good"] = bytes(frame(encode_message(ready)) +
                                          frame(std::string("\x04\x01\x00\x00\x00\x01\x00\x00\x00\x0A", 10)));
    // A reply whose field is of another kind: it frames and decodes, and no definition reads it.
    Message mistyped = imported;
    mistyped.args[2] = ScriptValue::str("4");
    seeds["mistyped_reply"] = bytes(frame(encode_message(mistyped)));
    return seeds;
}

const FuzzTarget kTargets[] = {{"script_channel_fuzz", script_channel_seeds, fuzz_script_channel}};

TEST(ScriptChannelFuzzCorpus, SeedsRunThroughTheEntry) {
    run_fuzz_seeds(kTargets);
}

TEST(ScriptChannelFuzzCorpus, WriteSeeds) {
    write_fuzz_seeds(kTargets);
}

TEST(ScriptChannelFuzzCorpus, ReplaysEveryCommittedInput) {
    replay_fuzz_corpus(kTargets);
}

}  // namespace
}  // namespace velkoran::test::script_channel_corpus

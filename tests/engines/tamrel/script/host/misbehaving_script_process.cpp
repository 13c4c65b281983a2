// A game's script process that breaks the rules of its channel, for the tests of the program's side:
// started in place of velkoran-script (support/script_program_switch.h), it does what its own name says
// (the tests give it names through links to it); named velkoran-script (beside a copy of the program),
// what its folder's name says. It starts and begins its game as the real one does; what it does wrong
// comes with the game's first import, unless its name says otherwise.
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engines/tamrel/script/channel/channel_message.h"
#include "engines/tamrel/script/channel/script_channel.h"
#include "engines/tamrel/script/channel/script_messages.h"
#include "engines/tamrel/script/channel/script_ops.h"

namespace {

using tamrel::script::channel::kMaxFrameBytes;
using tamrel::script::channel::Message;
using tamrel::script::channel::MessageKind;
using tamrel::script::channel::ScriptChannel;
using tamrel::script::channel::ScriptOp;
using tamrel::script::channel::ScriptValue;

constexpr int kChannelFd = 3;

std::uint32_t op(ScriptOp value) {
    return static_cast<std::uint32_t>(value);
}

bool send(ScriptChannel& channel, MessageKind kind, std::uint32_t number,
          std::vector<ScriptValue> args = {}) {
    return channel.send(Message{kind, number, std::move(args)}) == ScriptChannel::Status::Ok;
}

template <typename Definition>
bool send(ScriptChannel& channel, const Definition& definition) {
    return channel.send(tamrel::script::channel::to_message(definition)) == ScriptChannel::Status::Ok;
}

bool send(ScriptChannel& channel, const Message& message) {
    return channel.send(message) == ScriptChannel::Status::Ok;
}

// Bytes as they are, past the channel's own checks.
void write_raw(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t put = ::write(kChannelFd, bytes.data() + sent, bytes.size() - sent);
        if (put <= 0) return;
        sent += static_cast<std::size_t>(put);
    }
}

std::string le32(std::uint32_t value) {
    std::string bytes;
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<char>((value >> shift) & 0xFF));
    return bytes;
}

// Every descriptor it holds with what it leads to, "fd=target;" each.
std::string held_descriptors() {
    std::string held;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        held += entry.path().filename().string() + "=" +
                std::filesystem::read_symlink(entry.path(), error).string() + ";";
    }
    return held;
}

// The reply of a process with nothing to say: no module, no function, no value.
Message plain_reply(ScriptOp asked) {
    namespace channel = tamrel::script::channel;
    switch (asked) {
        case ScriptOp::CompileCache:
            return channel::to_message(channel::CompileCacheReply{});
        case ScriptOp::CheckCompile:
            return channel::to_message(channel::CheckCompileReply{});
        case ScriptOp::Import:
            return channel::to_message(channel::ImportReply{});
        case ScriptOp::Call:
            return channel::to_message(channel::CallReply{});
        case ScriptOp::HasCallable:
            return channel::to_message(channel::HasCallableReply{});
        case ScriptOp::LoadedModules:
            return channel::to_message(channel::LoadedModulesReply{});
        case ScriptOp::CollectGlobals:
            return channel::to_message(channel::CollectGlobalsReply{});
        case ScriptOp::Inspect:
            return channel::to_message(channel::InspectReply{});
        case ScriptOp::Keep:
            return channel::to_message(channel::KeepReply{});
        case ScriptOp::ExecSource:
            return channel::to_message(channel::ExecSourceReply{});
        default:
            return Message{MessageKind::Reply, static_cast<std::uint32_t>(asked), {}};
    }
}

// Waits for the program to go (or to end this process).
int wait_for_the_end(ScriptChannel& channel) {
    for (;;) {
        Message message;
        if (channel.receive(message) != ScriptChannel::Status::Ok) return 0;
    }
}

// What it does in place of the import's reply.
int misbehave(std::string_view name, ScriptChannel& channel, const Message& request) {
    if (name == "malformed") {
        // A notice whose one argument has a tag no value has.
        const std::string body("\x04\x01\x00\x00\x00\x01\x00\x00\x00\x0A", 10);
        write_raw(le32(static_cast<std::uint32_t>(body.size())) + body);
    } else if (name == "oversized") {
        write_raw(le32(static_cast<std::uint32_t>(kMaxFrameBytes + 1)));
    } else if (name == "unknown_request") {
        send(channel, MessageKind::Request, 999);
    } else if (name == "unknown_function") {
        send(channel, tamrel::script::channel::EngineCall{500, {}});
    } else if (name == "reply_to_another") {
        send(channel, MessageKind::Reply, op(ScriptOp::Call), {ScriptValue::integer(0)});
    } else if (name == "replies_twice") {
        // In one write, so that the second is there by the time the first is taken.
        const std::string body = tamrel::script::channel::encode_message(
            tamrel::script::channel::to_message(tamrel::script::channel::ImportReply{}));
        const std::string frame = le32(static_cast<std::uint32_t>(body.size())) + body;
        write_raw(frame + frame);
    } else if (name == "exits") {
        ::_exit(3);
    } else if (name == "floods_the_log") {
        // Long lines, with terminal commands and lines of their own in them, until it is stopped.
        const std::string line = "\x1b[2J\n[ERR] forged " + std::string(std::size_t{4} << 10, 'l');
        while (send(channel, MessageKind::Notice, op(ScriptOp::Log),
                    {ScriptValue::integer(2), ScriptValue::str(line)})) {
        }
        return 0;
    } else if (name == "floods_with_empty_errors") {
        // Errors of no text: what the log writes of each is its header.
        while (send(channel, MessageKind::Notice, op(ScriptOp::ScriptError), {ScriptValue::str("")})) {
        }
        return 0;
    } else if (name == "floods_with_printed_lines") {
        while (send(channel, tamrel::script::channel::Print{"\x1b[2J\n"})) {
        }
        return 0;
    } else if (name == "floods_with_errors") {
        // Script errors the program logs once the work is done: what it keeps meanwhile is the flood.
        const std::string traceback = "Traceback:\n" + std::string(std::size_t{4} << 10, 'e');
        while (send(channel, MessageKind::Notice, op(ScriptOp::ScriptError), {ScriptValue::str(traceback)})) {
        }
        return 0;
    }
    return wait_for_the_end(channel);
}

}  // namespace

// Waits as an interpreter slow to start would (a machine swapping, a slow disk under it), until the
// program ends this process or lets go of the channel.
void start_slowly(ScriptChannel& channel) {
    std::fprintf(stderr, "misbehaving script process: starting slowly\n");
    for (int i = 0; i < 600; ++i) {
        Message message;
        if (channel.receive(message, std::chrono::milliseconds(100)) != ScriptChannel::Status::Timeout)
            ::_exit(0);
    }
}

// Runs on a processor for `cpu` of its own time (however long the clock takes to give it that).
void run_for(std::chrono::milliseconds cpu) {
    const auto used = [] {
        timespec now{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    };
    const auto until = used() + cpu;
    while (used() < until) {
    }
}

int main(int, char** argv) {
    std::string_view path = argv[0];
    std::string_view name = path.substr(path.rfind('/') + 1);
    if (name == "velkoran-script") {
        const std::string_view folder = path.substr(0, path.rfind('/'));
        name = folder.substr(folder.rfind('/') + 1);
    }
    ScriptChannel channel(kChannelFd);
    if (name == "dies_at_start") return 5;
    if (name == "starts_slowly") start_slowly(channel);
    // An interpreter's start that takes a processor's work: a little, or for ever.
    if (name == "starts_after_work") run_for(std::chrono::milliseconds(100));
    if (name == "works_for_ever_at_start") run_for(std::chrono::hours(1));
    if (name == "chatters_at_start") send(channel, tamrel::script::channel::Print{"hi"});
    // A log line of what it was given as it started, before anything of its own is open.
    if (name == "tells_what_it_holds")
        send(channel, tamrel::script::channel::Log{1, "held:" + held_descriptors()});
    // A line of several lines (a traceback) before it is ready.
    if (name == "speaks_lines_at_start")
        send(channel, tamrel::script::channel::Log{
                          2, "Traceback (most recent call last):\n  File \"x\"\nValueError: early"});
    if (!send(channel, tamrel::script::channel::Ready{})) return 0;
    for (;;) {
        Message request;
        if (channel.receive(request) != ScriptChannel::Status::Ok) return 0;
        if (request.kind == MessageKind::Notice) continue;
        switch (static_cast<ScriptOp>(request.op)) {
            case ScriptOp::Begin: {
                tamrel::script::channel::BeginReply reply{tamrel::script::channel::protocol_version(), true,
                                                          ""};
                if (name == "of_another_build") reply = {reply.protocol + 1, false, "another build"};
                const Message begun = tamrel::script::channel::to_message(reply);
                if (name != "speaks_out_of_turn") {
                    send(channel, begun.kind, begun.op, begun.args);
                    break;
                }
                // A line of its own after the reply, in the same write: there when the next request goes.
                std::string frames;
                for (const Message& message : {begun, tamrel::script::channel::to_message(
                                                          tamrel::script::channel::Log{2, "unasked"})}) {
                    const std::string body = tamrel::script::channel::encode_message(message);
                    frames += le32(static_cast<std::uint32_t>(body.size())) + body;
                }
                write_raw(frames);
                break;
            }
            case ScriptOp::Import:
                return misbehave(name, channel, request);
            case ScriptOp::End:
                send(channel, tamrel::script::channel::EndReply{});
                return 0;
            default:
                send(channel, plain_reply(static_cast<ScriptOp>(request.op)));
                break;
        }
    }
}

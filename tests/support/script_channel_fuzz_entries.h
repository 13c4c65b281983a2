#pragma once

// What the fuzz target for the program's reader of a game's script channel does with one input: the frames,
// the messages in them, and each message read by every definition the program reads from a script
// process. The fuzzer and the corpus replay in the regular suite both call it. Header-only: whoever
// includes it links velkoran_tamrel_script_channel.

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "engines/tamrel/script/channel/channel_message.h"
#include "engines/tamrel/script/channel/script_channel.h"
#include "engines/tamrel/script/channel/script_messages.h"

namespace velkoran::test {

// A message decoded once must encode to a body that decodes and encodes to the same bytes again.
inline void check_script_message_round_trip(const tamrel::script::channel::Message& message) {
    using tamrel::script::channel::decode_message;
    using tamrel::script::channel::encode_message;
    const std::string once = encode_message(message);
    const std::optional<tamrel::script::channel::Message> again =
        decode_message(std::span(reinterpret_cast<const std::uint8_t*>(once.data()), once.size()));
    if (!again || encode_message(*again) != once) std::abort();
}

// A message read by a definition is exactly what the definition writes back; one that is not read says why.
template <typename... Definitions>
void check_script_message_reads(const tamrel::script::channel::Message& message) {
    const auto check = [&]<typename Definition>() {
        std::string why;
        const std::optional<Definition> read =
            tamrel::script::channel::read_message<Definition>(message, &why);
        // Compared as written: a real that is not a number is not equal to itself as a value.
        if (read ? tamrel::script::channel::encode_message(tamrel::script::channel::to_message(*read)) !=
                       tamrel::script::channel::encode_message(message)
                 : why.empty())
            std::abort();
    };
    (check.template operator()<Definitions>(), ...);
}

// Every definition the program reads from a game's script process.
inline void check_program_reads(const tamrel::script::channel::Message& message) {
    namespace c = tamrel::script::channel;
    check_script_message_reads<c::Ready, c::Log, c::Print, c::ScriptError, c::GameExit, c::EngineCall,
                               c::BeginReply, c::CompileCacheReply, c::CheckCompileReply, c::ImportReply,
                               c::SetCurrentReply, c::CallReply, c::HasCallableReply, c::LoadedModulesReply,
                               c::CollectGlobalsReply, c::ApplyGlobalsReply, c::ReloadReply, c::InspectReply,
                               c::KeepReply, c::ExecSourceReply, c::EndReply>(message);
}

// Input: the bytes a game's script process wrote on its channel, as they arrive. The program's reader
// (ScriptChannel over a socket the input is written into, then closed) takes messages until it stops,
// which it must: broken, or closed at the end. The whole input is also decoded as one body.
inline void fuzz_script_channel(const std::uint8_t* data, std::size_t size) {
    using tamrel::script::channel::Message;
    using tamrel::script::channel::ScriptChannel;
    std::string error;
    if (const std::optional<Message> message =
            tamrel::script::channel::decode_message({data, size}, &error)) {
        check_script_message_round_trip(*message);
        check_program_reads(*message);
    } else if (error.empty()) {
        std::abort();  // a refusal always says why
    }

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
    ScriptChannel reader(fds[0]);
    std::thread writer([fd = fds[1], data, size] {
        std::size_t sent = 0;
        while (sent < size) {
            const ssize_t put = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
            if (put <= 0) break;
            sent += static_cast<std::size_t>(put);
        }
        ::close(fd);
    });
    for (;;) {
        Message message;
        const ScriptChannel::Status status = reader.receive(message, std::chrono::seconds(30));
        if (status == ScriptChannel::Status::Ok) {
            check_script_message_round_trip(message);
            check_program_reads(message);
            continue;
        }
        // Nothing whole arrived in all that time, with the other end written out and closed: a hang.
        if (status == ScriptChannel::Status::Timeout) std::abort();
        if (status == ScriptChannel::Status::Broken && reader.failure().empty()) std::abort();
        break;
    }
    // The reader stopped early (broken): the writer may wait for room that never comes.
    reader.close();
    writer.join();
}

}  // namespace velkoran::test

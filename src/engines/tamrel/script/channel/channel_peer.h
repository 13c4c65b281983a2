#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engines/tamrel/script/channel/script_channel.h"
#include "engines/tamrel/script/channel/script_messages.h"

namespace tamrel::script::channel {

// One side's calls over a channel. A call sends a request and waits for its reply; meanwhile it answers
// the other side's requests (which may call back in turn) and takes its notices, so that the two
// processes call each other as one call stack. Single-threaded: one thread at a time calls, as the
// script turn goes.
class ChannelPeer {
  public:
    // Requests in requests in requests... past this, the call breaks off.
    static constexpr int kMaxNesting = 256;
    static constexpr std::chrono::milliseconds kWatchInterval{20};

    struct Handlers {
        // Answers a request of the other side with its reply (MessageKind Reply or Error). None given:
        // every request is a breach.
        std::function<Message(const Message& request)> request;
        // Takes a notice; false when the notice is a breach.
        std::function<bool(const Message& notice)> notice;
        // Asked at every interval of the wait; false gives the call up.
        std::function<bool()> watch;
    };

    enum class Status {
        Ok,         // `reply` is the reply
        Error,      // `reply` is the other side's error reply
        Closed,     // the other side is gone
        Broken,     // it broke the rules; failure() says how
        Abandoned,  // the watch gave up
        TooLarge,   // the request is more than a message may hold: nothing was sent, the channel holds
    };
    struct Result {
        Status status = Status::Closed;
        Message reply;
    };

    explicit ChannelPeer(ScriptChannel& channel) : channel_(channel) {}

    // With `strict_turns`, a call finds nothing sent since the other side's last reply, or the other side
    // broke the rules (it may only speak while it has the turn).
    Result call(Message request, const Handlers& handlers, bool strict_turns = false);
    Result call(std::uint32_t op, std::vector<ScriptValue> args, const Handlers& handlers,
                bool strict_turns = false) {
        return call(Message{MessageKind::Request, op, std::move(args)}, handlers, strict_turns);
    }
    // A notice: false when the other side is gone, or the notice is more than a message may hold (then
    // nothing was sent and the channel holds).
    bool notify(std::uint32_t op, std::vector<ScriptValue> args);
    // A notice as its definition writes it (script_messages.h).
    template <typename Notice>
    bool tell(const Notice& notice) {
        Message message = to_message(notice);
        return notify(message.op, std::move(message.args));
    }
    // Answers the other side's next request and waits for more, until one answers `stop` true after it
    // was handled, the other side is gone or breaks the rules. For a process that only serves.
    Status serve(const Handlers& handlers, const std::function<bool()>& stop);

    // From a handler: what the other side sent breaks the rules, for the reason given; the call or the
    // serving under way ends Broken with it once the handler returns.
    void refuse(std::string why) { breach(std::move(why)); }

    int depth() const { return depth_; }
    const std::string& failure() const { return failure_.empty() ? channel_.failure() : failure_; }
    ScriptChannel& channel() { return channel_; }

  private:
    // Handles one message that is not a reply; false with the call's end status in `status`.
    bool handle(const Message& message, const Handlers& handlers, Status& status);
    Status breach(std::string why);

    ScriptChannel& channel_;
    int depth_ = 0;
    std::string failure_;
};

}  // namespace tamrel::script::channel

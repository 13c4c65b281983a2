/*
 * Runs one side of a request-and-reply protocol over a ScriptChannel. call sends a request and
 * loops on receive. A matching reply ends the loop, while incoming requests and notices go to
 * handle, which dispatches them to the Handlers, tracks how deeply calls nest, and sends each
 * answer. serve runs the same loop without a request of its own. failure_ holds the first breach
 * reason. Once it is set, call sends nothing more, and a handler that calls refuse makes the call
 * under way end Broken.
 */
#include "engines/tamrel/script/channel/channel_peer.h"

#include <poll.h>

namespace tamrel::script::channel {

namespace {

Message reply_of_kind(MessageKind kind, std::uint32_t op, std::vector<ScriptValue> args) {
    Message message;
    message.kind = kind;
    message.op = op;
    message.args = std::move(args);
    return message;
}

// Whether anything is there to read now (or the other side has gone, which reads as well).
bool readable_now(const ScriptChannel& channel) {
    // Polls with a wait of 0, so checking never blocks the call.
    pollfd watched{channel.fd(), POLLIN, 0};
    return wait_for(watched, 0) > 0;
}

}  // namespace

// The first reason is kept. Returning Broken lets callers assign the status and record the breach
// in one step.
ChannelPeer::Status ChannelPeer::breach(std::string why) {
    if (failure_.empty()) failure_ = std::move(why);
    return Status::Broken;
}

bool ChannelPeer::handle(const Message& message, const Handlers& handlers, Status& status) {
    if (message.kind == MessageKind::Notice) {
        // A notice breaks the rules when no notice handler is given, or when the handler returns
        // false.
        if (handlers.notice && handlers.notice(message)) return true;
        status =
            breach(handlers.notice ? "a notice the program does not take (" + std::to_string(message.op) + ")"
                                   : "a notice where none may come");
        return false;
    }
    // A request.
    if (!handlers.request) {
        status = breach("a request where none may come (" + std::to_string(message.op) + ")");
        return false;
    }
    // depth_ is checked before it is incremented, so at most kMaxNesting request handlers run
    // nested inside one another.
    if (depth_ >= kMaxNesting) {
        status = breach("calls nested more than " + std::to_string(kMaxNesting) + " deep");
        return false;
    }
    ++depth_;
    Message answer = handlers.request(message);
    --depth_;
    // A handler that called refuse, or a nested call that breached, has set failure_. The answer
    // is then dropped unsent and the call ends Broken.
    if (!failure_.empty()) {
        status = Status::Broken;
        return false;
    }
    // Any kind other than Reply or Error is sent as a Reply. The op is set to the request's op,
    // which is how the asking side's call matches the reply to its request.
    if (answer.kind != MessageKind::Reply && answer.kind != MessageKind::Error)
        answer.kind = MessageKind::Reply;
    answer.op = message.op;
    ScriptChannel::Status sent = channel_.send(answer);
    if (sent == ScriptChannel::Status::TooLarge) {
        // An answer no message can carry is refused as the request it answers: the asking side goes on
        // without it, as with any refusal.
        sent = channel_.send(to_message(Refused{"its answer holds more than a message may (" +
                                                std::to_string(kMaxFrameBytes >> 20) + " MiB, " +
                                                std::to_string(kMaxValueCount) + " values)"},
                                        message.op));
    }
    if (sent == ScriptChannel::Status::Ok) return true;
    // A Broken send records the channel's reason. Every other status, including a second TooLarge
    // from the refusal, ends the call as Closed.
    status = sent == ScriptChannel::Status::Broken ? breach(channel_.failure()) : Status::Closed;
    return false;
}

ChannelPeer::Result ChannelPeer::call(Message request, const Handlers& handlers, bool strict_turns) {
    const std::uint32_t op = request.op;
    request.kind = MessageKind::Request;
    Result result;
    // A peer that has already breached never sends again.
    if (!failure_.empty()) {
        result.status = Status::Broken;
        return result;
    }
    // Only the outermost call checks, because nested calls run while the other side holds the turn
    // and messages are expected. The zero-wait receive tells a closed channel from data sent out
    // of turn.
    if (strict_turns && depth_ == 0 && (channel_.has_buffered_frame() || readable_now(channel_))) {
        // Gone, or spoke out of turn: which, the read tells.
        Message early;
        const ScriptChannel::Status status = channel_.receive(early, std::chrono::milliseconds(0));
        if (status == ScriptChannel::Status::Closed) {
            result.status = Status::Closed;
            return result;
        }
        result.status = status == ScriptChannel::Status::Broken ? breach(channel_.failure())
                                                                : breach("a message sent out of turn");
        return result;
    }
    // TooLarge leaves failure_ untouched, so the channel can still carry later messages.
    const ScriptChannel::Status sent = channel_.send(request);
    if (sent == ScriptChannel::Status::TooLarge) {
        result.status = Status::TooLarge;
        return result;
    }
    if (sent != ScriptChannel::Status::Ok) {
        result.status = sent == ScriptChannel::Status::Broken ? breach(channel_.failure()) : Status::Closed;
        return result;
    }
    for (;;) {
        Message message;
        const ScriptChannel::Status got =
            channel_.receive(message, handlers.watch ? std::optional(kWatchInterval) : std::nullopt);
        if (got == ScriptChannel::Status::Timeout) {
            if (handlers.watch && !handlers.watch()) {
                result.status = Status::Abandoned;
                return result;
            }
            continue;
        }
        if (got != ScriptChannel::Status::Ok) {
            result.status =
                got == ScriptChannel::Status::Broken ? breach(channel_.failure()) : Status::Closed;
            return result;
        }
        if (message.kind == MessageKind::Reply || message.kind == MessageKind::Error) {
            // Replies carry their request's op, which handle enforces on this side, so a different
            // op means the reply answers some other request.
            if (message.op != op) {
                result.status = breach("a reply to another request");
                return result;
            }
            result.status = message.kind == MessageKind::Reply ? Status::Ok : Status::Error;
            result.reply = std::move(message);
            return result;
        }
        // Anything else is a request or a notice from the other side, handled while this call
        // waits; the loop then goes back to waiting for the reply.
        Status status = Status::Ok;
        if (!handle(message, handlers, status)) {
            result.status = status;
            return result;
        }
    }
}

bool ChannelPeer::notify(std::uint32_t op, std::vector<ScriptValue> args) {
    // Any send status but Ok gives false, TooLarge included.
    return channel_.send(reply_of_kind(MessageKind::Notice, op, std::move(args))) ==
           ScriptChannel::Status::Ok;
}

ChannelPeer::Status ChannelPeer::serve(const Handlers& handlers, const std::function<bool()>& stop) {
    for (;;) {
        Message message;
        // No timeout, so serving waits as long as the other side is silent.
        const ScriptChannel::Status got = channel_.receive(message);
        if (got != ScriptChannel::Status::Ok)
            return got == ScriptChannel::Status::Broken ? breach(channel_.failure()) : Status::Closed;
        // serve never has its own request outstanding, so any reply breaks the rules.
        if (message.kind == MessageKind::Reply || message.kind == MessageKind::Error)
            return breach("a reply to no request");
        Status status = Status::Ok;
        if (!handle(message, handlers, status)) return status;
        // stop is asked only after a message has been handled successfully.
        if (stop && stop()) return Status::Ok;
    }
}

}  // namespace tamrel::script::channel

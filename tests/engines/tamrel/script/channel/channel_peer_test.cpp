#include "engines/tamrel/script/channel/channel_peer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/deadline.h"

namespace tamrel::script::channel::peer_test {
namespace {

using namespace std::chrono_literals;
using Status = ChannelPeer::Status;
using velkoran::test::run_with_deadline;

// The two processes' ends: the peer under test ("here") and the other side ("there"), which a test
// runs on a thread of its own as a peer that follows the rules or as raw messages that do not.
class ChannelPeerTest : public ::testing::Test {
  public:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        here_channel_ = std::make_unique<ScriptChannel>(fds[0]);
        there_channel_ = std::make_unique<ScriptChannel>(fds[1]);
        here_ = std::make_unique<ChannelPeer>(*here_channel_);
        there_ = std::make_unique<ChannelPeer>(*there_channel_);
    }
    void TearDown() override {
        if (other_.joinable()) other_.join();
    }

    // The other side on its thread; its end closes when it is done.
    void run_there(std::function<void()> body) {
        other_ = std::thread([this, body = std::move(body)] {
            body();
            there_channel_->close();
        });
    }
    // The other side reads the next message as it comes.
    Message next_there() {
        Message message;
        EXPECT_EQ(there_channel_->receive(message, 10s), ScriptChannel::Status::Ok);
        return message;
    }
    void send_there(MessageKind kind, std::uint32_t op, std::vector<ScriptValue> args = {}) {
        EXPECT_EQ(there_channel_->send(Message{kind, op, std::move(args)}), ScriptChannel::Status::Ok);
    }

    static Message reply(std::vector<ScriptValue> args) {
        return Message{MessageKind::Reply, 0, std::move(args)};
    }

    std::unique_ptr<ScriptChannel> here_channel_;
    std::unique_ptr<ScriptChannel> there_channel_;
    std::unique_ptr<ChannelPeer> here_;
    std::unique_ptr<ChannelPeer> there_;
    std::thread other_;
};

// Each side may call the other while it answers a call: a request that counts down from n is answered
// by calling back with n - 1 until 0, and every reply comes to the call it answers.
TEST_F(ChannelPeerTest, CallsNestBothWaysAsOneCallStack) {
    const auto countdown = [](ChannelPeer& peer, std::vector<int>& depths, ChannelPeer::Handlers& handlers) {
        handlers.request = [&peer, &depths, &handlers](const Message& request) {
            const std::int64_t n = request.args.at(0).int_value;
            depths.push_back(peer.depth());
            if (n == 0) return reply({ScriptValue::str("0")});
            const ChannelPeer::Result inner = peer.call(1, {ScriptValue::integer(n - 1)}, handlers);
            EXPECT_EQ(inner.status, Status::Ok);
            return reply({ScriptValue::str(std::to_string(n) + "," + inner.reply.args.at(0).text)});
        };
    };
    std::vector<int> here_depths;
    std::vector<int> there_depths;
    ChannelPeer::Handlers here_handlers;
    ChannelPeer::Handlers there_handlers;
    countdown(*here_, here_depths, here_handlers);
    countdown(*there_, there_depths, there_handlers);
    run_with_deadline(20s, [&] {
        run_there([&] { EXPECT_EQ(there_->serve(there_handlers, [] { return true; }), Status::Ok); });
        const ChannelPeer::Result result = here_->call(1, {ScriptValue::integer(6)}, here_handlers);
        ASSERT_EQ(result.status, Status::Ok) << here_->failure();
        EXPECT_EQ(result.reply.args.at(0).text, "6,5,4,3,2,1,0");
        other_.join();
    });
    EXPECT_EQ(there_depths, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(here_depths, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(here_->depth(), 0);
}

TEST_F(ChannelPeerTest, AnErrorReplyIsTheCallsErrorAndNoticesAreTakenMeanwhile) {
    std::vector<std::string> notices;
    ChannelPeer::Handlers handlers;
    handlers.notice = [&](const Message& notice) {
        notices.push_back(notice.args.at(0).text);
        return true;
    };
    run_there([&] {
        const Message request = next_there();
        EXPECT_EQ(request.kind, MessageKind::Request);
        send_there(MessageKind::Notice, 101, {ScriptValue::str("a line")});
        send_there(MessageKind::Error, request.op, {ScriptValue::integer(1), ScriptValue::str("no")});
    });
    const ChannelPeer::Result result = here_->call(9, {}, handlers);
    EXPECT_EQ(result.status, Status::Error);
    EXPECT_EQ(result.reply.args.at(1).text, "no");
    EXPECT_EQ(notices, std::vector<std::string>{"a line"});
}

// What the other side may not do while a call waits, each ending the call with the breach named.
TEST_F(ChannelPeerTest, WhatTheOtherSideMayNotSendBreaksTheCall) {
    struct Case {
        const char* name;
        std::function<void(ChannelPeerTest&, const Message& request)> other;
        bool takes_notices;
        bool takes_requests;
        std::string failure;
    };
    const Case cases[] = {
        {"a reply to another request",
         [](ChannelPeerTest& test, const Message& request) {
             test.send_there(MessageKind::Reply, request.op + 1);
         },
         true, true, "a reply to another request"},
        {"a notice where none may come",
         [](ChannelPeerTest& test, const Message&) { test.send_there(MessageKind::Notice, 101); }, false,
         true, "a notice where none may come"},
        {"a notice it does not take",
         [](ChannelPeerTest& test, const Message&) { test.send_there(MessageKind::Notice, 999); }, true, true,
         "a notice the program does not take (999)"},
        {"a request where none may come",
         [](ChannelPeerTest& test, const Message&) { test.send_there(MessageKind::Request, 100); }, true,
         false, "a request where none may come (100)"},
        {"a malformed frame",
         [](ChannelPeerTest& test, const Message&) {
             // A body of nine bytes whose kind is 9.
             const std::string frame("\x09\x00\x00\x00\x09\x00\x00\x00\x00\x00\x00\x00\x00", 13);
             EXPECT_EQ(::send(test.there_channel_->fd(), frame.data(), frame.size(), MSG_NOSIGNAL), 13);
         },
         true, true, "a malformed message (an unknown kind of message)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        ChannelPeer::Handlers handlers;
        if (c.takes_notices) handlers.notice = [](const Message& notice) { return notice.op == 101; };
        if (c.takes_requests) handlers.request = [](const Message&) { return reply({}); };
        run_there([&] { c.other(*this, next_there()); });
        const ChannelPeer::Result result = here_->call(7, {}, handlers);
        EXPECT_EQ(result.status, Status::Broken);
        EXPECT_EQ(here_->failure(), c.failure);
        // Broken for good: the next call does not even go out.
        EXPECT_EQ(here_->call(7, {}, handlers).status, Status::Broken);
        TearDown();
    }
}

// What a handler finds against the rules ends the call, with the handler's reason.
TEST_F(ChannelPeerTest, AHandlerMayRefuseWhatTheOtherSideSent) {
    run_there([&] {
        next_there();
        send_there(MessageKind::Request, 100, {ScriptValue::integer(500)});
    });
    ChannelPeer::Handlers handlers;
    handlers.request = [&](const Message& request) {
        here_->refuse("no function " + std::to_string(request.args.at(0).int_value));
        return reply({});
    };
    EXPECT_EQ(here_->call(7, {}, handlers).status, Status::Broken);
    EXPECT_EQ(here_->failure(), "no function 500");

    TearDown();
    SetUp();
    run_there([&] {
        next_there();
        send_there(MessageKind::Notice, 101);
    });
    handlers = {};
    handlers.notice = [&](const Message&) {
        here_->refuse("too many");
        return false;
    };
    EXPECT_EQ(here_->call(7, {}, handlers).status, Status::Broken);
    EXPECT_EQ(here_->failure(), "too many") << "the handler's reason, not a general one";
}

// A side that answers every request with a request of its own drives the nesting up: past the cap the
// call breaks off, as a flood of calls would otherwise take the whole stack.
TEST_F(ChannelPeerTest, NestingPastTheCapBreaksTheCall) {
    std::promise<void> done;
    run_there([&, ended = done.get_future().share()] {
        // The other side reads nothing it is sent, and sends a request more than the cap allows; it
        // stays until the call is over.
        for (int i = 0; i <= ChannelPeer::kMaxNesting; ++i)
            send_there(MessageKind::Request, 100);
        ended.wait();
    });
    int deepest = 0;
    ChannelPeer::Handlers handlers;
    handlers.request = [&](const Message&) {
        deepest = std::max(deepest, here_->depth());
        const ChannelPeer::Result inner = here_->call(8, {}, handlers);
        return reply({ScriptValue::integer(static_cast<std::int64_t>(inner.status))});
    };
    run_with_deadline(30s, [&] {
        const ChannelPeer::Result result = here_->call(7, {}, handlers);
        EXPECT_EQ(result.status, Status::Broken);
        done.set_value();
    });
    EXPECT_EQ(here_->failure(), "calls nested more than 256 deep");
    EXPECT_EQ(deepest, ChannelPeer::kMaxNesting);
    EXPECT_EQ(here_->depth(), 0);
}

// With strict turns, the other side speaks only while it has the turn: what it sent before it was
// called is a breach; its end, a closing.
TEST_F(ChannelPeerTest, AMessageOutOfTurnBreaksAStrictCall) {
    send_there(MessageKind::Notice, 101, {ScriptValue::str("early")});
    ChannelPeer::Handlers handlers;
    handlers.notice = [](const Message&) { return true; };
    const ChannelPeer::Result result = here_->call(7, {}, handlers, true);
    EXPECT_EQ(result.status, Status::Broken);
    EXPECT_EQ(here_->failure(), "a message sent out of turn");

    SetUp();
    there_channel_->close();
    EXPECT_EQ(here_->call(7, {}, handlers, true).status, Status::Closed);
    EXPECT_EQ(here_->failure(), "");
}

TEST_F(ChannelPeerTest, AServingSideTakesNoReplyToNoRequest) {
    send_there(MessageKind::Reply, 7);
    ChannelPeer::Handlers handlers;
    handlers.request = [](const Message&) { return reply({}); };
    EXPECT_EQ(here_->serve(handlers, {}), Status::Broken);
    EXPECT_EQ(here_->failure(), "a reply to no request");
}

// The watch gives a call up that waits for a side that never answers; a side that goes ends it.
TEST_F(ChannelPeerTest, AWatchGivesUpAndAClosingEndsTheCall) {
    int watched = 0;
    ChannelPeer::Handlers handlers;
    handlers.watch = [&] { return ++watched < 3; };
    run_with_deadline(10s, [&] { EXPECT_EQ(here_->call(7, {}, handlers).status, Status::Abandoned); });
    EXPECT_EQ(watched, 3);

    SetUp();
    run_there([&] { next_there(); });
    run_with_deadline(10s, [&] { EXPECT_EQ(here_->call(7, {}, {}).status, Status::Closed); });
    EXPECT_EQ(here_->failure(), "");
}

// What no message can carry is never sent, and breaks nothing: a request that large fails as too large,
// a notice is not told, an answer that large reaches the asking side as a refusal; the channel then
// carries on for both sides.
TEST_F(ChannelPeerTest, WhatNoMessageCarriesIsNotSentAndTheChannelHolds) {
    const std::string huge(kMaxFrameBytes, 'x');
    ChannelPeer::Handlers answering;
    answering.request = [&](const Message& request) {
        if (request.op == 5) return reply({ScriptValue::bytes(huge)});
        return reply({ScriptValue::str("small")});
    };
    run_there([&] { EXPECT_EQ(there_->serve(answering, {}), Status::Closed); });
    run_with_deadline(60s, [&] {
        EXPECT_EQ(here_->call(4, {ScriptValue::bytes(huge)}, {}).status, Status::TooLarge);
        EXPECT_FALSE(here_->notify(6, {ScriptValue::bytes(huge)}));
        const ChannelPeer::Result refused = here_->call(5, {}, {});
        EXPECT_EQ(refused.status, Status::Error);
        ASSERT_EQ(refused.reply.args.size(), 1u);
        EXPECT_EQ(refused.reply.args.at(0).text,
                  "its answer holds more than a message may (16 MiB, 1048576 values)");
        const ChannelPeer::Result after = here_->call(7, {}, {});
        EXPECT_EQ(after.status, Status::Ok);
        EXPECT_EQ(after.reply.args.at(0).text, "small");
    });
    EXPECT_EQ(here_->failure(), "");
    here_channel_->close();
}

}  // namespace
}  // namespace tamrel::script::channel::peer_test

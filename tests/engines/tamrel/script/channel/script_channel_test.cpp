#include "engines/tamrel/script/channel/script_channel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/deadline.h"

namespace tamrel::script::channel::channel_test {
namespace {

using namespace std::chrono_literals;
using Status = ScriptChannel::Status;
using velkoran::test::run_with_deadline;

// Two ends of a stream socket: the channel under test on one, the other process's end on the other.
struct SocketPair {
    SocketPair() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        ours = fds[0];
        theirs = fds[1];
    }
    ~SocketPair() {
        if (theirs >= 0) ::close(theirs);
    }
    // Writes raw bytes as the other process would; false when the socket took them not all.
    bool write(const std::string& bytes) const {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t put = ::send(theirs, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (put <= 0) return false;
            sent += static_cast<std::size_t>(put);
        }
        return true;
    }
    void close_theirs() {
        ::close(theirs);
        theirs = -1;
    }

    int ours = -1;  // taken by the channel
    int theirs = -1;
};

std::string frame_of(const std::string& body) {
    std::string frame;
    for (int shift = 0; shift < 32; shift += 8)
        frame.push_back(static_cast<char>((body.size() >> shift) & 0xFF));
    return frame + body;
}

std::string length_only(std::uint32_t length) {
    std::string header;
    for (int shift = 0; shift < 32; shift += 8)
        header.push_back(static_cast<char>((length >> shift) & 0xFF));
    return header;
}

Message notice(std::uint32_t op, std::vector<ScriptValue> args = {}) {
    return Message{MessageKind::Notice, op, std::move(args)};
}

TEST(ScriptChannelTest, MessagesArriveWholeAndInOrderHoweverTheBytesCome) {
    SocketPair pair;
    ScriptChannel channel(pair.ours, ScriptChannel::Io::Plain);
    ScriptChannel other(pair.theirs);
    pair.theirs = -1;
    const Message first = notice(1, {ScriptValue::str("first")});
    const Message second = notice(2, {ScriptValue::list({ScriptValue::integer(5)})});
    ASSERT_EQ(other.send(first), Status::Ok);
    ASSERT_EQ(other.send(second), Status::Ok);
    Message got;
    ASSERT_EQ(channel.receive(got), Status::Ok);
    EXPECT_EQ(got, first);
    EXPECT_TRUE(channel.has_buffered_frame());
    ASSERT_EQ(channel.receive(got, 0ms), Status::Ok);
    EXPECT_EQ(got, second);
    EXPECT_FALSE(channel.has_buffered_frame());
    EXPECT_EQ(channel.receive(got, 0ms), Status::Timeout);
    EXPECT_EQ(channel.receive(got, 20ms), Status::Timeout);
}

TEST(ScriptChannelTest, AFrameInPiecesIsTakenOnceWhole) {
    SocketPair pair;
    ScriptChannel channel(pair.ours);
    const std::string frame = frame_of(encode_message(notice(3, {ScriptValue::str("pieces")})));
    Message got;
    for (std::size_t i = 0; i + 1 < frame.size(); ++i) {
        ASSERT_TRUE(pair.write(frame.substr(i, 1)));
        ASSERT_EQ(channel.receive(got, 0ms), Status::Timeout) << i;
    }
    ASSERT_TRUE(pair.write(frame.substr(frame.size() - 1)));
    ASSERT_EQ(channel.receive(got, 0ms), Status::Ok);
    EXPECT_EQ(got, notice(3, {ScriptValue::str("pieces")}));
}

// A length past the limit is refused as soon as it is read: nothing waits for a body that large.
TEST(ScriptChannelTest, AFrameOverTheLimitIsRefusedBeforeItsBodyArrives) {
    SocketPair pair;
    ScriptChannel channel(pair.ours);
    ASSERT_TRUE(pair.write(length_only(static_cast<std::uint32_t>(kMaxFrameBytes + 1))));
    Message got;
    run_with_deadline(10s, [&] { EXPECT_EQ(channel.receive(got), Status::Broken); });
    EXPECT_EQ(channel.failure(), "a frame of " + std::to_string(kMaxFrameBytes + 1) + " bytes");
    // Broken stays broken, whatever comes after.
    ASSERT_TRUE(pair.write(frame_of(encode_message(notice(1)))));
    EXPECT_EQ(channel.receive(got, 0ms), Status::Broken);
}

TEST(ScriptChannelTest, AMessageAsLargeAsAFrameMayBeCrossesAndALargerOneIsNotSent) {
    SocketPair pair;
    ScriptChannel channel(pair.ours);
    ScriptChannel other(pair.theirs);
    pair.theirs = -1;
    // The body's bytes besides the payload: the header (9), the tag (1) and the length (4).
    const Message largest = notice(1, {ScriptValue::bytes(std::string(kMaxFrameBytes - 14, 'x'))});
    ASSERT_EQ(encode_message(largest).size(), kMaxFrameBytes);
    Message got;
    run_with_deadline(30s, [&] {
        std::thread writer([&] { EXPECT_EQ(other.send(largest), Status::Ok); });
        EXPECT_EQ(channel.receive(got), Status::Ok);
        writer.join();
    });
    EXPECT_EQ(got.args.at(0).text.size(), kMaxFrameBytes - 14);

    const Message larger = notice(1, {ScriptValue::bytes(std::string(kMaxFrameBytes - 13, 'x'))});
    EXPECT_EQ(other.send(larger), Status::TooLarge);
    EXPECT_EQ(other.failure(), "") << "the sender's channel holds: the message was only not sent";
    EXPECT_EQ(channel.receive(got, 0ms), Status::Timeout) << "nothing of it was sent";
    // The channel carries on as before.
    const Message small = notice(2, {ScriptValue::bytes("after")});
    EXPECT_EQ(other.send(small), Status::Ok);
    EXPECT_EQ(channel.receive(got, 10s), Status::Ok);
    EXPECT_EQ(got, small);
}

// The reader's bounds on values hold for the sender too: a message of more values, or nested deeper,
// than the other side reads is not sent (few bytes as it takes), and the channel carries on; one at the
// bounds crosses.
TEST(ScriptChannelTest, AMessageOfMoreValuesThanTheReaderTakesIsNotSent) {
    struct Case {
        const char* name;
        std::size_t values;  // a list of Nones, the list counted
        int depth;           // else lists in lists
        Status sent;
    };
    const Case cases[] = {
        {"as many values as a message may hold", kMaxValueCount, 0, Status::Ok},
        {"one more", kMaxValueCount + 1, 0, Status::TooLarge},
        {"as deep as a message may hold", 0, kMaxValueDepth - 1, Status::Ok},
        {"one deeper", 0, kMaxValueDepth, Status::TooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SocketPair pair;
        ScriptChannel channel(pair.ours);
        ScriptChannel other(pair.theirs);
        pair.theirs = -1;
        Message message = notice(1);
        if (c.values != 0) {
            message.args.push_back(ScriptValue::list(std::vector<ScriptValue>(c.values - 1)));
        } else {
            ScriptValue value = ScriptValue::list({});
            for (int i = 1; i < c.depth; ++i) {
                std::vector<ScriptValue> around;
                around.push_back(std::move(value));
                value = ScriptValue::list(std::move(around));
            }
            message.args.push_back(std::move(value));
        }
        Message got;
        run_with_deadline(30s, [&] {
            std::thread writer([&] { EXPECT_EQ(other.send(message), c.sent); });
            if (c.sent == Status::Ok) {
                EXPECT_EQ(channel.receive(got), Status::Ok) << channel.failure();
                EXPECT_TRUE(got == message);
            }
            writer.join();
        });
        EXPECT_EQ(other.failure(), "");
        EXPECT_EQ(channel.receive(got, 0ms), Status::Timeout) << "nothing more was sent";
        const Message small = notice(2, {ScriptValue::bytes("after")});
        EXPECT_EQ(other.send(small), Status::Ok);
        EXPECT_EQ(channel.receive(got, 10s), Status::Ok);
        EXPECT_EQ(got, small);
    }
}

TEST(ScriptChannelTest, AMalformedBodyBreaksTheChannelWithItsReason) {
    SocketPair pair;
    ScriptChannel channel(pair.ours);
    ASSERT_TRUE(pair.write(frame_of(std::string("\x04\x01\x00\x00\x00\x01\x00\x00\x00\x0A", 10))));
    Message got;
    EXPECT_EQ(channel.receive(got, 1s), Status::Broken);
    EXPECT_EQ(channel.failure(), "a malformed message (an unknown tag)");
}

// The other side gone in the middle of a frame: the channel says so and waits no more; a frame it
// finished before it went is still taken.
TEST(ScriptChannelTest, APeerThatClosesMidFrameEndsTheChannel) {
    const std::string frame = frame_of(encode_message(notice(5, {ScriptValue::str("last words")})));
    for (const std::size_t cut : {std::size_t{0}, std::size_t{2}, std::size_t{4}, frame.size() - 1}) {
        SCOPED_TRACE(cut);
        SocketPair pair;
        ScriptChannel channel(pair.ours);
        ASSERT_TRUE(pair.write(frame + frame.substr(0, cut)));
        pair.close_theirs();
        Message got;
        run_with_deadline(10s, [&] {
            EXPECT_EQ(channel.receive(got), Status::Ok);
            EXPECT_EQ(got, notice(5, {ScriptValue::str("last words")}));
            EXPECT_EQ(channel.receive(got), Status::Closed);
        });
        EXPECT_EQ(channel.failure(), "");
    }
    // Sending to a side that is gone says so too (and raises no signal).
    SocketPair pair;
    ScriptChannel channel(pair.ours);
    pair.close_theirs();
    EXPECT_EQ(channel.send(notice(1)), Status::Closed);
}

// Both sides send a message far larger than the socket holds at the same moment: each takes in what
// the other sends while its own waits to go, and both arrive. The script process's end reads and writes
// plainly.
TEST(ScriptChannelTest, BothSidesWritingLargeMessagesAtOnceDoNotDeadlock) {
    SocketPair pair;
    ScriptChannel left(pair.ours);
    ScriptChannel right(pair.theirs, ScriptChannel::Io::Plain);
    pair.theirs = -1;
    const Message from_left = notice(1, {ScriptValue::bytes(std::string(std::size_t{8} << 20, 'l'))});
    const Message from_right = notice(2, {ScriptValue::bytes(std::string(std::size_t{8} << 20, 'r'))});
    Message at_left;
    Message at_right;
    run_with_deadline(60s, [&] {
        std::thread other([&] {
            EXPECT_EQ(right.send(from_right), Status::Ok);
            EXPECT_EQ(right.receive(at_right), Status::Ok);
        });
        EXPECT_EQ(left.send(from_left), Status::Ok);
        EXPECT_EQ(left.receive(at_left), Status::Ok);
        other.join();
    });
    EXPECT_TRUE(at_left == from_right);
    EXPECT_TRUE(at_right == from_left);
}

TEST(ScriptChannelTest, AClosedChannelDoesNothing) {
    ScriptChannel channel;
    EXPECT_FALSE(channel.is_open());
    Message got;
    EXPECT_EQ(channel.receive(got, 0ms), Status::Closed);
    EXPECT_EQ(channel.send(notice(1)), Status::Closed);
}

}  // namespace
}  // namespace tamrel::script::channel::channel_test

/*
 * Frames messages over one descriptor as a 4-byte little-endian length followed by an encoded
 * body. receive() parses frames out of in_ starting at in_start_, and reads more through
 * read_available() only when no whole frame is buffered; take_frame() consumes one frame and
 * advances in_start_. send() writes the header and body, and whenever the descriptor would block
 * it reads incoming bytes into the same buffer. Once broken() has recorded a failure, every later
 * receive() returns Broken.
 */
#include "engines/tamrel/script/channel/script_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/byte_reader.h"

namespace tamrel::script::channel {

namespace {

// The length prefix, low byte first, exactly as send() writes it.
constexpr std::size_t kHeaderBytes = 4;
// Bytes asked for per read (64 KiB); also how much consumed data may sit at the front of in_
// before it is erased.
constexpr std::size_t kReadChunkBytes = std::size_t{64} << 10;

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, -1 for none.
int poll_timeout(const std::optional<Clock::time_point>& deadline) {
    // A deadline already passed gives 0, so ppoll only checks and returns.
    if (!deadline) return -1;
    // Rounded up so the wait never ends just short of the deadline: 1.2 ms left gives 2. Capped at
    // 60 s; receive() then loops and computes the time left again.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return left <= 0 ? 0 : left > 60'000 ? 60'000 : static_cast<int>(left);
}

}  // namespace

int wait_for(pollfd& watched, int timeout_ms) {
    // A null timeout makes ppoll block until an event or a signal.
    if (timeout_ms < 0) return ::ppoll(&watched, 1, nullptr, nullptr);
    // Splits milliseconds into seconds and nanoseconds: 1500 gives {1, 500'000'000}.
    const timespec timeout{timeout_ms / 1000, static_cast<long>(timeout_ms % 1000) * 1'000'000};
    return ::ppoll(&watched, 1, &timeout, nullptr);
}

ScriptChannel::ScriptChannel(int fd, Io io) : fd_(fd), io_(io) {
    // Only plain mode needs the descriptor's flag, because socket mode passes MSG_DONTWAIT to each
    // call. If F_GETFL fails, the descriptor is left as it is.
    if (io_ == Io::Plain && fd_ >= 0) {
        const int flags = ::fcntl(fd_, F_GETFL);
        if (flags >= 0) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    }
}

ScriptChannel::~ScriptChannel() {
    close();
}

void ScriptChannel::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // Buffered bytes are dropped, so a half-read frame is lost. failure_ is kept, so the reason
    // for a break stays readable.
    in_.clear();
    in_start_ = 0;
}

ScriptChannel::Status ScriptChannel::broken(std::string why) {
    // Keeps only the first reason, so later failures caused by it do not overwrite it.
    if (failure_.empty()) failure_ = std::move(why);
    return Status::Broken;
}

bool ScriptChannel::has_buffered_frame() const {
    const std::size_t have = in_.size() - in_start_;
    if (have < kHeaderBytes) return false;
    const std::uint32_t length = velkoran::load_le32(in_.data() + in_start_);
    // A declared length over kMaxFrameBytes counts as no frame here.
    return length <= kMaxFrameBytes && have - kHeaderBytes >= length;
}

ScriptChannel::Status ScriptChannel::read_available() {
    // What the buffer may hold at most: a frame whole, and the start of the next.
    constexpr std::size_t kMaxBuffered = kMaxFrameBytes + kHeaderBytes + kReadChunkBytes;
    // Everything has been consumed, so the buffer is reset without moving any bytes.
    if (in_start_ > 0 && in_start_ == in_.size()) {
        in_.clear();
        in_start_ = 0;
    } else if (in_start_ > kReadChunkBytes) {
        // Compacting only after more than a chunk has been consumed avoids moving the remaining
        // bytes after every small frame.
        in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(in_start_));
        in_start_ = 0;
    }
    // Unconsumed bytes can pile up this far only when reads happen without frames being taken, as
    // inside send(). This bounds the buffer's growth.
    if (in_.size() - in_start_ >= kMaxBuffered) return broken("more was sent than a message may hold");
    const std::size_t old_size = in_.size();
    // Grows by a full chunk first so the read lands directly in the buffer; the surplus is trimmed
    // afterwards.
    in_.resize(old_size + kReadChunkBytes);
    ssize_t got;
    do {
        if (io_ == Io::Plain) {
            got = ::read(fd_, in_.data() + old_size, kReadChunkBytes);
        } else {
            iovec part{in_.data() + old_size, kReadChunkBytes};
            msghdr header{};
            header.msg_iov = &part;
            header.msg_iovlen = 1;
            got = ::recvmsg(fd_, &header, MSG_DONTWAIT);
        }
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        in_.resize(old_size);
        // Having nothing to read right now is not a failure. Any other error is treated as the
        // other side being gone.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Status::Ok;
        return Status::Closed;
    }
    in_.resize(old_size + static_cast<std::size_t>(got));
    received_bytes_.fetch_add(static_cast<std::uint64_t>(got), std::memory_order_relaxed);
    // A read of 0 bytes is the end of the stream.
    return got == 0 ? Status::Closed : Status::Ok;
}

ScriptChannel::Status ScriptChannel::take_frame(Message& out) {
    const std::uint32_t length = velkoran::load_le32(in_.data() + in_start_);
    // The caller has already checked that the whole frame is buffered.
    const std::span<const std::uint8_t> body(in_.data() + in_start_ + kHeaderBytes, length);
    std::string why;
    std::optional<Message> message = decode_message(body, &why);
    // Advanced before the result is checked, so a malformed frame is consumed either way.
    in_start_ += kHeaderBytes + length;
    if (!message) return broken("a malformed message (" + why + ")");
    out = std::move(*message);
    return Status::Ok;
}

ScriptChannel::Status ScriptChannel::receive(Message& out, std::optional<std::chrono::milliseconds> wait) {
    if (fd_ < 0) return Status::Closed;
    if (!failure_.empty()) return Status::Broken;
    const std::optional<Clock::time_point> deadline =
        wait ? std::optional<Clock::time_point>(Clock::now() + *wait) : std::nullopt;
    for (;;) {
        const std::size_t have = in_.size() - in_start_;
        if (have >= kHeaderBytes) {
            const std::uint32_t length = velkoran::load_le32(in_.data() + in_start_);
            // For example, a header declaring 4'294'967'295 bytes breaks the channel here at once,
            // instead of waiting for bytes that may never come.
            if (length > kMaxFrameBytes) return broken("a frame of " + std::to_string(length) + " bytes");
            if (have - kHeaderBytes >= length) return take_frame(out);
        }
        pollfd watched{fd_, POLLIN, 0};
        const int ready = wait_for(watched, poll_timeout(deadline));
        // A signal that interrupts the wait only loops, and the time left is computed again on the
        // next pass.
        if (ready < 0 && errno != EINTR) return Status::Closed;
        if (ready > 0) {
            const Status status = read_available();
            if (status != Status::Ok) {
                // A frame the other side finished before it went is still taken.
                if (status == Status::Closed && has_buffered_frame()) continue;
                return status;
            }
        } else if (ready == 0 && deadline && Clock::now() >= *deadline) {
            return Status::Timeout;
        }
    }
}

ScriptChannel::Status ScriptChannel::send(const Message& message) {
    if (fd_ < 0) return Status::Closed;
    // Refused before a byte is written: the channel stays whole, and the sender decides what it does. A
    // message of more values than the other side reads would break the channel there as surely as one
    // of more bytes.
    if (!within_value_bounds(message)) return Status::TooLarge;
    const std::string body = encode_message(message);
    // Checked before the header is built, so an oversized body leaves the stream untouched.
    if (body.size() > kMaxFrameBytes) return Status::TooLarge;
    std::string frame;
    frame.reserve(kHeaderBytes + body.size());
    // Little-endian length: a 300-byte body gives the bytes 2C 01 00 00.
    for (int shift = 0; shift < 32; shift += 8)
        frame.push_back(static_cast<char>((body.size() >> shift) & 0xFF));
    frame += body;
    std::size_t sent = 0;
    while (sent < frame.size()) {
        ssize_t put;
        if (io_ == Io::Plain) {
            put = ::write(fd_, frame.data() + sent, frame.size() - sent);
        } else {
            iovec part{frame.data() + sent, frame.size() - sent};
            msghdr header{};
            header.msg_iov = &part;
            header.msg_iovlen = 1;
            // With MSG_NOSIGNAL, a write to a closed peer returns an error instead of raising
            // SIGPIPE.
            put = ::sendmsg(fd_, &header, MSG_DONTWAIT | MSG_NOSIGNAL);
        }
        if (put > 0) {
            sent += static_cast<std::size_t>(put);
            continue;
        }
        // An interrupted write is retried. A would-block result falls through to the wait, and any
        // other error ends the send.
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Status::Closed;
        // The other side is not reading: perhaps it writes too. What it sends is taken meanwhile.
        pollfd watched{fd_, POLLIN | POLLOUT, 0};
        // Blocks without a time limit until the descriptor can be written or read.
        const int ready = wait_for(watched, -1);
        if (ready < 0 && errno != EINTR) return Status::Closed;
        // POLLHUP and POLLERR also trigger a read, so a peer that is gone is seen as Closed.
        if (ready > 0 && (watched.revents & (POLLIN | POLLHUP | POLLERR))) {
            const Status status = read_available();
            // An incoming flood beyond the buffer limit stops the send. Bytes already read stay
            // buffered for receive().
            if (status == Status::Broken) return status;
            // When POLLOUT is also ready, the write is still tried, and its own result decides.
            if (status == Status::Closed && !(watched.revents & POLLOUT)) return Status::Closed;
        }
    }
    return Status::Ok;
}

}  // namespace tamrel::script::channel

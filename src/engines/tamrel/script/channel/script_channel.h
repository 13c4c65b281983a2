#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engines/tamrel/script/channel/channel_message.h"

struct pollfd;

namespace tamrel::script::channel {

// poll() through ppoll, the call the script process's filter lets through: -1 waits for good.
int wait_for(pollfd& watched, int timeout_ms);

// Messages over one end of a stream socket shared with the other process, in frames (channel_message.h).
// Neither side can make the other wait for good by what it sends: a frame's length is checked before
// its body is awaited, and while a message is being written whatever arrives is read meanwhile, so two
// sides writing at once never both block. Single-threaded: one thread at a time uses it.
class ScriptChannel {
  public:
    enum class Status {
        Ok,
        Timeout,  // nothing whole arrived in the time given
        Closed,   // the other side is gone (its end closed, its process ended)
        Broken,   // the other side sent what no frame may hold; failure() says what
        TooLarge,  // (send) the message is more than a frame may hold (its bytes, or its values' count or
                   // depth): nothing was sent, the channel holds
    };

    // How the descriptor is read and written: as a socket (a write to a side that is gone fails, whatever
    // the process's signals), or plainly (the descriptor made non-blocking, SIGPIPE ignored by the
    // process), which is what the script process's system call filter lets through on every machine.
    enum class Io { Socket, Plain };

    ScriptChannel() = default;
    // Takes the descriptor; it is closed with the channel.
    explicit ScriptChannel(int fd, Io io = Io::Socket);
    ~ScriptChannel();
    ScriptChannel(const ScriptChannel&) = delete;
    ScriptChannel& operator=(const ScriptChannel&) = delete;

    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void close();

    // Writes the message whole (Ok), or answers why not. A message larger than a frame may be is not sent
    // (Broken).
    Status send(const Message& message);
    // The next message, waiting at most `wait` when one is given (zero: only what is there already).
    Status receive(Message& out, std::optional<std::chrono::milliseconds> wait = std::nullopt);
    // Whether a whole frame or more is already read and waiting.
    bool has_buffered_frame() const;

    const std::string& failure() const { return failure_; }
    // The bytes read from the other side so far; safe from any thread.
    std::uint64_t received_bytes() const { return received_bytes_.load(std::memory_order_relaxed); }

  private:
    // Reads what is there into the buffer; false when the other side is gone or broke the rules.
    Status read_available();
    Status take_frame(Message& out);
    Status broken(std::string why);

    int fd_ = -1;
    Io io_ = Io::Socket;
    std::vector<std::uint8_t> in_;
    std::size_t in_start_ = 0;
    std::atomic<std::uint64_t> received_bytes_{0};
    std::string failure_;
};

}  // namespace tamrel::script::channel

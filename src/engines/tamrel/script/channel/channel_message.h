#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engines/tamrel/script/channel/script_value.h"

namespace tamrel::script::channel {

// One message between the program and a game's script process. A request waits for exactly one reply
// (a result or an error) from the other side, which may first send requests of its own: the two
// processes call each other as one call stack. A notice wants no answer.
enum class MessageKind : std::uint8_t { Request = 1, Reply = 2, Error = 3, Notice = 4 };

struct Message {
    MessageKind kind = MessageKind::Notice;
    std::uint32_t op = 0;
    std::vector<ScriptValue> args;

    bool operator==(const Message& other) const = default;
};

// The bounds every reader holds a message to. A frame is a u32 body length (little-endian) and the
// body; the body is the kind (u8), the operation (u32), the argument count (u32) and the arguments.
inline constexpr std::size_t kMaxFrameBytes = std::size_t{16} << 20;
// Containers inside containers, counting the message's arguments as one: a script value's depth (at
// most kMaxDialogValueDepth) with room to spare for the lists that carry it.
inline constexpr int kMaxValueDepth = 72;
// Values of all kinds in one message.
inline constexpr std::size_t kMaxValueCount = std::size_t{1} << 20;

// A value, as the body encodes it:
//   u8 tag: bits 0-3 the kind (ScriptValue::Kind), bit 4 "not exact" (a u32-length type name follows),
//           bit 5 "handle" (a u64 follows)
//   None    nothing          Bool   u8 0 or 1        Int   i64          Float  f64
//   Str     u32 n, n bytes of UTF-8                   Bytes u32 n, n bytes
//   List, Tuple  u32 count, count values              Dict  u32 pairs, 2 x pairs values
//   Object  u8 callable (0 or 1); its type name as above (bit 4 always set), its handle (bit 5 set)
std::string encode_message(const Message& message);
// Whether a reader would take the message's values: at most kMaxValueCount of them, containers at most
// kMaxValueDepth deep (the arguments counting as one). A sender asks before a byte goes, as a reader
// that meets more breaks the channel.
bool within_value_bounds(const Message& message);
// The body of one frame; nothing when it breaks any rule above (a length past the body, an unknown
// tag, bytes left over, text that is not UTF-8, too deep, too many values), with the reason in `error`.
std::optional<Message> decode_message(std::span<const std::uint8_t> body, std::string* error = nullptr);

}  // namespace tamrel::script::channel

/*
 * Builds the texts that describe a message's wrong value count or field, and derives the protocol
 * version by hashing each message definition's name, kind, optional op and fields, walking into
 * field types recursively. The version is computed on the first call and kept in a function-local
 * static. Renaming, retyping or reordering a field, changing kEncodingRevision, or reordering the
 * list of messages gives a different number.
 */
#include "engines/tamrel/script/channel/script_messages.h"

namespace tamrel::script::channel {

namespace message_detail {

// A value is plain only when its kind matches, exact is set and handle is 0.
bool plain(const ScriptValue& value, ScriptValue::Kind kind) {
    return value.kind == kind && value.exact && value.handle == 0;
}

std::string count_mismatch(std::string_view message, std::size_t got, std::size_t wanted) {
    // For example, count_mismatch("Call", 2, 3) gives "Call of 2 values, not 3".
    return std::string(message) + " of " + std::to_string(got) + " values, not " + std::to_string(wanted);
}

std::string field_mismatch(std::string_view message, std::string_view field, std::string_view wanted,
                           const ScriptValue& got) {
    std::string what;
    // A plain int is shown by its value, for example "Call whose 'id' is -3, not a str"; any other
    // value is shown by its type name.
    if (plain(got, ScriptValue::Kind::Int)) {
        what = std::to_string(got.int_value);
    } else {
        what = "of type " + got.type_name();
        if (got.handle != 0 && got.kind != ScriptValue::Kind::Object) what += " with a handle";
    }
    return std::string(message) + " whose '" + std::string(field) + "' is " + what + ", not " +
           std::string(wanted);
}

}  // namespace message_detail

namespace {

// How a message body encodes its values (channel_message.h): a change there is a new version too.
constexpr std::uint64_t kEncodingRevision = 1;

// A 64-bit FNV-1a hash that is fed strings, numbers and type shapes in a fixed order.
class Digest {
  public:
    void add(std::string_view text) {
        for (const char c : text)
            byte(static_cast<std::uint8_t>(c));
        // The terminating 0 separates strings, so "ab","c" and "a","bc" hash differently.
        byte(0);
    }
    void add(std::uint64_t number) {
        // Always exactly 8 bytes, low byte first, whatever the number's size.
        for (int shift = 0; shift < 64; shift += 8)
            byte(static_cast<std::uint8_t>(number >> shift));
    }
    std::uint64_t value() const { return hash_; }

    template <typename T>
    void add_kind() {
        add(message_detail::kind_name<T>());
        if constexpr (message_detail::IsVector<T>::value) {
            add_kind<typename message_detail::IsVector<T>::Item>();
        } else if constexpr (message_detail::HasFields<T> && !std::is_same_v<T, ScriptValue>) {
            add_fields<T>();
        }
    }
    template <typename T>
    void add_fields() {
        std::apply(
            [&](const auto&... f) {
                [[maybe_unused]] const auto one = [&](const auto& each) {
                    add(each.name);
                    // Each field adds its name, then the type of its member, recursively.
                    add_kind<std::remove_cvref_t<decltype(std::declval<T&>().*(each.member))>>();
                };
                (one(f), ...);
            },
            T::fields());
    }
    template <typename Definition>
    void add_message() {
        add(Definition::kName);
        add(static_cast<std::uint64_t>(Definition::kKind));
        // A definition without kOp adds nothing in its place.
        if constexpr (requires { Definition::kOp; }) add(static_cast<std::uint64_t>(Definition::kOp));
        add_fields<Definition>();
    }

  private:
    void byte(std::uint8_t value) {
        hash_ ^= value;
        hash_ *= 0x100000001B3ull;
    }
    std::uint64_t hash_ = 0xCBF29CE484222325ull;
};

template <typename... Definitions>
std::int64_t digest_of() {
    Digest digest;
    digest.add(kEncodingRevision);
    (digest.add_message<Definitions>(), ...);
    // Small enough to read in a log line, and never 0 (what a reply without one reads as).
    return static_cast<std::int64_t>(digest.value() % 2'000'000'000u) + 1;
}

}  // namespace

std::int64_t protocol_version() {
    // The order of this list is part of the hash. The static is initialised once, and the language
    // makes that initialisation thread-safe.
    static const std::int64_t version =
        digest_of<Ready, Begin, BeginReply, CompileCache, CompileCacheReply, CheckCompile, CheckCompileReply,
                  Import, ImportReply, SetCurrent, SetCurrentReply, Call, CallReply, HasCallable,
                  HasCallableReply, LoadedModules, LoadedModulesReply, CollectGlobals, CollectGlobalsReply,
                  ApplyGlobals, ApplyGlobalsReply, Reload, ReloadReply, Inspect, InspectReply, Release, Keep,
                  KeepReply, ExecSource, ExecSourceReply, End, EndReply, Refused, EngineCall, EngineCallReply,
                  EngineCallError, Log, Print, ScriptError, GameExit>();
    return version;
}

}  // namespace tamrel::script::channel

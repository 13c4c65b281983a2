/*
 * Writes and reads the save game's block of module globals: per module a length-prefixed name,
 * then each global as a tagged value followed by its name, then an end tag, with a zero length
 * closing the block. BlockWriter keeps one sticky ok flag, so nothing is written after the first
 * failed write. BlockReader reads through a CountingStream and records each field's offset before
 * reading it, so any Damage or SaveFormatError is reported at the byte where that field began.
 */
#include "engines/tamrel/script/dialog/module_state.h"

#include <optional>

#include "engines/tamrel/resources/game_profile.h"
#include "engines/tamrel/resources/save_format_error.h"
#include "platform/byte_reader.h"
#include "platform/log.h"
#include "platform/stream.h"

namespace tamrel::script {

namespace {

// The end tag is chosen clear of every value tag. With F = 0, values use tags 0 to 3 and 6, so the
// end tag is 4; with F = 1 they use 0 to 4 and 6, so it is 5.
std::int32_t end_of_module_tag() {
    return (script_value_format()[0] != 0 ? 1 : 0) + 4;
}

class BlockWriter {
  public:
    explicit BlockWriter(velkoran::WriteStream& out) : out_(out) {}

    bool ok() const { return ok_; }

    void field(std::uint32_t value) {
        const std::uint8_t le[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                    static_cast<std::uint8_t>(value >> 16),
                                    static_cast<std::uint8_t>(value >> 24)};
        write(le, 4);
    }
    // The stored length counts the 0 byte: "init" goes out as 5, then the four bytes, then 0, the
    // shape text() reads back.
    void name(const std::string& text) {
        field(static_cast<std::uint32_t>(text.size() + 1));
        write(text.data(), text.size());
        const char terminator = 0;
        write(&terminator, 1);
    }
    void value(const DialogValue& v) {
        if (ok_) ok_ = v.save(out_);
    }

  private:
    void write(const void* data, std::size_t size) {
        // Zero-byte writes are skipped, and a short write counts as a failure.
        if (size != 0 && ok_) ok_ = out_.write(data, size) == size;
    }

    velkoran::WriteStream& out_;
    bool ok_ = true;
};

// Counts what passes, so that damage can say where it was found.
class CountingStream final : public velkoran::ReadStream {
  public:
    explicit CountingStream(velkoran::ReadStream& in) : in_(in) {}

    std::size_t read(void* buffer, std::size_t count) override {
        const std::size_t got = in_.read(buffer, count);
        read_ += got;
        return got;
    }
    bool seek(std::uint64_t offset) override { return in_.seek(offset); }
    std::uint64_t size() const override { return in_.size(); }
    std::uint64_t remaining() override { return in_.remaining(); }
    bool good() const override { return in_.good(); }

    std::uint64_t bytes_read() const { return read_; }

  private:
    velkoran::ReadStream& in_;
    std::uint64_t read_ = 0;
};

// Ends the block at the damage found.
struct Damage {
    std::string what;
};

class BlockReader {
  public:
    explicit BlockReader(velkoran::ReadStream& in) : in_(in) {}

    ModuleStateBlock read() {
        ModuleStateBlock block;
        try {
            read_modules(block.list);
            // Set only when a zero length closed the block; either catch leaves it false and keeps
            // the modules read so far.
            block.complete = true;
        } catch (const Damage& damage) {
            block.damage = damage.what + " at byte " + std::to_string(at_);
        } catch (const SaveFormatError& error) {
            block.damage = std::string(error.what()) + " at byte " + std::to_string(at_);
        }
        block.bytes_read = in_.bytes_read();
        return block;
    }

  private:
    void read_modules(ModuleStateList& list) {
        const std::int32_t end_tag = end_of_module_tag();
        for (;;) {
            const std::uint32_t length = field("a module name's length");
            // A zero length ends the block rather than giving an empty name; a stored length of 1
            // reads as an empty name, which is refused below.
            if (length == 0) return;
            std::string module_name = text(length, "a module name");
            if (module_name.empty()) throw Damage{"a module with an empty name"};
            // Pushed before its globals are read, so a damaged block still holds this unfinished
            // module last.
            list.modules.push_back({std::move(module_name), {}});
            SavedModule& module = list.modules.back();
            for (;;) {
                const auto tag = static_cast<std::int32_t>(field("a value's tag"));
                if (tag == end_tag) break;
                std::optional<DialogValue> value = DialogValue::load_checked(in_, tag);
                if (!value) throw Damage{"unsupported PyValue tag " + std::to_string(tag)};
                // A field cut short inside a value reads as 0 rather than failing, so only the
                // stream's state shows the value was incomplete.
                if (!in_.good()) throw Damage{"the block ends inside a value of '" + module.name + "'"};
                const std::uint32_t name_length = field("a global's name length");
                std::string name = name_length == 0 ? std::string() : text(name_length, "a global's name");
                module.globals.push_back({std::move(name), std::move(*value)});
            }
        }
    }

    std::uint32_t field(const char* what) {
        // Recorded before the read, so damage points at the start of the field; a SaveFormatError
        // from a value is thus reported at that value's tag.
        at_ = in_.bytes_read();
        std::uint8_t le[4] = {};
        if (in_.read(le, 4) != 4) throw Damage{"the block ends before " + std::string(what)};
        return velkoran::load_le32(le);
    }

    // `length` bytes taken up to their first 0 byte.
    std::string text(std::uint32_t length, const char* what) {
        at_ = in_.bytes_read();
        // Checked before the string is allocated, so a huge declared length fails without
        // allocating it.
        const std::uint64_t left = in_.remaining();
        if (length > left) {
            throw Damage{std::string(what) + " of " + std::to_string(length) + " bytes does not fit in the " +
                         std::to_string(left) + " bytes left"};
        }
        std::string bytes(length, '\0');
        if (in_.read(bytes.data(), length) != length)
            throw Damage{"the block ends inside " + std::string(what)};
        // Cuts at the first 0 byte: a length of 6 over "ab", 0, "cd", 0 gives "ab". With no 0
        // byte, all `length` bytes are kept.
        bytes.resize(std::char_traits<char>::length(bytes.c_str()));
        return bytes;
    }

    CountingStream in_;
    std::uint64_t at_ = 0;
};

}  // namespace

std::size_t ModuleStateList::global_count() const {
    std::size_t count = 0;
    for (const SavedModule& module : modules)
        count += module.globals.size();
    return count;
}

bool is_saved_module_name(std::string_view name) {
    // "init" must match exactly, while "level" may appear anywhere: "levels.town" and "sublevel"
    // qualify, but "game.init" does not.
    return name == "init" || name.find("level") != std::string_view::npos;
}

std::string printable_saved_text(std::string_view text) {
    return velkoran::loggable_text(text);
}

bool is_saved_global_name(std::string_view name) {
    // Only the first two characters are tested: "ab_" passes, while "x", "_a" and "a_b" fail.
    return name.size() >= 2 && name[0] != '_' && name[1] != '_';
}

bool write_module_state_block(const ModuleStateList& list, velkoran::WriteStream& out) {
    const auto end_tag = static_cast<std::uint32_t>(end_of_module_tag());
    BlockWriter writer(out);
    for (const SavedModule& module : list.modules) {
        writer.name(module.name);
        for (const SavedGlobal& global : module.globals) {
            // The value comes first, then the name, the order read_modules reads them back in.
            writer.value(global.value);
            writer.name(global.name);
        }
        writer.field(end_tag);
    }
    // Written even for an empty list, so an empty block is these four zero bytes.
    writer.field(0);
    return writer.ok();
}

ModuleStateBlock read_module_state_block(velkoran::ReadStream& in) {
    return BlockReader(in).read();
}

}  // namespace tamrel::script

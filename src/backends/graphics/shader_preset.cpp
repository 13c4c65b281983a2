#include "backends/graphics/shader_preset.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>

#include "platform/ascii.h"
#include "platform/read_limit.h"
#include "platform/regular_file.h"

namespace velkoran {

namespace fs = std::filesystem;

namespace {

// `substr` clamps its length to the string, so a prefix longer than `s` just compares unequal
// instead of throwing.
bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// The whole file, byte for byte, as the game's files are read: only a regular file (a FIFO, a device or
// a socket in its place is refused without being waited on), within the bound of a shader, and on a
// thread whose waits are kept (the window's), by a helper while the window answers. Nullopt when it
// cannot be read.
std::optional<std::string> read_file(const fs::path& path) {
    const std::optional<RegularFile> file = RegularFile::open(path, kShaderReadLimit);
    if (!file) return std::nullopt;
    std::string text(static_cast<std::size_t>(file->size_bytes()), '\0');
    // A read that yields fewer bytes than the size taken at open gives nullopt, never a truncated
    // text.
    if (file->read_at(0, text.data(), text.size()) != text.size()) return std::nullopt;
    return text;
}

// Lines as std::getline gives them: split at '\n', no empty line after a final line feed.
template <typename F>
void for_each_line(std::string_view text, F&& f) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) {
            // The bool says whether the line ended in a feed: "a\n\nb" gives ("a", true), ("",
            // true), ("b", false).
            f(text.substr(pos), false);
            return;
        }
        f(text.substr(pos, end - pos), true);
        pos = end + 1;
    }
}

// Like strtod on a C locale: leading blanks, an optional sign, the longest leading number. `end`
// receives the position after the number; nullopt when there is none.
std::optional<double> parse_double(std::string_view s, std::size_t* end = nullptr) {
    std::size_t i = 0;
    while (i < s.size() && is_ascii_space(s[i]))
        ++i;
    // "+5" skips the plus, while "+-5" keeps it so `from_chars` fails and nullopt results, as
    // strtod converts nothing there; a leading '-' is read by `from_chars` itself.
    if (i + 1 < s.size() && s[i] == '+' && s[i + 1] != '-') ++i;  // from_chars takes no '+'
    double value = 0.0;
    const char* first = s.data() + i;
    const auto result = std::from_chars(first, s.data() + s.size(), value);
    if (result.ec == std::errc::invalid_argument) return std::nullopt;
    if (result.ec == std::errc::result_out_of_range) {
        // from_chars leaves the value alone here; strtod would give +-HUGE_VAL or a tiny number.
        value = std::strtod(std::string(first, result.ptr).c_str(), nullptr);
    }
    // `end` counts from the start of `s`, skipped blanks included, so a caller can advance by it
    // to reach the next number.
    if (end) *end = static_cast<std::size_t>(result.ptr - s.data());
    return value;
}

float number_or_zero(std::string_view s) {
    // Text that does not begin with a number gives 0: "abc" is 0, "2x" is 2.
    return static_cast<float>(parse_double(ascii_trim(s)).value_or(0.0));
}

// Decimal integer as atoi reads it, widened so that a huge count cannot wrap into the valid range.
long long parse_count(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && is_ascii_space(s[i]))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        // Once another digit could overflow, the value sticks at LLONG_MAX for the remaining
        // digits, so "99999999999999999999" stays huge and fails the caller's range check instead
        // of wrapping.
        if (value > (LLONG_MAX - 9) / 10) {
            value = LLONG_MAX;
            continue;
        }
        value = value * 10 + (s[i] - '0');
    }
    // Reading stops at the first non-digit, so "4 passes" is 4 and text with no digits is 0.
    return negative ? -value : value;
}

std::int32_t scale_type_code(std::string_view word) {
    word = ascii_trim(word);
    if (word == "viewport") return ShaderScaleType::Viewport;
    if (word == "absolute") return ShaderScaleType::Absolute;
    // Any other word, the empty one included, means Source.
    return ShaderScaleType::Source;
}

std::int32_t wrap_mode_code(std::string_view word) {
    word = ascii_trim(word);
    if (word == "clamp_to_border") return ShaderWrapMode::ClampToBorder;
    if (word == "repeat") return ShaderWrapMode::Repeat;
    if (word == "mirrored_repeat") return ShaderWrapMode::MirroredRepeat;
    // Any other word means ClampToEdge.
    return ShaderWrapMode::ClampToEdge;
}

bool linear_word(std::string_view word) {
    word = ascii_trim(word);
    // Matching is exact apart from the one upper-case "TRUE"; "True" or "ON" read as false.
    return word == "1" || word == "true" || word == "TRUE" || word == "yes" || word == "on";
}

using Settings = std::map<std::string, std::string, std::less<>>;

const std::string* find(const Settings& settings, const std::string& key) {
    const auto it = settings.find(key);
    // The pointer is into `settings` and stays valid only while that map lives unchanged.
    return it == settings.end() ? nullptr : &it->second;
}

// The value text after a key's '=', less a remark: a '#' that follows a blank starts one, unless it is
// inside the double quotes that open the value ("0.0625" # remark, true # remark, "a #1.glsl").
std::string_view without_remark(std::string_view rest) {
    std::size_t scan = 0;
    while (scan < rest.size() && is_ascii_space(rest[scan]))
        ++scan;
    // Only a quote that opens the value shields its text; with no closing quote the scan starts at
    // the quote and a " #" inside still starts a remark.
    if (scan < rest.size() && rest[scan] == '"') {
        const std::size_t close = rest.find('"', scan + 1);
        if (close != std::string_view::npos) scan = close + 1;
    }
    // The search starts at 1 at least because each '#' is checked against the character before it,
    // so a '#' right after '=' stays part of the value.
    for (std::size_t i = std::max<std::size_t>(scan, 1); i < rest.size(); ++i) {
        if (rest[i] == '#' && is_ascii_space(rest[i - 1])) return rest.substr(0, i);
    }
    return rest;
}

// key = value lines; '#' starts a whole-line comment or a remark after a value; a value in double quotes
// loses them.
Settings parse_settings(std::string_view text) {
    Settings settings;
    for_each_line(text, [&](std::string_view line, bool) {
        // CRLF line endings lose their '\r' before trimming.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = ascii_trim(line);
        if (line.empty() || line.front() == '#') return;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) return;
        const std::string_view key = ascii_trim(line.substr(0, eq));
        std::string_view value = ascii_trim(without_remark(line.substr(eq + 1)));
        // Both ends must be quotes, so a lone `"` stays as it is.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        if (key.empty()) return;
        // A repeated key keeps the value of its last line; a line without '=' or with an empty key
        // is skipped.
        settings[std::string(key)] = std::string(value);
    });
    return settings;
}

// The first line whose trimmed text begins with "#version": where it starts, and where it ends (its line
// feed, or the end of the text).
struct LineSpan {
    std::size_t start = 0;
    std::size_t end = 0;
    bool has_feed = false;
};

std::optional<LineSpan> find_version_line(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        const bool has_feed = end != std::string_view::npos;
        if (!has_feed) end = text.size();
        // Lines are compared trimmed, so an indented "#version" is still found; with no feed `pos`
        // passes the end and the loop stops.
        if (starts_with(ascii_trim(text.substr(pos, end - pos)), "#version"))
            return LineSpan{pos, end, has_feed};
        pos = end + 1;
    }
    return std::nullopt;
}

bool only_blank_before(std::string_view text, std::size_t pos) {
    return ascii_trim(text.substr(0, pos)).empty();
}

}  // namespace

namespace shader_preset_detail {

// Each line is kept as written and followed by '\n', so the result always ends in a feed. A line
// `#include "name"` with a nonempty name is replaced by that file, resolved against `directory`
// and expanded the same way. `seen` is shared through the recursion, so a file is inlined once and
// an include cycle ends.
std::string expand_includes(std::string_view text, const std::string& directory,
                            std::set<std::string>& seen) {
    std::string out;
    out.reserve(text.size() + 1);
    for_each_line(text, [&](std::string_view line, bool) {
        std::string_view t = ascii_trim(line);
        if (!t.empty() && t.back() == '\r') t.remove_suffix(1);
        bool include = false;
        std::string_view file_name;
        if (t.size() > 7 && starts_with(t, "#include")) {
            const std::size_t open = t.find('"');
            if (open != std::string_view::npos && open + 1 < t.size()) {
                const std::size_t close = t.find('"', open + 1);
                if (close != std::string_view::npos && close > open + 1) {
                    include = true;
                    file_name = t.substr(open + 1, close - open - 1);
                }
            }
        }
        if (!include) {
            out.append(line);
            out.push_back('\n');
            return;
        }
        const fs::path path = fs::path(directory) / fs::path(std::string(file_name));
        std::error_code ec;
        fs::path canonical = fs::weakly_canonical(path, ec);
        const std::string key = ec ? path.string() : canonical.string();
        // The key is the canonical path, or the path as joined when canonicalising fails; a
        // repeat, or a later `#include` of the same file, is dropped.
        if (seen.count(key)) return;
        // Marked before reading, so an unreadable include is dropped without a message and not
        // tried again.
        seen.insert(key);
        const auto contents = read_file(path);
        if (!contents) return;
        // Nested includes resolve against the directory of the file that names them, not the top
        // shader's.
        out += expand_includes(*contents, path.parent_path().string(), seen);
        out.push_back('\n');
    });
    return out;
}

bool names_version(std::string_view text) {
    return find_version_line(text).has_value();
}

// The version line must stay first, so the definitions go right after it and any text that
// preceded it moves below them. "// c\n#version 330\nmain" becomes "#version 330\n", the two
// defines, "// c\n" and then "main". Text without a version line gets `kDefaultShaderVersion`
// first.
std::string make_stage_source(std::string_view text, std::string_view stage_word) {
    std::string inserted = "#define ";
    inserted.append(stage_word);
    inserted += " 1\n#define PARAMETER_UNIFORM 1\n";

    const std::optional<LineSpan> version = find_version_line(text);
    std::string out;
    if (!version) {
        out.append(kDefaultShaderVersion);
        out.push_back('\n');
        out += inserted;
        out.append(text);
        return out;
    }
    if (only_blank_before(text, version->start)) {
        // Already first: blank lines before it stay where they are.
        out.append(text.substr(0, version->end));
    } else {
        out.append(text.substr(version->start, version->end - version->start));
    }
    // A version line that ends the file without a line feed still needs one before the inserted
    // definitions, or the directive would run into them.
    out.push_back('\n');
    out += inserted;
    if (!only_blank_before(text, version->start)) out.append(text.substr(0, version->start));
    // With no feed the version line ended the text, so nothing follows it.
    if (version->has_feed) out.append(text.substr(version->end + 1));
    return out;
}

void collect_shader_parameters(std::string_view text, std::vector<ShaderParameter>& parameters) {
    static constexpr std::string_view kPragma = "#pragma parameter";
    for_each_line(text, [&](std::string_view raw, bool) {
        const std::string_view line = ascii_trim(raw);
        if (line.size() <= 16 || !starts_with(line, kPragma)) return;
        std::string_view rest = line.substr(kPragma.size());
        std::size_t start = 0;
        while (start < rest.size() && is_ascii_space(rest[start]))
            ++start;
        std::size_t stop = start;
        while (stop < rest.size() && !is_ascii_space(rest[stop]))
            ++stop;
        if (stop == start) return;
        const std::string_view name = rest.substr(start, stop - start);
        for (const ShaderParameter& p : parameters) {
            // A name already in the list, from this pass or an earlier one, keeps its first
            // declaration.
            if (p.name == name) return;
        }
        std::string_view remainder = ascii_trim(rest.substr(stop));
        // An unclosed quote leaves the remainder as it is, so number parsing fails at the quote
        // and all four numbers stay 0.
        if (remainder.size() > 1 && remainder.front() == '"') {
            const std::size_t close = remainder.find('"', 1);
            if (close != std::string_view::npos) remainder = ascii_trim(remainder.substr(close + 1));
        }
        float numbers[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        std::size_t at = 0;
        for (float& n : numbers) {
            std::size_t end = 0;
            const auto v = parse_double(remainder.substr(at), &end);
            if (!v) break;
            n = static_cast<float>(*v);
            at += end;
        }
        ShaderParameter parameter;
        parameter.name = std::string(name);
        parameter.value = numbers[0];
        parameter.minimum = numbers[1];
        parameter.maximum = numbers[2];
        parameter.step = numbers[3];
        parameters.push_back(std::move(parameter));
    });
}

}  // namespace shader_preset_detail

ShaderPreset load_shader_preset(const std::string& preset_path, std::string& error) {
    using namespace shader_preset_detail;
    error.clear();
    ShaderPreset result;

    const auto preset_text = read_file(fs::path(preset_path));
    if (!preset_text) {
        error = "cannot open preset: " + preset_path;
        return result;
    }
    const Settings settings = parse_settings(*preset_text);

    const std::string* shaders = find(settings, "shaders");
    if (!shaders) {
        error = "preset has no 'shaders' key";
        return result;
    }
    // "abc" gives 0, so it is refused along with any count above 32.
    const long long count = parse_count(*shaders);
    if (count < 1 || count > 32) {
        error = "invalid 'shaders' count: " + *shaders;
        return result;
    }

    const fs::path preset(preset_path);
    // The preset's name is its file stem: "crt/lottes.preset" gives "lottes".
    result.name = preset.stem().string();
    const fs::path directory = preset.parent_path();

    for (int j = 0; j < static_cast<int>(count); ++j) {
        const std::string index = std::to_string(j);
        const std::string* shader = find(settings, "shader" + index);
        if (!shader || shader->empty()) {
            error = "missing shader" + index;
            result.passes.clear();
            return result;
        }
        // Shader paths are relative to the preset's directory; a preset named without a directory
        // leaves them as written.
        const fs::path shader_path = directory.empty() ? fs::path(*shader) : directory / fs::path(*shader);
        const auto contents = read_file(shader_path);
        if (!contents) {
            error = "cannot open shader: " + shader_path.string();
            result.passes.clear();
            return result;
        }
        // A fresh set for each pass, so a file included by two passes is inlined in both.
        std::set<std::string> seen;
        const std::string expanded = expand_includes(*contents, shader_path.parent_path().string(), seen);

        ShaderPass pass;
        pass.path = shader_path.string();
        pass.vertex_source = make_stage_source(expanded, "VERTEX");
        pass.fragment_source = make_stage_source(expanded, "FRAGMENT");
        // True exactly when `make_stage_source` supplied `kDefaultShaderVersion`, since both look
        // for the same version line.
        pass.default_version = !names_version(expanded);
        collect_shader_parameters(expanded, result.parameters);

        // A key that is absent leaves the `ShaderPass` default in place.
        if (const std::string* v = find(settings, "filter_linear" + index))
            pass.filter_linear = linear_word(*v);
        if (const std::string* v = find(settings, "wrap_mode" + index)) pass.wrap_mode = wrap_mode_code(*v);

        const std::string* type = find(settings, "scale_type" + index);
        const std::int32_t common_type = type ? scale_type_code(*type) : ShaderScaleType::Source;
        const std::string* type_x = find(settings, "scale_type_x" + index);
        const std::string* type_y = find(settings, "scale_type_y" + index);
        // An axis key overrides the common one: `scale_type0 = viewport` with `scale_type_y0 =
        // source` gives Viewport across and Source down.
        pass.scale_type_x = type_x ? scale_type_code(*type_x) : common_type;
        pass.scale_type_y = type_y ? scale_type_code(*type_y) : common_type;

        const std::string* scale = find(settings, "scale" + index);
        // An absent scale means 1.0, while one that is present but not a number means 0.
        const float common_scale = scale ? number_or_zero(*scale) : 1.0f;
        const std::string* scale_x = find(settings, "scale_x" + index);
        const std::string* scale_y = find(settings, "scale_y" + index);
        pass.scale_x = scale_x ? number_or_zero(*scale_x) : common_scale;
        pass.scale_y = scale_y ? number_or_zero(*scale_y) : common_scale;

        result.passes.push_back(std::move(pass));
    }

    for (ShaderParameter& parameter : result.parameters) {
        // The preset key must equal the parameter name exactly; parameters from a pass list that
        // failed midway are still in `result`.
        if (const std::string* v = find(settings, parameter.name)) parameter.value = number_or_zero(*v);
    }
    return result;
}

}  // namespace velkoran

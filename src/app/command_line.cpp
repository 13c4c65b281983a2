#include "app/command_line.h"

#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/ascii.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/log.h"
#include "platform/system_backend.h"

namespace velkoran {

namespace fs = std::filesystem;

namespace {

// One "%s" for the program's name; no other conversion may appear in the text.
constexpr const char kUsageFormat[] =
    "Usage: %s [--game-dir PATH] [--verbose] [--rgb565-parity[=0|1]]\n"
    "           [--renderer NAME] [--shader-pack PATH] [--astartw-settle[=0|1]]\n"
    "           [--script-backend NAME] [--pyc-cache] [--debug]\n"
    "\n"
    "Options:\n"
    "  --game-dir PATH       Brenko 4 install directory (overrides VELKORAN_GAME_DIR / velkoran.local)\n"
    "  --rgb565-parity[=0|1] TIFF/спрайты через RGB565 как в оригинале; --rgb565-parity=0 выключает,\n"
    "                        =1 или без значения включает\n"
    "  --renderer NAME       презентер: auto (default) / hardware — GL-презентер (свой OpenGL-\n"
    "                        контекст + шейдеры nearest/bilinear/lanczos/FSR, F9 циклит фильтр),\n"
    "                        при неудаче откат на SDL_Renderer; software — SDL_Renderer software\n"
    "                        (~50 МБ как оригинал, без GL/шейдеров); либо имя SDL-драйвера\n"
    "                        direct3d/direct3d11/opengl/opengles2/metal → SDL_Renderer\n"
    "  --shader-pack PATH    Пользовательская шейдер-цепочка .glslp (подмножество формата\n"
    "                        libretro: многопроходность, scale/filter/wrap на пасс, #pragma\n"
    "                        parameter). Только на GL-презентере; добавляется в цикл F9 (custom)\n"
    "  --astartw-settle[=0|1]\n"
    "                        AStartW→Setxy→AStartW (default on); =0 выключает\n"
    "  --script-backend NAME pocketpy (default) или python152 — движок скриптов\n"
    "  --pyc-cache           Кэш байткода pocketpy: компилировать ScriptsPy3/*.py в .pyc при\n"
    "                        старте и импортировать байткод вместо парсинга (default off,\n"
    "                        только с --script-backend pocketpy)\n"
    "  --debug               Включает debug-инструменты (панель F5, оверлеи маски/зон/пути\n"
    "                        O/P/M) в release-сборке. В debug-сборке они включены всегда.\n"
    "  -v, --verbose         Debug logging\n"
    "  -h, --help            Show this help\n"
    "\n"
    "Environment:\n"
    "  VELKORAN_GAME_DIR       Game directory if --game-dir is not set\n"
    "  TAMREL_RGB565_PARITY  1/on или 0/off (если нет флага --rgb565-parity; иначе дефолт —\n"
    "                        профиль игры)\n"
    "  VELKORAN_RENDERER       auto/software/hardware/<driver> (если нет флага --renderer)\n"
    "  VELKORAN_SHADER         путь к .glslp шейдер-паку (если нет флага --shader-pack)\n"
    "  TAMREL_ASTARTW_SETTLE 1/on или 0/off (если нет флага --astartw-settle; default on)\n"
    "  TAMREL_SCRIPT_BACKEND python152/pocketpy (если нет флага --script-backend)\n"
    "  TAMREL_PYC_CACHE      1/on или 0/off (если нет флага --pyc-cache)\n"
    "  TAMREL_DEBUG          1/on или 0/off (если нет флага --debug)\n"
    "\n"
    "Local dev file (not committed):\n"
    "  velkoran.local          Local dev config in project root (see velkoran.local.example)\n";

enum class ValueKind {
    Flag,      // a bare word, no value
    Required,  // the next argument or the rest after "="
    Optional,  // a bare word, or a grammar-A boolean after "="
};

struct OptionSpec {
    std::string_view name;
    ValueKind kind;
};

constexpr std::array<OptionSpec, 12> kOptions{{
    {"-h", ValueKind::Flag},
    {"--help", ValueKind::Flag},
    {"-v", ValueKind::Flag},
    {"--verbose", ValueKind::Flag},
    {"--game-dir", ValueKind::Required},
    {"--rgb565-parity", ValueKind::Optional},
    {"--renderer", ValueKind::Required},
    {"--shader-pack", ValueKind::Required},
    {"--astartw-settle", ValueKind::Optional},
    {"--script-backend", ValueKind::Required},
    {"--pyc-cache", ValueKind::Flag},
    {"--debug", ValueKind::Flag},
}};

void apply_value(CliOptions& options, std::string_view name, std::string_view value) {
    if (name == "--game-dir") {
        options.game_dir = fs::path(std::string(value));
    } else if (name == "--renderer") {
        options.renderer = std::string(value);
    } else if (name == "--shader-pack") {
        options.shader_pack = std::string(value);
    } else if (name == "--script-backend") {
        options.script_backend = std::string(value);
    } else if (name == "--rgb565-parity") {
        options.rgb565_parity = parse_bool(value);
    } else if (name == "--astartw-settle") {
        options.astartw_settle = parse_bool(value);
    }
}

void apply_flag(CliOptions& options, std::string_view name) {
    if (name == "-h" || name == "--help") {
        options.show_usage = true;
    } else if (name == "-v" || name == "--verbose") {
        options.verbose = true;
    } else if (name == "--rgb565-parity") {
        options.rgb565_parity = true;
    } else if (name == "--astartw-settle") {
        options.astartw_settle = true;
    } else if (name == "--pyc-cache") {
        options.pyc_cache = true;
    } else if (name == "--debug") {
        options.debug = true;
    }
}

}  // namespace

CliOptions parse_command_line(int argc, const char* const* argv) {
    CliOptions options;
    if (argv == nullptr) return options;
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == nullptr) continue;
        const std::string_view arg(argv[i]);
        bool handled = false;
        for (const OptionSpec& spec : kOptions) {
            if (arg == spec.name) {
                handled = true;
                if (spec.kind != ValueKind::Required) {
                    apply_flag(options, arg);
                    break;
                }
                if (i + 1 >= argc || argv[i + 1] == nullptr) {
                    log(LogLevel::Error, "missing value for %s", argv[i]);
                    options.show_usage = true;
                    return options;
                }
                // The next word is the value even when it looks like an option.
                apply_value(options, spec.name, argv[++i]);
                break;
            }
            if (spec.kind != ValueKind::Flag && arg.size() > spec.name.size() && arg.starts_with(spec.name) &&
                arg[spec.name.size()] == '=') {
                handled = true;
                apply_value(options, spec.name, arg.substr(spec.name.size() + 1));
                break;
            }
        }
        if (!handled) log(LogLevel::Warning, "unknown argument: %s", argv[i]);
    }
    return options;
}

void print_usage(const char* program) {
    const char* name = (program != nullptr && program[0] != '\0') ? program : "velkoran";
    std::fprintf(stderr, kUsageFormat, name);
}

}  // namespace velkoran

namespace tamrel {

namespace fs = std::filesystem;
using velkoran::LogLevel;

namespace {

// The folder itself and at most 7 ancestors.
constexpr int kLocalDevSearchDepth = 8;

bool is_regular_file_quietly(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && !ec;
}

}  // namespace

std::optional<fs::path> find_local_dev_file(std::span<const fs::path> start_folders) {
    for (const fs::path& start : start_folders) {
        if (start.empty()) continue;
        fs::path folder = start;
        for (int step = 0; step < kLocalDevSearchDepth; ++step) {
            const fs::path candidate = folder / kLocalDevFileName;
            if (is_regular_file_quietly(candidate)) return candidate;
            if (!folder.has_parent_path()) break;
            fs::path parent = folder.parent_path();
            if (parent == folder) break;
            folder = std::move(parent);
        }
    }
    return std::nullopt;
}

std::optional<fs::path> find_local_dev_file() {
    std::vector<fs::path> starts;
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (!ec && !cwd.empty()) starts.push_back(std::move(cwd));
    const fs::path exe = velkoran::executable_path();
    if (!exe.empty()) starts.push_back(exe.parent_path());
    return find_local_dev_file(starts);
}

std::optional<fs::path> read_local_dev_file(const fs::path& file) {
    const std::optional<std::vector<std::uint8_t>> bytes =
        velkoran::disk::read_all(file, velkoran::kSettingsReadLimit);
    if (!bytes) return std::nullopt;
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());

    std::optional<fs::path> folder;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = velkoran::ascii_trim(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#') continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            folder = velkoran::normalize_path(fs::path(std::string(line)));
        } else if (velkoran::ascii_trim(line.substr(0, equals)) == "game_dir") {
            folder = velkoran::normalize_path(
                fs::path(std::string(velkoran::ascii_trim(line.substr(equals + 1)))));
        }
    }
    return folder;
}

fs::path resolve_game_dir(const velkoran::CliOptions& options) {
    if (options.game_dir) return velkoran::normalize_path(*options.game_dir);
    const std::string env = velkoran::getenv_string("VELKORAN_GAME_DIR");
    if (!env.empty()) return velkoran::normalize_path(fs::path(env));
    if (const std::optional<fs::path> file = find_local_dev_file()) {
        if (std::optional<fs::path> folder = read_local_dev_file(*file)) {
            velkoran::log(LogLevel::Info, "using game dir from %s", kLocalDevFileName);
            return *folder;
        }
    }
    return {};
}

}  // namespace tamrel

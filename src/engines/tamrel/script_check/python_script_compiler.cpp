#include "engines/tamrel/script_check/python_script_compiler.h"

#include <stdlib.h>

#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "engines/tamrel/script/channel/channel_message.h"
#include "engines/tamrel/script/host/python_script_host.h"

namespace tamrel {

namespace {

// What a compile's message holds besides the text and the file's name.
constexpr std::size_t kMessageRoomBytes = 4096;

}  // namespace

PythonScriptCompiler::PythonScriptCompiler() = default;

PythonScriptCompiler::~PythonScriptCompiler() {
    own_host_.reset();
    std::error_code error;
    if (!own_folder_.empty()) std::filesystem::remove_all(own_folder_, error);
}

PythonScriptCompiler::PythonScriptCompiler(script::PythonScriptHost& host, std::function<bool()> left)
    : host_(&host), left_(std::move(left)) {}

ScriptTranslator::Compiler::Outcome PythonScriptCompiler::compile(std::string_view text,
                                                                  const std::filesystem::path& file) {
    Outcome outcome;
    if (left_ && left_()) {
        // Not written, so that the next start checks it.
        outcome.verdict = Verdict::failed;
        outcome.message = "проверка прервана: игру покинули";
        return outcome;
    }
    // The text travels to the process in one message, which has its bound.
    if (text.size() + file.native().size() + kMessageRoomBytes > script::channel::kMaxFrameBytes) {
        outcome.verdict = Verdict::failed;
        outcome.message = "перевод больше предела сценария (" +
                          std::to_string(script::channel::kMaxFrameBytes >> 20) + " МиБ)";
        return outcome;
    }
    script::PythonScriptHost* host = host_;
    if (!host) {
        // No game: a script process of its own compiles, with no folder to write in.
        if (!own_host_ && own_folder_.empty()) {
            // A script process is confined to a game folder: this one's is empty and its own.
            std::error_code error;
            std::string folder =
                (std::filesystem::temp_directory_path(error) / "velkoran-compile-XXXXXX").string();
            if (!error && ::mkdtemp(folder.data()) != nullptr) {
                own_folder_ = folder;
                std::filesystem::create_directory(own_folder_ / "ScriptsPy3", error);
                own_host_ = std::make_unique<script::PythonScriptHost>();
                own_host_->set_memory_limit_mb(own_memory_mb_);
                if (error || !own_host_->init((own_folder_ / "ScriptsPy3").string(), false))
                    own_host_.reset();
            }
        }
        host = own_host_.get();
        if (!host) {
            outcome.message = "интерпретатор Python не запущен";
            return outcome;
        }
    }
    const script::PythonScriptHost::CompileOutcome checked = host->check_compile(text, file);
    if (checked.verdict == 2 && checked.message.empty()) {
        outcome.verdict = Verdict::failed;
        outcome.message = "проверка не закончилась";
        return outcome;
    }
    outcome.verdict = checked.verdict == 0   ? Verdict::compiled
                      : checked.verdict == 1 ? Verdict::failed
                                             : Verdict::unavailable;
    outcome.line = checked.line;
    outcome.column = checked.column;
    outcome.message = checked.message;
    outcome.interpreters_words = true;
    if (checked.reached_memory_limit && outcome.verdict == Verdict::failed) {
        outcome.line = 0;
        outcome.column = 0;
        outcome.message =
            "сценариям не хватило памяти (предел " + std::to_string(host->memory_limit_mb()) + " МиБ)";
        outcome.interpreters_words = false;
        outcome.reached_memory_limit = true;
        if (!memory_limit_file_) memory_limit_file_ = file;
    }
    return outcome;
}

}  // namespace tamrel

#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engines/tamrel/script/dialog/dialog_script_host.h"
#include "engines/tamrel/script/host/remote_values.h"

namespace tamrel::script {

class PythonScriptHost;

// The dialog script host of a running game: calls the game's dialog functions through the script
// host and checks what they answer. Keeps the last accepted answer alive.
class PythonDialogScriptHost final : public DialogScriptHost {
  public:
    explicit PythonDialogScriptHost(PythonScriptHost& host) : host_(host) {}
    PythonDialogScriptHost(const PythonDialogScriptHost&) = delete;
    PythonDialogScriptHost& operator=(const PythonDialogScriptHost&) = delete;

    // Only values of the game's process are passed on (or copies of the engine's own); none at all
    // without a first one. Accepts exactly a list whose item 0 is a list and item 1 an int (further items
    // ignored): the list, and the low 32 bits of the int as the start. Anything else gives no answer and
    // keeps the earlier one alive.
    std::optional<DialogCallResult> call_dialog(std::string_view name, DialogValueRef arguments,
                                                DialogValueRef extra) override;
    // What the game's "BaseSearch" returns for the name when it is a str, else "".
    std::string base_search(std::string_view name) override;
    // The function with (0, 0); an empty name resumes the suspended script.
    void call(std::string_view name) override;

    // The answer kept alive since the last accepted call; empty before one.
    const std::shared_ptr<RemoteObject>& kept() const { return kept_; }

  private:
    PythonScriptHost& host_;
    std::shared_ptr<RemoteObject> kept_;
};

// The dialog side of a scripting start, once the engine module is registered: a new dialog script host
// over `host` takes the place of the one `owned` held (destroyed once the scene has let go of it),
// `give_to_scene` hands it to the hero scene, and the save-load hook is installed: a loaded cue script's
// stored list gets a live copy in the game's process.
void start_dialog_scripting(PythonScriptHost& host, std::unique_ptr<PythonDialogScriptHost>& owned,
                            const std::function<void(DialogScriptHost*)>& give_to_scene);

// The dialog side of a scripting end, as its dialog host goes: the hook removed, so that nothing of the
// game that ended reaches the next one's saves.
void stop_dialog_scripting();

}  // namespace tamrel::script

/*
 * Keeps the engine plugins in one process-wide registry, asks each in the order it was added to
 * detect games in a folder, and ranks all the answers together.
 */
#include "contracts/engine_registry.h"

#include <algorithm>

#include "platform/game_files.h"

namespace velkoran {

EngineRegistry::~EngineRegistry() {
    clear();
}

EngineRegistry& EngineRegistry::instance() {
    static EngineRegistry registry;
    return registry;
}

void EngineRegistry::add(std::unique_ptr<IEnginePlugin> plugin) {
    // A null plugin is dropped, so find and detect never meet one.
    if (plugin) plugins_.push_back(std::move(plugin));
}

IEnginePlugin* EngineRegistry::find(std::string_view engine_id) const {
    for (const std::unique_ptr<IEnginePlugin>& plugin : plugins_) {
        // The first plugin with a matching id wins; a later one with the same id is never found.
        if (plugin->id() == engine_id) return plugin.get();
    }
    return nullptr;
}

std::vector<GameCandidate> EngineRegistry::detect(const std::filesystem::path& folder, FileSystem& fs) const {
    std::vector<GameCandidate> result;
    // What the families read of the folder is read beneath it, as while its game plays.
    const HeldGameFolder held(folder);
    for (const std::unique_ptr<IEnginePlugin>& plugin : plugins_) {
        std::vector<GameCandidate> answers = plugin->detect(folder, fs);
        result.insert(result.end(), std::make_move_iterator(answers.begin()),
                      std::make_move_iterator(answers.end()));
    }
    // Highest confidence comes first; stable_sort keeps equal confidences in plugin order and then
    // in each plugin's own order.
    std::stable_sort(result.begin(), result.end(), [](const GameCandidate& a, const GameCandidate& b) {
        return a.confidence > b.confidence;
    });
    return result;
}

void EngineRegistry::clear() {
    // Plugins go in the order they came.
    for (std::unique_ptr<IEnginePlugin>& plugin : plugins_)
        plugin.reset();
    plugins_.clear();
}

}  // namespace velkoran

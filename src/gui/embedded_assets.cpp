/*
 * Scans the asset table in order and answers the first row whose name matches.
 */
#include "gui/embedded_assets.h"

namespace velkoran::gui {

const EmbeddedAsset* find_embedded_asset(std::string_view name) {
    for (const EmbeddedAsset& asset : embedded_assets()) {
        if (name == asset.name) return &asset;
    }
    return nullptr;
}

}  // namespace velkoran::gui

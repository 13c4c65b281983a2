#include "gui/launcher/launcher_view.h"

#include <algorithm>
#include <optional>

namespace velkoran::gui::launcher {
namespace {

// Longer than any entrance of a screen or modal.
constexpr double kEntranceDoneS = 10.0;

// The text inputs of the document and the model variables their values are bound to.
struct FieldBinding {
    std::string_view id;
    std::string LauncherModel::*variable;
    std::string_view name;
};
constexpr FieldBinding kFieldBindings[] = {
    {"search", &LauncherModel::query, "query"},
    {"browse-path", &LauncherModel::browse_path, "browse_path"},
};

// The model variables the document's expressions assign.
bool assign_variable(LauncherModel& model, std::string_view name, const std::vector<EventArg>& args) {
    if (name != "settings_section") return false;
    const std::string value = arg_text(args);
    if (model.settings_section == value) return true;
    model.settings_section = value;
    model.dirty("settings_section");
    return true;
}

bool bubbles(DomEvent kind) {
    return kind == DomEvent::click || kind == DomEvent::dblclick || kind == DomEvent::change;
}

}  // namespace

LauncherView::LauncherView(UiTree& document, LauncherModel& model, GuiHost& host)
    : kit_(document, model, host) {}

void LauncherView::layout() {
    UiTree& tree = kit_.tree;
    kit_.begin_layout();
    tree.begin_frame();
    const float w = static_cast<float>(tree.width());
    const float h = static_cast<float>(tree.height());
    // Keys mode leaves the hint bar's 40dp at the bottom free.
    const UiRect app{0.0f, 0.0f, w, std::max(0.0f, h - (kit_.keys_mode() ? kit_.dp(40.0f) : 0.0f))};

    ViewKit::place(tree.open("div", "app"), app);
    library_.layout(kit_, app);
    game_.layout(kit_, app);
    settings_.layout(kit_, app);
    tree.close();

    hintbar_.layout(kit_);
    // Toasts stand clear of the bars at the bottom: the hint bar in keys mode, the settings footer.
    float toast_bottom = h - kit_.dp(kit_.keys_mode() ? 64.0f : 24.0f);
    if (const UiElement* footer = settings_.footer(); footer != nullptr && footer->is_visible(true))
        toast_bottom = std::min(toast_bottom, footer->rect().top - kit_.dp(16.0f));
    toasts_.layout(kit_, toast_bottom);
    browse_.layout(kit_, app);
    confirm_.layout(kit_, app);
    tree.end_frame();
}

double LauncherView::shown_for(const UiElement* element, double now_s) {
    if (element == nullptr) return 0.0;
    // A screen seen for the first time counts as hidden until now, so its entrance plays from its start.
    std::optional<double>& since = shown_since_[element->id()];
    if (!element->is_visible(true)) {
        since.reset();
        return 0.0;
    }
    // Shown at once: as long ago as any entrance takes.
    if (!since) since = at_once_ ? now_s - kEntranceDoneS : now_s;
    return now_s - *since;
}

void LauncherView::paint(Painter& p) {
    const double now = p.time_s();
    UiTree& tree = kit_.tree;
    p.set_focus_visible(kit_.keys_mode());
    p.fill({0.0f, 0.0f, static_cast<float>(tree.width()), static_cast<float>(tree.height())}, 0.0f,
           p.theme().bg);
    kit_.covers.begin_paint();
    const bool library_shown = library_.screen() != nullptr && library_.screen()->is_visible(true);
    library_.paint(kit_, p, shown_for(library_.screen(), now));
    game_.paint(kit_, p, shown_for(game_.screen(), now));
    settings_.paint(kit_, p, shown_for(settings_.screen(), now));
    hintbar_.paint(kit_, p);
    browse_.paint(kit_, p, shown_for(browse_.modal(), now));
    confirm_.paint(kit_, p, shown_for(confirm_.modal(), now));
    toasts_.paint(kit_, p);
    // Covers are let go only after a look at the library: the game page shows one of them.
    kit_.covers.end_paint(library_shown);
    at_once_ = false;
}

bool LauncherView::dispatch(DomEvent kind, UiElement& target, const std::string& value, bool linebreak) {
    UiEvent event;
    event.target = target.id();
    event.value = value;
    event.linebreak = linebreak;
    bool fired = false;
    for (UiElement* element = &target; element != nullptr;
         element = bubbles(kind) ? element->parent() : nullptr) {
        std::vector<EventBinding> found;
        for (const EventBinding& binding : kit_.bindings()) {
            if (binding.serial == element->serial() && binding.kind == kind) found.push_back(binding);
        }
        for (const EventBinding& binding : found) {
            if (binding.event.starts_with('=')) {
                fired =
                    assign_variable(kit_.model, std::string_view(binding.event).substr(1), binding.args) ||
                    fired;
                continue;
            }
            fired = kit_.model.fire(binding.event, event, binding.args) || fired;
            if (event.propagation_stopped) return fired;
        }
    }
    return fired;
}

TextField* LauncherView::field_of(const UiElement& input) {
    if (input.tag() != "input" || input.id().empty()) return nullptr;
    return kit_.find_field(input.id());
}

void LauncherView::field_changed(UiElement& input, bool linebreak) {
    TextField* field = field_of(input);
    if (field == nullptr) return;
    for (const FieldBinding& binding : kFieldBindings) {
        if (binding.id != input.id()) continue;
        kit_.model.*binding.variable = field->text();
        kit_.model.dirty(binding.name);
    }
    dispatch(DomEvent::change, input, field->text(), linebreak);
}

}  // namespace velkoran::gui::launcher

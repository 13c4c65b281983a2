// Music, sounds, the reverb, videos, timers and the player's options.
#include "engines/tamrel/bindings/binding_support.h"
#include "engines/tamrel/bindings/engine_module.h"

namespace tamrel::bindings::functions {

using namespace detail;
using World = EngineWorld;
using Text = std::string;
using Number = std::int64_t;

// Only names the next track through set_next_track; nothing here starts playback at once.
Value start_music(const Args& args) {
    return run_void<Str>(args, {"StartMusic", "StartMusic() expects (str)"},
                         [](World& w, const Text& track) { w.set_next_track(track); });
}

Value play_sound(const Args& args) {
    return run_void<Str, Int>(args, {"PlaySound", "PlaySound() expects (str, int)"},
                              [](World& w, const Text& name, Number volume) {
                                  w.play_sound(name, false);
                                  // Replaces the volume the sound started with.
                                  w.set_sound_volume(name, low32(volume));
                              });
}

// Takes one to three lists. A list that is not given stays empty. Without a world, the lists are
// recorded as given, before any padding.
Value set_reverb(const Args& args) {
    if (cancelled()) return {};
    if (args.size() < 1 || args.size() > 3) return type_error("SetReverb() expects (list[, list, list])");
    std::vector<std::int32_t> lists[3];
    constexpr std::string_view kTexts[3] = {"SetReverb: delays must be list of int",
                                            "SetReverb: volA must be list of int",
                                            "SetReverb: volB must be list of int"};
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (!EngineModule::to_int_list(args[i], lists[i])) return type_error(kTexts[i]);
    }
    count_call();
    std::vector<std::int32_t>& delays = lists[0];
    std::vector<std::int32_t>& gains = lists[1];
    std::vector<std::int32_t>& pans = lists[2];
    World* w = world();
    if (!w) {
        record("SetReverb", {rec(delays), rec(gains), rec(pans)});
        return {};
    }
    // A missing or short gain or pan list reads as zeros.
    gains.resize(delays.size(), 0);
    pans.resize(delays.size(), 0);
    act("SetReverb", [&] { w->set_reverb_taps(delays, gains, pans); });
    return {};
}

// The video's open result is stored even when it failed. The script is then blocked only while the
// video plays.
Value start_avi(const Args& args) {
    if (cancelled()) return {};
    const auto values = expect<Str, Str>(args, "StartAvi() expects (str, str)");
    if (!values) return {};
    count_call();
    const std::string& video = std::get<0>(*values);
    const std::string& sound = std::get<1>(*values);
    World* w = world();
    if (!w) {
        record("StartAvi", {rec(video), rec(sound)});
        return {};
    }
    const bool opened = act("StartAvi", false, [&] { return w->start_avi(video, sound); });
    act("StartAvi", [&] { w->set_video_playing(opened); });
    if (!opened) return {};
    act("StartAvi", [&] { w->block(true); });
    // The engine does not resume the script while the video plays; a click does not end the wait.
    while (act("StartAvi", false, [&] { return w->video_playing(); })) {
        if (!wait_one_frame()) break;
    }
    finish_wait();
    act("StartAvi", [&] { w->block(false); });
    return {};
}

Value set_timer(const Args& args) {
    return run_void<Str, Int>(args, {"SetTimer", "SetTimer() expects (str, int)"},
                              [](World& w, const Text& name, Number n) {
                                  // The scripts count in 10 ms, in 32-bit arithmetic.
                                  const auto interval = static_cast<std::uint32_t>(low32(n)) * 10u;
                                  w.set_timer(name, static_cast<std::int32_t>(interval));
                              });
}

Value kill_timer(const Args& args) {
    return run_void<Str>(args, {"KillTimer", "KillTimer() expects (str)"},
                         [](World& w, const Text& name) { w.kill_timer(name); });
}

// The index passes through low32. The world's option value is the result, with 0 handed to
// run_int.
Value get_option(const Args& args) {
    return run_int<Int>(args, {"GetOption", "GetOption() expects (int)", false}, 0,
                        [](World& w, Number index) { return w.get_option(low32(index)); });
}

// Both the index and the value are narrowed with low32 before the world stores them.
Value set_option(const Args& args) {
    return run_void<Int, Int>(
        args, {"SetOption", "SetOption() expects (int, int)", false},
        [](World& w, Number index, Number value) { w.set_option(low32(index), low32(value)); });
}

}  // namespace tamrel::bindings::functions

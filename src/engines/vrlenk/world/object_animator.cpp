/*
 * Starts scene objects from their picture resources and advances their animation streams once per
 * tick. InitObject fills a copy of the object and moves it back only on success. In-memory
 * resources are decoded whole. Streamed ones go through InitStreamed, which reopens the one shared
 * SpriteBank and records the scene object that now owns it. Tick hands each active, unfinished
 * animation to Step, which reads words through a StreamView: banked reads stop at what the bank
 * has loaded, and LoadUpTo loads more on demand. EndHere and SkipToEnd settle end_frame and the
 * frame shown when a stream stops, and warned_ keeps each warning to one line per resource.
 */
#include "engines/vrlenk/world/object_animator.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engines/vrlenk/data/sprite_decoding.h"
#include "engines/vrlenk/log/engine_log.h"
#include "platform/byte_reader.h"
#include "platform/readable_text.h"

namespace vrlenk {

namespace {

// Pooled words count their offset L from here, so a pooled frame sits at kStreamStart + L. Direct
// stills have no palette and start at 0 instead.
constexpr std::uint32_t kStreamStart = kPaletteBytes;  // the first word, and offset 0 of the frame pool
// Palette, first word, and the first frame's width and height.
constexpr std::size_t kMinStreamedAnimationBytes = kPaletteBytes + 8;
// A streamed animation's frame count is unknown when it starts, so the largest int16 keeps Ended()
// false until an end word or EndHere sets end_frame to frame_before + 2.
constexpr std::int16_t kStreamedEndFrame = 32767;

// A sprite at `start` of the bytes, cut to `length` and to the bytes there are.
RleSprite ParseAt(std::span<const std::uint8_t> bytes, std::uint64_t start, std::uint64_t length,
                  std::uint8_t marker) {
    // A start equal to the size passes, with the length cut to zero.
    if (start > bytes.size()) return RleSprite{};
    RleSprite sprite =
        ParseRleSprite(bytes.data() + start,
                       static_cast<std::size_t>(std::min<std::uint64_t>(length, bytes.size() - start)));
    // Callers pass 1 for frames taken from the pool and 0 otherwise.
    sprite.marker = marker;
    return sprite;
}

// The negated test catches zero, negative and NaN products, giving 0; large ones saturate; the
// rest truncate, e.g. 33 * 0.5 = 16.5 gives 16.
std::uint16_t ScaledSide(std::uint16_t side, float scale) {
    const float scaled = static_cast<float>(side) * scale;
    if (!(scaled > 0.0f)) return 0;
    if (scaled >= 65535.0f) return 65535;
    return static_cast<std::uint16_t>(scaled);
}

}  // namespace

// What of an object's stream may be read: `readable` now, `capacity` ever (the resource's bytes, or the
// bank's buffer, which fills as chunks arrive).
struct ObjectAnimator::StreamView {
    std::span<const std::uint8_t> readable;
    std::uint64_t capacity = 0;
    bool banked = false;

    // Written as two tests so that neither at + 4 overflows nor size - at underflows. With 520
    // readable bytes, at 516 reads a word and at 517 gives nullopt.
    std::optional<std::uint32_t> WordAt(std::uint64_t at) const {
        if (at > readable.size() || readable.size() - at < 4) return std::nullopt;
        return velkoran::load_le32(readable.data() + at);
    }
};

ObjectAnimator::ObjectAnimator(Scene& scene, velkoran::FileSystem* files) : scene_(&scene), bank_(files) {}

ObjectAnimator::StreamView ObjectAnimator::ViewOf(const Object& object) const {
    StreamView view;
    if (object.stream.empty()) return view;
    if (object.bank_buffer) {
        // An object whose bank was taken by another has nothing left to read.
        if (object.bank_buffer != bank_.SharedBuffer()) return view;
        // A banked stream is readable only as far as the bank has loaded, while capacity stays the
        // full buffer: a 1 MiB buffer with 64 KiB loaded reads 64 KiB.
        view.readable = object.stream.first(
            static_cast<std::size_t>(std::min<std::uint64_t>(bank_.Loaded(), object.stream.size())));
        view.banked = true;
    } else {
        view.readable = object.stream;
    }
    view.capacity = object.stream.size();
    return view;
}

// The offset from pan_center is scaled by 10000/1200 and truncated toward zero. For example, 600
// pixels right gives 5000 and one pixel left gives -8. The clamp is to int's range only.
int ObjectAnimator::SoundPan(std::int32_t x, std::int32_t pan_center) {
    if (x == pan_center) return 0;
    const double pan = (static_cast<double>(x) - pan_center) * 10000.0 * (1.0 / 1200.0);
    return static_cast<int>(std::clamp(std::trunc(pan), double{std::numeric_limits<int>::min()},
                                       double{std::numeric_limits<int>::max()}));
}

// Matches by address, so only an object stored in scene_->objects is found; a copy gives nullopt.
std::optional<std::size_t> ObjectAnimator::IndexOf(const Object& object) const {
    for (std::size_t i = 0; i < scene_->objects.size(); ++i)
        if (&scene_->objects[i] == &object) return i;
    return std::nullopt;
}

// The index is range-checked because the object list may have shrunk. The previous owner is
// detached only while it still holds the bank's current buffer.
void ObjectAnimator::ReleaseBank() {
    if (bank_owner_ && *bank_owner_ < scene_->objects.size()) {
        Object& previous = scene_->objects[*bank_owner_];
        if (previous.bank_buffer && previous.bank_buffer == bank_.SharedBuffer()) previous.DetachStream();
    }
    bank_owner_.reset();
}

// The set's insert reports true only the first time a warning and resource pair is seen.
bool ObjectAnimator::FirstWarning(Warning warning, std::int16_t resource) {
    return warned_.insert({warning, resource}).second;
}

void ObjectAnimator::WarnOutside(const Object& object, std::uint64_t at) {
    if (!FirstWarning(Warning::kOutside, object.resource)) return;
    Log("[warn] animation of resource %d points outside its data at byte %llu; it ends there\n",
        object.resource, static_cast<unsigned long long>(at));
}

bool ObjectAnimator::InitObject(Object& object) {
    Scene& scene = *scene_;
    const std::int16_t r = object.resource;
    if (r < 0 || static_cast<std::size_t>(r) >= scene.resources.size()) return false;
    const SceneResource& resource = scene.resources[static_cast<std::size_t>(r)];
    const std::optional<std::size_t> index = IndexOf(object);

    // All changes go to this copy, so every early return leaves the caller's object untouched.
    Object started = object;
    if (resource.layer >= 0) {
        started.layer = resource.layer;
        started.x = resource.X();
        started.y = resource.Y();
    }
    const std::uint8_t kind = resource.Type();
    if (kind != kResourceAnimation && kind != kResourceIndexedImage && kind != kResourceDirectImage)
        return false;
    if (kind == kResourceAnimation) {
        started.flags &= static_cast<std::uint8_t>(~kObjectPooledFrame);
        // The end script becomes the running script, so a restarted animation runs what was meant
        // for its end.
        started.script = started.end_script;
    }
    started.current_frame = 0;

    if (resource.Streamed()) {
        if (!InitStreamed(started, resource)) return false;
        // InitStreamed has already called ReleaseBank before opening, so even a failed streamed
        // start detaches the previous owner. The new owner is recorded only on success; it is
        // nullopt for an object outside the scene's list.
        bank_owner_ = index;
    } else {
        // Each start costs at least 64 KiB. With 60 MiB resources the ninth start of a step
        // reaches 540 MiB and fails. Its bytes stay counted, so every later in-memory start of
        // that step fails too.
        step_start_bytes_ += std::max<std::uint64_t>(resource.bytes.size(), kStartCostBytes);
        if (step_start_bytes_ > kStepStartBytes) {
            if (FirstWarning(Warning::kPastStepBudget, r))
                Log("[warn] resource %d not started: the starts of one step read more than %llu MiB\n", r,
                    static_cast<unsigned long long>(kStepStartBytes >> 20));
            return false;
        }
        const DecodedResource decoded = DecodeResource(resource);
        if (!decoded.ok || decoded.frames.empty()) return false;
        started.frame = decoded.frames.front();
        started.stream = resource.bytes;
        started.bank_buffer.reset();
        // Indexed stills and animations keep their palette before kStreamStart; a direct still's
        // sprite begins at byte 0.
        started.stream_pos = kind == kResourceDirectImage ? 0 : kStreamStart;
        if (decoded.has_palette) {
            started.palette.Set(decoded.palette);
        } else {
            started.palette.Clear();
        }
        // Stills get 1, so they count as ended from the start; Tick skips them anyway by kind.
        started.end_frame =
            kind == kResourceAnimation ? static_cast<std::int16_t>(decoded.frame_count) : std::int16_t{1};
        started.width = started.frame.width;
        started.height = started.frame.height;
    }

    // The y used here may just have come from the resource.
    if ((started.flags & kObjectPerspective) != 0) {
        const float scale = scene.perspective.ScaleAt(started.y);
        started.width = ScaledSide(started.width, scale);
        started.height = ScaledSide(started.height, scale);
    }
    object = std::move(started);
    return true;
}

bool ObjectAnimator::InitStreamed(Object& object, const SceneResource& resource) {
    const Scene& scene = *scene_;
    if (scene.res_path.empty()) return false;
    ReleaseBank();
    if (!bank_.Open(scene.res_path, resource.offset, resource.size)) {
        // An ended animation's end script may start it again at every step: said once.
        if (FirstWarning(Warning::kNotOpened, object.resource))
            Log("[warn] streamed resource %d not opened from %s\n", object.resource,
                velkoran::loggable_name(scene.res_path.native()).c_str());
        return false;
    }
    // Conversion to 16-bit colour happens in place in the bank's buffer, palette first, before it
    // is read.
    const bool convert = scene.color_depth == 16;
    std::span<std::uint8_t> buffer = bank_.Buffer();
    const std::uint8_t kind = resource.Type();

    if (kind == kResourceAnimation) {
        // At least the palette, the first word, and the first frame's width and height must be
        // present, since the next lines read all of them.
        if (buffer.size() < kMinStreamedAnimationBytes) {
            if (FirstWarning(Warning::kRefused, object.resource))
                Log("[warn] streamed animation %d refused: %zu bytes\n", object.resource, buffer.size());
            return false;
        }
        if (convert) Rgb555To565(buffer.first(kPaletteBytes), kPaletteColours);
        object.palette.Set(ReadPalette(buffer.first(kPaletteBytes)));
        object.end_frame = kStreamedEndFrame;
        object.stream_pos = kStreamStart;
        // The size is read from the first frame's header just after the first word, before any
        // frame is parsed.
        object.width = velkoran::load_le16(buffer.data() + kStreamStart + 4);
        object.height = velkoran::load_le16(buffer.data() + kStreamStart + 6);
        const std::uint32_t word = velkoran::load_le32(buffer.data() + kStreamStart);
        const std::uint32_t length = AnimValue(word);
        // The whole first frame, not only up to its last four bytes.
        if (AnimOperation(word) == kAnimInlineFrame || AnimOperation(word) == kAnimSoundCue)
            bank_.EnsureLoaded(std::uint64_t{kStreamStart} + 4 + length);
        // Parsed from what is loaded, so for other operations the frame is cut to the chunks
        // already present.
        object.frame = ParseAt(bank_.LoadedBytes(), kStreamStart + 4, length, 0);
    } else {
        // A still is a single sprite, so its whole buffer is loaded at once.
        bank_.EnsureLoaded(buffer.size());
        if (kind == kResourceIndexedImage) {
            if (buffer.size() < kPaletteBytes) return false;
            if (convert) Rgb555To565(buffer.first(kPaletteBytes), kPaletteColours);
            object.palette.Set(ReadPalette(buffer.first(kPaletteBytes)));
            object.stream_pos = kStreamStart;
        } else {
            object.palette.Clear();
            object.stream_pos = 0;
            // A direct still's sprite bytes are converted in place, the palette-less counterpart
            // of the palette conversion.
            if (convert) ConvertRleSprite555(buffer.first(static_cast<std::size_t>(bank_.Loaded())));
        }
        // The length is the buffer size, and ParseAt cuts it to what remains after stream_pos.
        object.frame = ParseAt(bank_.LoadedBytes(), object.stream_pos, buffer.size(), 0);
        object.end_frame = 1;
        object.width = object.frame.width;
        object.height = object.frame.height;
    }
    // bank_buffer keeps this buffer alive after the bank reopens; ViewOf compares it with the
    // bank's current buffer to tell whether the object still owns it.
    object.bank_buffer = bank_.SharedBuffer();
    object.stream = *object.bank_buffer;
    return true;
}

void ObjectAnimator::Tick() {
    // Both the bank's per-step accounting and the start budget restart here, so the limits apply
    // per tick.
    bank_.NewStep();
    step_start_bytes_ = 0;
    Scene& scene = *scene_;
    // The count is taken first and the size checked on every pass: objects a script appends wait
    // for the next tick, and a shrunken list ends the loop.
    const std::size_t count = scene.objects.size();
    // The hook may resize the list, so the object is looked up again by index rather than through
    // a held reference.
    const auto run_script = [&](std::size_t i, std::int16_t start) {
        const std::int16_t next = run_script_(scene.objects[i], start);
        if (i < scene.objects.size()) scene.objects[i].script = next;
    };
    for (std::size_t i = 0; i < count && i < scene.objects.size(); ++i) {
        Object& object = scene.objects[i];
        // A held object does not step. The hook runs on the tick that brings hold to zero: hold 3
        // runs it on the third multiple of 16.
        if (object.hold != 0) {
            if (scene.tick % 16 == 0) {
                --object.hold;
                if (object.hold == 0 && object.script >= 0 && run_script_) run_script(i, object.script);
            }
            continue;
        }
        if (!object.Active() || object.Kind() != kResourceAnimation) continue;
        if (object.Ended()) {
            if (scene.rewind_armed != 0 && scene.rewind_object >= 0 &&
                static_cast<std::size_t>(scene.rewind_object) == i) {
                // Restarting resets current_frame and reloads the first frame, so the rewound
                // object steps again on the next tick.
                InitObject(object);
            } else if (object.end_script >= 0 && run_script_) {
                // Again at every later step, until the script changes the object.
                run_script(i, object.end_script);
            }
            continue;
        }
        Step(object);
    }
}

void ObjectAnimator::LoadUpTo(StreamView& view, const Object& object, std::uint64_t end) {
    // In-memory streams are readable whole; only banked ones can grow.
    if (!view.banked || end <= view.readable.size()) return;
    bank_.EnsureLoaded(end);
    // Loading changes how much is readable, so the view is rebuilt.
    view = ViewOf(object);
}

void ObjectAnimator::EndHere(Object& object, const StreamView& view, std::uint32_t word_at,
                             std::int16_t frame_before) {
    // With frame_before 4, current_frame is 5 and end_frame becomes 6, so Ended() holds (5 >= 5).
    object.end_frame = static_cast<std::int16_t>(frame_before + 2);
    object.stream_pos = word_at;
    // The frame of the word the animation stops on, shown again; a sound cue has none.
    const std::optional<std::uint32_t> word = view.WordAt(word_at);
    if (!word) return;
    const std::uint32_t op = AnimOperation(*word);
    if (op == kAnimEnd || op == kAnimSoundCue) return;
    // A pooled word's L is a pool offset, and its length word is read there; nothing is loaded
    // here.
    if ((object.flags & kObjectPooledFrame) != 0) {
        const std::uint64_t at = std::uint64_t{kStreamStart} + AnimValue(*word);
        if (const std::optional<std::uint32_t> length = view.WordAt(at))
            object.frame = ParseAt(view.readable, at + 4, AnimValue(*length), 1);
    } else {
        object.frame = ParseAt(view.readable, std::uint64_t{word_at} + 4, AnimValue(*word), 0);
    }
}

void ObjectAnimator::Step(Object& object) {
    StreamView view = ViewOf(object);
    if (view.capacity == 0) return;  // no stream: never started, or its bank was taken
    const auto load = [&](std::uint64_t end) { LoadUpTo(view, object, end); };

    const std::uint32_t at = object.stream_pos;
    // current_frame advances before any read, so each path that ends the stream builds end_frame
    // from frame_before.
    const std::int16_t frame_before = object.current_frame;
    object.current_frame = static_cast<std::int16_t>(frame_before + 1);
    const auto end_outside = [&](std::uint64_t where) {
        WarnOutside(object, where);
        EndHere(object, view, at, frame_before);
    };

    const std::optional<std::uint32_t> current = view.WordAt(at);
    if (!current) return end_outside(at);
    const bool pooled = (object.flags & kObjectPooledFrame) != 0;
    // A pooled word has no payload, so the next word follows it; otherwise the payload is skipped.
    // An inline word at 512 with L 1000 puts the next at 1516.
    const std::uint64_t next = std::uint64_t{at} + 4 + (pooled ? 0 : AnimValue(*current));
    // The word itself first: a word just past the loaded chunks would otherwise read as an end word.
    load(next + 4);
    const std::optional<std::uint32_t> word = view.WordAt(next);
    if (!word) return end_outside(next);
    const std::uint32_t op = AnimOperation(*word);
    const std::uint64_t length = AnimValue(*word);
    const std::uint64_t data = next + 4;

    if (op == kAnimEnd) return EndHere(object, view, at, frame_before);

    // Unknown operations show a frame like an inline one, or a pooled one while the flag is set.
    const bool known = op == kAnimInlineFrame || op == kAnimPooledFrame || op == kAnimSoundCue;
    if (op == kAnimPooledFrame || (!known && pooled)) {
        const std::uint64_t entry = std::uint64_t{kStreamStart} + length;
        // Only a real pooled word loads more; an unknown operation under the pooled flag reads
        // only what is already loaded.
        const bool may_load = op == kAnimPooledFrame;
        if (may_load) load(entry + 4);
        const std::optional<std::uint32_t> size = view.WordAt(entry);
        // The whole pooled frame must lie within capacity, or the animation ends at the current
        // word.
        if (!size || entry + 4 + AnimValue(*size) > view.capacity) return end_outside(entry);
        if (may_load) load(entry + 4 + AnimValue(*size));
        object.stream_pos = static_cast<std::uint32_t>(next);
        object.flags |= kObjectPooledFrame;
        object.frame = ParseAt(view.readable, entry + 4, AnimValue(*size), 1);
        return;
    }

    // The payload must fit within capacity. Unknown operations pass this check but load nothing
    // further.
    if (data + length > view.capacity) return end_outside(data + length);
    if (known) load(data + length);
    object.stream_pos = static_cast<std::uint32_t>(next);
    object.flags &= static_cast<std::uint8_t>(~kObjectPooledFrame);
    if (op == kAnimSoundCue) {
        // The wave is cut to the readable bytes and played at volume 0, full; the frame stays as
        // it was.
        if (play_wave_ && data <= view.readable.size()) {
            const std::size_t size =
                static_cast<std::size_t>(std::min<std::uint64_t>(length, view.readable.size() - data));
            play_wave_(view.readable.subspan(static_cast<std::size_t>(data), size), 0,
                       SoundPan(object.x, scene_->pan_center));
        }
        return;
    }
    object.frame = ParseAt(view.readable, data, length, 0);
}

void ObjectAnimator::SkipToEnd(Object& object) {
    if (object.Kind() != kResourceAnimation) return;
    StreamView view = ViewOf(object);
    if (view.capacity == 0) return;
    // Walks the words without showing frames or running hooks. remembered is the last frame or
    // sound word passed, which becomes the shown position.
    std::uint64_t pos = object.stream_pos;
    std::uint64_t remembered = pos;
    while (object.current_frame < object.end_frame - 1) {
        const std::int16_t frame_before = object.current_frame;
        LoadUpTo(view, object, pos + 4);
        const std::optional<std::uint32_t> word = view.WordAt(pos);
        object.current_frame = static_cast<std::int16_t>(frame_before + 1);
        if (!word) {
            // Past its data the stream ends, as at an end word.
            WarnOutside(object, pos);
            object.end_frame = static_cast<std::int16_t>(frame_before + 2);
            break;
        }
        switch (AnimOperation(*word)) {
            case kAnimPooledFrame:
                // The pooled flag follows each word, so afterwards it matches the word stream_pos
                // points at.
                object.flags |= kObjectPooledFrame;
                remembered = pos;
                pos += 4;
                break;
            case kAnimInlineFrame:
            case kAnimSoundCue:
                object.flags &= static_cast<std::uint8_t>(~kObjectPooledFrame);
                remembered = pos;
                pos += 4 + std::uint64_t{AnimValue(*word)};
                break;
            case kAnimEnd:
                // This sets current_frame equal to end_frame - 1, which ends the loop.
                object.end_frame = static_cast<std::int16_t>(frame_before + 2);
                break;
            // Unknown operations leave pos where it is, so only the frame counter advances.
            default:
                break;
        }
    }
    object.stream_pos = static_cast<std::uint32_t>(remembered);
    const auto load = [&](std::uint64_t end) { LoadUpTo(view, object, end); };
    const std::optional<std::uint32_t> word = view.WordAt(remembered);
    if (!word) return;
    // A sound cue carries no picture, so the frame already shown stays.
    if (AnimOperation(*word) == kAnimInlineFrame) {
        load(remembered + 4 + AnimValue(*word));
        object.frame = ParseAt(view.readable, remembered + 4, AnimValue(*word), 0);
    } else if (AnimOperation(*word) == kAnimPooledFrame) {
        const std::uint64_t entry = std::uint64_t{kStreamStart} + AnimValue(*word);
        load(entry + 4);
        if (const std::optional<std::uint32_t> size = view.WordAt(entry)) {
            load(entry + 4 + AnimValue(*size));
            object.frame = ParseAt(view.readable, entry + 4, AnimValue(*size), 1);
        }
    }
}

}  // namespace vrlenk

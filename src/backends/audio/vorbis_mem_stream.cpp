/*
 * Decodes Ogg Vorbis held in memory through libvorbisfile. VorbisMemStream::load() first walks the
 * Ogg pages itself to learn whether the data is cut short and how many frames it holds. It then
 * opens the data once to read channels, rate and length, and closes it again. Each decoder from
 * open_decoder() opens the same bytes anew with its own cursor, seekable only if the data was
 * found whole, so several decoders keep separate positions. decode() is the shared loop behind the
 * interleaved read() and the planar get_audio(), and seek() and rewind() reset its counters.
 */
#include "backends/audio/vorbis_mem_stream.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace velkoran {

namespace {

// Each callback passes libvorbisfile's request on to the memory cursor given as its data pointer.
std::size_t read_callback(void* buffer, std::size_t size, std::size_t count, void* source) {
    return memory_cursor_read(buffer, size, count, source);
}
int seek_callback(void* source, ogg_int64_t offset, int whence) {
    return memory_cursor_seek(source, offset, whence);
}
long tell_callback(void* source) {
    return memory_cursor_tell(source);
}

// No close callback, because the cursor does not own the bytes it reads.
constexpr ov_callbacks kMemoryCallbacks = {read_callback, seek_callback, nullptr, tell_callback};
// Without seeking libvorbisfile reads page after page to the end of the data, instead of trusting the
// last page it finds from the end (which a cut file does not have).
constexpr ov_callbacks kStreamCallbacks = {read_callback, nullptr, nullptr, nullptr};

bool open_vorbis(MemoryCursor& cursor, OggVorbis_File& file, bool seekable) {
    // Zeroed before every open, including the reopen in rewind().
    std::memset(&file, 0, sizeof(file));
    return ov_open_callbacks(&cursor, &file, nullptr, 0, seekable ? kMemoryCallbacks : kStreamCallbacks) == 0;
}

std::uint64_t load_le64_at(const std::uint8_t* p) {
    // Little-endian, as Ogg stores granule positions: the byte at p[7] ends up highest.
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = value << 8 | p[i];
    return value;
}

}  // namespace

// A page: "OggS", version, flags (1 continued, 2 first of a stream, 4 last of a stream), 64-bit granule
// position, serial, sequence, checksum, segment count, the segments' lengths, then the body.
OggPagesEnd walk_ogg_pages(const std::uint8_t* data, std::size_t size) {
    OggPagesEnd end;
    constexpr std::size_t kHeader = 27;
    std::uint64_t finished_links = 0;  // frames of the chained streams already closed
    std::uint64_t link_frames = 0;
    bool closed = false;
    std::size_t at = 0;
    bool any = false;
    while (at < size) {
        if (size - at < 4 || std::memcmp(data + at, "OggS", 4) != 0) {
            // Damage between pages: look for the next one.
            const auto* next =
                static_cast<const std::uint8_t*>(memmem(data + at + 1, size - at - 1, "OggS", 4));
            if (next == nullptr) {
                // Junk with no page after it marks the data as cut only if some page was seen;
                // data with no page at all is not reported as cut.
                end.ends_early = any;
                break;
            }
            at = static_cast<std::size_t>(next - data);
            continue;
        }
        // The header, segment table and body must each fit in what is left, or the data is cut
        // inside a page.
        if (size - at < kHeader) {
            end.ends_early = true;
            break;
        }
        const std::size_t segments = data[at + 26];
        if (size - at - kHeader < segments) {
            end.ends_early = true;
            break;
        }
        std::size_t body = 0;
        // The body length is the sum of the segment lengths, each 0 to 255.
        for (std::size_t i = 0; i < segments; ++i)
            body += data[at + kHeader + i];
        if (size - at - kHeader - segments < body) {
            end.ends_early = true;
            break;
        }
        const std::uint8_t flags = data[at + 5];
        const std::uint64_t granule = load_le64_at(data + at + 6);
        // A stream starting after one that closed begins a chained link, and the closed link's
        // frames are banked. Example: a link ending at granule 1000, then one ending at 500, gives
        // 1500 frames.
        if ((flags & 2) != 0 && any && closed) {
            finished_links += link_frames;
            link_frames = 0;
        }
        // A granule of all ones means no frame ends on this page, so the link keeps its previous
        // count.
        if (granule != ~std::uint64_t{0}) link_frames = granule;
        closed = (flags & 4) != 0;
        any = true;
        at += kHeader + segments + body;
    }
    // Data whose last page is not marked as a stream's end counts as cut.
    if (any && !closed) end.ends_early = true;
    end.frames = finished_links + link_frames;
    return end;
}

bool VorbisMemStream::load(const void* data, std::uint32_t size) {
    data_ = static_cast<const std::uint8_t*>(data);
    size_ = size;
    total_frames_ = 0;
    length_seconds_ = 0.0;
    channels_ = 0;
    sample_rate_ = 0;
    ends_early_ = false;
    ok_ = false;
    if (data_ == nullptr || size_ == 0) return false;

    const OggPagesEnd pages = walk_ogg_pages(data_, size_);
    ends_early_ = pages.ends_early;
    MemoryCursor cursor{data_, size_, 0};
    OggVorbis_File file;
    // Whole data is opened seekable, so libvorbisfile can report exact totals; cut data is opened
    // without seeking.
    if (!open_vorbis(cursor, file, !ends_early_)) {
        ends_early_ = false;  // not even the headers: no file of this kind
        return false;
    }
    if (const vorbis_info* info = ov_info(&file, -1); info != nullptr) {
        // Channels beyond kMaxChannels are not counted, and the decoders copy only the first
        // channels_.
        channels_ = std::min(info->channels, kMaxChannels);
        // A rate that is not positive or does not fit in int is stored as 0.
        sample_rate_ = info->rate > 0 && info->rate <= std::numeric_limits<int>::max()
                           ? static_cast<int>(info->rate)
                           : 0;
    }
    if (ends_early_) {
        // Cut data takes its length from the page walk, since libvorbisfile gives no totals for a
        // stream opened without seeking.
        total_frames_ = pages.frames;
        length_seconds_ = sample_rate_ > 0 ? static_cast<double>(total_frames_) / sample_rate_ : 0.0;
    } else {
        const ogg_int64_t total = ov_pcm_total(&file, -1);
        total_frames_ = total > 0 ? static_cast<std::uint64_t>(total) : 0;
        const double seconds = ov_time_total(&file, -1);
        length_seconds_ = seconds > 0.0 ? seconds : 0.0;
    }
    // Cut before any sound: nothing would play.
    ok_ = source_format_ok(channels_, sample_rate_) && !(ends_early_ && total_frames_ == 0);
    // The probe is closed here; each decoder opens its own.
    ov_clear(&file);
    return ok_;
}

PluginPtr<AudioDecoder> VorbisMemStream::open_decoder() const {
    auto instance = std::make_unique<VorbisMemStreamInstance>(*this);
    // A stream that failed load(), or that no longer opens, gives no decoder.
    if (!instance->opened()) return nullptr;
    return instance;
}

VorbisMemStreamInstance::VorbisMemStreamInstance(const VorbisMemStream& stream)
    : cursor_{stream.data(), stream.size(), 0},
      seekable_(!stream.ends_early()),
      file_(std::make_unique<OggVorbis_File>()),
      total_frames_(stream.total_frames()),
      channels_(stream.channels()),
      sample_rate_(stream.sample_rate()) {
    // Leaves opened_ false, so every decoding call returns nothing.
    if (!stream.ok()) return;
    opened_ = open_vorbis(cursor_, *file_, seekable_);
}

VorbisMemStreamInstance::~VorbisMemStreamInstance() {
    if (opened_) ov_clear(file_.get());
}

template <typename Take>
std::uint32_t VorbisMemStreamInstance::decode(std::uint32_t frames, Take take) {
    if (!opened_) return 0;
    std::uint32_t delivered = 0;
    while (delivered < frames) {
        float** pcm = nullptr;
        int link = 0;
        // At most 2^20 frames per call, so the cast to int holds for any request.
        const std::uint32_t wanted = std::min<std::uint32_t>(frames - delivered, 1u << 20);
        const long got = ov_read_float(file_.get(), &pcm, static_cast<int>(wanted), &link);
        if (got == OV_HOLE) {
            // A lost or damaged page: what follows still decodes.
            if (error_ == 0) error_ = OV_HOLE;
            // The hole itself yields no frames, so the loop simply tries again.
            continue;
        }
        // 0 is the end of the stream. A negative code is also kept if it is the first, and
        // decoding ends.
        if (got < 1) {
            if (got < 0 && error_ == 0) error_ = static_cast<int>(got);
            ended_ = true;
            break;
        }
        // A chained stream may change its channel count from one link to the next: the caller copies
        // what this link has and leaves the rest silent.
        const vorbis_info* info = ov_info(file_.get(), -1);
        const int link_channels = info != nullptr ? std::min(info->channels, channels_) : 0;
        // min caps the count at wanted in case libvorbisfile returns more.
        const auto n = static_cast<std::uint32_t>(std::min<long>(got, wanted));
        take(pcm, delivered, n, link_channels);
        delivered += n;
    }
    frames_delivered_ += delivered;
    // Example: 22050 frames delivered at 44100 Hz advance the position by 0.5 s.
    if (sample_rate_ > 0) position_seconds_ += static_cast<double>(delivered) / sample_rate_;
    return delivered;
}

std::uint32_t VorbisMemStreamInstance::get_audio(float* buffer, std::uint32_t frames, std::uint32_t stride) {
    if (buffer == nullptr) return 0;
    return decode(frames, [&](float** pcm, std::uint32_t at, std::uint32_t n, int link_channels) {
        // Planar: channel ch starts at buffer + ch * stride, and this chunk begins at offset at
        // within it.
        for (int ch = 0; ch < channels_; ++ch) {
            float* out = buffer + static_cast<std::size_t>(ch) * stride + at;
            if (ch < link_channels) {
                std::memcpy(out, pcm[ch], n * sizeof(float));
            } else {
                std::fill(out, out + n, 0.0f);
            }
        }
    });
}

std::uint32_t VorbisMemStreamInstance::read(float* out, std::uint32_t frames) {
    if (out == nullptr) return 0;
    const auto channels = static_cast<std::size_t>(channels_);
    return decode(frames, [&](float** pcm, std::uint32_t at, std::uint32_t n, int link_channels) {
        float* frame = out + static_cast<std::size_t>(at) * channels;
        for (std::uint32_t i = 0; i < n; ++i, frame += channels) {
            for (std::size_t ch = 0; ch < channels; ++ch)
                frame[ch] = ch < static_cast<std::size_t>(link_channels) ? pcm[ch][i] : 0.0f;
        }
    });
}

bool VorbisMemStreamInstance::has_ended() const {
    // With a known total, a decoder reports its end once it has delivered every frame, without
    // waiting for libvorbisfile to return 0.
    return ended_ || (total_frames_ != 0 && frames_delivered_ >= total_frames_);
}

bool VorbisMemStreamInstance::seek(double seconds) {
    if (!opened_) return false;
    if (ov_time_seek(file_.get(), seconds) != 0) return false;
    const ogg_int64_t at = ov_pcm_tell(file_.get());
    // The frame count follows libvorbisfile's actual position after the seek, which may differ
    // from seconds times rate.
    frames_delivered_ = at > 0 ? static_cast<std::uint64_t>(at) : 0;
    ended_ = false;
    position_seconds_ = seconds;
    return true;
}

bool VorbisMemStreamInstance::rewind() {
    if (!opened_) return false;
    // Cut data was opened without seeking, so it always takes the reopen path.
    if (!seekable_ || ov_pcm_seek(file_.get(), 0) != 0) {
        // A stream too damaged to seek in still plays from the start when opened anew.
        ov_clear(file_.get());
        // The cursor returns to the start before reopening, because the file reads through it.
        cursor_.position = 0;
        opened_ = open_vorbis(cursor_, *file_, seekable_);
        // A failed reopen leaves the instance closed, so later reads return 0.
        if (!opened_) return false;
    }
    position_seconds_ = 0.0;
    frames_delivered_ = 0;
    ended_ = false;
    return true;
}

}  // namespace velkoran

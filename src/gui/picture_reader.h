#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "gui/picture_decoder.h"

namespace velkoran::gui {

class EmbeddedFileInterface;

// Reads and decodes pictures on a thread of its own, so that a large or costly picture never holds the
// window's thread: that thread asks for a source each frame it wants it and takes the pixels once they
// are there. The picture asked for in the latest frame goes first (in the order asked within a frame);
// what no frame asked for lately is dropped, whether it still waits its turn or is decoded and waiting.
// At most kMaxDone decoded pictures wait to be taken: the thread reads no further until one is.
class PictureReader {
  public:
    // What the thread does to a source; by default reads it through `files` and decodes it.
    using Decode = std::function<std::optional<Picture>(std::string_view source, PictureFit fit)>;

    static constexpr std::size_t kMaxDone = 2;

    explicit PictureReader(const EmbeddedFileInterface& files);
    // The picture in hand is waited for and thrown away; those not begun are dropped.
    ~PictureReader();
    PictureReader(const PictureReader&) = delete;
    PictureReader& operator=(const PictureReader&) = delete;

    // For tests: decodes with `decode` instead; set before anything is asked for.
    void set_decode(Decode decode) { decode_ = std::move(decode); }

    // Asks for the source in `frame`, read to fit `fit` when its turn comes. Once it is decoded and
    // `may_take`, answers it (none inside when it could not be read or decoded) and forgets it; until then
    // none is answered.
    std::optional<std::optional<Picture>> take(std::string_view source, PictureFit fit, std::uint64_t frame,
                                               bool may_take);
    // Drops what was last asked for before `oldest_frame`, waiting or decoded.
    void drop_asked_before(std::uint64_t oldest_frame);
    // Drops the sources that match, waiting, decoded or in hand (its result is thrown away).
    void discard_if(const std::function<bool(std::string_view source)>& match);
    // Whether a source is waiting, in hand, or decoded and waiting to be taken.
    bool busy() const;

  private:
    struct Job {
        std::string source;
        PictureFit fit;
        std::uint64_t asked = 0;  // the frame it was last asked for in
        std::uint32_t order = 0;  // how many were asked for before it in that frame
    };
    struct Done {
        std::optional<Picture> picture;
        std::uint64_t asked = 0;
    };

    void loop();
    // The source read and decoded to fit `fit` (none when it cannot be).
    std::optional<Picture> read(std::string_view source, PictureFit fit) const;

    const EmbeddedFileInterface& files_;
    Decode decode_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Job> waiting_;  // in the order first asked
    std::optional<std::string> in_hand_;
    std::uint64_t in_hand_asked_ = 0;
    bool in_hand_dropped_ = false;
    std::map<std::string, Done, std::less<>> done_;
    bool closing_ = false;
    std::uint64_t frame_ = 0;  // the latest frame anything was asked for in
    std::uint32_t asked_in_frame_ = 0;
    std::thread thread_;      // started at the first request
    bool no_thread_ = false;  // none could be started: covers are read in `take`
};

}  // namespace velkoran::gui

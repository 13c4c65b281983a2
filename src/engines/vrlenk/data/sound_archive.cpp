/*
 * Reads the sound archive's fixed index and pulls single entries out of it in two ways.
 * SoundArchive keeps one stream open across calls. LoadSceneSounds opens the file for one call
 * that fills a scene's eight ambient slots. Both ways use ReadIndex for the table and
 * ReadIndexedEntry for each bounded read, so the same size and position checks apply to both.
 * ReadEntry gives bytes only after a successful Open, and a failed Open leaves neither a stream
 * nor an index.
 */
#include "engines/vrlenk/data/sound_archive.h"

#include "engines/vrlenk/data/quest_file.h"
#include "platform/byte_reader.h"
#include "platform/file_lookup.h"

namespace vrlenk {

namespace {

// Index: 2000 entries of u32 offset, u32 size.
bool ReadIndex(velkoran::ReadStream& stream, std::vector<SoundIndexEntry>& index) {
    std::vector<std::uint8_t> bytes;
    // The index always sits at the start of the stream, so the seek to 0 comes first. A file
    // shorter than the 16000 index bytes fails here.
    if (!stream.seek(0) || !ReadExact(stream, kSoundIndexBytes, bytes)) return false;
    // The vector is sized only after the whole table was read, so a short file leaves it as it
    // was.
    index.resize(kSoundIndexEntries);
    for (std::size_t i = 0; i < kSoundIndexEntries; ++i)
        index[i] = SoundIndexEntry{velkoran::load_le32(bytes.data() + 8 * i),
                                   velkoran::load_le32(bytes.data() + 8 * i + 4)};
    return true;
}

// The entry's bytes when they lie wholly inside the file; an entry that runs past it, or is larger than
// any sound of the games, is refused before anything is allocated.
bool ReadIndexedEntry(velkoran::ReadStream& stream, const SoundIndexEntry& entry,
                      std::vector<std::uint8_t>& out) {
    // This is computed in 64 bits, so an offset near 4 GiB plus 16000 cannot wrap back into the
    // file.
    const std::uint64_t start = kSoundIndexBytes + entry.offset;
    // The order of the tests avoids unsigned underflow: start is known to lie inside the file
    // before size is compared with what is left after it. For a 20000-byte file with offset 3000
    // and size 2000, start is 19000 and only 1000 bytes remain, so the entry is refused.
    if (entry.size > kSoundEntryBytes || start > stream.size() || entry.size > stream.size() - start ||
        !stream.seek(start)) {
        // Every failure empties the output, so a caller gets a whole entry or nothing.
        out.clear();
        return false;
    }
    if (!ReadExact(stream, entry.size, out)) {
        out.clear();
        return false;
    }
    return true;
}

}  // namespace

std::int64_t AmbientSoundEntry(int chapter, int scene, int j) {
    // For chapter 2, scene 3, j 0 this gives 160 + 24 + 92 = 276. The widening to 64 bits keeps
    // extreme ints from wrapping into a valid index.
    return 160 * (std::int64_t{chapter} - 1) + 8 * std::int64_t{scene} + 92 + j;
}

bool SoundArchive::Open(const std::filesystem::path& path) {
    // The old stream and index are both dropped first, so a failed reopen cannot pair an old
    // stream with a new index.
    stream_.reset();
    index_.clear();
    std::unique_ptr<velkoran::ReadStream> stream = velkoran::open_read_any_case(fs_, path);
    if (!stream || !ReadIndex(*stream, index_)) {
        index_.clear();
        return false;
    }
    // The stream is kept only after the index was read, so IsOpen being true means the index is
    // whole.
    stream_ = std::move(stream);
    return true;
}

std::vector<std::uint8_t> SoundArchive::ReadEntry(int i) {
    std::vector<std::uint8_t> bytes;
    // The unsigned comparison runs only once a negative i has been ruled out.
    if (!stream_ || i < 0 || static_cast<std::size_t>(i) >= index_.size()) return bytes;
    const SoundIndexEntry& entry = index_[static_cast<std::size_t>(i)];
    // Sizes of 2 bytes or fewer count as empty, so nothing is read from the stream.
    if (entry.Empty()) return bytes;
    // The result is not needed because a refused entry clears bytes, and an empty vector is
    // returned.
    ReadIndexedEntry(*stream_, entry, bytes);
    return bytes;
}

bool LoadSceneSounds(velkoran::FileSystem& fs, const std::filesystem::path& path, int chapter, int scene,
                     SceneRecord& record) {
    // Every slot is cleared first, so no sound from an earlier scene survives a failed or partial
    // load.
    for (std::vector<std::uint8_t>& sound : record.sounds)
        sound.clear();
    std::unique_ptr<velkoran::ReadStream> stream = velkoran::open_read_any_case(fs, path);
    std::vector<SoundIndexEntry> index;
    if (!stream || !ReadIndex(*stream, index)) return false;
    for (std::size_t j = 0; j < kSceneSoundCount; ++j) {
        const std::int64_t e = AmbientSoundEntry(chapter, scene, static_cast<int>(j));
        // An index outside the table only leaves that slot empty; it does not fail the load.
        if (e < 0 || e >= static_cast<std::int64_t>(index.size())) continue;
        const SoundIndexEntry& entry = index[static_cast<std::size_t>(e)];
        if (entry.Empty()) continue;
        // A refused read ends the load: slots already filled stay filled, the failing slot is
        // empty, and later slots stay cleared.
        if (!ReadIndexedEntry(*stream, entry, record.sounds[j])) return false;
    }
    return true;
}

}  // namespace vrlenk

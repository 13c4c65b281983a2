/*
 * Checks SceneStore's per-scene memory. For each scene it keeps an 800-byte block of object
 * states, 100 switch bytes and one state byte. The object block holds 100 objects of 8 bytes each:
 * little-endian resource, x and y, then the flags byte and a zero. Capture writes one scene's
 * entries and grows the store with untouched ones. Serialise and Deserialise move exactly 20
 * scenes to and from blocks of 16000, 2000 and 20 bytes.
 */
#include "engines/vrlenk/world/scene_store.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/byte_reader.h"

namespace vrlenk {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Object i has resource i + 1, x = −10·i and y = 300 + i, with flags 0x41 for even i and 0x43 for
// odd i, so each stored field traces back to its index.
std::vector<Object> Objects(int count) {
    std::vector<Object> objects(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        objects[static_cast<std::size_t>(i)].resource = static_cast<std::int16_t>(i + 1);
        objects[static_cast<std::size_t>(i)].x = static_cast<std::int16_t>(-10 * i);
        objects[static_cast<std::size_t>(i)].y = static_cast<std::int16_t>(300 + i);
        objects[static_cast<std::size_t>(i)].flags = static_cast<std::uint8_t>(0x41 + (i % 2) * 2);
    }
    return objects;
}

TEST(SceneStore, CaptureKeepsTheFirstHundredObjectsAndInteractions) {
    SceneStore store;
    const std::vector<Object> objects = Objects(120);
    std::vector<SceneInteraction> interactions(130);
    // Key i + 1, negated for every third i from 0, so interaction 0 (key -1) and interaction 99
    // (key -100) count as switched.
    for (std::size_t i = 0; i < interactions.size(); ++i)
        interactions[i].key =
            (i % 3 == 0) ? -static_cast<std::int32_t>(i + 1) : static_cast<std::int32_t>(i + 1);
    // The state 0x102 is kept only as its low byte, 2.
    store.Capture(3, objects, interactions, 0x102);

    ASSERT_EQ(store.SceneStates().size(), 4u);
    EXPECT_EQ(store.SceneStates()[3], 2);  // the low byte
    EXPECT_EQ(store.SceneStates()[0], 1);
    // Scene 3's block starts at 3 × 800 = 2400, and object 99 sits 99 × 8 = 792 bytes into it.
    const std::uint8_t* entry = store.ObjectStates().data() + 3 * 800 + 99 * 8;
    EXPECT_EQ(velkoran::load_le16(entry), 100);
    EXPECT_EQ(static_cast<std::int16_t>(velkoran::load_le16(entry + 2)), -990);
    EXPECT_EQ(velkoran::load_le16(entry + 4), 399);
    // Object 99 is odd, so its flags are 0x43.
    EXPECT_EQ(entry[6], 0x43);
    EXPECT_EQ(entry[7], 0);
    EXPECT_EQ(store.ObjectStates().size(), 4u * 800);  // the 101st and later keep no state
    // Switch bytes sit at scene × 100 + interaction. Byte 300 is interaction 0 (key -1); byte 301
    // is interaction 1 (key 2), which is not switched.
    EXPECT_EQ(store.Switches()[300], 1);
    EXPECT_EQ(store.Switches()[301], 0);
    EXPECT_EQ(store.Switches()[399], 1);  // interaction 99, key -100

    // A second capture with fewer objects clears what the first left.
    store.Capture(3, std::span<const Object>(objects).first(2), {}, 1);
    // Object 2's flags byte, written by the first capture, is zero again.
    EXPECT_EQ(store.ObjectStates()[3 * 800 + 2 * 8 + 6], 0);
    EXPECT_EQ(store.Switches()[300], 0);
}

TEST(SceneStore, EnsureAndCaptureGrowWithUntouchedEntries) {
    SceneStore store;
    store.Capture(5, Objects(1), {}, 2);
    ASSERT_EQ(store.SceneStates().size(), 6u);
    // Scenes 0 to 4 were never captured, so they hold state 1 and zeroed object bytes.
    for (std::size_t s = 0; s < 5; ++s)
        EXPECT_EQ(store.SceneStates()[s], 1) << s;
    EXPECT_EQ(store.ObjectStates().size(), 6u * 800);
    EXPECT_EQ(store.Switches().size(), 600u);
    for (std::size_t i = 0; i < 5 * 800; ++i)
        ASSERT_EQ(store.ObjectStates()[i], 0) << i;

    store.Ensure(2);  // never shrinks
    EXPECT_EQ(store.SceneStates().size(), 6u);
    // A negative scene number is ignored by Ensure and by Capture alike.
    store.Ensure(-1);
    store.Capture(-4, Objects(1), {}, 3);
    EXPECT_EQ(store.SceneStates().size(), 6u);
    store.Ensure(1 << 30);  // a number no scene has: nothing grows
    store.Capture(1 << 30, Objects(1), {}, 3);
    EXPECT_EQ(store.SceneStates().size(), 6u);

    store.Clear();
    EXPECT_TRUE(store.SceneStates().empty());
    EXPECT_TRUE(store.ObjectStates().empty());
    EXPECT_TRUE(store.Switches().empty());
}

TEST(SceneStore, SerialiseNeedsTheExactBlockSizes) {
    SceneStore store;
    store.Capture(1, Objects(3), {}, 2);
    const struct {
        std::size_t objects, switches, states;
    } wrong[] = {{16000, 2000, 21}, {15999, 2000, 20}, {16000, 2001, 20}, {0, 0, 0}};
    for (const auto& sizes : wrong) {
        Bytes objects(sizes.objects, 0xAA), switches(sizes.switches, 0xAA), states(sizes.states, 0xAA);
        EXPECT_FALSE(store.Serialise(objects, switches, states));
        // A refused Serialise writes nothing into the buffers.
        EXPECT_EQ(objects, Bytes(sizes.objects, 0xAA));
        EXPECT_EQ(states, Bytes(sizes.states, 0xAA));
        SceneStore other;
        EXPECT_FALSE(other.Deserialise(objects, switches, states));
    }
}

TEST(SceneStore, ASaveCarriesEntriesZeroToNineteen) {
    SceneStore store;
    std::vector<SceneInteraction> off(4);
    off[2].key = -7;
    // Scenes 24, 19 and 1 are captured, but a save carries only scenes 0 to 19.
    store.Capture(24, Objects(2), off, 3);
    store.Capture(19, Objects(5), off, 2);
    store.Capture(1, Objects(1), {}, 0);
    ASSERT_EQ(store.SceneStates().size(), 25u);

    Bytes objects(16000, 0xAA), switches(2000, 0xAA), states(20, 0xAA);
    ASSERT_TRUE(store.Serialise(objects, switches, states));
    EXPECT_EQ(states[1], 0);
    EXPECT_EQ(states[19], 2);
    EXPECT_EQ(states[0], 1);
    // Scene 19's interaction 2 had key -7.
    EXPECT_EQ(switches[19 * 100 + 2], 1);
    // Scene 19's object 4 is even, so its flags byte is 0x41.
    EXPECT_EQ(objects[19 * 800 + 4 * 8 + 6], 0x41);

    SceneStore loaded;
    loaded.Capture(2, Objects(1), {}, 3);  // replaced, not merged
    ASSERT_TRUE(loaded.Deserialise(objects, switches, states));
    EXPECT_EQ(loaded.SceneStates().size(), 20u);
    EXPECT_EQ(loaded.ObjectStates().size(), 16000u);
    EXPECT_EQ(loaded.Switches().size(), 2000u);
    // Scene 2's state 3 from before the load is gone.
    EXPECT_EQ(loaded.SceneStates()[2], 1);
    // The loaded object blocks equal the first 20 scenes of the store that was saved.
    EXPECT_TRUE(
        std::equal(loaded.ObjectStates().begin(), loaded.ObjectStates().end(), store.ObjectStates().begin()));

    // A smaller store fills the rest as scenes never left.
    SceneStore small;
    small.Capture(2, Objects(1), {}, 3);
    // Scenes 3 to 19 lie past the small store and are written with state 1 and zeroed objects and
    // switches.
    ASSERT_TRUE(small.Serialise(objects, switches, states));
    EXPECT_EQ(states[2], 3);
    EXPECT_EQ(states[3], 1);
    EXPECT_EQ(states[19], 1);
    EXPECT_EQ(objects[19 * 800 + 4 * 8 + 6], 0);
    EXPECT_EQ(switches[19 * 100 + 2], 0);
}

}  // namespace
}  // namespace vrlenk

/*
 * Checks that AudioHost passes init, update and shutdown through to the backend it is given, and
 * that without a backend it warns and its init fails.
 */
#include "engines/tamrel/media/audio_host.h"

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "support/fake_audio_backend.h"
#include "support/log_recorder.h"

namespace tamrel {
namespace {

TEST(AudioHostTest, StartsUpdatesAndShutsDownTheBackend) {
    velkoran::test::FakeAudioBackend backend;
    {
        AudioHost host;
        host.set_backend(&backend);
        EXPECT_TRUE(host.init(22050, 24));
        EXPECT_EQ(backend.last_init_rate, 22050);
        EXPECT_EQ(backend.last_init_voices, 24);
        // The host asks for audible output only when the program is not a test executable.
        EXPECT_EQ(backend.last_init_audible, !velkoran::is_test_executable());
        host.update();
        host.update();
        EXPECT_EQ(backend.updates, 2);
        // A backend whose init fails makes the host's init report false.
        backend.init_result = false;
        EXPECT_FALSE(host.init(44100, 16));
    }
    // Destroying the host at the scope's end shut the backend down once, though init ran twice.
    EXPECT_EQ(backend.shutdowns, 1);
}

TEST(AudioHostTest, WithoutBackendWarnsAndStaysSilent) {
    velkoran::test::LogRecorder log;
    AudioHost host;
    EXPECT_FALSE(host.init(44100, 16));
    // Update is still callable with no backend.
    host.update();
    EXPECT_TRUE(
        log.contains(velkoran::LogLevel::Warning, "AudioHost: no audio backend compiled — audio disabled"));
}

}  // namespace
}  // namespace tamrel

#include "platform/thread_end.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

namespace velkoran {
namespace {

namespace thread_end_test {

std::atomic<int> g_first{0};
std::atomic<int> g_second{0};

void count_first() {
    ++g_first;
}

void count_second() {
    ++g_second;
}

}  // namespace thread_end_test

// Each release a thread asked for runs once as it ends, however often it was asked for; a thread that
// asked for none runs none.
TEST(ReleaseAtThreadEnd, EachReleaseRunsOnceAsItsThreadEnds) {
    using namespace thread_end_test;
    g_first = 0;
    g_second = 0;
    std::thread([] {
        release_at_thread_end(&count_first);
        release_at_thread_end(&count_second);
        release_at_thread_end(&count_first);
        release_at_thread_end(nullptr);
        EXPECT_EQ(g_first.load(), 0) << "ran before the thread's end";
    }).join();
    EXPECT_EQ(g_first.load(), 1);
    EXPECT_EQ(g_second.load(), 1);
    std::thread([] {}).join();
    std::thread([] { release_at_thread_end(&count_second); }).join();
    EXPECT_EQ(g_first.load(), 1);
    EXPECT_EQ(g_second.load(), 2);
}

namespace thread_end_test {

pthread_key_t g_library_key;
std::atomic<bool> g_release_saw_its_data{false};

void read_library_data() {
    g_release_saw_its_data = pthread_getspecific(g_library_key) != nullptr;
}

}  // namespace thread_end_test

// A library keeps data of each thread under a key of its own, made at its first use, without a destructor
// (as SDL does), and gives it back in the release the thread asked for (SDL_TLSCleanup): the data is still
// there when the release runs, or it is lost with the thread.
TEST(ReleaseAtThreadEnd, ALibrarysDataOfTheThreadIsThereForItsRelease) {
    using namespace thread_end_test;
    ASSERT_EQ(pthread_key_create(&g_library_key, nullptr), 0);
    int data = 0;
    g_release_saw_its_data = false;
    std::thread([&data] {
        ASSERT_EQ(pthread_setspecific(g_library_key, &data), 0);
        release_at_thread_end(&read_library_data);
    }).join();
    EXPECT_TRUE(g_release_saw_its_data.load());
    pthread_key_delete(g_library_key);
}

// A thread asking while another loads a library (which holds the dynamic loader's lock throughout, for
// tens of milliseconds with a GL driver) goes on at once: a game's part starting its text rasterizer
// while the window comes up is not held up by the window's libraries.
TEST(ReleaseAtThreadEnd, AThreadAsksWhileALibraryIsBeingLoaded) {
    using namespace thread_end_test;
    int begun[2] = {-1, -1};
    int finish[2] = {-1, -1};
    ASSERT_EQ(::pipe(begun), 0);
    ASSERT_EQ(::pipe(finish), 0);
    const std::string fds = std::to_string(begun[1]) + "," + std::to_string(finish[0]);
    ::setenv("VELKORAN_FIXTURE_HOLD_FDS", fds.c_str(), 1);
    void* handle = nullptr;
    std::thread loader([&] { handle = ::dlopen(VELKORAN_HELD_LOAD_FIXTURE, RTLD_NOW | RTLD_LOCAL); });
    char byte = 0;
    const bool load_begun = ::read(begun[0], &byte, 1) == 1;
    g_first = 0;
    std::promise<void> asked;
    std::future<void> asked_done = asked.get_future();
    std::thread asker([&] {
        release_at_thread_end(&count_first);
        asked.set_value();
    });
    // Generous: a thread that waits for the loader waits until the test lets the load finish.
    const bool answered = asked_done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Let go whatever happened, so that a failure ends the test instead of hanging it.
    byte = 1;
    EXPECT_EQ(::write(finish[1], &byte, 1), 1);
    loader.join();
    asker.join();
    ::unsetenv("VELKORAN_FIXTURE_HOLD_FDS");
    for (int fd : {begun[0], begun[1], finish[0], finish[1]})
        ::close(fd);
    ASSERT_TRUE(load_begun);
    ASSERT_NE(handle, nullptr) << ::dlerror();
    ::dlclose(handle);
    EXPECT_TRUE(answered) << "the thread waited for the library's load to end";
    EXPECT_EQ(g_first.load(), 1);
}

}  // namespace
}  // namespace velkoran

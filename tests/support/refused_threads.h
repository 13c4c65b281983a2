#pragma once

namespace velkoran::test {

// While one lives, no thread can be made in the test program: pthread_create answers EAGAIN, as it does
// once the user's limit of processes is reached, for std::thread, SDL and every library alike. A program
// that uses it links velkoran_refused_threads, whose pthread_create stands in front of the C library's.
class RefusedThreads {
  public:
    RefusedThreads();
    ~RefusedThreads();
    RefusedThreads(const RefusedThreads&) = delete;
    RefusedThreads& operator=(const RefusedThreads&) = delete;

    // How many threads were refused since it was made.
    int refused() const;

  private:
    int refused_before_ = 0;
};

}  // namespace velkoran::test

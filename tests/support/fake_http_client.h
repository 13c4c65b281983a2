#pragma once

// A scripted IHttpClient: answers per URL, records every request, and can hold a request until the
// caller's cancel predicate answers true. Header-only; whoever includes it links velkoran_covers.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "covers/http_client.h"

namespace velkoran::test {

class FakeHttp {
  public:
    struct Request {
        std::string url;
        HttpLimits limits;
    };

    // Every later GET of the URL answers this.
    void reply(const std::string& url, HttpResponse response) {
        std::lock_guard<std::mutex> lock(mutex_);
        routes_[url] = Route{std::move(response), false};
    }
    void reply(const std::string& url, std::int32_t status, const std::vector<std::uint8_t>& body) {
        reply(url, HttpResponse{status, body, {}});
    }
    void reply(const std::string& url, std::int32_t status, const std::string& body) {
        reply(url, status, std::vector<std::uint8_t>(body.begin(), body.end()));
    }
    // Every later GET of the URL waits until its cancel predicate answers true, then fails "cancelled",
    // as a transfer that never ends would.
    void hold(const std::string& url) {
        std::lock_guard<std::mutex> lock(mutex_);
        routes_[url] = Route{{}, true};
    }

    std::vector<Request> requests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    std::size_t count(const std::string& url) const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::size_t n = 0;
        for (const Request& request : requests_)
            n += request.url == url ? 1 : 0;
        return n;
    }
    // How often the client was told to end the transfer in progress.
    std::size_t interrupts() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return interrupts_;
    }
    // Waits until `n` requests in all have arrived; false when the deadline passed first.
    bool wait_for_requests(std::size_t n, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return arrived_.wait_for(lock, deadline, [&] { return requests_.size() >= n; });
    }

    // A client answering from this script; the script outlives it through the shared pointer.
    static std::unique_ptr<IHttpClient> client(std::shared_ptr<FakeHttp> script) {
        return std::make_unique<Client>(std::move(script));
    }

  private:
    struct Route {
        HttpResponse response;
        bool held = false;
    };

    class Client final : public IHttpClient {
      public:
        explicit Client(std::shared_ptr<FakeHttp> script) : script_(std::move(script)) {}
        HttpResponse get(const std::string& url, const HttpLimits& limits,
                         const HttpCancel& cancel) override {
            return script_->get(url, limits, cancel);
        }
        void interrupt() override { script_->interrupt(); }

      private:
        std::shared_ptr<FakeHttp> script_;
    };

    HttpResponse get(const std::string& url, const HttpLimits& limits, const HttpCancel& cancel) {
        std::unique_lock<std::mutex> lock(mutex_);
        requests_.push_back({url, limits});
        arrived_.notify_all();
        const auto route = routes_.find(url);
        if (route == routes_.end()) return HttpResponse{0, {}, "Couldn't connect to server"};
        if (!route->second.held) return route->second.response;
        // The real client asks the predicate while it waits for data; so does this one.
        while (!(cancel && cancel())) {
            arrived_.wait_for(lock, std::chrono::milliseconds(2));
        }
        return HttpResponse{200, {}, "cancelled"};
    }

    void interrupt() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++interrupts_;
        arrived_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::size_t interrupts_ = 0;
    std::map<std::string, Route> routes_;
    std::vector<Request> requests_;
};

}  // namespace velkoran::test

#include "covers/http_client.h"

#include <mutex>
#include <utility>

#include "covers/curl_plugin.h"
#include "platform/plugin_loader.h"

namespace velkoran {

namespace {

const CurlPlugin* curl_plugin() {
    return load_plugin_table<CurlPlugin>(kCurlPlugin, "cover downloads");
}

// Loads the plugin at its first request, on the thread that makes it (the cover fetcher's), so starting
// the launcher does not wait for libcurl.
class DeferredCurlClient final : public IHttpClient {
  public:
    explicit DeferredCurlClient(CurlClientOptions options) : options_(std::move(options)) {}

    HttpResponse get(const std::string& url, const HttpLimits& limits, const HttpCancel& cancel) override {
        std::call_once(made_, [this] {
            PluginPtr<IHttpClient> made;
            if (const CurlPlugin* plugin = curl_plugin()) made = plugin->make_client(options_);
            const std::lock_guard<std::mutex> lock(client_mutex_);
            client_ = std::move(made);
        });
        // Made once and kept: no lock needed to use it from the requesting thread.
        if (client_ == nullptr) {
            HttpResponse response;
            response.error = "libcurl is not available";
            return response;
        }
        return client_->get(url, limits, cancel);
    }

    void interrupt() override {
        const std::lock_guard<std::mutex> lock(client_mutex_);
        if (client_ != nullptr) client_->interrupt();
    }

  private:
    CurlClientOptions options_;
    std::once_flag made_;
    std::mutex client_mutex_;  // the client is set once, while interrupt may look at it
    PluginPtr<IHttpClient> client_;
};

}  // namespace

bool is_url_allowed(std::string_view url) {
    const CurlPlugin* plugin = curl_plugin();
    return plugin != nullptr && plugin->url_allowed(url);
}

std::unique_ptr<IHttpClient> make_curl_http_client() {
    return make_curl_http_client(CurlClientOptions{});
}

std::unique_ptr<IHttpClient> make_curl_http_client(const CurlClientOptions& options) {
    return std::make_unique<DeferredCurlClient>(options);
}

}  // namespace velkoran

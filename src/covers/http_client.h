#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/program_info.h"

namespace velkoran {

struct HttpLimits {
    std::int64_t connect_timeout_seconds = 5;
    std::int64_t timeout_seconds = 20;
    std::uint64_t max_bytes = 0;  // a body of exactly this many bytes is accepted
    std::int32_t max_redirects = 3;
};

// The error text of a body larger than the limit allows.
inline constexpr const char* kResponseTooLarge = "response too large";

// An error text means the request failed whatever the status; an HTTP error status alone is not an error
// and comes with the server's body.
struct HttpResponse {
    std::int32_t status = 0;         // of the last response received; 0 when none was
    std::vector<std::uint8_t> body;  // empty whenever error is not
    std::string error;
};

// Asked repeatedly during a transfer; true abandons it. An empty function never cancels.
using HttpCancel = std::function<bool()>;

class IHttpClient {
  public:
    virtual ~IHttpClient() = default;
    // One blocking GET. Never throws for network or server failures.
    virtual HttpResponse get(const std::string& url, const HttpLimits& limits, const HttpCancel& cancel) = 0;
    // From another thread: the GET in progress, if any, ends at once as cancelled (a transfer that waits
    // on the network hears its cancel predicate only about once a second). A later GET runs as usual.
    virtual void interrupt() {}
};

// Where requests may go: "https://" with a host, or "http://" to "localhost" or "127.0.0.1" only (any port
// and path). Scheme letters must be lower case; a URL naming a user or a password is refused.
// Judged by libcurl's parser (its plugin is loaded at the first call); without the plugin nothing is.
bool is_url_allowed(std::string_view url);

struct CurlClientOptions {
    // Certificates (PEM) to trust instead of the system's; tests use it for their own local server. The
    // peer and its name are verified either way.
    std::string ca_file;
};

// The libcurl client. libcurl is a plugin loaded at the first request: without it every request fails
// with "libcurl is not available"; when libcurl's global set-up failed, with "curl_global_init failed".
std::unique_ptr<IHttpClient> make_curl_http_client();
std::unique_ptr<IHttpClient> make_curl_http_client(const CurlClientOptions& options);

// "Velkoran/0.4.0".
inline const std::string& http_user_agent() {
    static const std::string agent = std::string(kProgramName) + "/" + kProgramVersion;
    return agent;
}

}  // namespace velkoran

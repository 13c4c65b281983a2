/*
 * Implements the HTTP client over libcurl. Each get builds an easy handle from the limits and runs
 * it inside a private multi handle, so another thread can wake it, then turns the outcome into an
 * HttpResponse. Bytes stream through on_write into the response body under the byte cap, while
 * on_progress and the loop in perform keep asking the caller's cancel predicate. interrupt reaches
 * the running transfer through transfer_, guarded by transfer_mutex_. curl_url_allowed is checked
 * before any handle is made, and make_libcurl_client hands the client out through the plugin
 * loader.
 */
#include "covers/curl_http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include "platform/plugin_loader.h"

namespace velkoran {

namespace {

struct UrlHandleDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

// One part of a parsed URL; none when the URL has no such part.
std::optional<std::string> url_part(CURLU* handle, CURLUPart part) {
    char* text = nullptr;
    if (curl_url_get(handle, part, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
    std::string value(text);
    curl_free(text);
    return value;
}

class CurlHttpClient final : public IHttpClient {
  public:
    explicit CurlHttpClient(CurlClientOptions options) : options_(std::move(options)) {
        // Global set-up is paired with the cleanup in the destructor, which runs only when set-up
        // succeeded; get then refuses every request.
        global_init_ok_ = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
    }
    ~CurlHttpClient() override {
        if (global_init_ok_) curl_global_cleanup();
    }
    CurlHttpClient(const CurlHttpClient&) = delete;
    CurlHttpClient& operator=(const CurlHttpClient&) = delete;

    HttpResponse get(const std::string& url, const HttpLimits& limits, const HttpCancel& cancel) override;
    void interrupt() override;

  private:
    // Shared by both callbacks for one transfer; body and cancel refer to the caller's response
    // and predicate, so the context must not outlive get.
    struct TransferContext {
        std::vector<std::uint8_t>& body;
        std::uint64_t max_bytes;
        bool too_large = false;
        const HttpCancel& cancel;
        bool cancelled = false;
    };

    static std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user);
    static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    // Runs the transfer until it ends, the cancel predicate answers true, or `interrupt` wakes it.
    CURLcode perform(CURL* curl, TransferContext& context);

    CurlClientOptions options_;
    bool global_init_ok_ = false;
    // The transfer in progress, for `interrupt` on another thread.
    std::mutex transfer_mutex_;
    CURLM* transfer_ = nullptr;
    bool interrupted_ = false;
};

std::size_t CurlHttpClient::on_write(char* data, std::size_t size, std::size_t count, void* user) {
    auto& context = *static_cast<TransferContext*>(user);
    // libcurl hands chunks of at most CURL_MAX_WRITE_SIZE, so size * count cannot overflow.
    const std::uint64_t n = static_cast<std::uint64_t>(size) * count;
    // Written so the sum is never formed: with max_bytes 100, 90 bytes held and a 20-byte chunk,
    // 90 > 80 marks the body too large. Returning fewer bytes than handed makes libcurl abort with
    // a write error, which get reports as too large.
    if (n > context.max_bytes || context.body.size() > context.max_bytes - n) {
        context.too_large = true;
        return 0;
    }
    if (n == 0) return 0;
    context.body.insert(context.body.end(), data, data + n);
    return static_cast<std::size_t>(n);
}

int CurlHttpClient::on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& context = *static_cast<TransferContext*>(user);
    // An empty predicate never cancels.
    if (!context.cancel) return 0;
    if (context.cancel()) {
        context.cancelled = true;
        // A non-zero return makes libcurl abort the transfer; the flag lets get tell a cancel from
        // other failures.
        return 1;
    }
    return 0;
}

CURLcode CurlHttpClient::perform(CURL* curl, TransferContext& context) {
    CURLM* multi = curl_multi_init();
    // The easy handle is run through a multi handle only so curl_multi_wakeup can end a wait from
    // interrupt.
    if (multi == nullptr || curl_multi_add_handle(multi, curl) != CURLM_OK) {
        if (multi != nullptr) curl_multi_cleanup(multi);
        return CURLE_OUT_OF_MEMORY;
    }
    {
        const std::lock_guard<std::mutex> lock(transfer_mutex_);
        transfer_ = multi;
        // Reset per transfer, so an interrupt aimed at an earlier transfer does not stop this one.
        interrupted_ = false;
    }
    CURLcode code = CURLE_OK;
    bool done = false;
    while (!done) {
        {
            const std::lock_guard<std::mutex> lock(transfer_mutex_);
            // Read under the lock because interrupt sets it from another thread.
            if (interrupted_) context.cancelled = true;
        }
        // The predicate is asked here too: a stop asked for just before this transfer began finds no
        // transfer to interrupt.
        if (context.cancelled || (context.cancel && context.cancel())) {
            context.cancelled = true;
            code = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            code = CURLE_FAILED_INIT;
            break;
        }
        int left = 0;
        // Every queued message is drained; the one marked done carries the transfer's result code.
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            code = message->data.result;
            done = true;
        }
        // running == 0 with no done message leaves code at CURLE_OK.
        if (done || running == 0) break;
        // Waits for the network, libcurl's next timeout or `interrupt`, whichever comes first.
        if (curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
            code = CURLE_FAILED_INIT;
            break;
        }
    }
    {
        const std::lock_guard<std::mutex> lock(transfer_mutex_);
        // Cleared before the multi handle is freed, so interrupt never wakes a handle that no
        // longer exists.
        transfer_ = nullptr;
    }
    curl_multi_remove_handle(multi, curl);
    curl_multi_cleanup(multi);
    return code;
}

void CurlHttpClient::interrupt() {
    const std::lock_guard<std::mutex> lock(transfer_mutex_);
    // With no transfer running an interrupt is dropped, not saved for the next get.
    if (transfer_ == nullptr) return;
    interrupted_ = true;
    curl_multi_wakeup(transfer_);
}

HttpResponse CurlHttpClient::get(const std::string& url, const HttpLimits& limits, const HttpCancel& cancel) {
    HttpResponse response;
    if (!global_init_ok_) {
        response.error = "curl_global_init failed";
        return response;
    }
    if (!curl_url_allowed(url)) {
        response.error = "url not allowed";
        return response;
    }
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        response.error = "curl_easy_init failed";
        return response;
    }
    // Field order follows TransferContext: body, limit, too_large, cancel, cancelled.
    TransferContext context{response.body, limits.max_bytes, false, cancel, false};
    std::array<char, CURL_ERROR_SIZE> error_buffer{};
    // The byte limit is clamped to the largest curl_off_t so the cast cannot wrap; libcurl can
    // then refuse a body whose announced size is over the limit before it arrives.
    const curl_off_t max_file_size = static_cast<curl_off_t>(
        std::min<std::uint64_t>(limits.max_bytes, std::numeric_limits<curl_off_t>::max()));

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer.data());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, http_user_agent().c_str());
    // Keeps libcurl from using signals, which matters because get runs on a worker thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect_timeout_seconds));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(limits.timeout_seconds));
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(limits.max_redirects));
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // The first request may be plain http (only to localhost, by curl_url_allowed), but every
    // redirect must be https.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, max_file_size);
    // An empty string asks for every encoding libcurl supports and has it decode the body, so the
    // byte cap counts decoded bytes.
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CurlHttpClient::on_write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &context);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &CurlHttpClient::on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &context);
    // The transfer-info callback is only called with progress switched on; without it on_progress
    // never sees a cancel.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    if (!options_.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options_.ca_file.c_str());

    const CURLcode code = perform(curl, context);
    long status = 0;
    // The status is read even after a failure; 0 when no response arrived.
    if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) status = 0;
    response.status = static_cast<std::int32_t>(status);
    curl_easy_cleanup(curl);

    // A cancel takes precedence over size and other errors, since an abort may surface as any of
    // them.
    if (context.cancelled) {
        response.error = "cancelled";
    } else if (context.too_large || code == CURLE_FILESIZE_EXCEEDED) {
        response.error = kResponseTooLarge;
    } else if (code != CURLE_OK) {
        response.error =
            error_buffer[0] != '\0' ? std::string(error_buffer.data()) : curl_easy_strerror(code);
    }
    // On any error the body, even if partly filled, is emptied and its memory released, so callers
    // never see a partial download.
    if (!response.error.empty()) {
        response.body.clear();
        response.body.shrink_to_fit();
    }
    return response;
}

}  // namespace

bool curl_url_allowed(std::string_view url) {
    const bool https = url.starts_with("https://");
    if (url.size() <= 7 || (!https && !url.starts_with("http://"))) return false;
    // libcurl's own parser, so the host judged here is the host libcurl would connect to: a text test of
    // the prefix lets "http://localhost:x@remote.example/" through to a remote host in the clear.
    std::unique_ptr<CURLU, UrlHandleDeleter> handle(curl_url());
    if (!handle) return false;
    const std::string text(url);
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
    // Any user name or password in the URL is refused outright, as is a URL libcurl cannot parse.
    if (url_part(handle.get(), CURLUPART_USER) || url_part(handle.get(), CURLUPART_PASSWORD)) return false;
    const std::optional<std::string> host = url_part(handle.get(), CURLUPART_HOST);
    if (!host || host->empty()) return false;
    if (https) return true;
    return *host == "localhost" || *host == "127.0.0.1";
}

PluginPtr<IHttpClient> make_libcurl_client(const CurlClientOptions& options) {
    return hand_out<IHttpClient>(std::make_unique<CurlHttpClient>(options));
}

}  // namespace velkoran

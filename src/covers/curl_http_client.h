#pragma once

#include <memory>
#include <string_view>

#include "covers/http_client.h"
#include "platform/plugin_loader.h"

namespace velkoran {

// The work of the HTTP client over libcurl, in the plugin "velkoran-curl": the client, returned even when
// libcurl's global set-up failed (every request then fails with "curl_global_init failed"), and
// is_url_allowed judged by libcurl's own URL parser.
PluginPtr<IHttpClient> make_libcurl_client(const CurlClientOptions& options);
bool curl_url_allowed(std::string_view url);

}  // namespace velkoran

#pragma once

#include <memory>
#include <string_view>

#include "covers/http_client.h"
#include "platform/plugin_loader.h"

namespace velkoran {

// The plugin "velkoran-curl": the HTTP client over libcurl, loaded with libcurl at the first request.
struct CurlPlugin {
    PluginPtr<IHttpClient> (*make_client)(const CurlClientOptions& options);
    bool (*url_allowed)(std::string_view url);
};
inline constexpr const char* kCurlPlugin = "curl";

}  // namespace velkoran

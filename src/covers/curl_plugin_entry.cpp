// The entry of the plugin "velkoran-curl".
#include "covers/curl_http_client.h"
#include "covers/curl_plugin.h"
#include "platform/plugin_loader.h"

namespace velkoran {
namespace {

constexpr CurlPlugin kTable{&make_libcurl_client, &curl_url_allowed};

}  // namespace
}  // namespace velkoran

VELKORAN_PLUGIN_ENTRY(const velkoran::PluginHost* host) {
    return velkoran::accept_plugin_host(host) ? &velkoran::kTable : nullptr;
}

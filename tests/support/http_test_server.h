#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace velkoran::test {

// A local HTTP or HTTPS server on 127.0.0.1 at a free port (Python's http.server, run from
// tests/support/http_test_server.py), for tests of real network clients. Nothing leaves the machine. It
// serves the files put into files_dir() under /files/NAME, and the routes the script lists: statuses,
// redirect chains, sized bodies with or without a (truthful) length, gzip, a slow trickle, a stall, HTML.
// With TLS it presents a self-signed certificate for localhost and 127.0.0.1, made by openssl when the
// server starts; clients trust it through ca_file().
class LocalHttpServer {
  public:
    struct Request {
        std::string path;  // with the query
        std::string user_agent;
    };

    // None, with the reason in `why_not`, when python3 or (for TLS) openssl cannot be run or the server
    // does not come up; tests then skip.
    static std::unique_ptr<LocalHttpServer> start(bool tls, std::string* why_not);

    // Only start() makes servers.
    class Key {
        friend class LocalHttpServer;
        Key() = default;
    };
    explicit LocalHttpServer(Key) {}
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:PORT" + path, or "https://...".
    std::string url(std::string_view path) const;
    // The same with "localhost" as the host.
    std::string localhost_url(std::string_view path) const;
    const std::filesystem::path& files_dir() const { return files_dir_; }
    // Writes a file served as /files/NAME.
    void put_file(const std::string& name, const std::vector<std::uint8_t>& bytes) const;
    // The certificate to trust (empty without TLS).
    const std::filesystem::path& ca_file() const { return ca_file_; }
    // Every request answered or being answered, in order of arrival.
    std::vector<Request> requests() const;

  private:
    // The server is reached directly whatever proxy the environment names (also by the tools a test runs).
    EnvGuard no_proxy_{"no_proxy", "127.0.0.1,localhost"};
    EnvGuard no_proxy_upper_{"NO_PROXY", "127.0.0.1,localhost"};
    TempDir dir_{"velkoran-http"};
    std::filesystem::path files_dir_;
    std::filesystem::path log_file_;
    std::filesystem::path ca_file_;
    bool tls_ = false;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
};

// A port on 127.0.0.1 where nothing listens (just released by the system), for refused connections.
std::uint16_t unused_local_port();

}  // namespace velkoran::test

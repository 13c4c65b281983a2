#include "covers/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/program_info.h"
#include "support/deadline.h"
#include "support/http_test_server.h"
#include "support/png_file.h"
#include "support/time_allowance.h"

namespace velkoran {
namespace {

using namespace std::chrono_literals;
using test::LocalHttpServer;

TEST(UrlRuleTest, SecureOrLocalOnly) {
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://a", true},
        {"https://catalog.example/api/v1/games.json", true},
        {"https://catalog.example:8443/a.png?x=1#y", true},
        {"http://localhost", true},
        {"http://localhost:8080", true},
        {"http://localhost/covers/a.png", true},
        {"http://localhost?x", true},
        {"http://localhost#x", true},
        {"http://127.0.0.1", true},
        {"http://127.0.0.1:1/a?b#c", true},
        {"", false},
        {"https:/", false},
        {"https://", false},
        {"http://", false},
        {"http://x", false},
        {"http://localhostx", false},
        {"http://localhost.evil.example/", false},
        {"http://127.0.0.10/", false},
        {"http://127.0.0.1.evil.example/", false},
        {"http://remote.example/a.png", false},
        {"http://[::1]/", false},
        // A user or a password names another host than the text after "http://" suggests, or hands
        // credentials to the peer: both refused.
        {"http://localhost:x@remote.example/", false},
        {"http://localhost@remote.example/", false},
        {"http://127.0.0.1:80@remote.example:80/a.png", false},
        {"http://user@localhost/", false},
        {"http://user:secret@127.0.0.1/", false},
        {"https://user:secret@catalog.example/", false},
        {"https://user@catalog.example/", false},
        {"https://:secret@catalog.example/", false},
        {"HTTPS://catalog.example/", false},
        {"Http://localhost/", false},
        {"ftp://catalog.example/a.png", false},
        {"file:///etc/passwd", false},
        {"https:catalog.example", false},
        {"https://catalog example/", false},
        {"javascript:alert(1)", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_url_allowed(c.url), c.allowed) << c.url;
}

TEST(HttpClientTest, UserAgentNamesTheProgramAndVersion) {
    EXPECT_EQ(http_user_agent(), std::string("Velkoran/") + kProgramVersion);
    EXPECT_EQ(&http_user_agent(), &http_user_agent());
}

std::string text_of(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

HttpLimits limits(std::uint64_t max_bytes, std::int32_t max_redirects = 3,
                  std::int64_t timeout_seconds = test::allowed(10)) {
    return HttpLimits{test::allowed(5), timeout_seconds, max_bytes, max_redirects};
}

// A real client against a local server; the server's certificate is the only one trusted.
class LoopbackTest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override { start(GetParam()); }

    void start(bool tls) {
        std::string why_not;
        server = LocalHttpServer::start(tls, &why_not);
        if (!server) GTEST_SKIP() << why_not;
        client = make_curl_http_client(CurlClientOptions{server->ca_file().string()});
    }

    HttpResponse get(const std::string& path, const HttpLimits& request_limits = limits(1 << 20),
                     const HttpCancel& cancel = {}) {
        HttpResponse response;
        test::run_with_deadline(30s,
                                [&] { response = client->get(server->url(path), request_limits, cancel); });
        return response;
    }

    std::unique_ptr<LocalHttpServer> server;
    std::unique_ptr<IHttpClient> client;
};

class SecureLoopbackTest : public LoopbackTest {
  protected:
    void SetUp() override { start(true); }
};

class PlainLoopbackTest : public LoopbackTest {
  protected:
    void SetUp() override { start(false); }
};

TEST_P(LoopbackTest, FetchesAFileWithTheUserAgent) {
    const std::vector<std::uint8_t> png = test::encode_png(test::gradient_image(32, 48, 1));
    server->put_file("a.png", png);
    const HttpResponse response = get("/files/a.png");
    EXPECT_EQ(response.error, "");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, png);
    const HttpResponse by_name = client->get(server->localhost_url("/files/a.png"), limits(1 << 20), {});
    EXPECT_EQ(by_name.error, "");
    EXPECT_EQ(by_name.body, png);
    ASSERT_EQ(server->requests().size(), 2u);
    EXPECT_EQ(server->requests()[0].user_agent, http_user_agent());
}

TEST_P(LoopbackTest, AnErrorStatusComesBackWithItsBody) {
    const HttpResponse missing = get("/files/none.png");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.error, "");
    EXPECT_EQ(text_of(missing.body), "no such file");
    const HttpResponse failing = get("/status/503");
    EXPECT_EQ(failing.status, 503);
    EXPECT_EQ(text_of(failing.body), "status 503");
}

// The limit holds on the body as it arrives: with and without a length, against lengths that lie, and
// after decoding (a small gzip body that unpacks past the limit).
TEST_P(LoopbackTest, BodiesAreBoundedAsTheyArrive) {
    const struct {
        const char* path;
        std::uint64_t max_bytes;
        const char* error;  // "" for success
        std::size_t body_bytes;
        std::int32_t status;
    } cases[] = {
        {"/bytes/1000", 1000, "", 1000, 200},
        {"/bytes/1001", 1000, "response too large", 0, 200},
        {"/bytes/1000?length=none", 1000, "", 1000, 200},
        {"/bytes/1001?length=none", 1000, "response too large", 0, 200},
        {"/bytes/300000?length=none", 100000, "response too large", 0, 200},
        {"/bytes/0", 0, "", 0, 200},
        {"/bytes/1", 0, "response too large", 0, 200},
        {"/bytes/10?announce=5000000", 1000, "response too large", 0, 200},
        {"/bytes/5000?announce=10", 1000, "", 10, 200},
        {"/gzip/1000", 1000, "", 1000, 200},
        {"/gzip/2000000", 1 << 20, "response too large", 0, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const HttpResponse response = get(c.path, limits(c.max_bytes));
        EXPECT_EQ(response.error, c.error);
        EXPECT_EQ(response.body.size(), c.body_bytes);
        EXPECT_EQ(response.status, c.status);
    }
    // A length that promises more than arrives: libcurl's own error, no body.
    const HttpResponse short_body = get("/bytes/10?announce=500", limits(1000));
    EXPECT_NE(short_body.error, "");
    EXPECT_TRUE(short_body.body.empty());
}

TEST_P(LoopbackTest, CancelAbandonsATransferThatNeverEnds) {
    std::atomic<int> calls{0};
    const HttpResponse cancelled = get("/trickle", limits(1 << 20), [&] { return ++calls > 20; });
    EXPECT_EQ(cancelled.error, "cancelled");
    EXPECT_TRUE(cancelled.body.empty());
    EXPECT_GT(calls.load(), 20);

    const HttpResponse at_once = get("/files/none", limits(1 << 20), [] { return true; });
    EXPECT_EQ(at_once.error, "cancelled");
    EXPECT_TRUE(at_once.body.empty());

    // A server that answers nothing (for a minute): the total time-out of a second ends the request, long
    // before the server would.
    const auto begin = std::chrono::steady_clock::now();
    const HttpResponse stalled = get("/stall", limits(1 << 20, 3, 1));
    EXPECT_NE(stalled.error, "");
    EXPECT_NE(stalled.error, "cancelled");
    EXPECT_EQ(stalled.status, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 30s);
}

// A transfer waiting on a server that answers nothing, whose cancel predicate never answers true, ends as
// cancelled as soon as another thread interrupts it (its own time-out is a minute away); the client then
// serves the next request as usual, and an interrupt with no transfer running leaves the next one alone.
TEST_P(LoopbackTest, AnInterruptEndsAStalledTransferAtOnce) {
    server->put_file("a.txt", {'a'});
    client->interrupt();
    EXPECT_EQ(get("/files/a.txt").error, "") << "an interrupt before a transfer";
    HttpResponse stalled;
    test::run_with_deadline(30s, [&] {
        std::thread transfer(
            [&] { stalled = client->get(server->url("/stall"), limits(1 << 20, 60, 60), {}); });
        const bool arrived = test::poll_until(
            [&] {
                for (const LocalHttpServer::Request& request : server->requests())
                    if (request.path == "/stall") return true;
                return false;
            },
            10s);
        client->interrupt();
        transfer.join();
        EXPECT_TRUE(arrived);
    });
    EXPECT_EQ(stalled.error, "cancelled");
    EXPECT_EQ(get("/files/a.txt").error, "");
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, LoopbackTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Https" : "Http"; });

TEST_F(SecureLoopbackTest, RedirectsFollowHttpsUpToTheLimit) {
    const HttpResponse three = get("/redirect/3");
    EXPECT_EQ(three.error, "");
    EXPECT_EQ(three.status, 200);
    EXPECT_EQ(text_of(three.body), "arrived");

    const HttpResponse four = get("/redirect/4");
    EXPECT_NE(four.error, "");
    EXPECT_NE(four.error, "url not allowed");
    EXPECT_TRUE(four.body.empty());
    EXPECT_EQ(four.status, 302);

    const HttpResponse zero_allowed = get("/redirect/1", limits(1 << 20, 0));
    EXPECT_NE(zero_allowed.error, "");

    // From HTTPS down to plain HTTP, even to the local machine: refused.
    const HttpResponse down =
        get("/redirect-to?url=http://127.0.0.1:" + std::to_string(server->port()) + "/files/x");
    EXPECT_NE(down.error, "");
    EXPECT_TRUE(down.body.empty());
    // Three redirects followed, the fourth not: /redirect/1 is the last path asked for.
    const std::vector<LocalHttpServer::Request> requests = server->requests();
    ASSERT_EQ(requests.size(), 4u + 4u + 1u + 1u);
    EXPECT_EQ(requests[7].path, "/redirect/1");
    // libcurl's texts, as the fetcher logs them.
    EXPECT_NE(four.error.find("redirects"), std::string::npos) << four.error;
    EXPECT_NE(down.error.find("\"http\""), std::string::npos) << down.error;
}

TEST_F(SecureLoopbackTest, TheServerIsTrustedOnlyThroughTheTestCertificate) {
    server->put_file("a.png", {1, 2, 3});
    const std::unique_ptr<IHttpClient> system_trust = make_curl_http_client();
    HttpResponse response;
    test::run_with_deadline(
        30s, [&] { response = system_trust->get(server->url("/files/a.png"), limits(100), {}); });
    EXPECT_NE(response.error, "");
    EXPECT_EQ(response.status, 0);
    EXPECT_TRUE(response.body.empty());
    EXPECT_TRUE(server->requests().empty());  // the handshake failed before any request
}

TEST_F(PlainLoopbackTest, PlainRedirectsAreRefused) {
    const HttpResponse response = get("/redirect/1");
    EXPECT_NE(response.error, "");
    EXPECT_NE(response.error, "url not allowed");
    EXPECT_TRUE(response.body.empty());
    ASSERT_EQ(server->requests().size(), 1u);
    EXPECT_EQ(server->requests()[0].path, "/redirect/1");
}

TEST_F(PlainLoopbackTest, RefusedUrlsSendNothing) {
    for (const std::string& url :
         {"http://localhost:" + std::to_string(server->port()) + "@127.0.0.2/files/x",
          "HTTP://127.0.0.1:" + std::to_string(server->port()) + "/files/x",
          std::string("ftp://127.0.0.1/x")}) {
        const HttpResponse response = client->get(url, limits(100), {});
        EXPECT_EQ(response.error, "url not allowed") << url;
        EXPECT_EQ(response.status, 0);
    }
    EXPECT_TRUE(server->requests().empty());
}

TEST(HttpClientTest, ARefusedConnectionHasNoStatus) {
    const std::uint16_t port = test::unused_local_port();
    ASSERT_NE(port, 0);
    const std::unique_ptr<IHttpClient> client = make_curl_http_client();
    HttpResponse response;
    test::run_with_deadline(30s, [&] {
        response = client->get("http://127.0.0.1:" + std::to_string(port) + "/", limits(100), {});
    });
    EXPECT_EQ(response.status, 0);
    EXPECT_NE(response.error, "");
    EXPECT_TRUE(response.body.empty());
}

}  // namespace
}  // namespace velkoran

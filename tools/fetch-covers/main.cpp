// fetch-covers --covers DIR --catalog URL [--verbose] ID...
// Runs the cover fetcher's job for each id in turn, on this thread, and prints each result. The catalog is
// taken from DIR/catalog.json while it is less than a day old, else fetched from URL.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "covers/cover_store.h"
#include "covers/http_client.h"
#include "covers/http_cover_fetcher.h"
#include "platform/log.h"

namespace {

using velkoran::HttpCoverFetcher;

// The usage text goes to stderr, and it is printed for --help too, which exits 1.
void print_usage() {
    std::fprintf(stderr,
                 "usage: fetch-covers --covers DIR --catalog URL [--verbose] ID...\n"
                 "  Downloads the cover of each game id named by the games catalog at URL into DIR\n"
                 "  (as ID.png or ID.jpg) and prints one line per id: the id and the result.\n"
                 "  Exits with 1 when a cover is neither downloaded nor already present.\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::string covers_dir;
    std::string catalog_url;
    std::vector<std::string> ids;
    // --covers or --catalog given last with no value falls through to the dash check, printing
    // usage and exiting 1. Every other argument starting with '-' is rejected, so an id cannot
    // start with '-'.
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--covers") == 0 && i + 1 < argc) {
            covers_dir = argv[++i];
        } else if (std::strcmp(arg, "--catalog") == 0 && i + 1 < argc) {
            catalog_url = argv[++i];
        } else if (std::strcmp(arg, "--verbose") == 0 || std::strcmp(arg, "-v") == 0) {
            velkoran::set_log_level(velkoran::LogLevel::Debug);
        } else if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0 || arg[0] == '-') {
            print_usage();
            return 1;
        } else {
            ids.emplace_back(arg);
        }
    }
    // All three are required: a covers directory, a catalog URL and at least one id.
    if (covers_dir.empty() || catalog_url.empty() || ids.empty()) {
        print_usage();
        return 1;
    }

    velkoran::CoverStore store(covers_dir);
    HttpCoverFetcher fetcher(velkoran::make_curl_http_client(), store, HttpCoverFetcher::Config{catalog_url});
    int exit_code = 0;
    for (const std::string& id : ids) {
        // Ids are processed one at a time, in the order given, each with the fetcher's current
        // generation.
        const HttpCoverFetcher::Result result = fetcher.process(id, fetcher.generation());
        std::printf("%s: %s\n", id.c_str(), HttpCoverFetcher::result_name(result));
        // Flushing makes each line appear as soon as its id is done, even when stdout is a pipe.
        std::fflush(stdout);
        // Any other result sets the exit code to 1, but the remaining ids are still processed.
        if (result != HttpCoverFetcher::Result::Downloaded &&
            result != HttpCoverFetcher::Result::AlreadyPresent)
            exit_code = 1;
    }
    return exit_code;
}

/*
 * Runs the Python test server as a child process, after an openssl child has made a self-signed
 * certificate when TLS is asked for, and waits for the "PORT n" line it prints. The child's stdout
 * pipe is closed once the port is read, while its stdin pipe stays open until the destructor
 * closes it, sends SIGTERM and reaps the child. Between those, the object builds URLs from the
 * port, writes served files into files_dir and parses the request log the script writes.
 */
#include "support/http_test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>

#include "platform/file_system.h"

namespace velkoran::test {

namespace fs = std::filesystem;

namespace {

// start checks that this path is executable before doing anything else.
constexpr const char* kPython = "/usr/bin/python3";

fs::path script_path() {
    return fs::path(VELKORAN_TEST_SUPPORT_DIR) / "http_test_server.py";
}

// A pid of -1 marks a child that could not be started.
struct Child {
    pid_t pid = -1;
    int stdin_fd = -1;   // our end of its standard input, or -1
    int stdout_fd = -1;  // our end of its standard output, or -1
};

// Starts `argv[0]` with the arguments; its standard input and output are pipes to us when asked for, else
// /dev/null. Its standard error stays ours. The child is killed when this thread ends.
Child spawn(const std::vector<std::string>& args, bool pipes) {
    // argv points into the strings of `args`, which outlive execv; the null pointer that follows
    // is the end marker execv requires.
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    int in_pipe[2] = {-1, -1};
    int out_pipe[2] = {-1, -1};
    // The pipes are close-on-exec; dup2 in the child clears that flag on the copies at 0 and 1
    // only. When a pipe cannot be made, a Child with pid -1 comes back.
    if (pipes && (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0)) return {};
    const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    // Taken before fork so that the child can tell whether its parent already died before prctl
    // took effect.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A parent that exited first would leave the child reparented, with no death signal to
        // come, so it stops at once.
        if (getppid() != parent) _exit(127);
        dup2(pipes ? in_pipe[0] : null_fd, STDIN_FILENO);
        dup2(pipes ? out_pipe[1] : null_fd, STDOUT_FILENO);
        // Only without pipes is standard error silenced too (openssl's output); the server child
        // writes to our standard error.
        if (!pipes) dup2(null_fd, STDERR_FILENO);
        execv(argv[0], argv.data());
        // 127 marks a failed execv; _exit skips the exit handlers and stdio buffers copied from
        // the parent.
        _exit(127);
    }
    // Our copies of the child's ends are closed so that read sees end of file once the child
    // exits.
    if (null_fd >= 0) close(null_fd);
    Child child;
    child.pid = pid;
    if (pipes) {
        close(in_pipe[0]);
        close(out_pipe[1]);
        child.stdin_fd = in_pipe[1];
        child.stdout_fd = out_pipe[0];
        // On a failed fork our ends are closed as well and a Child with pid -1 comes back.
        if (pid < 0) {
            close(in_pipe[1]);
            close(out_pipe[0]);
            return {};
        }
    }
    return child;
}

// Waits again when a signal interrupts; a child ended by a signal, such as the SIGTERM of the
// destructor, yields -1.
int wait_exit_code(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The line the server prints once it listens: "PORT n". 0 when it does not come within the deadline.
std::uint16_t read_port(int fd, std::chrono::milliseconds deadline) {
    // One absolute deadline: every poll, including those that time out or are interrupted,
    // recomputes the time left from it.
    const auto end = std::chrono::steady_clock::now() + deadline;
    std::string line;
    while (line.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return 0;
        pollfd poll_fd{fd, POLLIN, 0};
        if (poll(&poll_fd, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[64];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // Zero bytes means end of file: the child closed stdout or exited before printing a whole
        // line.
        if (n <= 0) return 0;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    // atoi stops at the newline: "PORT 43817\n" gives 43817, "PORT x" gives 0 and is refused.
    // Bytes after the newline are dropped.
    if (!line.starts_with("PORT ")) return 0;
    const int port = std::atoi(line.c_str() + 5);
    return port > 0 && port < 65536 ? static_cast<std::uint16_t>(port) : 0;
}

}  // namespace

std::unique_ptr<LocalHttpServer> LocalHttpServer::start(bool tls, std::string* why_not) {
    auto fail = [&](std::string reason) -> std::unique_ptr<LocalHttpServer> {
        if (why_not != nullptr) *why_not = std::move(reason);
        return nullptr;
    };
    const fs::path script = script_path();
    if (access(kPython, X_OK) != 0) return fail("no /usr/bin/python3 to run the test server");
    if (!fs::exists(script)) return fail("the test server script is missing: " + script.string());

    // Only this class can make a Key. Making the object already sets no_proxy and NO_PROXY and
    // creates dir_, so the children spawned below inherit that environment and the paths derived
    // from dir_ exist.
    auto server = std::make_unique<LocalHttpServer>(Key());
    server->tls_ = tls;
    server->files_dir_ = server->dir_ / "files";
    server->log_file_ = server->dir_ / "requests.log";
    fs::create_directories(server->files_dir_);
    std::vector<std::string> args = {
        kPython, script.string(), "--root", server->files_dir_.string(), "--log", server->log_file_.string()};
    if (tls) {
        // A self-signed certificate for both local names; trusting it is all a client needs.
        const fs::path cert = server->dir_ / "cert.pem";
        const fs::path key = server->dir_ / "key.pem";
        const Child openssl = spawn(
            {"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-keyout", key.string(), "-out", cert.string(), "-days", "2", "-subj", "/CN=localhost",
             "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"},
            false);
        // The certificate counts only when openssl exits with 0 and the file exists.
        if (openssl.pid < 0 || wait_exit_code(openssl.pid) != 0 || !fs::exists(cert))
            return fail("openssl could not make a test certificate (is the openssl package installed?)");
        server->ca_file_ = cert;
        args.insert(args.end(), {"--cert", cert.string(), "--key", key.string()});
    }

    const Child child = spawn(args, true);
    if (child.pid < 0) return fail("cannot start the test server");
    server->pid_ = child.pid;
    server->stdin_fd_ = child.stdin_fd;
    // Waits up to 20 seconds for the port line.
    server->port_ = read_port(child.stdout_fd, std::chrono::seconds(20));
    close(child.stdout_fd);
    // The null result destroys `server`, whose destructor terminates and reaps the child already
    // started.
    if (server->port_ == 0) return fail("the test server did not report its port");
    return server;
}

LocalHttpServer::~LocalHttpServer() {
    // stdin is closed before SIGTERM is sent, and waiting reaps the child.
    if (stdin_fd_ >= 0) close(stdin_fd_);
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        wait_exit_code(pid_);
    }
}

std::string LocalHttpServer::url(std::string_view path) const {
    return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + std::string(path);
}

std::string LocalHttpServer::localhost_url(std::string_view path) const {
    return (tls_ ? "https://localhost:" : "http://localhost:") + std::to_string(port_) + std::string(path);
}

void LocalHttpServer::put_file(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    disk::write_all(files_dir_ / name, bytes.data(), bytes.size());
}

// Each log line is the path, a tab and the user agent; a line without a tab becomes a path with an
// empty user agent.
std::vector<LocalHttpServer::Request> LocalHttpServer::requests() const {
    std::vector<Request> requests;
    std::ifstream in(log_file_);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t tab = line.find('\t');
        requests.push_back({line.substr(0, tab), tab == std::string::npos ? "" : line.substr(tab + 1)});
    }
    return requests;
}

// The zeroed port lets the kernel pick one; getsockname reads it back, and closing releases it.
// Any failure gives 0.
std::uint16_t unused_local_port() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

}  // namespace velkoran::test

/*
 * Provides the tests with temporary folders, file access, a valid manifest and child processes.
 * Both runProcess and HttpsTestServer start their child through spawn, with pipes in place of its
 * standard streams, and collect it with waitFor. In each case the parent closes its copies of the
 * child's pipe ends after the start, because end of file only arrives once no copy is left open.
 */
#include "test_support.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "catverify/crypto.h"
#include "catverify/official_location.h"
#include "catverify/settings.h"

extern char** environ;

namespace catverify::testing {
namespace {

// Does not close its ends when it goes out of scope; the code that creates it must do so.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int ends[2];
        // With O_CLOEXEC the child keeps only the copies made by dup2, which lack the flag.
        // Otherwise it would also inherit the parent's ends and could hold a pipe open.
        if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        read = ends[0];
        write = ends[1];
    }
};

pid_t spawn(const std::vector<std::string>& command, int input, int output, int error) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input, 0);
    posix_spawn_file_actions_adddup2(&actions, output, 1);
    posix_spawn_file_actions_adddup2(&actions, error, 2);
    std::vector<char*> argv;
    // The pointers refer to the strings in command, which must stay unchanged until the child has
    // started.
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // Returns the error number directly instead of setting errno, and looks the program up in
    // PATH.
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) throw std::runtime_error("cannot start " + command[0] + ": " + std::strerror(failed));
    return pid;
}

int waitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Follows the shell's convention: a child ended by SIGABRT, signal 6, gives 134.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Splits at white space and knows no quoting, so a path with a space would become two words. Empty
// text gives no words.
std::vector<std::string> splitWords(const std::string& text) {
    std::istringstream stream(text);
    std::vector<std::string> words;
    for (std::string word; stream >> word;) words.push_back(word);
    return words;
}

}  // namespace

ScratchFolder::ScratchFolder() {
    // mkdtemp overwrites the six X characters in place, so the string must be writable, and
    // afterwards it holds the real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "catverify-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
    // The overload with an error code does not report failures by throwing, which a destructor
    // must not do.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void writeFile(const std::string& path, ByteView contents) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(contents.data()), static_cast<std::streamsize>(contents.size()));
    if (!file) throw std::runtime_error("cannot write " + path);
}

Bytes readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

nlohmann::ordered_json validManifest(ByteView body, const std::string& abi, std::int64_t now) {
    return {{"format", 1},
            {"title_id", "CUSA04817"},
            {"tested_version", "1.02"},
            {"source_eboot_sha256", std::string(settings::expectedEbootSha256)},
            {"abi", abi},
            {"revision", 7},
            {"sha256", sha256Hex(body)},
            {"bytes", static_cast<std::int64_t>(body.size())},
            {"issued_at", now - 60},
            {"expires_at", now + 86'400}};
}

ProcessResult runProcess(const std::vector<std::string>& command) {
    Pipe out, err;
    // A child that reads its input gets end of file at once and cannot wait on the terminal.
    const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t pid = spawn(command, nothing, out.write, err.write);
    ::close(nothing);
    ::close(out.write);
    ::close(err.write);
    ProcessResult result;
    // Both pipes are watched together. Reading one to its end first could hang, with the child
    // blocked on the other pipe once that is full.
    pollfd streams[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        if (::poll(streams, 2, -1) < 0 && errno == EINTR) continue;
        for (int i = 0; i < 2; ++i) {
            // Accepts any event, not just POLLIN: a hang-up must also lead to read, whose 0 closes
            // the stream.
            if (streams[i].fd < 0 || streams[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t got = ::read(streams[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(streams[i].fd);
                // poll skips negative descriptors, so the array keeps its layout and the index
                // still matches the sink.
                streams[i].fd = -1;
                --open;
            }
        }
    }
    result.status = waitFor(pid);
    return result;
}

std::vector<std::string> catverifyCommand() {
    std::vector<std::string> command = splitWords(TARV_EMULATOR);
    // Comes after the emulator's words, so it is its argument; without an emulator it is the
    // command itself.
    command.push_back(CATVERIFY_PROGRAM);
    return command;
}

HttpsTestServer::HttpsTestServer() {
    Pipe input, output;
    // The server's error output goes to the test's own, so its messages show up in the log.
    const pid_t pid = spawn({TARV_PYTHON3, CATVERIFY_TEST_SERVER, "--folder", folder_.path().string(), "--host",
                             std::string(settings::officialHost), "--prefix", officialPathPrefix(), "--openssl",
                             TARV_OPENSSL},
                            input.read, output.write, 2);
    ::close(input.read);
    ::close(output.write);
    pid_ = pid;
    input_ = input.write;
    std::string line;
    char c = 0;
    while (::read(output.read, &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(output.read);
    // Expects a line such as "READY 5001 5002 5003", in that port order. If the server exits
    // early, the line is empty or partial and the count is not 3.
    if (std::sscanf(line.c_str(), "READY %d %d %d", &port, &untrustedPort, &wrongNamePort) != 3)
        throw std::runtime_error("HTTPS test server did not start: '" + line + "'");
}

HttpsTestServer::~HttpsTestServer() {
    ::close(input_);  // the server exits when its input ends
    ::kill(pid_, SIGTERM);
    // Waiting here means the server has ended before folder_, destroyed after this body, removes
    // the files it uses.
    waitFor(pid_);
}

}  // namespace catverify::testing

// Helpers shared by catverify's tests: scratch folders, signed fixtures, child processes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "catverify/bytes.h"

namespace catverify::testing {

// A fresh folder, removed with everything in it.
class ScratchFolder {
public:
    ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder();
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

void writeFile(const std::string& path, ByteView contents);
Bytes readFile(const std::string& path);

// A manifest that verifies for `body` at `now` with ABI `abi`, as an ordered JSON object.
nlohmann::ordered_json validManifest(ByteView body, const std::string& abi, std::int64_t now);

struct ProcessResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Runs a program to its end, capturing both output streams.
ProcessResult runProcess(const std::vector<std::string>& command);

// The catverify program's command, behind the emulator when the build is a cross build.
std::vector<std::string> catverifyCommand();

// The loopback HTTPS server that the download tests talk to.
class HttpsTestServer {
public:
    HttpsTestServer();
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;
    ~HttpsTestServer();

    int port = 0;
    int untrustedPort = 0;
    int wrongNamePort = 0;
    std::string trustFile() const { return folder_.file("trust.pem"); }

private:
    ScratchFolder folder_;
    pid_t pid_ = -1;
    int input_ = -1;
};

}  // namespace catverify::testing

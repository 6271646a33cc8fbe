// verify of a full-size (16 MiB) catalogue beside sha256sum of the same file, both as processes
// started the same way, plus verify within this process.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>
#include <chrono>
#include <memory>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <spawn.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "catverify/bounded_file.h"
#include "catverify/catverify.h"
#include "catverify/crypto.h"
#include "catverify/limits.h"
#include "catverify/settings.h"

extern char** environ;

namespace {

using namespace catverify;

const std::string abi = "00112233445566778899";

void writeFile(const std::string& path, ByteView contents) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(contents.data()),
                                                static_cast<std::streamsize>(contents.size()));
}

// The signed catalogue on disk, made once.
struct Fixture {
    std::filesystem::path folder;
    std::string key, manifest, signature, body;

    Fixture() {
        char pattern[] = "/tmp/catverify-bench-XXXXXX";
        folder = ::mkdtemp(pattern);
        key = (folder / "key.bin").string();
        manifest = (folder / "manifest.json").string();
        signature = (folder / "manifest.sig").string();
        body = (folder / "catalog.bin").string();
        // Written and hashed a piece at a time: this process must not hold a body itself, or its
        // peak would be inherited by the children whose peak memory is measured.
        std::ofstream out(body, std::ios::binary);
        std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> digest(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr);
        std::mt19937_64 random(0x5eedu);
        Bytes piece(1 << 20);
        for (std::int64_t done = 0; done < catalogueLimit; done += static_cast<std::int64_t>(piece.size())) {
            for (std::size_t i = 0; i < piece.size(); i += 8) {
                const std::uint64_t word = random();
                std::memcpy(piece.data() + i, &word, 8);
            }
            out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
            EVP_DigestUpdate(digest.get(), piece.data(), piece.size());
        }
        std::array<std::uint8_t, 32> sum{};
        EVP_DigestFinal_ex(digest.get(), sum.data(), nullptr);
        const auto now = currentTime();
        CatalogueManifest m{1, "CUSA04817", "1.02", std::string(settings::expectedEbootSha256), abi, 1,
                            hexText(sum), catalogueLimit, now - 60, now + 86'400};
        const std::string json = encodeManifest(m);
        const Ed25519PrivateKey publisher = Ed25519PrivateKey::generate();
        writeFile(key, publisher.publicKey());
        writeFile(manifest, asBytes(json));
        writeFile(signature, publisher.sign(asBytes(json)));
    }
    ~Fixture() { std::filesystem::remove_all(folder); }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

std::vector<std::string> words(const std::string& text) {
    std::istringstream stream(text);
    std::vector<std::string> result;
    for (std::string word; stream >> word;) result.push_back(word);
    return result;
}

// Runs a command with its output discarded; returns the child's peak resident size in KiB (a
// spawned child's figure starts from this process's own peak, which therefore stays small).
long runQuietly(const std::vector<std::string>& command) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
    return usage.ru_maxrss;
}

// Each iteration runs catverify verify and then sha256sum on the same file, so both see the same
// machine state; the benchmark's time is catverify's, the counters carry the baseline and ratio.
void BM_VerifyCommandBesideSha256sum(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const Fixture& f = fixture();
    std::vector<std::string> verifyCommand = words(TARV_EMULATOR);
    for (const auto& word : {std::string(CATVERIFY_PROGRAM), std::string("verify"), f.key, f.manifest, f.signature,
                             f.body, abi})
        verifyCommand.push_back(word);
    const std::vector<std::string> baselineCommand = {TARV_SHA256SUM, f.body};
    double verifySeconds = 0, baselineSeconds = 0;
    long verifyPeak = 0, baselinePeak = 0;
    for (auto _ : state) {
        const auto started = Clock::now();
        verifyPeak = std::max(verifyPeak, runQuietly(verifyCommand));
        const auto verified = Clock::now();
        baselinePeak = std::max(baselinePeak, runQuietly(baselineCommand));
        const auto hashed = Clock::now();
        const double verifyTime = std::chrono::duration<double>(verified - started).count();
        state.SetIterationTime(verifyTime);
        verifySeconds += verifyTime;
        baselineSeconds += std::chrono::duration<double>(hashed - verified).count();
    }
    const double iterations = static_cast<double>(state.iterations());
    state.SetBytesProcessed(state.iterations() * catalogueLimit);
    state.counters["sha256sum_ms"] = baselineSeconds / iterations * 1000.0;
    state.counters["ratio"] = verifySeconds / baselineSeconds;  // goal: at most 1.2
    state.counters["verify_peak_MiB"] = static_cast<double>(verifyPeak) / 1024.0;
    state.counters["sha256sum_peak_MiB"] = static_cast<double>(baselinePeak) / 1024.0;
}

void BM_VerifyInProcess(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        const Bytes catalogue = boundedFile(f.body, catalogueLimit);
        benchmark::DoNotOptimize(verify(boundedFile(f.key, publicKeyBytes), boundedFile(f.manifest, manifestLimit),
                                        boundedFile(f.signature, signatureBytes), catalogue, abi));
    }
    state.SetBytesProcessed(state.iterations() * catalogueLimit);
}

BENCHMARK(BM_VerifyCommandBesideSha256sum)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3.0);
BENCHMARK(BM_VerifyInProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();

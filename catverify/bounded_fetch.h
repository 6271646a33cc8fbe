// One download of a catalogue piece from the official location, within a byte limit and fixed times.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "catverify/bytes.h"

namespace catverify {

// How the transfer reaches the server. The program always uses the default; only the tests set
// the other fields, to reach a loopback server under the official host name.
struct FetchTransport {
    std::string connectTo;  // libcurl CONNECT_TO entry, "host:port:address:port"
    std::string caFile;     // certificate bundle that replaces the system's
    std::chrono::milliseconds overallWait{25'000};
};

class BoundedFetch {
public:
    explicit BoundedFetch(std::int64_t limit) : limit(limit) {}
    BoundedFetch(std::int64_t limit, FetchTransport transport) : limit(limit), transport_(std::move(transport)) {}
    BoundedFetch(const BoundedFetch&) = delete;
    BoundedFetch& operator=(const BoundedFetch&) = delete;

    // Unverified bytes of the body, or throws; one object serves one download.
    Bytes download(std::string_view address);

    static bool allowed(std::string_view address);

    // The client's callbacks; each returns false to cancel the transfer.
    bool redirectProposed();
    bool responseReceived(long status, std::int64_t expectedLength);
    bool dataReceived(ByteView chunk);
    void taskCompleted(std::exception_ptr error);

    Bytes data;
    std::exception_ptr problem;
    bool finished = false;
    const std::int64_t limit;

private:
    FetchTransport transport_;
};

}  // namespace catverify

#include "catverify/bounded_fetch.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include "catverify/curl_handles.h"
#include "catverify/errors.h"
#include "catverify/limits.h"
#include "catverify/official_location.h"

namespace catverify {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* userAgent = "TARV-ARM64-Catalogue/1";
constexpr long connectTimeoutSeconds = 10;
constexpr long idleTimeoutSeconds = 10;      // no byte for this long ends the transfer
constexpr long transferTimeoutSeconds = 20;  // the whole transfer, connection included

// Per-transfer state the header callback needs besides the fetch itself.
struct TransferContext {
    BoundedFetch* fetch = nullptr;
    CURL* easy = nullptr;
    bool responseAccepted = false;
};

bool isBlankHeaderLine(const char* line, std::size_t length) {
    return (length == 2 && line[0] == '\r' && line[1] == '\n') || (length == 1 && line[0] == '\n');
}

// The end of a header block is the moment the whole response head is known.
std::size_t onHeader(char* line, std::size_t size, std::size_t count, void* opaque) {
    auto& context = *static_cast<TransferContext*>(opaque);
    const std::size_t length = size * count;
    if (!isBlankHeaderLine(line, length)) return length;
    long status = 0;
    curl_easy_getinfo(context.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return length;  // an interim answer; the real one follows
    curl_off_t expected = -1;
    curl_easy_getinfo(context.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
    // Redirects are switched off in the client, so a 3xx arrives here as a plain response.
    const bool proceed = (status >= 300 && status < 400) ? context.fetch->redirectProposed()
                                                         : context.fetch->responseReceived(status, expected);
    context.responseAccepted = proceed;
    return proceed ? length : 0;  // 0 makes libcurl abort the transfer
}

std::size_t onBody(char* chunk, std::size_t size, std::size_t count, void* opaque) {
    auto& context = *static_cast<TransferContext*>(opaque);
    const std::size_t length = size * count;
    if (!context.responseAccepted) {  // body bytes without an accepted response head
        context.fetch->responseReceived(0, -1);
        return 0;
    }
    return context.fetch->dataReceived({reinterpret_cast<const std::uint8_t*>(chunk), length}) ? length : 0;
}

class CurlSetup {
public:
    explicit CurlSetup(CURL* easy) : easy_(easy) {}
    template <typename Value>
    void operator()(CURLoption option, Value value) {
        const CURLcode code = curl_easy_setopt(easy_, option, value);
        if (code != CURLE_OK) throw DownloadError(std::string("HTTP client set-up failed: ") + curl_easy_strerror(code));
    }

private:
    CURL* easy_;
};

// Keeps the transfer attached to the client while it runs; detaching cancels it.
class AttachedTransfer {
public:
    AttachedTransfer(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
        if (curl_multi_add_handle(multi_, easy_) != CURLM_OK)
            throw DownloadError("HTTP client could not start the transfer");
    }
    AttachedTransfer(const AttachedTransfer&) = delete;
    AttachedTransfer& operator=(const AttachedTransfer&) = delete;
    ~AttachedTransfer() { curl_multi_remove_handle(multi_, easy_); }

private:
    CURLM* multi_;
    CURL* easy_;
};

// Everything the transfer is allowed to do, on a fresh handle that carries no earlier state.
void configure(CURL* easy, CURLU* url, TransferContext& context, char* errorText, curl_slist* connectTo,
               const FetchTransport& transport) {
    CurlSetup set(easy);
    set(CURLOPT_CURLU, url);
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_PATH_AS_IS, 1L);
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_USERAGENT, userAgent);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    set(CURLOPT_CONNECTTIMEOUT, connectTimeoutSeconds);
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, idleTimeoutSeconds);
    set(CURLOPT_TIMEOUT, transferTimeoutSeconds);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // a proxy's tunnel answer is not the server's response
    set(CURLOPT_HEADERFUNCTION, &onHeader);
    set(CURLOPT_HEADERDATA, &context);
    set(CURLOPT_WRITEFUNCTION, &onBody);
    set(CURLOPT_WRITEDATA, &context);
    set(CURLOPT_ERRORBUFFER, errorText);
    // No cookie file is named, so the handle keeps no cookies; libcurl has no response cache.
    if (connectTo) {
        set(CURLOPT_CONNECT_TO, connectTo);
        set(CURLOPT_NOPROXY, "*");  // the loopback server is reached directly, past any proxy
    }
    if (!transport.caFile.empty()) set(CURLOPT_CAINFO, transport.caFile.c_str());
}

// Drives the transfer on this thread until it completes or the overall wait runs out.
void awaitCompletion(BoundedFetch& fetch, CURLM* multi, const char* errorText, std::chrono::milliseconds wait) {
    const Clock::time_point deadline = Clock::now() + wait;
    while (!fetch.finished) {
        int running = 0;
        const CURLMcode step = curl_multi_perform(multi, &running);
        if (step != CURLM_OK) throw DownloadError(std::string("HTTP client failed: ") + curl_multi_strerror(step));
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg != CURLMSG_DONE) continue;
            const CURLcode result = message->data.result;
            std::exception_ptr error;
            if (result != CURLE_OK)
                error = std::make_exception_ptr(
                    DownloadError(errorText[0] != '\0' ? errorText : curl_easy_strerror(result)));
            fetch.taskCompleted(error);
        }
        if (fetch.finished) return;
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (remaining.count() <= 0) throw TrustError("Catalogue download timed out");  // the caller detaches
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::min<long long>(remaining.count(), 1000)), nullptr);
    }
}

}  // namespace

bool BoundedFetch::allowed(std::string_view address) { return isOfficialLocation(address); }

bool BoundedFetch::redirectProposed() {
    problem = std::make_exception_ptr(TrustError("Catalogue redirects are not allowed"));
    return false;
}

bool BoundedFetch::responseReceived(long status, std::int64_t expectedLength) {
    if (status == 200 && expectedLength <= limit) {
        if (expectedLength > 0) data.reserve(static_cast<std::size_t>(expectedLength));
        return true;
    }
    problem = std::make_exception_ptr(TrustError("Catalogue download unavailable or oversized"));
    return false;
}

bool BoundedFetch::dataReceived(ByteView chunk) {
    if (static_cast<std::int64_t>(data.size() + chunk.size()) <= limit) {
        data.insert(data.end(), chunk.begin(), chunk.end());
        return true;
    }
    problem = std::make_exception_ptr(TrustError("Catalogue download limit exceeded"));
    return false;
}

void BoundedFetch::taskCompleted(std::exception_ptr error) {
    // A refusal cancels the transfer; the cancellation's own error must not hide the refusal.
    if (!problem) problem = error;
    finished = true;
}

Bytes BoundedFetch::download(std::string_view address) {
    if (finished) throw std::logic_error("a BoundedFetch serves one download");
    if (!allowed(address) || limit < 1 || limit > catalogueLimit) throw TrustError("Catalogue URL rejected");
    std::optional<CurlUrl> url = parseAddress(address);
    if (!url) throw TrustError("Catalogue URL rejected");

    std::array<char, CURL_ERROR_SIZE> errorText{};
    CurlList connectTo;
    if (!transport_.connectTo.empty()) connectTo.reset(curl_slist_append(nullptr, transport_.connectTo.c_str()));
    CurlEasy easy(curl_easy_init());
    CurlMulti multi(curl_multi_init());
    if (!easy || !multi) throw DownloadError("HTTP client could not be created");
    TransferContext context{this, easy.get(), false};
    configure(easy.get(), url->get(), context, errorText.data(), connectTo.get(), transport_);
    {
        const AttachedTransfer transfer(multi.get(), easy.get());
        awaitCompletion(*this, multi.get(), errorText.data(), transport_.overallWait);
    }
    if (problem) {
        data.clear();
        std::rethrow_exception(problem);
    }
    return std::move(data);
}

}  // namespace catverify

#include "catverify/official_location.h"

#include <mutex>

#include "catverify/settings.h"

namespace catverify {
namespace {

std::optional<std::string> part(CURLU* url, CURLUPart which) {
    char* text = nullptr;
    if (curl_url_get(url, which, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
    std::string value(text);
    curl_free(text);
    return value;
}

}  // namespace

void ensureCurlInitialised() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<CurlUrl> parseAddress(std::string_view text) {
    ensureCurlInitialised();
    CurlUrl url(curl_url());
    if (!url) return std::nullopt;
    const std::string owned(text);  // curl needs a terminated string; an embedded NUL must not cut it
    if (owned.find('\0') != std::string::npos) return std::nullopt;
    if (curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) !=
        CURLUE_OK)
        return std::nullopt;
    return url;
}

std::string officialPathPrefix() {
    return "/" + std::string(settings::officialOwner) + "/" + std::string(settings::officialRepository) +
           "/community-catalog/v1/";
}

bool isOfficialLocation(std::string_view address) {
    // Raw-text rules first: they leave no room for a parser to read the address another way.
    if (address.find('%') != std::string_view::npos || address.find('?') != std::string_view::npos ||
        address.find('#') != std::string_view::npos)
        return false;
    // Host right after the scheme and straight into the path: no user information, no port.
    const std::string origin = "https://" + std::string(settings::officialHost) + "/";
    if (!address.starts_with(origin)) return false;

    const std::optional<CurlUrl> url = parseAddress(address);
    if (!url) return false;
    CURLU* parsed = url->get();
    if (part(parsed, CURLUPART_SCHEME) != "https" || part(parsed, CURLUPART_HOST) != settings::officialHost)
        return false;
    for (const CURLUPart absent : {CURLUPART_PORT, CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS,
                                   CURLUPART_QUERY, CURLUPART_FRAGMENT})
        if (part(parsed, absent)) return false;
    const std::optional<std::string> path = part(parsed, CURLUPART_PATH);
    // The path curl will request must be the text that was checked, character for character.
    return path && *path == address.substr(origin.size() - 1) && path->starts_with(officialPathPrefix()) &&
           path->find("..") == std::string::npos;
}

}  // namespace catverify

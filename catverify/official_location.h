// Parsing of catalogue addresses and the test for the one place catalogues come from.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "catverify/curl_handles.h"

namespace catverify {

// The address parsed as libcurl will use it (any scheme, path taken as written); empty when the
// text is not an absolute address.
std::optional<CurlUrl> parseAddress(std::string_view text);

// "/" + owner + "/" + repository + "/community-catalog/v1/"
std::string officialPathPrefix();

// True only for https://<official host>/<owner>/<repository>/community-catalog/v1/... with no port,
// user information, query, fragment, "%" or "..".
bool isOfficialLocation(std::string_view address);

}  // namespace catverify

#include "main/site_data.h"

namespace vn {

std::string clean_origin(std::string_view origin) {
    std::string cleaned;
    cleaned.reserve(origin.size());
    for (char c : origin)
        if (c != '\\' && c != '"') cleaned += c;
    return cleaned;
}

std::string clear_origin_params(std::string_view origin) {
    return "{\"origin\":\"" + clean_origin(origin) + "\",\"storageTypes\":\"all\"}";
}

std::vector<DevToolsCall> cache_clearing_calls() {
    return {{"Network.enable", "{}"}, {"Network.clearBrowserCache", "{}"}};
}

std::vector<DevToolsCall> site_data_clearing_calls(const std::vector<std::string>& origins) {
    std::vector<DevToolsCall> calls = {
        {"Network.enable", "{}"},
        {"Network.clearBrowserCookies", "{}"},
        {"Network.clearBrowserCache", "{}"},
    };
    for (const std::string& origin : origins)
        calls.push_back({"Storage.clearDataForOrigin", clear_origin_params(origin)});
    return calls;
}

}  // namespace vn

// The fixed switches the program hands to the browser, and the software-decode switch read from the environment.
#pragma once

#include <string>
#include <string_view>

namespace vn {

// The fixed switches handed to the browser, ten of them, in this order.
inline constexpr std::string_view kBrowserArguments =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection,site-per-process,IsolateOrigins,Translate,"
    "MediaRouter,DialMediaRouteProvider,OptimizationHints,AutofillServerCommunication,BackForwardCache,"
    "CalculateNativeWinOcclusion --autoplay-policy=no-user-gesture-required --disable-site-isolation-trials "
    "--disable-background-networking --disable-component-update --disable-background-timer-throttling "
    "--disable-renderer-backgrounding --disable-backgrounding-occluded-windows --disable-domain-reliability "
    "--disable-gpu-process-crash-limit";

inline constexpr std::string_view kSoftwareDecodeSuffix = " --disable-accelerated-video-decode";

inline constexpr std::string_view kSoftwareDecodeLogLine =
    "browser args: SOFTWARE DECODE ligado (VN_SOFTWARE_DECODE=1)";

struct BrowserArguments {
    std::string text;
    bool software_decode = false;
};

// Builds the argument string from the raw value of VN_SOFTWARE_DECODE (null when unset). Software
// decoding is on only for exactly "1".
BrowserArguments build_browser_arguments(const char* software_decode);

// Reads VN_SOFTWARE_DECODE, logs the software-decode line when it is on, and sets
// WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS, replacing any inherited value. Call while the process has
// one thread.
void apply_browser_arguments();

}  // namespace vn

/*
 * Builds the browser's extra switches, adding the software-decode switch only for the exact value
 * "1", and hands them over through the process environment.
 */
#include "main/browser_args.h"

#include <cstdlib>
#include <cstring>

#include "base/text.h"
#include "main/log.h"

namespace vn {

BrowserArguments build_browser_arguments(const char* software_decode) {
    BrowserArguments args{std::string(kBrowserArguments), false};
    // Values such as "true" or " 1" leave the switch off.
    if (software_decode != nullptr && is_valid_utf8(software_decode) && std::strcmp(software_decode, "1") == 0) {
        args.text += kSoftwareDecodeSuffix;
        args.software_decode = true;
    }
    return args;
}

void apply_browser_arguments() {
    BrowserArguments args = build_browser_arguments(std::getenv("VN_SOFTWARE_DECODE"));
    if (args.software_decode) log_line(kSoftwareDecodeLogLine);
    ::setenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", args.text.c_str(), 1);
}

}  // namespace vn

// Settings of the browser profile that make the browser behave as a web view of the program rather than a
// browser of its own. Not for use outside src/webview.
#pragma once

#include <string>

namespace vn::webview {

// Turns the browser's page translation off in the profile (no offer to translate, no bubble over the page),
// keeping every other setting the profile has. A profile file that cannot be read as settings is left alone.
void turn_off_translation(const std::string& user_data_dir);

// Turns off what the browser offers on its own over a page: saving or filling in passwords, addresses and cards,
// and restoring the pages of a run that was killed. Other settings are kept, as above.
void turn_off_browser_offers(const std::string& user_data_dir);

}  // namespace vn::webview

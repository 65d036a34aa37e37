// The browser's child process: started with its DevTools pipe on descriptors 3 and 4, ended with the host.
#pragma once

#include <string>
#include <sys/types.h>

#include "base/result.h"
#include "base/unique_fd.h"
#include "webview/browser_args.h"

namespace vn::webview {

// The host's ends of the browser's DevTools pipe.
struct BrowserPipe {
    UniqueFd to_browser;
    UniqueFd from_browser;
};

class BrowserProcess {
public:
    BrowserProcess() = default;
    ~BrowserProcess();
    BrowserProcess(const BrowserProcess&) = delete;
    BrowserProcess& operator=(const BrowserProcess&) = delete;

    // Creates the profile folder and holds it for this host until the host ends, so that nothing of it is
    // written while another running instance of the program uses it; start() does it too. Fails of kind
    // ErrorKind::already_running when another instance holds it.
    Result<void> hold_profile(const std::string& user_data_dir);

    // Starts the browser and hands over the host's ends of its pipe. Fails with a clear text when the
    // executable is missing or the profile folder is held by another running instance of the program (that
    // one of kind ErrorKind::already_running).
    Result<BrowserPipe> start(const BrowserLaunchSettings& settings);

    pid_t pid() const { return pid_; }
    // True once the child has ended (reaped).
    bool exited();
    // Ends the browser and all its processes (its own process group), waiting a bounded time.
    void stop();

private:
    pid_t pid_ = -1;
    UniqueFd lock_;
};

// The text of the lock file that marks a profile folder in use, and the check behind it (exposed for tests).
std::string profile_lock_path(const std::string& user_data_dir);

}  // namespace vn::webview

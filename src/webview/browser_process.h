// The browser's child process: started with its DevTools pipe on descriptors 3 and 4, ended with the host.
#pragma once

#include <string>
#include <sys/types.h>

#include "webview/browser_args.h"

namespace vn::webview {

class BrowserProcess {
public:
    BrowserProcess() = default;
    ~BrowserProcess();
    BrowserProcess(const BrowserProcess&) = delete;
    BrowserProcess& operator=(const BrowserProcess&) = delete;

    // Starts the browser. On success write_fd/read_fd are the host's ends of the pipe (owned by the caller).
    // Fails with a clear text when the executable is missing or the profile folder is held by another
    // running instance of the program.
    bool start(const BrowserLaunchSettings& settings, int& write_fd, int& read_fd, std::string& error);

    pid_t pid() const { return pid_; }
    // True once the child has ended (reaped).
    bool exited();
    // Ends the browser and all its processes (its own process group), waiting a bounded time.
    void stop();

private:
    pid_t pid_ = -1;
    int lock_fd_ = -1;
};

// The text of the lock file that marks a profile folder in use, and the check behind it (exposed for tests).
std::string profile_lock_path(const std::string& user_data_dir);

}  // namespace vn::webview

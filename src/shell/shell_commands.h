// Inside the shell: the shell's own commands that pages call ("plugin:<group>|<command>" outside the
// plugins), one table. Not for use outside src/shell.
#pragma once

#include <memory>

#include <nlohmann/json.hpp>

#include "shell/app_state.h"
#include "shell/bridge.h"

namespace vn::shell {

// One call of a shell command, already allowed by the capability list.
struct ShellCall {
    const std::shared_ptr<AppState>& app;
    const std::shared_ptr<WebviewEntry>& caller;
    int context_id;
    const ShellCommandName& name;
    const nlohmann::json& args;
    const Responder& responder;
};

// Answers the call; a command the table does not hold answers that it is not available in this shell.
void run_shell_command(const ShellCall& call);

}  // namespace vn::shell

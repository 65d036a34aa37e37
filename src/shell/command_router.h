// Inside the shell: calls from pages checked (who calls, may it call this) and handed to whoever answers
// them; answers and host events carried back. Not for use outside src/shell.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/app_state.h"

namespace vn::shell {

// One call of the page binding. Only the main frame of one of the program's own pages reaches the host;
// every other caller is dropped without an answer. Main thread only.
void on_binding(const std::weak_ptr<AppState>& app, const std::shared_ptr<webview::ShellWebView>& view,
                const webview::ExecutionContextInfo& context, const std::string& payload);

// Whether an execution context is the page world of the main frame of one of the program's own pages.
bool is_own_page_context(const WebviewEntry& entry, const webview::ExecutionContextInfo& context);

// Delivers a host event to every page of the local origin that listens to it. Main thread only.
void emit_on_main(const std::shared_ptr<AppState>& app, const std::string& event, const nlohmann::json& payload);

}  // namespace vn::shell

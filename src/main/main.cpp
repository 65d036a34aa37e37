#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "main/browser_args.h"
#include "main/commands.h"
#include "main/context.h"
#include "main/log.h"
#include "main/setup.h"
#include "shell/app.h"
#include "shell/assets.h"

int main() {
    // Before any other thread exists: the environment is not safe to change once threads run.
    vn::apply_browser_arguments();

    vn::shell::Builder builder;
    builder.plugin(vn::shell::process_plugin())
        .invoke_handler(vn::invoke_handler)
        .plugin(vn::shell::updater_plugin())
        .setup(vn::setup_app);

    vn::ContextThreadOutcome outcome = vn::create_context_on_thread(vn::shell::embedded_assets());
    if (outcome.start_error != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(outcome.start_error));
        std::fflush(stderr);
        std::abort();
    }
    if (!outcome.context) {
        std::fprintf(stderr, "the generated context panicked during creation: %s\n",
                     outcome.panic.value_or("unknown failure").c_str());
        std::fflush(stderr);
        std::exit(101);
    }

    vn::store_app_identifier(outcome.context->config.identifier);

    builder.run(std::move(*outcome.context));
}

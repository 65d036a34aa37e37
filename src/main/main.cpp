#include <utility>

#include "main/browser_args.h"
#include "main/commands.h"
#include "main/context.h"
#include "main/log.h"
#include "main/setup.h"
#include "shell/app.h"
#include "shell/assets.h"
#include "updater/updater.h"

int main() {
    // Before any other thread exists: the environment is not safe to change once threads run.
    vn::apply_browser_arguments();

    vn::shell::Builder builder;
    builder.plugin(vn::shell::process_plugin())
        .invoke_handler(vn::invoke_handler)
        .plugin(vn::updater::updater_plugin())
        .setup(vn::setup_app);

    vn::shell::Context context = vn::take_context_or_exit(vn::create_context_on_thread(vn::shell::embedded_assets()));

    vn::store_app_identifier(context.config.identifier);

    builder.run(std::move(context));
}

/*
 * Builds the main window and everything that hangs on it at startup. setup_app takes the title
 * from app_title and points the browser at the profile folder and the log. It then opens the
 * window with embed_quality_script in every frame, hooks the playback guard with guard_log, starts
 * the memory watch and builds the tray, returning the first failure through VN_TRY.
 */
#include "main/setup.h"

#include "main/log.h"
#include "main/tray_menu.h"
#include "quality/guard.h"

namespace vn {

namespace {}  // namespace

const std::string& embed_quality_script() {
    static const std::string script = R"JS((function () {
  var host = location.hostname;
  function within(domain) {
    return host === domain || (host.length > domain.length && host.slice(-domain.length - 1) === "." + domain);
  }
  if (!(within("youtube.com") || within("youtube-nocookie.com"))) return;
  if (location.pathname.indexOf("/embed/") !== 0) return;
  try {
    var now = Date.now();
    localStorage.setItem("yt-player-quality", JSON.stringify({
      data: JSON.stringify({ quality: 144, previousQuality: 144 }),
      expiration: now + 2592000000,
      creation: now
    }));
  } catch (e) {}
  function lowest() {
    var player = document.getElementById("movie_player");
    if (!player) return;
    try {
      if (typeof player.setPlaybackQualityRange === "function") player.setPlaybackQualityRange("tiny", "tiny");
    } catch (e) {}
    try {
      if (typeof player.setPlaybackQuality === "function") player.setPlaybackQuality("tiny");
    } catch (e) {}
  }
  var runs = 0;
  var early = setInterval(function () {
    lowest();
    runs += 1;
    if (runs >= 12) clearInterval(early);
  }, 2500);
  setInterval(lowest, 60000);
})();)JS";
    return script;
}

std::string app_title(const shell::AppHandle& app) {
    const auto& name = app.context().config.product_name;
    // An absent product name and an empty one both fall back to the fixed name.
    return name && !name->empty() ? *name : std::string("Vantrel");
}

GuardLog guard_log() { return GuardLog{log_line, log_dir()}; }

std::optional<shell::WebviewHandle> main_window(const shell::AppHandle& app) {
    return app.get_webview_window(std::string(shell::kMainWindowLabel));
}

Result<void> setup_app(shell::AppHandle app) {
    const std::string title = app_title(app);

    // The browser profile lives in the program's own folder, so sign-ins survive restarts.
    app.set_webview_data_dir(profile_dir().string());
    app.set_webview_log(log_line);
    shell::WebviewWindowSettings settings;
    settings.label = shell::kMainWindowLabel;
    settings.url = "index.html";
    settings.title = title;
    settings.width = 1100;
    settings.height = 720;
    settings.min_inner_size = std::make_pair(880.0, 560.0);
    settings.resizable = true;
    settings.init_scripts.push_back({embed_quality_script(), webview::ScriptFrames::all});
    const shell::WebviewHandle window = VN_TRY(app.create_webview_window(settings));

    // The hooks go in before the memory watch starts, so that it finds the browser process id set.
    VN_TRY(window.with_webview(hook_webview_closure(app, guard_log())));

    spawn_mem_watch_thread(app, log_line);

    VN_TRY(build_tray(app, title));

    // A later start of the program brings this window back, as the tray's "Mostrar" does.
    app.on_second_start(show_main_window);

    return success();
}

}  // namespace vn

/*
 * Turns Start at Login on and off by writing or deleting an autostart desktop entry under the
 * member's configuration folder. The check item always follows whether that file exists, never a
 * stored flag. Toggling needs the program path kept in UpdateChecks; the write or removal runs on
 * a background thread, and the check is then set on the UI thread from what the folder holds
 * afterwards.
 */
#include "tray/login_item.hpp"

#include <iostream>

#include "base/durable_file.hpp"
#include "tray/update_check.hpp"
#include "update/desktop_exec.hpp"

namespace omvara {

namespace {

namespace fs = std::filesystem;

// Nothing when the shell reports no configuration folder; callers then read the setting as off or
// give up.
std::optional<fs::path> entry_path(App& app) {
    const auto config = app.shell.config_home();
    if (!config) return std::nullopt;
    return autostart_file(*config, app.ctx.identity);
}

void write_or_remove(const fs::path& file, const std::optional<std::string>& entry) {
    if (!entry) {
        // A file already gone is not an error; other failures throw and reach the toggle's catch.
        fs::remove(file);
        return;
    }
    fs::path temporary = file;
    // The new text is first written to a ".new" file beside the entry and handed to
    // replace_file_durably.
    temporary += ".new";
    replace_file_durably(file, temporary, *entry, FileAccess::Shared);
}

void set_check(App& app, bool on) {
    if (const auto state = app.states.get<LoginItem>()) state->check->set_checked(on);
}

}  // namespace

fs::path autostart_file(const fs::path& config_home, const Identity& identity) {
    return config_home / "autostart" / (identity.identifier + ".desktop");
}

std::string autostart_entry(const Identity& identity, const std::string& program) {
    // The program goes into Exec as given, followed by a space and the background option.
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" +
           identity.product_name +
           "\n"
           "Comment=" +
           identity.description +
           "\n"
           "Exec=" +
           program + " " + kBackgroundOption +
           "\n"
           "Icon=" +
           identity.identifier +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool starts_at_login(App& app) {
    const auto file = entry_path(app);
    std::error_code error;
    // The error_code form makes an unreadable folder read as off instead of throwing.
    return file && fs::exists(*file, error);
}

void show_start_at_login(App& app) {
    set_check(app, starts_at_login(app));
}

void toggle_start_at_login(App& app) {
    const auto file = entry_path(app);
    const auto checks = app.states.get<UpdateChecks>();
    if (!file || !checks || checks->executable.empty()) {
        std::cerr << "omvara: no folder for the autostart entry, or no path to this program"
                  << std::endl;
        return;
    }
    // The file path and executable are copied into the task, while the app is captured by
    // reference and must outlive it.
    app.shell.run_in_background([&app, file = *file,
                                 executable = checks->executable](std::stop_token) {
        try {
            // The direction is decided from the file as it is when the task runs, not from the
            // check item.
            const bool on = !fs::exists(file);
            write_or_remove(file,
                            on ? std::optional(autostart_entry(
                                     app.ctx.identity,
                                     program_to_start(find_installation(executable), executable)))
                               : std::nullopt);
        } catch (const std::exception& e) {
            std::cerr << "omvara: Start at Login could not be changed: " << e.what() << std::endl;
        }
        // Read after the try block, so the check shows the folder's real state even when the
        // change failed.
        std::error_code error;
        app.shell.run_on_ui_thread([&app, on = fs::exists(file, error)] { set_check(app, on); });
    });
}

}  // namespace omvara

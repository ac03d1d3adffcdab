#include "update_check.hpp"

#include "shield.hpp"
#include "updater.hpp"

namespace omvara {

namespace {

const std::string kGreeting = " PRNM \U0001F64F";

Notification up_to_date(const std::string& version) {
    return {"Omvara is up to date", "You have the latest version (" + version + ")." + kGreeting};
}

Notification updating(const std::string& version) {
    return {
        "Updating Omvara",
        "Version " + version + " is downloading; Omvara restarts when it is ready." + kGreeting};
}

Notification check_failed() {
    return {"Omvara",
            "Couldn't check for updates (offline?). Your sadhna works offline all the same."};
}

Notification install_failed(const std::string& site_host) {
    return {"Omvara",
            "The update couldn't be installed just now. Please try again later, or download it "
            "from " +
                site_host + "/apps."};
}

Notification from_package_manager(const std::string& version) {
    return {"Omvara", "Version " + version +
                          " is available. This Omvara was installed for the whole system, so it "
                          "updates through your package manager." +
                          kGreeting};
}

// Dropped, not postponed, while the Focus Shield is raised; a poisoned or missing Shield holds
// nothing back.
void tell(App& app, const Notification& notification) {
    bool raised = false;
    if (const auto shield = app.states.get<Shield>())
        shield->raised.try_with([&](bool value) { raised = value; });
    if (!raised) app.shell.notify(notification);
}

// True when the app is about to restart into the installed release.
bool check_and_install(App& app, const UpdateChecks& checks, std::stop_token stop) {
    const auto updater = make_updater(app.ctx.updater, app.ctx.identity.version, checks.route);
    if (!updater) {
        tell(app, check_failed());
        return false;
    }
    const CheckResult result = check_for_update(*updater);
    if (result.outcome == CheckOutcome::Failed) {
        tell(app, check_failed());
        return false;
    }
    if (result.outcome == CheckOutcome::UpToDate) {
        tell(app, up_to_date(app.ctx.identity.version));
        return false;
    }
    const Release& release = *result.release;
    const std::string version = to_string(release.version);
    const Installation installation = find_installation(checks.executable);
    if (installation.kind == InstallKind::PackageManaged) {
        tell(app, from_package_manager(version));
        return false;
    }
    tell(app, updating(version));
    if (stop.stop_requested()) return false;
    if (!download_and_install(*updater, release, installation)) {
        tell(app, install_failed(app.ctx.site_host));
        return false;
    }
    app.shell.exit(kRestartExitCode);
    return true;
}

}  // namespace

void start_update_check(App& app) {
    app.states.manage(std::make_shared<UpdateChecks>());  // kept when start-up registered one
    const auto checks = app.states.get<UpdateChecks>();
    if (checks->running.exchange(true)) return;
    // The app stops and joins its background work before it goes, so `app` outlives the check.
    app.shell.run_in_background(
        [&app, checks](std::stop_token stop) { run_update_check(app, *checks, stop); });
}

void run_update_check(App& app, UpdateChecks& checks, std::stop_token stop) {
    bool restarting = false;
    try {
        restarting = check_and_install(app, checks, stop);
    } catch (const std::exception&) {
        tell(app, install_failed(app.ctx.site_host));
    }
    if (!restarting) checks.running = false;
}

}  // namespace omvara

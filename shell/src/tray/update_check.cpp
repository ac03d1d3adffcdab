/*
 * Runs one update check at a time on the background runner. start_update_check claims the
 * `running` flag and hands run_update_check to the runner. check_and_install then builds an
 * updater, works out the version floor, checks, judges the offer, classifies the installation, and
 * downloads and installs. On success it asks the shell to exit with kRestartExitCode. Every other
 * ending becomes one notification, which `tell` drops while the Focus Shield is raised.
 */
#include "tray/update_check.hpp"

#include <iostream>
#include <optional>

#include "base/command_error.hpp"
#include "shield/shield.hpp"
#include "update/release_rules.hpp"
#include "update/updater.hpp"
#include "update/version_floor.hpp"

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

Notification already_checking() {
    return {"Omvara", "An update check is already under way; Omvara tells you when it ends."};
}

// `reason` in the member's words: what went wrong, as far as it helps them.
Notification install_failed(const std::string& site_host, const std::string& reason) {
    return {"Omvara", "The update couldn't be installed just now (" + reason +
                          "). Please try again later, or download it from " + site_host + "/apps."};
}

Notification from_package_manager(const std::string& version) {
    return {"Omvara", "Version " + version +
                          " is available. This Omvara was installed for the whole system, so it "
                          "updates through your package manager." +
                          kGreeting};
}

Notification not_a_release_folder(const std::string& version, const std::string& site_host) {
    return {"Omvara", "Version " + version +
                          " is available. This Omvara was not installed from a release folder, so "
                          "it cannot replace itself: install the new version from " +
                          site_host + "/apps." + kGreeting};
}

void log_update(const std::string& what) {
    std::cerr << "omvara: update: " << what << std::endl;
}

// Throws CommandError when the recorded floor cannot be read: no release can be judged then.
Version version_floor(App& app, const Version& running) {
    const auto dir = app.shell.data_dir();
    const auto highest = dir ? highest_version_run(*dir) : std::nullopt;
    // The floor is the higher of the recorded and running versions. For example, recorded 1.4.0
    // and running 1.3.2 give 1.4.0. With no data folder or no record, the running version is used.
    return highest ? std::max(*highest, running) : running;
}

// Dropped, not postponed, while the Focus Shield is raised; a poisoned or missing Shield holds
// nothing back.
void tell(App& app, const Notification& notification) {
    bool raised = false;
    if (const auto shield = app.states.get<Shield>())
        shield->raised.try_with([&](bool value) { raised = value; });
    if (!raised) app.shell.notify(notification);
}

// How a check ends: with a last word for the member, or in the restart into the new release.
struct Ending {
    std::optional<Notification> last_word;
    bool restarting = false;
};

Ending check_and_install(App& app, const UpdateChecks& checks, std::stop_token stop) {
    const auto updater = make_updater(app.ctx.updater, app.ctx.identity.version, checks.route);
    // Without an updater no check can start, so the member sees the same message as a failed
    // check.
    if (!updater) return {check_failed()};
    Version floor;
    try {
        floor = version_floor(app, updater->running);
    } catch (const CommandError& e) {
        log_update(std::string(e.what()) + "; no release is taken until it can be");
        return {check_failed()};
    }
    const CheckResult result = check_for_update(*updater, floor, stop);
    // A stop yields an empty Ending: no notification, and `running` is reset by the caller.
    if (stop.stop_requested()) return {};
    if (result.outcome == CheckOutcome::Failed) return {check_failed()};
    if (result.outcome == CheckOutcome::UpToDate) return {up_to_date(app.ctx.identity.version)};
    // A release is read only after Failed and UpToDate are ruled out; this relies on
    // check_for_update setting one for every other outcome.
    const Release& release = *result.release;
    const std::string version = to_string(release.version);
    const OfferDecision decision =
        judge_offer(release, updater->keys, platform_keys(updater->platform), floor);
    if (decision.verdict == OfferVerdict::UpToDate) {
        log_update("not taken: " + decision.reason);
        return {up_to_date(app.ctx.identity.version)};
    }
    if (decision.verdict == OfferVerdict::Refuse) {
        log_update("version " + version + " refused: " + decision.reason);
        return {install_failed(app.ctx.site_host, decision.reason)};
    }
    const Installation installation = find_installation(checks.executable);
    // Package-managed and other installs are only told about the version; nothing is downloaded
    // for them.
    if (installation.kind == InstallKind::PackageManaged) return {from_package_manager(version)};
    if (installation.kind == InstallKind::Elsewhere)
        return {not_a_release_folder(version, app.ctx.site_host)};
    // Sent before the download, which may take long; the Shield can drop it like any other
    // notification.
    tell(app, updating(version));
    try {
        // False means the download or install was stopped; the member gets no last word then.
        if (!download_and_install(*updater, release, installation, stop)) return {};
    } catch (const UpdateFailed& e) {
        log_update("version " + version + " not installed: " + e.what());
        return {install_failed(app.ctx.site_host, e.member_reason())};
    }
    // Returns restarting, so run_update_check leaves `running` set and no new check starts before
    // the exit.
    app.shell.exit(kRestartExitCode);
    return {std::nullopt, true};
}

}  // namespace

void start_update_check(App& app) {
    app.states.manage(std::make_shared<UpdateChecks>());  // kept when start-up registered one
    // The shared_ptr is copied into the background task below, so the state lives as long as the
    // check does.
    const auto checks = app.states.get<UpdateChecks>();
    // exchange returns the previous value; true means another check already holds the flag.
    if (checks->running.exchange(true)) {
        tell(app, already_checking());
        return;
    }
    // The app stops and joins its background work before it goes, so `app` outlives the check.
    app.shell.run_in_background(
        [&app, checks](std::stop_token stop) { run_update_check(app, *checks, stop); });
}

void run_update_check(App& app, UpdateChecks& checks, std::stop_token stop) {
    Ending ending;
    try {
        ending = check_and_install(app, checks, stop);
    } catch (const std::exception& e) {
        log_update(e.what());
        ending.last_word = install_failed(app.ctx.site_host, "something unexpected went wrong");
    }
    // Open before the last word, so that a click prompted by it starts a check of its own.
    if (!ending.restarting) checks.running = false;
    if (ending.last_word) tell(app, *ending.last_word);
}

void note_running_version(App& app) {
    const auto dir = app.shell.data_dir();
    // Nothing is recorded when there is no data folder or the version string does not parse.
    const auto running = parse_version(app.ctx.identity.version);
    if (dir && running) note_version_run(*dir, *running);
}

}  // namespace omvara

/*
 * Tells the member which shell command does the hotkey's job when the desktop gives it no working
 * key. A line goes to standard error every time, and a desktop notification is shown only when the
 * reason differs from the one recorded in the data folder. notice_for picks the texts by reason,
 * read_record reads the stored reason for comparison, and the new record is written only after
 * notifying.
 */
#include "app/hotkey_notice.hpp"

#include <fstream>
#include <iostream>
#include <iterator>

#include "app/desktop_actions.hpp"
#include "base/durable_file.hpp"
#include "update/installation.hpp"

namespace omvara {

namespace {

struct Notice {
    std::string record;  // what the data folder keeps of it
    std::string line;    // for the standard error
    Notification notification;
};

// Any reason other than NotGranted gets the not-assigned texts. The record strings are what the
// data file holds, so changing one brings the notice back once for everyone.
Notice notice_for(HotkeyShortfall why, Desktop desktop, const std::string& command) {
    if (why == HotkeyShortfall::NotGranted)
        return {"not-granted",
                "the sadhna hotkey could not be registered on this desktop; this command brings "
                "the Sadhna Chamber forward, and a key can be bound to it where the desktop "
                "allows: " +
                    command,
                {"Set up the sadhna hotkey",
                 command + "\nbrings the Sadhna Chamber forward. This desktop gives Omvara no "
                           "Control+Shift+S; bind a key to that command if it lets you."}};
    // Only KDE gets a named settings place; every other desktop gets a general phrase.
    const std::string settings =
        desktop == Desktop::Kde ? "System Settings, Shortcuts" : "the desktop's shortcut settings";
    return {"not-assigned",
            "the desktop assigned no key to the sadhna hotkey; assign one to Omvara's \"Bring the "
            "Sadhna Chamber forward, or put it away\" in " +
                settings + "; until then this command does the same: " + command,
            {"Set up the sadhna hotkey",
             command +
                 "\nbrings the Sadhna Chamber forward until you assign a key to Omvara's "
                 "shortcut in " +
                 settings + "."}};
}

// A missing or unreadable file gives an empty string, which matches neither record, so the notice
// is then given.
std::string read_record(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

void tell_hotkey_unavailable(App& app, HotkeyShortfall why, Desktop desktop) {
    const std::string command =
        desktop_action_command(running_executable(), *find_desktop_action("open-chamber"));
    const Notice notice = notice_for(why, desktop, command);
    std::cerr << notice.line << std::endl;
    const auto data = app.shell.data_dir();
    // With no data folder there is nothing to compare against, so the notification comes at every
    // start.
    if (data && read_record(*data / kHotkeyNoticeFile) == notice.record) return;
    app.shell.notify(notice.notification);
    // The notification comes before the write, so a failed write can only repeat the notice, never
    // lose it.
    if (!data) return;
    try {
        replace_file_durably(*data / kHotkeyNoticeFile,
                             *data / (std::string(kHotkeyNoticeFile) + ".new"), notice.record);
    } catch (const FolderNotFlushed&) {
        // Recorded; at worst a power loss brings the notice once more.
    } catch (const std::exception& e) {
        std::cerr << "the hotkey notice could not be recorded, so it may come again: " << e.what()
                  << std::endl;
    }
}

}  // namespace omvara

// Keeps stashing and acknowledging sittings until it is killed (or has made STASHES stashes),
// printing each change once the queue has reported it saved (or the failure it reported). The
// crash test kills it at random moments.
#include <iostream>
#include <random>

#include "base/command_error.hpp"
#include "fake_shell.hpp"
#include "queue/offline_queue.hpp"

int main(int argc, char** argv) {
    using nlohmann::json;
    if (argc != 3 && argc != 4) {
        std::cerr << "usage: queue_crash_writer DATA_FOLDER RUN [STASHES]\n";
        return 2;
    }
    const int stashes = argc == 4 ? std::stoi(argv[3]) : -1;
    omvara::testing::FakeShell shell;
    shell.data_folder = argv[1];
    omvara::App app{omvara::context(), shell, {}};
    app.states.manage(std::make_shared<omvara::OfflineQueue>());
    omvara::load_offline_queue(app);

    const std::string run = argv[2];
    const json padding = std::string(300, 'x');  // files of some size make partial writes likely
    for (int i = 0; i != stashes; ++i) {
        const std::string id = "sitting-" + run + "-" + std::to_string(i);
        try {
            omvara::stash_offline_queue(
                app,
                json::array(
                    {{{"client_session_uuid", id}, {"duration_minutes", 20}, {"note", padding}}}));
        } catch (const omvara::CommandError& e) {
            std::cout << "failed " << id << " " << e.what() << std::endl;
            continue;
        }
        std::cout << "kept " << id << std::endl;
        if (i % 40 == 39) {
            // Hand over all but the newest ten, as the site's chamber page would.
            std::vector<std::string> ids;
            const json kept = omvara::take_offline_queue(app);
            for (size_t k = 0; k + 10 < kept.size(); ++k)
                ids.push_back(kept[k]["client_session_uuid"]);
            // Announced before the ack: from then on these may leave the file at any moment.
            for (const auto& handed : ids) std::cout << "handing " << handed << "\n";
            std::cout << std::flush;
            omvara::ack_offline_queue(app, ids);
        }
    }
}

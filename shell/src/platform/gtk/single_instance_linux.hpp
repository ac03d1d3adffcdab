#pragma once
// One running Omvara per user and data folder: a later start hands its request (a desktop
// action, or none for a reopen) with the launcher's activation token to the running one, over a
// socket in a folder that only this user can enter (instance_folder_linux.hpp).
#include <glib.h>

#include <functional>
#include <string>

#include "platform/gtk/instance_folder_linux.hpp"

namespace omvara {

class SingleInstance {
  public:
    // The instance is named, inside `folder`, by a fixed-length digest of `data_folder`.
    SingleInstance(InstanceFolder folder, const std::string& data_folder);
    // A running instance removes its socket, then lets go of the name.
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // True when a running instance of this user took the request; this process should end.
    // `action` is a short name without line breaks, empty for a reopen.
    bool hand_over(const std::string& action, const std::string& activation_token) const;

    using OnRequest = std::function<void(const std::string& action, const std::string& token)>;
    enum class Start { HandedOver, Claimed, Alone };
    // Becomes the running instance (Claimed): `on_request` then runs on the main loop for every
    // later start of the same user, with that start's action and activation token (either
    // possibly empty). A start that races another ends up handing over to it (HandedOver); one
    // whose name is held by a process that neither answers nor lets go within `patience`, or
    // that cannot make its socket, runs without one (Alone).
    Start claim_or_hand_over(const std::string& action, const std::string& activation_token,
                             OnRequest on_request, unsigned patience_ms = 2000);

  private:
    struct Peer;
    static gboolean on_connection(gint fd, GIOCondition, gpointer self);
    enum class Claim { Claimed, HeldElsewhere, Impossible };
    Claim claim(OnRequest& on_request);

    InstanceFolder folder_;
    std::string socket_name_;
    std::string lock_name_;
    int lock_fd_ = -1;
    int fd_ = -1;
    unsigned source_ = 0;
    OnRequest on_request_;
};

}  // namespace omvara

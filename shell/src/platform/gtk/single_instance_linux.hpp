#pragma once
// One running Omvara per user and data folder: a later start hands its request (a desktop
// action, or none for a reopen) with the launcher's activation token to the running one.
#include <glib.h>

#include <functional>
#include <string>

namespace omvara {

class SingleInstance {
  public:
    // `app_id` and `data_folder` name the instance; the socket's name is a fixed-length digest.
    SingleInstance(const std::string& app_id, const std::string& data_folder);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    enum class HandOver { Taken, NoneRunning, HeldByAnotherUser };
    // Taken: a running instance of this user took the request; this process should end.
    // `action` is a short name without line breaks, empty for a reopen.
    HandOver hand_over(const std::string& action, const std::string& activation_token) const;
    using OnRequest = std::function<void(const std::string& action, const std::string& token)>;
    // Becomes the running instance; `on_request` runs on the main loop for every later start of
    // the same user, with that start's action and activation token (either possibly empty).
    // False when the name could not be claimed.
    bool claim(OnRequest on_request);

  private:
    struct Peer;
    static gboolean on_connection(gint fd, GIOCondition, gpointer self);

    std::string name_;
    int fd_ = -1;
    unsigned source_ = 0;
    OnRequest on_request_;
};

}  // namespace omvara

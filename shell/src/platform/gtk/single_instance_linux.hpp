#pragma once
// One running Omvara per user and data folder: a later start hands a reopen request, with the
// launcher's activation token, to the running one.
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
    HandOver hand_over(const std::string& activation_token) const;
    // Becomes the running instance; `on_reopen` runs on the main loop for every later start of
    // the same user, with that start's activation token (possibly empty). False when the name
    // could not be claimed.
    bool claim(std::function<void(const std::string& token)> on_reopen);

  private:
    struct Peer;
    static gboolean on_connection(gint fd, GIOCondition, gpointer self);

    std::string name_;
    int fd_ = -1;
    unsigned source_ = 0;
    std::function<void(const std::string&)> on_reopen_;
};

}  // namespace omvara

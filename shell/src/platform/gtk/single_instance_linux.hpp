#pragma once
// One running Omvara per data folder: a later start hands a reopen request to the running one.
#include <glib.h>

#include <functional>
#include <string>

namespace omvara {

class SingleInstance {
  public:
    explicit SingleInstance(std::string name) : name_(std::move(name)) {}
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // True when a running instance took the reopen request; this process should then end.
    bool hand_over() const;
    // Becomes the running instance; `on_reopen` runs on the main loop for every later start.
    // False when the name could not be claimed.
    bool claim(std::function<void()> on_reopen);

  private:
    static gboolean on_ready(gint fd, GIOCondition, gpointer self);

    std::string name_;
    int fd_ = -1;
    unsigned source_ = 0;
    std::function<void()> on_reopen_;
};

}  // namespace omvara

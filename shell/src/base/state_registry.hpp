#pragma once
// Shared states, registered once and looked up by type.
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace omvara {

class StateRegistry {
  public:
    // The first registration of a type wins; later ones are ignored and answer false.
    template <class T>
    bool manage(std::shared_ptr<T> state) {
        std::lock_guard lock(mutex_);
        return states_.emplace(std::type_index(typeid(T)), std::move(state)).second;
    }

    template <class T>
    std::shared_ptr<T> get() const {
        std::lock_guard lock(mutex_);
        auto it = states_.find(std::type_index(typeid(T)));
        return it == states_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }

    // Lets go of every state; one that runs work of its own stops and joins it as it goes.
    void clear() {
        std::map<std::type_index, std::shared_ptr<void>> going;
        {
            std::lock_guard lock(mutex_);
            going.swap(states_);
        }
    }

  private:
    mutable std::mutex mutex_;
    std::map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace omvara

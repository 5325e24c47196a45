#include "uikit/modal_owners.h"

#include <utility>

namespace uikit {

ModalOwners::ModalOwners(std::function<bool(Owner)> isEnabled, std::function<void(Owner, bool)> enable)
    : m_isEnabled(std::move(isEnabled)), m_enable(std::move(enable)) {}

void ModalOwners::Disable(Owner owner) {
    if (owner == nullptr) return;
    std::unique_lock<std::mutex> lock(m_lock);
    auto found = m_owners.find(owner);
    if (found == m_owners.end()) {
        State state;
        state.wasEnabled = m_isEnabled(owner);
        found = m_owners.emplace(owner, state).first;
    }
    ++found->second.count;
    Settle(owner, lock);
}

void ModalOwners::Restore(Owner owner) {
    if (owner == nullptr) return;
    std::unique_lock<std::mutex> lock(m_lock);
    const auto found = m_owners.find(owner);
    if (found == m_owners.end() || found->second.count == 0) return;
    --found->second.count;
    Settle(owner, lock);
}

int ModalOwners::Count(Owner owner) const {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto found = m_owners.find(owner);
    return found != m_owners.end() ? found->second.count : 0;
}

// Brings the owner to the state its count asks for, unless another thread
// is at it; that thread then does it. The entry goes with the last loop.
void ModalOwners::Settle(Owner owner, std::unique_lock<std::mutex>& lock) {
    State& state = m_owners[owner];
    if (state.busy) {
        state.dirty = true;
        return;
    }
    state.busy = true;
    do {
        state.dirty = false;
        // Disabled while a loop holds it; enabled again only when it was before.
        const bool disable = state.count > 0;
        const bool call = disable ? !state.disabled : state.disabled && state.wasEnabled;
        state.disabled = disable;
        if (call) {
            lock.unlock();
            m_enable(owner, !disable);
            lock.lock();
        }
    } while (state.dirty);
    state.busy = false;
    if (state.count == 0) m_owners.erase(owner);
}

}  // namespace uikit

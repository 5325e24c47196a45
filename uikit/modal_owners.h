// The owners that modal loops disable: a box's loop disables its owner while
// it runs and gives the owner its enabled state back afterwards. Loops may
// share an owner (boxes of two threads, a box over a box of the same owner):
// the first disables it, the last enables it again, and only when it was
// enabled before the first. The system's calls are given at construction,
// so the counting runs in native tests too.
//
// Enabling or disabling a window of another thread would wait for that
// thread (the window host hands such a change to the owner's thread
// instead, window.cpp); the calls are made outside the lock, by one thread
// at a time per owner. A count that changes while that thread makes its call is left to
// it: it makes the call again for the new count, so the owner always ends
// in the state of the last count, and the state before the first loop is
// read only while no earlier call is under way.
#pragma once

#include <functional>
#include <map>
#include <mutex>

namespace uikit {

class ModalOwners {
public:
    using Owner = const void*;
    ModalOwners(std::function<bool(Owner)> isEnabled, std::function<void(Owner, bool)> enable);

    // A modal loop of `owner` begins. Unless another thread is changing the
    // owner's state (which then disables it), the owner is disabled on return.
    void Disable(Owner owner);
    // A modal loop of `owner` ended; the last one gives back its state.
    void Restore(Owner owner);
    // How many loops hold the owner (tests).
    int Count(Owner owner) const;

private:
    struct State {
        int count = 0;
        bool wasEnabled = false;
        bool disabled = false;  // the state this class last gave it
        bool busy = false;      // a thread is making the calls
        bool dirty = false;     // the count changed meanwhile
    };
    void Settle(Owner owner, std::unique_lock<std::mutex>& lock);

    std::function<bool(Owner)> m_isEnabled;
    std::function<void(Owner, bool)> m_enable;
    mutable std::mutex m_lock;
    std::map<Owner, State> m_owners;
};

}  // namespace uikit

// The door between the manager and the window's handler: every notification
// passes it, and the shutdown closes it and waits until the calls already
// inside have returned. After that no thread of the engine can reach a
// window that is going away.
#pragma once

#include <condition_variable>
#include <mutex>

#include "installer/task.h"

class HandlerGate {
public:
    void Attach(PymNotifyHandler* handler);

    // Runs fn(handler) when a handler is attached (outside the gate's lock,
    // so calls on several threads run side by side); false when none is.
    // A call that throws has left the gate all the same.
    template <typename Fn>
    bool Call(Fn&& fn) {
        PymNotifyHandler* handler = Enter();
        if (handler == nullptr) return false;
        struct Leaving {
            HandlerGate* gate;
            ~Leaving() { gate->Leave(); }
        } leaving{this};
        fn(*handler);
        return true;
    }

    // Detaches the handler: no call starts from now on, and this returns
    // once every call in progress has returned. Not from inside a call.
    void DetachAndDrain();

    int CallsInProgress() const;

private:
    PymNotifyHandler* Enter();
    void Leave();

    mutable std::mutex m_lock;
    std::condition_variable m_idle;
    PymNotifyHandler* m_handler = nullptr;
    int m_inProgress = 0;
};

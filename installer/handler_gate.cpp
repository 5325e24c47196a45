#include "installer/handler_gate.h"

void HandlerGate::Attach(PymNotifyHandler* handler) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_handler = handler;
}

PymNotifyHandler* HandlerGate::Enter() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_handler != nullptr) ++m_inProgress;
    return m_handler;
}

void HandlerGate::Leave() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (--m_inProgress == 0) m_idle.notify_all();
}

void HandlerGate::DetachAndDrain() {
    std::unique_lock<std::mutex> guard(m_lock);
    m_handler = nullptr;
    m_idle.wait(guard, [this] { return m_inProgress == 0; });
}

int HandlerGate::CallsInProgress() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_inProgress;
}

// The manager's lock: recursive for the thread that holds it, and able to be
// tried with a time limit by code that must never block, such as what the
// crash filter calls. A bounded try refuses at once when the calling thread
// holds the lock already: a crash inside the manager's own locked code finds
// its records half changed and must not read them.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

class TasksLock {
public:
    void lock() {
        if (m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
            ++m_depth;
            return;
        }
        m_mutex.lock();
        m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
        m_depth = 1;
    }
    void unlock() {
        if (--m_depth > 0) return;
        m_owner.store(std::thread::id(), std::memory_order_relaxed);
        m_mutex.unlock();
    }
    // False at once when this thread holds the lock, else after at most
    // `limit` when another thread keeps it.
    bool try_lock_for(std::chrono::milliseconds limit) {
        if (m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id()) return false;
        // Polled, as the statistics' lock is: no clock support is needed from
        // the threads library, and thread checkers follow try_lock.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!m_mutex.try_lock()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
        m_depth = 1;
        return true;
    }

private:
    std::mutex m_mutex;
    std::atomic<std::thread::id> m_owner{std::thread::id()};
    int m_depth = 0;  // only the owner touches it
};

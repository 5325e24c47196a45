#include "uikit/modal_owners.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using uikit::ModalOwners;

// Owners of the tests: their enabled state and every call made to it.
struct FakeOwners {
    ModalOwners owners{[this](ModalOwners::Owner o) { return Enabled(o); },
                       [this](ModalOwners::Owner o, bool enable) { Enable(o, enable); }};
    std::mutex lock;
    std::map<ModalOwners::Owner, bool> enabled;
    std::vector<bool> calls;
    // Set: an enabling call waits until `release`.
    bool holdEnabling = false;
    bool release = false;
    bool holding = false;
    std::condition_variable changed;

    bool Enabled(ModalOwners::Owner o) {
        std::lock_guard<std::mutex> guard(lock);
        return enabled.count(o) == 0 || enabled[o];
    }
    void Enable(ModalOwners::Owner o, bool enable) {
        std::unique_lock<std::mutex> guard(lock);
        calls.push_back(enable);
        if (enable && holdEnabling) {
            holding = true;
            changed.notify_all();
            changed.wait(guard, [this] { return release; });
        }
        enabled[o] = enable;
    }
};

const char kFirst = 'a', kSecond = 'b';
const ModalOwners::Owner kOwner = &kFirst;
const ModalOwners::Owner kOther = &kSecond;

TEST(ModalOwners, TheFirstLoopDisablesAndTheLastGivesTheStateBack) {
    FakeOwners fake;
    fake.owners.Disable(kOwner);
    fake.owners.Disable(kOwner);  // a box over a box of the same owner
    EXPECT_FALSE(fake.Enabled(kOwner));
    EXPECT_EQ(fake.owners.Count(kOwner), 2);
    fake.owners.Restore(kOwner);
    EXPECT_FALSE(fake.Enabled(kOwner)) << "one loop still runs";
    fake.owners.Restore(kOwner);
    EXPECT_TRUE(fake.Enabled(kOwner));
    EXPECT_EQ(fake.calls, (std::vector<bool>{false, true})) << "one call each way";
    fake.owners.Restore(kOwner);  // one too many: nothing
    EXPECT_EQ(fake.calls.size(), 2u);
    EXPECT_EQ(fake.owners.Count(kOwner), 0);

    // An owner disabled before the loop stays disabled; other owners are apart.
    fake.enabled[kOther] = false;
    fake.owners.Disable(kOther);
    fake.owners.Disable(kOwner);
    fake.owners.Restore(kOther);
    EXPECT_FALSE(fake.Enabled(kOther));
    EXPECT_FALSE(fake.Enabled(kOwner));
    fake.owners.Restore(kOwner);
    EXPECT_TRUE(fake.Enabled(kOwner));
    fake.owners.Disable(nullptr);
    fake.owners.Restore(nullptr);
}

// A box opens on one thread while the last box of the same owner closes on
// another and is still enabling the owner: the new box must not take the
// half-restored owner for one that was disabled before it, or the owner
// stays disabled for good after it.
TEST(ModalOwnersConcurrent, ABoxOpeningWhileTheLastClosesKeepsTheOwnersState) {
    FakeOwners fake;
    fake.holdEnabling = true;
    fake.owners.Disable(kOwner);
    std::thread closing([&] { fake.owners.Restore(kOwner); });
    {
        std::unique_lock<std::mutex> guard(fake.lock);
        fake.changed.wait(guard, [&] { return fake.holding; });
    }
    fake.owners.Disable(kOwner);  // the other thread is inside its enabling call
    {
        std::lock_guard<std::mutex> guard(fake.lock);
        fake.release = true;
    }
    fake.changed.notify_all();
    closing.join();
    EXPECT_FALSE(fake.Enabled(kOwner)) << "the new box's loop holds the owner";
    EXPECT_EQ(fake.owners.Count(kOwner), 1);
    fake.owners.Restore(kOwner);
    EXPECT_TRUE(fake.Enabled(kOwner)) << "the owner was enabled before the first box";
}

// Many threads open and close boxes on one owner: it ends enabled, with no
// loop counted.
TEST(ModalOwnersConcurrent, ManyThreadsOneOwner) {
    FakeOwners fake;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                fake.owners.Disable(kOwner);
                std::this_thread::yield();
                fake.owners.Restore(kOwner);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(fake.owners.Count(kOwner), 0);
    EXPECT_TRUE(fake.Enabled(kOwner));
    fake.owners.Disable(kOwner);
    EXPECT_FALSE(fake.Enabled(kOwner));
    fake.owners.Restore(kOwner);
}

}  // namespace

// Instances by the thousand in one process: each is created, driven and closed, and nothing of
// it stays behind, neither memory nor a thread.
#include "host/PluginHost.h"
#include "host/Render.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define QV_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_LEAK_CHECK 1
#endif
#endif
#ifdef QV_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace
{

using namespace qv::host;
using namespace qv::vst2;

constexpr int kInstances = 1000;
// Instances alive at once: they are closed in another order than they were opened.
constexpr std::size_t kAlive = 7;
constexpr std::int32_t kBlock = 128;
std::size_t ThreadCount()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    {
        ++count;
    }
    return count;
}

// Small blocks and the mapped large ones, such as the plug-in object itself.
std::size_t HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Each instance gets a different mix of what hosts do between load and close, editor included.
void Drive(PluginHost& host, int n)
{
    constexpr std::array<float, 4> kRates = {44100.0f, 48000.0f, 96000.0f, 22050.0f};
    if (n % 5 != 4)
    {
        StartPlugin(host, kRates[static_cast<std::size_t>(n) % kRates.size()], kBlock);
    }
    host.setProgram(n % 16);
    host.setParameter(n % 1699, 0.25f);
    const MidiMessage notes[] = {NoteOn(0, 48 + n % 24, 100), NoteOn(1, 60, 90)};
    host.processEvents(notes);

    std::vector<float> left(kBlock), right(kBlock);
    float* outputs[] = {left.data(), right.data()};
    for (int b = 0; b < 2; ++b)
    {
        host.processReplacing(nullptr, outputs, kBlock);
    }
    ERect* rect = nullptr;
    host.dispatch(effEditGetRect, 0, 0, &rect);
    if (n % 3 == 0)
    {
        host.dispatch(effEditOpen, 0, 0, nullptr);
        host.dispatch(effEditIdle);
        // Every sixth instance is closed with its editor open.
        if (n % 2 == 0)
        {
            host.dispatch(effEditClose);
        }
    }
    if (n % 4 == 0)
    {
        host.suspend();
    }
}

} // namespace

TEST(Lifecycle, AThousandInstancesLeaveNoMemoryAndNoThreadBehind)
{
    // The library stays mapped throughout, as in a host that keeps plug-ins loaded.
    PluginHost keeper;
    ASSERT_TRUE(keeper.load(QV_PLUGIN_PATH)) << keeper.error();
    keeper.close();

    // One round first, so that whatever the process sets up once is in the baseline.
    {
        PluginHost warmUp;
        ASSERT_TRUE(warmUp.load(QV_PLUGIN_PATH)) << warmUp.error();
        Drive(warmUp, 0);
    }
    const std::size_t threads = ThreadCount();
    [[maybe_unused]] const std::size_t heap = HeapInUse();

    // Hosts load plug-ins on several threads at once; construction costs milliseconds each.
    const int workers = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    std::atomic<int> failed{-1};
    std::vector<std::thread> pool;
    for (int w = 0; w < workers; ++w)
    {
        pool.emplace_back([&, w] {
            std::vector<std::unique_ptr<PluginHost>> alive;
            for (int n = w; n < kInstances; n += workers)
            {
                auto host = std::make_unique<PluginHost>();
                if (!host->load(QV_PLUGIN_PATH))
                {
                    failed = n;
                    return;
                }
                Drive(*host, n);
                alive.push_back(std::move(host));
                if (alive.size() == kAlive)
                {
                    // Close the middle one, then the newest: never in the order of creation.
                    alive.erase(alive.begin() + kAlive / 2);
                    alive.pop_back();
                }
            }
        });
    }
    for (auto& thread : pool)
    {
        thread.join();
    }
    ASSERT_EQ(failed, -1) << "instance " << failed << " did not load";

    EXPECT_EQ(ThreadCount(), threads);
#ifdef QV_LEAK_CHECK
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#else
    // One instance's programs alone take more than 100 KB.
    constexpr std::size_t kHeapSlack = 256 * 1024;
    EXPECT_LE(HeapInUse(), heap + kHeapSlack);
#endif
}

TEST(Lifecycle, TheLibraryLoadsAgainAfterItWasUnloaded)
{
    const std::size_t threads = ThreadCount();
    for (int n = 0; n < 20; ++n)
    {
        SCOPED_TRACE(n);
        PluginHost host;
        ASSERT_TRUE(host.load(QV_PLUGIN_PATH)) << host.error();
        Drive(host, n);
        std::vector<float> left(kBlock), right(kBlock);
        float* outputs[] = {left.data(), right.data()};
        host.processReplacing(nullptr, outputs, kBlock);
        for (std::int32_t i = 0; i < kBlock; ++i)
        {
            ASSERT_TRUE(std::isfinite(left[i]) && std::abs(left[i]) <= 1.0f) << i;
            ASSERT_TRUE(std::isfinite(right[i]) && std::abs(right[i]) <= 1.0f) << i;
        }
        host.unload();
    }
    EXPECT_EQ(ThreadCount(), threads);
}

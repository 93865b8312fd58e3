// The worker-thread wrapper: start on first resume, a wake-up that is never
// lost, and an end that is asked for and waited on.

#include <gtest/gtest.h>

#include <atomic>

#include "AudioTestSupport.h"
#include "audio/SoundThread.h"

using AudioTest::WaitFor;

namespace {

// Works for a while after its first start, then parks once and records whether
// the wake-up came.
class CLateParker : public CThreadImpl<CLateParker, CThreadT<1>> {
public:
    ~CLateParker() { StopThread(); }
    DWORD Run() {
        // Takes the wake-up of the first start, so the next one is the Resume under test.
        WaitForWake();
        started = true;
        Sleep(200);
        woken = WaitForWake();
        return 7;
    }
    std::atomic<bool> started{ false };
    std::atomic<bool> woken{ false };
};

TEST(SoundThread, AResumeBeforeTheWorkerParksIsNotLost) {
    CLateParker worker;
    worker.Resume();
    ASSERT_TRUE(WaitFor([&] { return worker.started.load(); }, 1000));
    // The worker is still busy: this wake-up comes before it parks.
    worker.Resume();
    EXPECT_TRUE(WaitFor([&] { return worker.woken.load(); }, 1000));
    EXPECT_TRUE(WaitFor([&] { return worker.HasThreadEnded(); }, 1000));
    DWORD code = 0;
    GetExitCodeThread(worker.GetHandle(), &code);
    EXPECT_EQ(7u, code);
}

class CCounter : public CThreadImpl<CCounter, CThreadT<1>> {
public:
    ~CCounter() { StopThread(); }
    DWORD Run() {
        ran = true;
        while (WaitForWake())
            ++wakes;
        return 0;
    }
    std::atomic<bool> ran{ false };
    std::atomic<int> wakes{ 0 };
};

TEST(SoundThread, TheThreadWaitsForItsFirstResume) {
    CCounter worker;
    Sleep(100);
    EXPECT_FALSE(worker.ran);
    EXPECT_NE(nullptr, worker.GetHandle());
    worker.Resume();
    EXPECT_TRUE(WaitFor([&] { return worker.ran.load(); }, 1000));
}

TEST(SoundThread, AParkedWorkerEndsPromptlyWhenStopped) {
    CCounter worker;
    worker.Resume();
    ASSERT_TRUE(WaitFor([&] { return worker.ran.load(); }, 1000));
    worker.Resume();
    ASSERT_TRUE(WaitFor([&] { return worker.wakes >= 1; }, 1000));
    // Unwoken, the worker would wait for ever; woken, it ends in a moment,
    // a busy machine's time slices included.
    DWORD start = GetTickCount();
    worker.StopThread();
    EXPECT_LT(GetTickCount() - start, 2000u);
    EXPECT_TRUE(worker.HasThreadEnded());
    // Stopping again is harmless.
    worker.StopThread();
}

TEST(SoundThread, AWorkerThatNeverStartedEndsWithoutRunning) {
    CCounter worker;
    worker.StopThread();
    EXPECT_TRUE(worker.HasThreadEnded());
    EXPECT_FALSE(worker.ran);
}

class CSleeper : public CThreadImpl<CSleeper, CThreadT<1>> {
public:
    ~CSleeper() { StopThread(); }
    DWORD Run() {
        while (SleepUnlessStopped(10000))
            ++rounds;
        return 0;
    }
    std::atomic<int> rounds{ 0 };
};

TEST(SoundThread, ASleepingWorkerIsWokenByTheStop) {
    CSleeper worker;
    worker.Resume();
    Sleep(50);
    // Unwoken, the stop would wait out the worker's ten-second sleep; woken,
    // it takes a moment, a busy machine's time slices included.
    DWORD start = GetTickCount();
    worker.StopThread();
    EXPECT_LT(GetTickCount() - start, 3000u);
    EXPECT_EQ(0, worker.rounds);
}

} // namespace

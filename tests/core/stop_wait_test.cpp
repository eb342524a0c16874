#include "core/stop_wait.h"

#include <gtest/gtest.h>

#include <thread>

namespace tandrel {

TEST(SleepUnlessStopped, RunsOutOrEndsAtOnceWhenStopped) {
    std::stop_source source;
    EXPECT_TRUE(sleep_unless_stopped(source.get_token(), std::chrono::milliseconds(1)));
    std::jthread stopper([&source] { source.request_stop(); });
    // An hour's sleep ends as soon as the stop comes; the test would hang otherwise.
    EXPECT_FALSE(sleep_unless_stopped(source.get_token(), std::chrono::hours(1)));
    EXPECT_FALSE(sleep_unless_stopped(source.get_token(), std::chrono::hours(1)));
}

}  // namespace tandrel

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

// Every test sees the same time zone and locale, whatever the machine's, so date texts are stable.
int main(int argc, char** argv) {
    setenv("TZ", "UTC", 1);
    setenv("LANG", "C.UTF-8", 1);
    unsetenv("LC_ALL");
    tzset();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

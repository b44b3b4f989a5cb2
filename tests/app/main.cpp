// The GUI tests' own main: one application object for the whole process.

#include "app/Application.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // Without a platform of its own choosing the program runs offscreen, also when the test list
    // is read at build time on a machine without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleMock(&argc, argv);
    lattica::app::Application application(argc, argv);
    return RUN_ALL_TESTS();
}

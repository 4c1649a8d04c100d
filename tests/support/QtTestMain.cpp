// main() for test executables that need a QApplication (widgets run on the
// offscreen platform unless the test environment says otherwise).
#include <QApplication>

#include <gmock/gmock.h>

int main(int argc, char** argv)
{
    // Listing the tests at ctest time happens without the test's environment,
    // so the default has to be set here.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}

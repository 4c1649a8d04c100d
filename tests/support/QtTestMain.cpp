// main() for test executables that need a QApplication (widgets run on the
// offscreen platform unless the test environment says otherwise).
#include <QApplication>

#include <gmock/gmock.h>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}

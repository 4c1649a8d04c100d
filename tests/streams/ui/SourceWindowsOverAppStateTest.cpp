/*
 * Drives NDIConfigurationPresenter and its window over AppStateSourceSlotEditing, with discovery
 * seeded with two sources and a 1280×720 UYVY frame ready for Cam 1. The test picks Cam 1 in the
 * window's source combo box and saves. It applies the thumbnail result and checks its size, then
 * closes the window and drains the release queue to see the receiver die on the kel.release
 * thread.
 */
#include "control/appstate/LibraryOpsFixture.h"
#include "streams/config/AppStateSourceSlotEditing.h"
#include "streams/config/NDIConfigurationModel.h"
#include "streams/ui/NDIConfigurationPresenter.h"
#include "streams/ui/NDIConfigurationWindowController.h"

#include "platform/PixelBuffer.h"

#include <QComboBox>
#include <QCoreApplication>

#include <gtest/gtest.h>

namespace kel::streams::ui {
namespace {

using rendering::MediaAsset;

std::shared_ptr<const PixelBuffer> uyvyFrame(int width, int height)
{
    auto buffer = PixelBuffer::make(PixelFormat::uyvy, width, height);
    return std::move(*buffer).publish();
}

// The NDI window over the application's real central state: Save puts the
// source and its frame's thumbnail into the slot, and closing lets the
// receiver die on the release queue.
class SourceWindowsOverAppStateTest : public test::LibraryOpsFixture {
protected:
    void SetUp() override
    {
        ndiDiscovery->sources().set({{"Cam 1", "10.0.0.1:5961"}, {"Cam 2", std::nullopt}});
        receiverFrames["Cam 1"] = uyvyFrame(1280, 720);
        ready();
        editing = std::make_unique<AppStateSourceSlotEditing>(state, release);
        presenter = std::make_unique<NDIConfigurationPresenter>(*editing, ndiDiscovery);
    }
    void TearDown() override
    {
        // The presenter goes first, and pending deferred deletes are delivered before editing is
        // destroyed.
        presenter.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        editing.reset();
    }

    std::unique_ptr<AppStateSourceSlotEditing> editing;
    std::unique_ptr<NDIConfigurationPresenter> presenter;
};

TEST_F(SourceWindowsOverAppStateTest, SaveFillsTheSlotAndClosingReleasesOffTheGuiThread)
{
    presenter->present(12);
    auto* window = presenter->window(12);
    ASSERT_NE(window, nullptr);
    QComboBox* picker = nullptr;
    for (auto* combo : window->findChildren<QComboBox*>())
        if (combo->accessibleName() == "NDI source")
            picker = combo;
    ASSERT_NE(picker, nullptr);
    const int index = picker->findText("Cam 1");
    ASSERT_GE(index, 0);
    picker->setCurrentIndex(index);
    // setCurrentIndex does not emit activated, which Qt sends only for a user's choice, so the
    // test emits it to reach the window's handler.
    Q_EMIT picker->activated(index);
    window->model().saveSource();

    EXPECT_EQ(slot(12).asset, MediaAsset::ndi("Cam 1"));
    // Releases the pending generator job named after the frame size, then applies one result to
    // the state.
    generator->release("frame 1280x720");
    applyResults(1);
    EXPECT_EQ(thumbnailSize(12), QSize(1280, 720)) << "the thumbnail is made of the receiver's frame";

    // Taken before close, while the receiver is still alive.
    const auto died = receiverDeaths.at("Cam 1");
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The death is checked only after draining the release queue, and must have happened on that
    // queue's thread.
    drainRelease();
    ASSERT_TRUE(died->happened());
    EXPECT_EQ(died->threadName(), "kel.release");
}

}  // namespace
}  // namespace kel::streams::ui

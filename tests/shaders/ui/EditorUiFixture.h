#pragma once

#include "control/appstate/LibraryOpsFixture.h"
#include "shaders/preview/ShaderPreviewSession.h"
#include "shaders/source/ShaderMediaSource.h"
#include "support/shaders/FakeShaderFrameHosting.h"
#include "support/shaders/FakeShaderVetting.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>

#include <chrono>
#include <functional>
#include <string>

namespace kel::test {

// The shader editor's windows over a real central state with the fake
// engine attached, the slot operations in a temporary data folder, and
// sources that vet at once and never draw (no device), so translation
// errors still arrive. Main-thread work waits in the fixture's manual
// executor until pump() runs it with Qt's events.
class EditorUiFixture : public LibraryOpsFixture {
protected:
    EditorUiFixture()
    {
        ready();
        attachEngine();
    }

    shaders::ShaderMediaSource::Options sourceOptions() const
    {
        shaders::ShaderMediaSource::Options options;
        options.vetting = vetting;
        options.hosts = std::make_shared<test::FakeShaderFrameHosting>();
        return options;
    }
    // Posted tasks, Qt's events and deferred deletes, until none is left.
    void pump()
    {
        for (int round = 0; round < 10; ++round) {
            executor->drain();
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    // Runs events until the condition holds; false after a guard that only
    // catches a hang.
    bool eventually(const std::function<bool()>& condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            executor->drain();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }
    // Whether the fake engine was told to detach a surface since the last
    // look.
    bool engineDetached()
    {
        bool detached = false;
        for (const auto& call : log->take())
            detached = detached || call == "engine.detachOutputSurface";
        return detached;
    }

    std::shared_ptr<FakeShaderVetting> vetting = std::make_shared<FakeShaderVetting>();
};

inline const std::string kBlueShader = "void main() { gl_FragColor = vec4(0.0, 0.0, 1.0, 1.0); }\n";

}  // namespace kel::test

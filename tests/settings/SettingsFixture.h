#pragma once

#include "preferences/AppPreferences.h"
#include "app/update/Updater.h"
#include "platform/MainExecutor.h"
#include "platform/MemoryUserDefaults.h"
#include "platform/Observable.h"
#include "settings/StreamOutputStatus.h"
#include "support/outputs/FakeExternalOutputController.h"
#include "support/ui/WidgetTesting.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QLocale>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace kel::settings::test {

// What the settings window edits, with nothing behind it: preferences over a
// memory store, a fake external output controller, an updater without a feed
// (so nothing reaches the network) with its own store, and two plain status
// messages. The stores' records start empty.
class SettingsFixture : public ::testing::Test {
protected:
    SettingsFixture() { defaults.clearRecord(); }

    update::Updater::Dependencies updaterDependencies()
    {
        return {updaterDefaults, executor, std::nullopt, *update::SoftwareVersion::parse("1.0.0"), {}, nullptr,
                nullptr, nullptr};
    }

    StreamOutputStatus streamStatus() { return {ndiStatus, omtStatus}; }

    static rendering::ExternalDisplayDescriptor studio() { return {7, "Studio", 3840, 2160}; }

    MemoryUserDefaults defaults;
    preferences::AppPreferences preferences{defaults};
    kel::test::FakeExternalOutputController controller{preferences};
    MemoryUserDefaults updaterDefaults;
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    update::Updater updater{updaterDependencies()};
    Observable<std::optional<std::string>> ndiStatus;
    Observable<std::optional<std::string>> omtStatus;
};

using kel::test::choose;
using kel::test::control;
using kel::test::kEnglish;
using kel::test::kGerman;
using kel::test::ScopedLocale;
using kel::test::showActive;
using kel::test::type;

}  // namespace kel::settings::test

#include "platform/QtMessageLog.h"

#include "platform/Log.h"

#include <QString>
#include <QtGlobal>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

namespace kel {
namespace {

spdlog::level::level_enum levelOf(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return spdlog::level::debug;
    case QtInfoMsg:
        return spdlog::level::info;
    case QtWarningMsg:
        return spdlog::level::warn;
    case QtCriticalMsg:
        return spdlog::level::err;
    case QtFatalMsg:
        return spdlog::level::critical;
    }
    return spdlog::level::warn;
}

void logQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const char* category = context.category;
    const bool uncategorised = !category || !*category || std::strcmp(category, "default") == 0;
    const auto log = logger(uncategorised ? std::string_view("Qt") : std::string_view(category));
    log->log(levelOf(type), "{}", message.toStdString());
    // Qt aborts once the handler returns.
    if (type == QtFatalMsg)
        log->flush();
}

// The loggers live in a function-local static; a Qt message in the
// destruction after main() would reach them once they are gone, so Qt's own
// printing takes over again before that. Registered after the loggers'
// registry is made, so it runs before the registry is destroyed.
void restoreQtPrinting()
{
    qInstallMessageHandler(nullptr);
}

}  // namespace

void installQtMessageLog()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        logger("Qt");
        std::atexit(restoreQtPrinting);
        qInstallMessageHandler(logQtMessage);
    });
}

}  // namespace kel

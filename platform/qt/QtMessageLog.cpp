/*
 * Installs a Qt message handler that passes each message to Log at a level chosen from its Qt
 * type.
 */
#include "platform/qt/QtMessageLog.h"

#include "platform/foundation/Log.h"

#include <QtGlobal>

namespace platform {

namespace {
void toLog(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // Checked before the conversion, so debug and info messages cost little while debug logging is
    // off.
    if ((type == QtDebugMsg || type == QtInfoMsg) && !Log::debugEnabled()) return;
    QByteArray line = message.toLocal8Bit();
    // Qt's own messages name their category ("qt.qpa.xcb"); a plain qWarning() has "default".
    if (context.category && qstrcmp(context.category, "default") != 0)
        line.prepend(QByteArray(context.category) + ": ");
    // The text goes in as an argument of "%s", so percent signs in a message are not read as
    // format directives.
    switch (type) {
    case QtDebugMsg:
    case QtInfoMsg: Log::debug("%s", line.constData()); break;
    case QtWarningMsg:
    case QtCriticalMsg: Log::warning("%s", line.constData()); break;
    case QtFatalMsg: Log::error("%s", line.constData()); break;
    }
}
}  // namespace

void routeQtMessagesToLog() { qInstallMessageHandler(&toLog); }

}  // namespace platform

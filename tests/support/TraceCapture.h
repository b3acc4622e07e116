#pragma once

#include <QLoggingCategory>
#include <QStringList>

// Collects the lines of the debug trace channel ("pelloranti.trace") while it lives.
class TTraceCapture
{
public:
    TTraceCapture()
    {
        lines().clear();
        QLoggingCategory::setFilterRules(QStringLiteral("pelloranti.trace.debug=true"));
        FOld = qInstallMessageHandler(&TTraceCapture::handler);
    }
    ~TTraceCapture()
    {
        qInstallMessageHandler(FOld);
        QLoggingCategory::setFilterRules(QStringLiteral("pelloranti.trace.debug=false"));
    }
    TTraceCapture(const TTraceCapture &) = delete;
    TTraceCapture &operator=(const TTraceCapture &) = delete;

    // The lines traced since the last take.
    QStringList take()
    {
        const QStringList taken = lines();
        lines().clear();
        return taken;
    }

private:
    static QStringList &lines()
    {
        static QStringList captured;
        return captured;
    }
    static void handler(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        if (context.category && QLatin1String(context.category) == "pelloranti.trace")
            lines() << message;
    }

    QtMessageHandler FOld = nullptr;
};

/*
 * Installs a Qt message handler for the object's lifetime and stores the messages of one category
 * until take() hands them over. The handler is a plain function pointer without an instance, so
 * category and lines are static and shared by all instances.
 */
#pragma once

#include <QByteArray>
#include <QLoggingCategory>
#include <QStringList>

// Collects the lines of one debug trace category (by default the window handlers',
// "pelloranti.trace") while it lives.
class TTraceCapture
{
public:
    explicit TTraceCapture(const char *ACategory = "pelloranti.trace")
    {
        category() = ACategory;
        lines().clear();
        // Disabled debug messages never reach a handler, so the category has to be switched on.
        QLoggingCategory::setFilterRules(QString::fromLatin1(ACategory) + ".debug=true");
        FOld = qInstallMessageHandler(&TTraceCapture::handler);
    }
    ~TTraceCapture()
    {
        qInstallMessageHandler(FOld);
        QLoggingCategory::setFilterRules(QString::fromLatin1(category()) + ".debug=false");
    }
    TTraceCapture(const TTraceCapture &) = delete;
    TTraceCapture &operator=(const TTraceCapture &) = delete;

    // The lines traced since the last take.
    QStringList take()
    {
        // Copied first, since lines() returns a reference to the list cleared next.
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
    static QByteArray &category()
    {
        static QByteArray name;
        return name;
    }
    static void handler(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        // Compares the text, not the pointers; messages of other categories are dropped, not
        // passed to FOld.
        if (context.category && category() == context.category)
            lines() << message;
    }

    QtMessageHandler FOld = nullptr;
};

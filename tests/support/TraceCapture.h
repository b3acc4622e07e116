#pragma once

#include <QLoggingCategory>
#include <QString>
#include <QStringList>

// Turns the debug lines of one logging category on while it lives and keeps them, in the order
// written, in Lines().
class TTraceCapture
{
public:
    explicit TTraceCapture(const char *ACategory)
    {
        Category() = ACategory;
        Lines().clear();
        QLoggingCategory::setFilterRules(QString::fromLatin1(ACategory) + ".debug=true");
        FPrevious = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &AContext, const QString &AText) {
                if (Category() == AContext.category)
                    Lines() << AText;
            });
    }
    ~TTraceCapture()
    {
        qInstallMessageHandler(FPrevious);
        QLoggingCategory::setFilterRules(QString());
    }
    TTraceCapture(const TTraceCapture &) = delete;
    TTraceCapture &operator=(const TTraceCapture &) = delete;

    static QStringList &Lines()
    {
        static QStringList lines;
        return lines;
    }

private:
    static QByteArray &Category()
    {
        static QByteArray category;
        return category;
    }

    QtMessageHandler FPrevious = nullptr;
};

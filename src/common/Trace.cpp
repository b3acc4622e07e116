#include "Trace.h"

Q_LOGGING_CATEGORY(lcTrace, "pelloranti.trace", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPages, "pelloranti.pages", QtInfoMsg)
Q_LOGGING_CATEGORY(lcData, "pelloranti.data", QtInfoMsg)
Q_LOGGING_CATEGORY(lcReception, "pelloranti.reception", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPrinting, "pelloranti.printing", QtInfoMsg)

void Trace(const QString &line)
{
    qCDebug(lcTrace).noquote() << line;
}

QString TraceNumber(double value)
{
    return QString::number(value, 'g', 15);
}

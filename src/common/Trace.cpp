#include "Trace.h"

Q_LOGGING_CATEGORY(lcTrace, "pelloranti.trace", QtInfoMsg)

void Trace(const QString &line)
{
    qCDebug(lcTrace).noquote() << line;
}

QString TraceNumber(double value)
{
    return QString::number(value, 'g', 15);
}

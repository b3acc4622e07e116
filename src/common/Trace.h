#pragma once

#include <QLoggingCategory>
#include <QString>

// Debug traces of the user-interface handlers. Off by default; turn them on with
// QT_LOGGING_RULES="pelloranti.trace.debug=true". They never reach the operation log.
Q_DECLARE_LOGGING_CATEGORY(lcTrace)

void Trace(const QString &line);
// Decimal text of a coordinate or angle: up to 15 significant digits, no trailing zeros.
QString TraceNumber(double value);

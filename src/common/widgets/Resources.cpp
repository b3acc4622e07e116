#include "Resources.h"

#include <QString>

void InitResources()
{
    Q_INIT_RESOURCE(resources);
}

QIcon ApplicationIcon()
{
    QIcon icon;
    for (const int size : {32, 64, 256})
        icon.addFile(QStringLiteral(":/app/pelloranti-%1.png").arg(size), QSize(size, size));
    return icon;
}

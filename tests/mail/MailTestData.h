#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// A sample mail of tests/fixtures/mail.
inline QByteArray fixture(const QString &AName)
{
    QFile file(QStringLiteral(PELLORANTI_MAIL_FIXTURES "/") + AName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A small mail that only its Message-ID tells apart.
inline QByteArray mailWithId(const QByteArray &AId)
{
    return "From: a@example.jp\r\nSubject: test\r\nMessage-ID: <" + AId + ">\r\n\r\nbody\r\n";
}

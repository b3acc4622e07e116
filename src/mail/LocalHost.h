#pragma once

#include <QString>

class QUrl;

// True when AHost names this machine: "localhost", its own host name, or a loopback address.
// Only there does a connection without TLS keep what it carries off the network.
bool IsLocalHost(const QString &AHost);

// An address where a sign-in may send its client secret, code and tokens: https, or http to
// this machine (a provider for tests, or a local proxy).
bool IsSecureEndpoint(const QUrl &AUrl);

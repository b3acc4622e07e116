#pragma once

#include <QSettings>

// The ini format of QSettings::IniFormat, with one difference: keys and section names beyond
// ASCII are written as plain UTF-8 ("受信日時=98") instead of Qt's "%U53D7%U4FE1…", so that a
// person or a tool finds them by their text. Values, sections, key order and everything Qt
// escapes for the file's syntax stay as Qt writes them; escaped keys of an older file are read
// and written plain at the next save.
QSettings::Format PlainIniFormat();

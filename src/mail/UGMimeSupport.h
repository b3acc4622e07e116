#pragma once

// GLib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gmime/gmime.h>
#pragma pop_macro("signals")

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

// Parser options shared by every mail read; GMime is set up on first use. 8-bit header
// text that declares no charset is read as UTF-8, else as Japanese Windows text (CP932).
GMimeParserOptions *MailParserOptions();

// A GObject reference owned by a shared pointer: Adopt takes over the caller's
// reference, Share adds one.
template<typename T>
std::shared_ptr<T> AdoptGObject(T *AObject)
{
    return std::shared_ptr<T>(AObject, [](T *object) {
        if (object)
            g_object_unref(object);
    });
}
template<typename T>
std::shared_ptr<T> ShareGObject(T *AObject)
{
    if (AObject)
        g_object_ref(AObject);
    return AdoptGObject(AObject);
}

// What GMime's parser reports of the mails read with MailParserOptions() on the thread that
// made this object, while it lives; objects made on one thread nest.
class TParserWarnings
{
public:
    struct TWarning
    {
        gint64 Offset; // in the stream parsed
        GMimeParserWarning Code;
        QByteArray Item; // a header's name or line, a parameter, ...
    };

    TParserWarnings();
    ~TParserWarnings();
    TParserWarnings(const TParserWarnings &) = delete;
    TParserWarnings &operator=(const TParserWarnings &) = delete;

    const QList<TWarning> &List() const { return FList; }

private:
    friend GMimeParserOptions *MailParserOptions();
    QList<TWarning> FList;
    TParserWarnings *FOuter;
};

// Takes over text allocated by GLib; null gives an empty text.
QString TakeGText(char *AText);

// The unfolded value of AHeader as it stands in the mail, ready for GMime's decoders:
// unencoded ISO-2022-JP text (escape sequences, common in Japanese mail) converted to UTF-8
// and encoded words merged as MergeEncodedWords does.
QByteArray RawHeaderText(GMimeHeader *AHeader);
// The same of the first header AName; a null array when there is none.
QByteArray RawHeaderText(GMimeObject *AObject, const char *AName);

// Joins each run of adjacent base64 encoded words (RFC 2047) of one charset into one
// word. GMime decodes such a run as one stream and loses everything after a word that
// ends in "=" padding, as Japanese mail programs write them.
QByteArray MergeEncodedWords(const QByteArray &AText);

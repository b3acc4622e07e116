#include "ReceiveSound.h"

#include <QApplication>
#include <QFileInfo>

#include <canberra.h>

#include <memory>

namespace {

TReceiveSoundHook &soundHook()
{
    static TReceiveSoundHook hook;
    return hook;
}

struct TContextDeleter
{
    void operator()(ca_context *AContext) const { ca_context_destroy(AContext); }
};
using TContext = std::unique_ptr<ca_context, TContextDeleter>;

// One context for the whole run: destroying a context stops what it plays.
ca_context *soundContext()
{
    static const TContext context = [] {
        ca_context *created = nullptr;
        if (ca_context_create(&created) != CA_SUCCESS)
            return TContext();
        ca_context_change_props(created, CA_PROP_APPLICATION_NAME, "Pelloranti", nullptr);
        return TContext(created);
    }();
    return context.get();
}

bool playFile(ca_context *AContext, const QString &AFileName)
{
    const QFileInfo file(AFileName);
    if (!file.isFile())
        return false;
    const QByteArray path = QFile::encodeName(file.absoluteFilePath());
    return ca_context_play(AContext, 0, CA_PROP_MEDIA_FILENAME, path.constData(),
                           CA_PROP_EVENT_DESCRIPTION, "Prescription received", nullptr)
        == CA_SUCCESS;
}

bool playThemeSound(ca_context *AContext)
{
    return ca_context_play(AContext, 0, CA_PROP_EVENT_ID, "message-new-email",
                           CA_PROP_EVENT_DESCRIPTION, "Prescription received", nullptr)
        == CA_SUCCESS;
}

} // namespace

void PlayReceiveSound(const QString &AFileName)
{
    if (soundHook()) {
        soundHook()(AFileName);
        return;
    }
    ca_context *context = soundContext();
    if (context && (playFile(context, AFileName) || playThemeSound(context)))
        return;
    QApplication::beep();
}

void SetReceiveSoundHook(TReceiveSoundHook AHook)
{
    soundHook() = std::move(AHook);
}

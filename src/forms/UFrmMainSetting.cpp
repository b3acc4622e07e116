#include "UFrmMain.h"

#include "IdleWatcher.h"
#include "UCmnMessage.h"
#include "UDmRecipe.h"
#include "UFrmSetting.h"

#include <QTimer>

void TfrmMain::設定画面を開くClick(QObject *Sender)
{
    Timer1->stop();
    // No reception under the dialog; the watch starts again with the settings as they end.
    if (FIdleWatcher)
        FIdleWatcher->Stop();
    for (;;) {
        if (TfrmSetting::Show(this) == mrOk)
            break;
        if (DmRecipe && DmRecipe->XConfigRecordCount() > 0)
            break;
        // The program cannot work without settings: ask again, or end it.
        if (ShowMessageByCode(this, QStringLiteral("Q0003"), {}, TMsgDlgBtn::mbOK) == mrYes) {
            FNoCloseQuery = true;
            close();
            break;
        }
    }
    if (AppConfig.MailReceiveInterval != 0)
        Timer1->start();
    else
        Timer1->stop();
    StartIdleWatch();
}

#include "UFrmMain.h"

TfrmMain *frmMain = nullptr;

TfrmMain::TfrmMain(QWidget *parent)
    : QWidget(parent)
{
    frmMain = this;
    FormCreate();
}

TfrmMain::~TfrmMain()
{
    if (frmMain == this)
        frmMain = nullptr;
}

void TfrmMain::FormCreate()
{
    setWindowTitle(QStringLiteral("鶴亀丸 受信アプリ Ver.1.00.07"));
    resize(1024, 568);
}

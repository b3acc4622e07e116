#include "UFrmSetting.h"

TfrmSetting *frmSetting = nullptr;

TfrmSetting::TfrmSetting(QWidget *parent)
    : QDialog(parent)
{
    frmSetting = this;
    setWindowTitle(QStringLiteral("設定"));
}

TfrmSetting::~TfrmSetting()
{
    if (frmSetting == this)
        frmSetting = nullptr;
}

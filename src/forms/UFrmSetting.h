#pragma once

#include <QDialog>

// The settings dialog; one instance for the whole run.
class TfrmSetting : public QDialog
{
    Q_OBJECT

public:
    explicit TfrmSetting(QWidget *parent = nullptr);
    ~TfrmSetting() override;
};

extern TfrmSetting *frmSetting;

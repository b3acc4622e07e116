#pragma once

#include <QWidget>

// The program's main window.
class TfrmMain : public QWidget
{
    Q_OBJECT

public:
    explicit TfrmMain(QWidget *parent = nullptr);
    ~TfrmMain() override;

private:
    void FormCreate();
};

extern TfrmMain *frmMain;

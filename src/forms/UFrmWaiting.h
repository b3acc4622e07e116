#pragma once

#include <QDialog>

class QLabel;
class QTimer;

// The small modal window shown while a reception runs: "処方箋受信中です...". One instance
// lives for one reception. Its one-shot start timer runs the reception inside the modal loop,
// and the reception closes the window with Finish() when it is done; the user cannot close it.
class TfrmWaiting : public QDialog
{
    Q_OBJECT

public:
    explicit TfrmWaiting(QWidget *AOwner);

    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QTimer *Timer1 = nullptr; // enabled at creation, 1000 ms, no handler until one is given

    // Ends the modal run; the only way the window closes.
    void Finish();

    // The start timer's interval for windows created from now on; tests shorten it. A value
    // below 0 restores the 1000 ms default.
    static void SetStartInterval(int AMilliseconds);
    static int StartInterval();

public slots:
    void reject() override; // Esc: the reception is not to be interrupted

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    bool FFinished = false;
};

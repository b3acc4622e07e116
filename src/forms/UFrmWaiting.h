#pragma once

#include <QDialog>

class QLabel;
class QTimer;

// The small window shown while a reception runs: "処方箋受信中です...". One instance lives
// for one reception, with the busy cursor. It stays over the main window without blocking it,
// so that the clerk can go on reading the list and the pages. For the button and the interval
// timer its one-shot start timer runs the reception; an arrival by IDLE starts its reception
// at once and shows the window meanwhile. The reception's end deletes the window; the user
// cannot close it.
class TfrmWaiting : public QDialog
{
    Q_OBJECT

public:
    explicit TfrmWaiting(QWidget *AOwner);
    ~TfrmWaiting() override;

    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QTimer *Timer1 = nullptr; // started at creation, 1000 ms, no handler until one is given

    // The start timer's interval for windows created from now on; tests of the button and the
    // interval timer shorten it. A value below 0 restores the 1000 ms default.
    static void SetStartInterval(int AMilliseconds);
    static int StartInterval();

public slots:
    void reject() override; // Esc: the reception is not to be interrupted

protected:
    void closeEvent(QCloseEvent *event) override;
};

#pragma once

#include <QObject>
#include <QRect>
#include <QWidget>

// The size and position limits of a TConstrainedForm. A limit is in force only when it is
// greater than 0; every limit starts at 0.
class TFormConstraints : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int MaxHeight READ MaxHeight WRITE SetMaxHeight NOTIFY Changed)
    Q_PROPERTY(int MaxLeft READ MaxLeft WRITE SetMaxLeft NOTIFY Changed)
    Q_PROPERTY(int MaxWidth READ MaxWidth WRITE SetMaxWidth NOTIFY Changed)
    Q_PROPERTY(int MaxTop READ MaxTop WRITE SetMaxTop NOTIFY Changed)
    Q_PROPERTY(int MinHeight READ MinHeight WRITE SetMinHeight NOTIFY Changed)
    Q_PROPERTY(int MinLeft READ MinLeft WRITE SetMinLeft NOTIFY Changed)
    Q_PROPERTY(int MinWidth READ MinWidth WRITE SetMinWidth NOTIFY Changed)
    Q_PROPERTY(int MinTop READ MinTop WRITE SetMinTop NOTIFY Changed)

public:
    explicit TFormConstraints(QObject *AParent = nullptr);

    int MaxHeight() const { return FMaxHeight; }
    int MaxLeft() const { return FMaxLeft; }
    int MaxWidth() const { return FMaxWidth; }
    int MaxTop() const { return FMaxTop; }
    int MinHeight() const { return FMinHeight; }
    int MinLeft() const { return FMinLeft; }
    int MinWidth() const { return FMinWidth; }
    int MinTop() const { return FMinTop; }

    void SetMaxHeight(int AValue) { Assign(FMaxHeight, AValue); }
    void SetMaxLeft(int AValue) { Assign(FMaxLeft, AValue); }
    void SetMaxWidth(int AValue) { Assign(FMaxWidth, AValue); }
    void SetMaxTop(int AValue) { Assign(FMaxTop, AValue); }
    void SetMinHeight(int AValue) { Assign(FMinHeight, AValue); }
    void SetMinLeft(int AValue) { Assign(FMinLeft, AValue); }
    void SetMinWidth(int AValue) { Assign(FMinWidth, AValue); }
    void SetMinTop(int AValue) { Assign(FMinTop, AValue); }

    // A value raised to the minimum and then lowered to the maximum, each only when in force;
    // so a maximum below the minimum wins.
    static int Clamp(int AValue, int AMin, int AMax);
    // Left, top, width and height each clamped into their limits.
    QRect ClampBounds(const QRect &ABounds) const;

    // The sizes handed to the window system so that it limits a user's resize while it
    // happens: the same rule as Clamp, expressed as a minimum and a maximum size.
    QSize ToolkitMinimumSize() const;
    QSize ToolkitMaximumSize() const;

signals:
    void Changed();

private:
    void Assign(int &AField, int AValue);

    int FMaxHeight = 0;
    int FMaxLeft = 0;
    int FMaxWidth = 0;
    int FMaxTop = 0;
    int FMinHeight = 0;
    int FMinLeft = 0;
    int FMinWidth = 0;
    int FMinTop = 0;
};

// A window that keeps its position and size within its Constraints. The program's bounds
// changes (SetBounds, SetLeft/Top/Width/Height) are clamped before they reach the window. The
// size limits are also handed to the window system, which then stops a user's resize at them;
// every move or resize that the window reports (a user's move, resize or maximise, showing the
// window, code that called move() or resize() directly) goes through SetBounds right after it
// is reported, so that one outside the limits snaps back and a derived window's SetBounds
// sees every change of its bounds.
class TConstrainedForm : public QWidget
{
    Q_OBJECT

public:
    explicit TConstrainedForm(QWidget *AParent = nullptr, Qt::WindowFlags AFlags = {});

    TFormConstraints *Constraints() const { return FConstraints; }

    // Clamps the four values into the limits and applies them. Derived windows override it to
    // add their own adjustments and then call this one.
    virtual void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);

    int Left() const { return x(); }
    int Top() const { return y(); }
    int Width() const { return width(); }
    int Height() const { return height(); }
    void SetLeft(int AValue) { SetBounds(AValue, Top(), Width(), Height()); }
    void SetTop(int AValue) { SetBounds(Left(), AValue, Width(), Height()); }
    void SetWidth(int AValue) { SetBounds(Left(), Top(), AValue, Height()); }
    void SetHeight(int AValue) { SetBounds(Left(), Top(), Width(), AValue); }

protected:
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void ConstraintsChanged();
    void BoundsReported();

    TFormConstraints *FConstraints; // child of the form
    bool FSettingBounds = false; // our own move and resize must not come back through
};

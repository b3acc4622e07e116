// The viewer's mouse and key gestures, each doing what the matching button does and only
// while that button could be pressed.
#include "UFrmMain.h"

#include <QPushButton>
#include <QScrollArea>

// Hooks wheel and key callbacks to the viewer's click handlers; scrRecipe must exist before this
// runs, while the paging buttons may be created later, since they are read only when a gesture
// arrives.
void TfrmMain::CreateViewerGestures()
{
    auto *gestures = new TViewerGestures(scrRecipe);
    gestures->OnZoomStep = [this](int AStep) {
        ViewerZoomStep(AStep);
    };
    gestures->OnPageKey = [this](TViewerGestures::TPageKey AKey) {
        ViewerPageKey(AKey);
    };
}

void TfrmMain::ViewerZoomStep(int AStep)
{
    // Only the sign counts: a step of 3 zooms in once, and 0 does nothing.
    if (AStep > 0 && 拡大する->isEnabled())
        拡大するClick(拡大する);
    else if (AStep < 0 && 縮小する->isEnabled())
        縮小するClick(縮小する);
}

void TfrmMain::ViewerPageKey(TViewerGestures::TPageKey AKey)
{
    using TPageKey = TViewerGestures::TPageKey;
    switch (AKey) {
    case TPageKey::First:
        // ShowPage takes a distance, not a page number: from page 4, 1 - 4 moves back 3.
        if (前のページ->isEnabled())
            ShowPage(1 - FPage);
        break;
    case TPageKey::Previous:
        if (前のページ->isEnabled())
            前のページClick(前のページ);
        break;
    case TPageKey::Next:
        if (次のページ->isEnabled())
            次のページClick(次のページ);
        break;
    case TPageKey::Last:
        // From page 2 of 5 the distance is 3.
        if (次のページ->isEnabled())
            ShowPage(FMaxPage - FPage);
        break;
    }
}

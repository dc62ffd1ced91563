/*
 * Hands out the installed presenter, or a widget presenter made on first use when none is
 * installed.
 */
#include "Presenter.h"

#include "WidgetPresenter.h"

namespace {
Presenter* installed = nullptr;
}

Presenter& Presenter::current()
{
    static WidgetPresenter widgets;
    return installed ? *installed : widgets;
}

void Presenter::setCurrent(Presenter* presenter)
{
    installed = presenter;
}

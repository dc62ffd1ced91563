#include "CorvaneSharePoint.h"

#include "plugin/ClassRegistry.h"

#include <QLabel>
#include <QVBoxLayout>

LUMORA_REGISTER_CLASS(CorvaneSharePoint)

CorvaneSharePoint::CorvaneSharePoint(QWidget* parent) : CorvaneTab(parent)
{
    auto* layout = new QVBoxLayout(this);
    auto* note = new QLabel(tr("This tab has no export of its own."), this);
    note->setWordWrap(true);
    layout->addWidget(note);
    layout->addStretch(1);
}

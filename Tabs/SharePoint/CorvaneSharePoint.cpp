#include "CorvaneSharePoint.h"

#include "plugin/ClassRegistry.h"

#include <QLabel>
#include <QVBoxLayout>

LUMORA_REGISTER_CLASS(CorvaneSharePoint)

CorvaneSharePoint::CorvaneSharePoint(QWidget* parent) : CorvaneTab(parent)
{
    auto* layout = new QVBoxLayout(this);
    auto* note = new QLabel(tr("SharePoint uploads are not available yet."), this);
    note->setWordWrap(true);
    layout->addWidget(note);
    layout->addStretch(1);
}

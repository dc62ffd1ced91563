// The picture-frame tab: saves a copy of the printable frame's archive that
// ships in the bundle, and opens the frame's collection page.
#pragma once

#include "plugin/CorvaneTab.h"

class QPushButton;

class CorvanePicFrame : public CorvaneTab {
    Q_OBJECT
public:
    explicit CorvanePicFrame(QWidget* parent = nullptr);

    void awakeFromNib() override;
    void copyZipFile(QObject* sender);
    void thingiverse(QObject* sender);

    QPushButton* thingiverseLink() const { return thingiverseLink_; }

private:
    QPushButton* thingiverseLink_;
};

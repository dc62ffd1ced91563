/*
 * Builds the photo copy options form and converts between its widgets and a PhotoCopyOptions
 * value. The size combo holds its meaning in item data: 0 for the original file, a pixel count for
 * a preset, and -1 for the custom entry, whose spin box is shown only then. options reads the
 * widgets, and setOptions writes them once refusal has accepted the value. restore and store go
 * through the standard user defaults under a prefix the caller gives.
 */
#include "PhotoOptionsForm.h"

#include "NSCButton.h"

#include "platform/Defaults.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

PhotoOptionsForm::PhotoOptionsForm(QWidget* parent) : QWidget(parent)
{
    // What leaves the machine: the file as it is, or a copy made smaller or
    // without the metadata the user keeps to themself.
    sizeField = new QComboBox(this);
    sizeField->setObjectName("sizeField");
    sizeField->addItem(tr("Original file"), 0);
    for (int edge : {1024, 2048, 3072, 4096})
        sizeField->addItem(tr("Long edge %1 px").arg(edge), edge);
    sizeField->addItem(tr("Custom long edge"), -1);
    customSizeField = new QSpinBox(this);
    customSizeField->setObjectName("customSizeField");
    customSizeField->setRange(kMinEdge, kMaxEdge);
    customSizeField->setValue(1600);
    customSizeField->setSuffix(tr(" px"));
    qualityField = new QSpinBox(this);
    qualityField->setObjectName("qualityField");
    qualityField->setRange(50, 100);
    qualityField->setValue(90);
    qualityField->setToolTip(tr("JPEG quality of the copies sent when a size or a removal applies"));
    stripLocation = new NSCButton(tr("Remove location"), this);
    stripLocation->setObjectName("stripLocation");
    stripLocation->setToolTip(tr("GPS position, and the city, sub-location, state and country fields"));
    stripPersonal = new NSCButton(tr("Remove personal details"), this);
    stripPersonal->setObjectName("stripPersonal");
    stripPersonal->setToolTip(tr("Camera and lens serial numbers, the owner's name, maker notes and the names of faces"));
    // Called once here so the custom field starts hidden, as the first item is the original file.
    connect(sizeField, &QComboBox::currentIndexChanged, this, [this] { showSize(); });
    showSize();

    auto* form = new QFormLayout;
    form->setContentsMargins(0, 0, 0, 0);
    auto* size = new QHBoxLayout;
    size->addWidget(sizeField, 1);
    size->addWidget(customSizeField);
    form->addRow(tr("Size"), size);
    form->addRow(tr("Quality"), qualityField);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(form);
    layout->addWidget(stripLocation);
    layout->addWidget(stripPersonal);
}

PhotoCopyOptions PhotoOptionsForm::options() const
{
    PhotoCopyOptions o;
    const int edge = sizeField->currentData().toInt();
    // Example: the 2048 preset gives 2048, the custom item with the spin box at 1600 gives 1600,
    // and the original file gives 0.
    o.longEdge = edge < 0 ? customSizeField->value() : edge;
    o.quality = qualityField->value();
    o.stripLocation = stripLocation->isChecked();
    o.stripPersonal = stripPersonal->isChecked();
    return o;
}

QString PhotoOptionsForm::refusal(const PhotoCopyOptions& options)
{
    // Zero means the original and passes; 10 or 70000 are refused, and so is any negative edge.
    if (options.longEdge != 0 && (options.longEdge < kMinEdge || options.longEdge > kMaxEdge))
        return QString("the size must be \"original\" or a long edge of %1 to %2 pixels").arg(kMinEdge).arg(kMaxEdge);
    if (options.quality < 50 || options.quality > 100)
        return QString("the quality must be 50 to 100");
    return QString();
}

bool PhotoOptionsForm::setOptions(const PhotoCopyOptions& options, QString* error)
{
    if (const QString why = refusal(options); !why.isEmpty()) {
        if (error)
            *error = why;
        return false;
    }
    // findData matches the original and the presets; an unlisted edge such as 1600 selects the
    // last item, the custom one, and goes into the spin box.
    const int preset = sizeField->findData(options.longEdge);
    sizeField->setCurrentIndex(preset >= 0 ? preset : sizeField->count() - 1);
    if (preset < 0)
        customSizeField->setValue(options.longEdge);
    qualityField->setValue(options.quality);
    stripLocation->setChecked(options.stripLocation);
    stripPersonal->setChecked(options.stripPersonal);
    return true;
}

void PhotoOptionsForm::restore(const QString& keyPrefix)
{
    Defaults& defaults = Defaults::standardUserDefaults();
    // Starts from the form's current values, so a key that was never stored keeps what the form
    // shows.
    PhotoCopyOptions photo = options();
    QString pref = defaults.stringForKey(keyPrefix + "Size");
    if (!pref.isNull())
        photo.longEdge = pref.toInt() > 0 ? std::clamp(pref.toInt(), kMinEdge, kMaxEdge) : 0;
    pref = defaults.stringForKey(keyPrefix + "Quality");
    if (!pref.isNull())
        photo.quality = std::clamp(pref.toInt(), 50, 100);
    pref = defaults.stringForKey(keyPrefix + "StripLocation");
    if (!pref.isNull())
        photo.stripLocation = pref != "0";
    pref = defaults.stringForKey(keyPrefix + "StripPersonal");
    if (!pref.isNull())
        photo.stripPersonal = pref != "0";
    setOptions(photo, nullptr);
}

void PhotoOptionsForm::store(const QString& keyPrefix) const
{
    Defaults& defaults = Defaults::standardUserDefaults();
    const PhotoCopyOptions photo = options();
    // Writes the edge the widgets give, the custom one as a number, which setOptions puts back
    // into the custom item on restore.
    defaults.setString(keyPrefix + "Size", QString::number(photo.longEdge));
    defaults.setString(keyPrefix + "Quality", QString::number(photo.quality));
    defaults.setString(keyPrefix + "StripLocation", photo.stripLocation ? "1" : "0");
    defaults.setString(keyPrefix + "StripPersonal", photo.stripPersonal ? "1" : "0");
}

QList<NSCButton*> PhotoOptionsForm::buttons() const
{
    return {stripLocation, stripPersonal};
}

void PhotoOptionsForm::showSize()
{
    // Only the custom item carries a negative value.
    customSizeField->setVisible(sizeField->currentData().toInt() < 0);
}

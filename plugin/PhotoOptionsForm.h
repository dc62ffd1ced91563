// The export options every exporting tab shows: the size of what is sent,
// its JPEG quality, and which metadata stays behind. It shows and edits a
// PhotoCopyOptions; the tab keeps it with its other settings under its own
// keys.
#pragma once

#include "platform/PhotoCopyOptions.h"

#include <QString>
#include <QWidget>

class NSCButton;
class QComboBox;
class QFormLayout;
class QSpinBox;

class PhotoOptionsForm : public QWidget {
    Q_OBJECT
public:
    explicit PhotoOptionsForm(QWidget* parent = nullptr);

    // A custom long edge, in pixels (JPEG's limit is 65,535).
    static constexpr int kMinEdge = 16;
    static constexpr int kMaxEdge = 65000;

    PhotoCopyOptions options() const;
    // False with *error, and nothing changed, for a size or quality out of range.
    bool setOptions(const PhotoCopyOptions& options, QString* error);
    // Why these options cannot be; empty when they can.
    static QString refusal(const PhotoCopyOptions& options);

    // Stored under PREFIX + "Size", "Quality", "StripLocation" and
    // "StripPersonal". A damaged value falls back to what it can mean: a
    // size or quality out of range to the nearest allowed, a removal kept
    // on unless "0".
    void restore(const QString& keyPrefix);
    void store(const QString& keyPrefix) const;
    // The check boxes, for a tab that colours its own.
    QList<NSCButton*> buttons() const;

private:
    void showSize();

    QComboBox* sizeField;
    QSpinBox* customSizeField;
    QSpinBox* qualityField;
    NSCButton* stripLocation;
    NSCButton* stripPersonal;
};

// The side panel: caption, keywords and album of the selected photo, read
// from the file's own metadata.
#pragma once

#include <QWidget>

class QLabel;

class PhotoInfoPanel : public QWidget {
    Q_OBJECT
public:
    explicit PhotoInfoPanel(QWidget* parent = nullptr);

    // Shows the photo at path; selectedCount is how many photos are selected.
    void showPhoto(const QString& path, int selectedCount);
    void showNothing();

    QString caption() const;
    QString keywords() const;
    QString album() const;

private:
    QLabel* title_;
    QLabel* caption_;
    QLabel* keywords_;
    QLabel* album_;
    QLabel* source_;
};

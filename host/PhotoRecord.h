// One selected photo as a host lists it.
#pragma once

#include <QString>
#include <QStringList>

struct PhotoRecord {
    QString imagePath;
    QString sourcePath;
    QStringList keywords;
    QString comments;  // null: none
    QString album;     // null: none
};

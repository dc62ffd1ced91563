// Percent-escaping of one URL component in UTF-8. Letters, digits and
// "*+-./:=_~" stay; every other byte becomes %XX (upper-case hex).
#pragma once

#include <QString>

class UrlEscaping {
public:
    static QString escapeComponent(const QString& text);
};

#include "CurlHeaderList.h"

#include <QByteArray>

CurlHeaderList::~CurlHeaderList()
{
    curl_slist_free_all(list_);
}

bool CurlHeaderList::append(const QByteArray& line)
{
    // A header line holding a line break would smuggle in a header of its own.
    if (line.contains('\n') || line.contains('\r'))
        return false;
    curl_slist* grown = curl_slist_append(list_, line.constData());
    if (!grown)
        return false;
    list_ = grown;
    return true;
}

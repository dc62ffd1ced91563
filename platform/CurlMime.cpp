/*
 * Builds a multipart form for one easy handle: addData and addFile each get a named part from
 * addPart, then set its body, type, file name or headers in turn, stopping at the first libcurl
 * error and returning that code.
 */
#include "CurlMime.h"

#include "CurlEasy.h"
#include "CurlHeaderList.h"

#include <QByteArray>

CurlMime::CurlMime(CurlEasy& easy) : mime_(easy.valid() ? curl_mime_init(easy.handle()) : nullptr) {}

CurlMime::~CurlMime()
{
    curl_mime_free(mime_);
}

curl_mimepart* CurlMime::addPart(const char* name, CURLcode* rc)
{
    curl_mimepart* part = mime_ ? curl_mime_addpart(mime_) : nullptr;
    *rc = !mime_ ? CURLE_FAILED_INIT : !part ? CURLE_OUT_OF_MEMORY : curl_mime_name(part, name);
    return *rc == CURLE_OK ? part : nullptr;
}

CURLcode CurlMime::addData(const char* name, const QByteArray& data, const CurlHeaderList* headers)
{
    CURLcode rc;
    curl_mimepart* part = addPart(name, &rc);
    if (part)
        rc = curl_mime_data(part, data.constData(), size_t(data.size()));
    if (rc == CURLE_OK && headers && headers->get())
        rc = curl_mime_headers(part, headers->get(), 0);
    return rc;
}

CURLcode CurlMime::addFile(const char* name, const QByteArray& path, const char* contentType,
                           const QByteArray& fileName)
{
    CURLcode rc;
    curl_mimepart* part = addPart(name, &rc);
    if (part)
        rc = curl_mime_filedata(part, path.constData());
    if (rc == CURLE_OK)
        rc = curl_mime_type(part, contentType);
    if (rc == CURLE_OK && !fileName.isEmpty())
        rc = curl_mime_filename(part, fileName.constData());
    return rc;
}

// A libcurl multipart form (curl_mime) built part by part, freed with its
// holder. The easy handle it was made for must outlive it, and so must any
// header list given to a part.
#pragma once

#include <curl/curl.h>

class CurlEasy;
class CurlHeaderList;
class QByteArray;

class CurlMime {
public:
    explicit CurlMime(CurlEasy& easy);
    ~CurlMime();
    CurlMime(const CurlMime&) = delete;
    CurlMime& operator=(const CurlMime&) = delete;

    bool valid() const { return mime_ != nullptr; }
    curl_mime* get() const { return mime_; }

    // A part holding a copy of the bytes; headers may be null.
    [[nodiscard]] CURLcode addData(const char* name, const QByteArray& data, const CurlHeaderList* headers);
    // A part streamed from a file when the form is sent.
    // fileName: the name the part carries, when not the file's own.
    [[nodiscard]] CURLcode addFile(const char* name, const QByteArray& path, const char* contentType,
                                   const QByteArray& fileName = QByteArray());

private:
    // A new part with its name, or null with *rc saying why.
    curl_mimepart* addPart(const char* name, CURLcode* rc);

    curl_mime* mime_ = nullptr;
};

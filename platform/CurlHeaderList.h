// A libcurl header list (curl_slist), freed with its holder.
#pragma once

#include <curl/curl.h>

class QByteArray;

class CurlHeaderList {
public:
    CurlHeaderList() = default;
    ~CurlHeaderList();
    CurlHeaderList(const CurlHeaderList&) = delete;
    CurlHeaderList& operator=(const CurlHeaderList&) = delete;

    // False when libcurl could not take the line; the list stays as it was.
    [[nodiscard]] bool append(const QByteArray& line);
    curl_slist* get() const { return list_; }

private:
    curl_slist* list_ = nullptr;
};

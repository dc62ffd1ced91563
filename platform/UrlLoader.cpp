#include "UrlLoader.h"

#include <curl/curl.h>
#include <mutex>

namespace {

size_t appendBody(char* ptr, size_t size, size_t nmemb, void* userdata)
{
    static_cast<QByteArray*>(userdata)->append(ptr, qsizetype(size * nmemb));
    return size * nmemb;
}

}  // namespace

void UrlLoader::ensureGlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

UrlResponse UrlLoader::sendSynchronousRequest(const UrlRequest& request)
{
    ensureGlobalInit();
    UrlResponse response;
    CURL* h = curl_easy_init();
    if (!h) {
        response.errorDescription = QStringLiteral("Could not create a network handle");
        return response;
    }
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_URL, request.url.constData());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, request.connectTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, request.stallTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.data);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    if (request.method == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.constData());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
    } else if (request.method != "GET") {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.constData());
    }
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers)
        headers = curl_slist_append(headers, (name + ": " + value).constData());
    if (headers)
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);

    CURLcode rc = curl_easy_perform(h);
    if (rc == CURLE_OK) {
        response.ok = true;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.httpStatus);
    } else {
        response.data.clear();
        response.errorDescription = QString::fromUtf8(errbuf[0] ? errbuf : curl_easy_strerror(rc));
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    return response;
}

QString UrlLoader::stringWithContentsOfURL(const QByteArray& url, QString* error)
{
    UrlRequest req;
    req.url = url;
    UrlResponse r = sendSynchronousRequest(req);
    if (!r.ok) {
        if (error)
            *error = r.errorDescription;
        return QString();
    }
    if (r.httpStatus >= 400) {
        if (error)
            *error = QStringLiteral("The server answered with HTTP status %1").arg(r.httpStatus);
        return QString();
    }
    QString s = QString::fromUtf8(r.data);
    return s.isNull() ? QString("") : s;
}

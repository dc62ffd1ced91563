/*
 * Wraps one libcurl easy handle that holds a share of the process-wide set-up; options go through
 * set(), perform() clears the error buffer, and describe() turns a result code into words,
 * preferring that buffer's text.
 */
#include "CurlEasy.h"

#include "CurlGlobal.h"

#include <QByteArray>
#include <algorithm>

CurlEasy::CurlEasy() : global_(CurlGlobal::acquire())
{
    // Without the global set-up the handle stays null, so valid() is false and perform() returns
    // CURLE_FAILED_INIT.
    if (!global_)
        return;
    handle_ = curl_easy_init();
    // A handle that refuses either option is dropped rather than used half set up.
    if (handle_ && (!set(CURLOPT_ERRORBUFFER, errorBuffer_) || !set(CURLOPT_NOSIGNAL, 1L))) {
        curl_easy_cleanup(handle_);
        handle_ = nullptr;
    }
}

CurlEasy::~CurlEasy()
{
    if (handle_)
        curl_easy_cleanup(handle_);
}

long CurlEasy::stallSeconds()
{
    bool ok = false;
    const long seconds = qEnvironmentVariableIntValue("LUMORA_STALL_SECONDS", &ok);
    // An unset, unparsable, zero or negative value gives 60.
    return ok && seconds > 0 ? seconds : 60;
}

bool CurlEasy::limitStalls()
{
    // e.g. a stall of 60 gives a 20 s connect timeout, and a stall of 5 gives 5 s.
    const long stall = stallSeconds();
    // libcurl's speed check: below 1 byte/s for the whole stall time fails.
    return set(CURLOPT_CONNECTTIMEOUT, std::min(20L, stall)) && set(CURLOPT_LOW_SPEED_LIMIT, 1L) &&
           set(CURLOPT_LOW_SPEED_TIME, stall);
}

CURLcode CurlEasy::perform()
{
    if (!handle_)
        return CURLE_FAILED_INIT;
    // Cleared so describe() never shows an earlier transfer's message.
    errorBuffer_[0] = '\0';
    return curl_easy_perform(handle_);
}

long CurlEasy::responseCode() const
{
    long status = 0;
    if (handle_ && curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK)
        status = 0;
    return status;
}

QString CurlEasy::describe(CURLcode rc) const
{
    switch (rc) {
    case CURLE_OK:
        return QString();
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
        return QStringLiteral("could not connect");
    case CURLE_OPERATION_TIMEDOUT: {
        // Nothing sent yet: the connection was never made. (A reused
        // connection reports no connect time, so that cannot tell.)
        long sent = 0;
        if (handle_ && curl_easy_getinfo(handle_, CURLINFO_REQUEST_SIZE, &sent) == CURLE_OK && sent == 0)
            return QStringLiteral("could not connect");
        return QStringLiteral("the server stopped answering");
    }
    case CURLE_GOT_NOTHING:
        return QStringLiteral("the server closed the connection without answering");
    case CURLE_ABORTED_BY_CALLBACK:
        return QStringLiteral("stopped");
    default:
        // libcurl's own detail, when it was written, wins over the generic text for the code.
        return QString::fromUtf8(errorBuffer_[0] ? errorBuffer_ : curl_easy_strerror(rc));
    }
}

// Optional for a Graph API client's delegate: photo upload progress. A
// delegate that posts photos implements it.
#pragma once

#include <QVariantList>

class VoFacebookProgressDelegate {
public:
    virtual ~VoFacebookProgressDelegate() = default;
    // [bytes sent, total bytes], on the main thread.
    virtual void updateProgress(const QVariantList& progress) = 0;
};

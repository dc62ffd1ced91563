/*
 * Defines the shared Facebook state that the header declares: null pointers, empty values, and no
 * photo post reporting progress.
 */
#include "FacebookGlobals.h"

#include "CorvaneFacebook.h"
#include "platform/CurlEasy.h"

#include <QComboBox>
#include <QLabel>

QPointer<CorvaneFacebook> uf;
QPointer<QComboBox> fbpopUp;
QPointer<QLabel> fbstat;
QVariantMap fbuserInfo;
QVariantList facebookPages;
QVariantMap fbpageInfo;
QString fbpageToken;
QString fbAlbumID;

std::weak_ptr<CurlEasy> curl;
std::atomic<bool> uploading{false};

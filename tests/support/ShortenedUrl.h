// A tab's URL shortening, waited for in the main loop as a window would.
#pragma once

#include "plugin/CorvaneTab.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <memory>

struct ShortenedUrl {
    bool answered = false;
    QString shortURL;
    QString error;
};

// The answer must come in a later turn of the loop: the call itself never
// waits on the network.
inline ShortenedUrl shortenedBy(CorvaneTab& tab, const QString& longURL, int limitMs = 30000)
{
    auto answer = std::make_shared<ShortenedUrl>();
    tab.shortenURL(longURL, [answer](const QString& shortURL, const QString& error) {
        answer->answered = true;
        answer->shortURL = shortURL;
        answer->error = error;
    });
    EXPECT_FALSE(answer->answered) << "answered within the call";
    QElapsedTimer clock;
    clock.start();
    while (!answer->answered && clock.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(answer->answered) << "no answer within " << limitMs << " ms";
    return *answer;
}

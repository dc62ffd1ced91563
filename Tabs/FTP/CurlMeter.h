// Reads curl's progress meter from its standard error. curl redraws the
// meter after a carriage return; one curl may run several transfers, one
// after another (a meter per transfer) or in parallel (one meter for all).
#pragma once

#include <QByteArray>

class CurlMeter {
public:
    // Feeds output as it arrives, in pieces of any size. Returns the upload
    // percentage of the last complete refresh in it, or -1 when it held none.
    int feed(const QByteArray& bytes);

    // The percentage one refresh shows, or -1 when the text is not a meter
    // refresh (a header, an error line, half a refresh).
    static int percentOf(const QByteArray& refresh);
    // The amount sent, as the last refresh showed it ("6016k"): a stalled
    // transfer keeps redrawing its meter, but this stays the same.
    const QByteArray& sent() const { return sent_; }
    // Whether the last refresh showed a current speed above zero. Past
    // 100 MB the amount is shown in whole megabytes, so a slow link's
    // transfer can keep it unchanged for minutes while bytes still move.
    bool moving() const { return moving_; }

private:
    QByteArray pending_;
    QByteArray sent_;
    bool moving_ = false;
};

// Fetches the certificate an FTPS server shows, without trusting it and
// without logging in: the greeting, "AUTH TLS", the handshake, and the
// connection is dropped. Used to show the user what they would trust, and
// to check a pinned certificate before any password goes out.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <atomic>

class FtpsCertificateProbe {
public:
    struct Certificate {
        QString fingerprint;       // SHA-256 of the certificate, "AB:CD:..."
        QByteArray publicKeyHash;  // SHA-256 of its public key (SubjectPublicKeyInfo), raw
        QString error;             // set when nothing could be fetched
        QDateTime expires;         // its end of validity
        bool expired = false;      // that end has passed
        bool otherHost = false;    // made for names other than the one connected to
        QStringList names;         // the names it was made for
        bool ok() const { return error.isEmpty(); }
        // Why the system would not trust it, for a person: expired on a
        // date, made for another host, or vouched for by nobody it knows.
        QString whyNotTrusted() const;
    };

    // Every wait together takes at most timeoutSeconds; a set cancel ends
    // it within 50 ms. Runs this thread's event loop while it waits.
    static Certificate fetch(const QString& host, quint16 port, int timeoutSeconds,
                             const std::atomic<bool>* cancel = nullptr);
    // "AB:CD:..." for any spelling of 64 hex digits (with or without
    // colons, any case); empty when it is not one.
    static QString normalizedFingerprint(const QString& text);
};

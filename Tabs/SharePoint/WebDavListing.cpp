/*
 * Reads a PROPFIND multistatus reply into entries, each with a decoded path, a size (-1 when
 * unknown) and whether it is a folder. parse keeps one entry per response that has an href and a
 * 2xx propstat; filesIn then keeps only the plain files directly inside a given folder, with bare
 * names, and sizeOf looks one name up among them. Paths are compared as decoded bytes without
 * trailing slashes, so an href for a folder matches the folder's own path.
 */
#include "WebDavListing.h"

#include <QXmlStreamReader>

namespace {

const QString kDav = QStringLiteral("DAV:");

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "/a/b//" becomes "/a/b", while "/" stays "/".
QByteArray withoutTrailingSlashes(QByteArray path)
{
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

}  // namespace

QByteArray WebDavListing::decodedPath(const QByteArray& href)
{
    QByteArray path = href.trimmed();
    // "scheme://authority/path": only the path counts.
    const qsizetype scheme = path.indexOf("://");
    if (scheme > 0 && path.indexOf('/') > scheme) {
        const qsizetype slash = path.indexOf('/', scheme + 3);
        path = slash < 0 ? QByteArray("/") : path.mid(slash);
    }
    const qsizetype query = path.indexOf('?');
    if (query >= 0)
        path.truncate(query);
    QByteArray out;
    out.reserve(path.size());
    for (qsizetype i = 0; i < path.size(); ++i) {
        // A '%' not followed by two hex digits is kept as it is.
        if (path[i] == '%' && i + 2 < path.size() && hexValue(path[i + 1]) >= 0 && hexValue(path[i + 2]) >= 0) {
            out.append(char(hexValue(path[i + 1]) * 16 + hexValue(path[i + 2])));
            i += 2;
        } else {
            out.append(path[i]);
        }
    }
    return withoutTrailingSlashes(out);
}

QList<WebDavListing::Entry> WebDavListing::parse(const QByteArray& body, bool* complete)
{
    QList<Entry> entries;
    QXmlStreamReader xml(body);
    // Within one <response>: its href, and the properties of its 2xx propstat.
    QByteArray href;
    bool inResponse = false, inPropstat = false, inProp = false;
    bool hasHref = false, okProps = false;
    Entry props, response;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.namespaceUri() == kDav) {
            const QStringView name = xml.name();
            if (name == u"response") {
                inResponse = true;
                hasHref = okProps = false;
                response = Entry();
            } else if (inResponse && !inPropstat && name == u"href" && !hasHref) {
                href = xml.readElementText(QXmlStreamReader::SkipChildElements).toUtf8();
                hasHref = true;
            } else if (inResponse && name == u"propstat") {
                inPropstat = true;
                props = Entry();
            } else if (inPropstat && name == u"prop") {
                inProp = true;
            } else if (inProp && name == u"getcontentlength") {
                const QString text = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
                bool ok = false;
                const qint64 n = text.toLongLong(&ok);
                // "+5", " 5", "5.0": only plain digits are a size.
                bool digits = !text.isEmpty() && text.size() <= 18;
                for (const QChar c : text)
                    digits = digits && c.isDigit() && c.unicode() < 128;
                props.size = ok && digits && n >= 0 ? n : -1;
            } else if (inProp && name == u"collection") {
                props.isFolder = true;
            } else if (inPropstat && !inProp && name == u"status") {
                // "HTTP/1.1 200 OK"
                const QList<QByteArray> words = xml.readElementText(QXmlStreamReader::SkipChildElements).toUtf8().simplified().split(' ');
                // The second word of the status line is the code; a line with fewer words gives 0,
                // which is not a success.
                const int code = words.size() >= 2 ? words[1].toInt() : 0;
                if (code >= 200 && code < 300) {
                    okProps = true;
                    if (props.size >= 0)
                        response.size = props.size;
                    response.isFolder = response.isFolder || props.isFolder;
                }
            }
        } else if (xml.isEndElement() && xml.namespaceUri() == kDav) {
            const QStringView name = xml.name();
            if (name == u"prop") {
                inProp = false;
            } else if (name == u"propstat") {
                inPropstat = inProp = false;
            } else if (name == u"response" && inResponse) {
                inResponse = inPropstat = inProp = false;
                // A response without an href or without any successful propstat is dropped.
                if (hasHref && okProps) {
                    response.path = decodedPath(href);
                    entries << response;
                }
            }
        }
    }
    if (complete)
        *complete = !xml.hasError();
    return entries;
}

QList<WebDavListing::Entry> WebDavListing::filesIn(const QList<Entry>& entries, const QByteArray& folderPath)
{
    const QByteArray folder = withoutTrailingSlashes(folderPath);
    // Folder "/dav/Photos/" gives prefix "/dav/Photos/", and "/" stays "/". The folder's own
    // entry, stored as "/dav/Photos", does not start with the prefix and is left out.
    const QByteArray prefix = folder.endsWith('/') ? folder : folder + "/";
    QList<Entry> files;
    for (const Entry& e : entries) {
        if (e.isFolder || !e.path.startsWith(prefix))
            continue;
        const QByteArray name = e.path.mid(prefix.size());
        // Deeper down, or nothing at all: not a file of this folder.
        if (name.isEmpty() || name.contains('/') || name == "." || name == "..")
            continue;
        Entry f = e;
        // The returned path is the bare name, such as "a.jpg", not the full path.
        f.path = name;
        files << f;
    }
    return files;
}

qint64 WebDavListing::sizeOf(const QList<Entry>& entries, const QByteArray& folderPath, const QByteArray& name)
{
    qint64 size = -1;
    bool seen = false;
    for (const Entry& e : filesIn(entries, folderPath)) {
        if (e.path != name)
            continue;
        // Several entries of one name agreeing on their size are fine; disagreeing ones make the
        // size unknown.
        if (seen && e.size != size)
            return -1;
        seen = true;
        size = e.size;
    }
    // -1 when the name is not in the folder or its size is not known.
    return size;
}

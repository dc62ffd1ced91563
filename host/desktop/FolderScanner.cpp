#include "FolderScanner.h"

#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

namespace {

// A key that sorts names as a file browser does: "IMG_2" before "IMG_10",
// case aside. A run of digits becomes '0', its length without leading
// zeros, then the digits, so that comparing keys byte by byte orders numbers
// by value. Keys are made once per name and compared with memcmp: a folder
// may hold 100,000 photos.
QByteArray naturalKey(QStringView name)
{
    QByteArray key;
    key.reserve(name.size() + 8);
    bool ascii = true;
    for (const QChar c : name)
        ascii = ascii && c.unicode() < 0x80;
    const QByteArray bytes = ascii ? name.toLatin1() : name.toString().toCaseFolded().toUtf8();
    for (qsizetype i = 0; i < bytes.size();) {
        const char c = bytes[i];
        if (c >= '0' && c <= '9') {
            qsizetype end = i;
            while (end < bytes.size() && bytes[end] >= '0' && bytes[end] <= '9')
                ++end;
            qsizetype first = i;
            while (first + 1 < end && bytes[first] == '0')
                ++first;
            key += '0';
            key += char(std::min<qsizetype>(end - first, 0x7F));
            key.append(bytes.constData() + first, end - first);
            i = end;
        } else {
            key += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
            ++i;
        }
    }
    return key;
}

void sortNaturally(QStringList& paths)
{
    struct Entry {
        QByteArray key;
        QString path;
    };
    std::vector<Entry> entries;
    entries.reserve(paths.size());
    for (QString& p : paths)
        entries.push_back({naturalKey(QStringView(p).mid(p.lastIndexOf(u'/') + 1)), std::move(p)});
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        const int c = a.key.compare(b.key);
        return c != 0 ? c < 0 : a.path < b.path;
    });
    paths.clear();
    paths.reserve(qsizetype(entries.size()));
    for (Entry& e : entries)
        paths.append(std::move(e.path));
}

bool hasImageSuffix(QStringView name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0)
        return false;
    const QStringView suffix = name.mid(dot + 1);
    for (const QString& s : FolderScanner::imageSuffixes())
        if (suffix.compare(s, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

}  // namespace

FolderScanner::FolderScanner(QObject* parent) : QObject(parent)
{
    // Only the newest folder's listing arrives: setFuture() drops the one before.
    connect(&listing_, &QFutureWatcher<Listing>::finished, this, [this] {
        if (!pending_ || listing_.isCanceled() || listing_.future().resultCount() == 0)
            return;
        pending_ = false;
        const Listing listing = listing_.result();
        emit scanned(listing.paths, listing.leftOut);
    });
}

// The worker touches nothing of ours (its own copy of the path, its own
// result), so a window closed mid-listing does not wait for it.
FolderScanner::~FolderScanner() = default;

void FolderScanner::scan(const QString& folder)
{
    pending_ = true;
    listing_.setFuture(QtConcurrent::run([folder] {
        Listing listing;
        listing.paths = imageFilesInFolder(folder, &listing.leftOut);
        return listing;
    }));
}

const QStringList& FolderScanner::imageSuffixes()
{
    static const QStringList suffixes = {"jpg", "jpeg", "png", "tif", "tiff", "webp", "bmp", "gif"};
    return suffixes;
}

bool FolderScanner::isImageFile(const QFileInfo& info)
{
    return info.isFile() && hasImageSuffix(info.fileName());
}

QStringList FolderScanner::imageFilesInFolder(const QString& folder, int* leftOut)
{
    if (leftOut)
        *leftOut = 0;
    // readdir() rather than QDir: the entry's type comes with its name, so a
    // folder of 100,000 photos is read without 100,000 calls to stat().
    QStringList files;
    const QString base = QFileInfo(folder).absoluteFilePath();
    const QByteArray encoded = QFile::encodeName(base);
    DIR* dir = ::opendir(encoded.constData());
    if (!dir)
        return files;
    const std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
    const int fd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name.startsWith(u'.') || !hasImageSuffix(name))
            continue;
        if (QFile::encodeName(name) != entry->d_name) {
            if (leftOut)
                ++*leftOut;
            continue;
        }
        bool regular = entry->d_type == DT_REG;
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
            struct stat st {};
            regular = ::fstatat(fd, entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
        }
        if (regular)
            files.append(base + u'/' + name);
    }
    sortNaturally(files);
    return files;
}


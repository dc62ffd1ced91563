/*
 * Shows a photo's name at once and reads its caption, keywords, album and original from the file's
 * metadata on a worker thread, through one future watcher. showPhoto stores the absolute path it
 * asked for and hands the watcher a new reading; the finished handler fills the labels only when
 * the record's path equals the stored one, so a reading for an earlier selection is ignored.
 */
#include "PhotoInfoPanel.h"

#include "host/PhotoExportManager.h"

#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace {
QLabel* valueLabel(const QString& name, QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    // Names and captions come from files: a caption holding <img src=...>
    // must show as written, not make the label load what it names.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return l;
}
}  // namespace

PhotoInfoPanel::PhotoInfoPanel(QWidget* parent) : QWidget(parent)
{
    setObjectName("infoPanel");
    setMinimumWidth(220);
    title_ = valueLabel("titleLabel", this);
    QFont f = title_->font();
    f.setBold(true);
    title_->setFont(f);
    caption_ = valueLabel("captionLabel", this);
    keywords_ = valueLabel("keywordsLabel", this);
    album_ = valueLabel("albumLabel", this);
    source_ = valueLabel("sourceLabel", this);

    auto* form = new QFormLayout;
    form->setRowWrapPolicy(QFormLayout::WrapAllRows);
    form->addRow(tr("Caption"), caption_);
    form->addRow(tr("Keywords"), keywords_);
    form->addRow(tr("Album"), album_);
    form->addRow(tr("Original"), source_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title_);
    layout->addLayout(form);
    layout->addStretch(1);
    // Only the newest reading is shown; an older one that ends late is ignored.
    connect(&watcher_, &QFutureWatcher<PhotoRecord>::finished, this, [this] {
        // A canceled future, or one without a result, has no record for result() to return.
        if (watcher_.isCanceled() || watcher_.future().resultCount() == 0)
            return;
        const PhotoRecord record = watcher_.result();
        if (record.imagePath == path_)
            fill(record);
    });
    showNothing();
}

void PhotoInfoPanel::showPhoto(const QString& path, int selectedCount)
{
    const QString name = QFileInfo(path).fileName();
    // For example "IMG_1.jpg (3 photos selected)" when three are selected, the bare name for one.
    title_->setText(selectedCount > 1 ? tr("%1 (%2 photos selected)").arg(name).arg(selectedCount) : name);
    const QString absolute = QFileInfo(path).absoluteFilePath();
    // The same photo with its reading done keeps its labels and reads nothing again; while a
    // reading is still running, a new one is started anyway.
    if (absolute == path_ && !watcher_.isRunning())
        return;
    path_ = absolute;
    for (QLabel* l : {caption_, keywords_, album_, source_})
        l->setText(tr("…"));
    watcher_.setFuture(QtConcurrent::run([absolute] { return PhotoExportManager::recordForFile(absolute); }));
}

void PhotoInfoPanel::fill(const PhotoRecord& r)
{
    const QString name = QFileInfo(r.imagePath).fileName();
    caption_->setText(r.comments.isEmpty() ? tr("—") : r.comments);
    keywords_->setText(r.keywords.isEmpty() ? tr("—") : r.keywords.join(", "));
    album_->setText(r.album.isEmpty() ? tr("—") : r.album);
    // The original is named as Originals/ plus the photo's own file name, not the record's
    // sourcePath.
    source_->setText(r.sourcePath == r.imagePath ? tr("This file") : tr("Originals/%1").arg(name));
    // Emitted after every label is set, so a listener reading the panel sees the new values.
    emit photoShown(r.imagePath);
}

void PhotoInfoPanel::showNothing()
{
    path_.clear();
    title_->setText(tr("No photo selected"));
    for (QLabel* l : {caption_, keywords_, album_, source_})
        l->clear();
}

QString PhotoInfoPanel::caption() const
{
    return caption_->text();
}

QString PhotoInfoPanel::keywords() const
{
    return keywords_->text();
}

QString PhotoInfoPanel::album() const
{
    return album_->text();
}

/*
 * Builds the picture-frame tab from three parts: a short text, a button that saves a copy of the
 * frame's archive from the plug-in bundle, and a flat button styled as a link that opens the
 * frame's collection page. The constructor lays out the widgets and wires both buttons to their
 * handlers. awakeFromNib gives the link its look afterwards, so it needs thingiverseLink_ to exist
 * already. Saving goes through the presenter's save panel. It ends either by selecting the new
 * file or by showing an error.
 */
#include "CorvanePicFrame.h"

#include "plugin/PluginBundle.h"
#include "platform/Presenter.h"
#include "platform/Workspace.h"
#include "plugin/ClassRegistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

LUMORA_REGISTER_CLASS(CorvanePicFrame)

namespace {
// One name serves twice: it is the resource looked up in the bundle and the file name offered in
// the save panel.
const char kArchiveName[] = "LumoraPictureFrame.zip";
const char kCollectionPage[] = "https://www.thingiverse.com/lumora/collections/picture-frame";
}  // namespace

CorvanePicFrame::CorvanePicFrame(QWidget* parent) : CorvaneTab(parent)
{
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(tr("Print a frame for a 10 × 15 cm photo on your 3D printer. "
                               "The archive holds the frame, its back plate, a stand and the "
                               "print settings."),
                            this);
    text->setWordWrap(true);
    auto* saveButton = new QPushButton(tr("Save 3D Printer Files…"), this);
    saveButton->setObjectName("copyZipFile");
    saveButton->setAutoDefault(false);
    thingiverseLink_ = new QPushButton(tr("See the frame on Thingiverse"), this);
    thingiverseLink_->setObjectName("thingiverseLink");
    thingiverseLink_->setFlat(true);
    thingiverseLink_->setAutoDefault(false);
    thingiverseLink_->setCursor(Qt::PointingHandCursor);
    layout->addWidget(text);
    layout->addWidget(saveButton, 0, Qt::AlignLeft);
    layout->addWidget(thingiverseLink_, 0, Qt::AlignLeft);
    layout->addStretch(1);

    connect(saveButton, &QPushButton::clicked, this, [this, saveButton] { copyZipFile(saveButton); });
    connect(thingiverseLink_, &QPushButton::clicked, this, [this] { thingiverse(thingiverseLink_); });
}

void CorvanePicFrame::awakeFromNib()
{
    // A link look over the whole title: blue and singly underlined.
    QPalette palette = thingiverseLink_->palette();
    // Setting the colour in every group keeps the link blue when the window is inactive or the
    // button is disabled, not only while it is active.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::ButtonText, QColor(Qt::blue));
    thingiverseLink_->setPalette(palette);
    QFont font = thingiverseLink_->font();
    font.setUnderline(true);
    thingiverseLink_->setFont(font);
}

void CorvanePicFrame::copyZipFile(QObject*)
{
    SavePanelOptions options;
    options.allowedFileTypes = {QStringLiteral("zip")};
    options.allowsOtherFileTypes = false;
    options.extensionHidden = false;
    options.directory = QDir::homePath() + QStringLiteral("/Documents");
    options.title = QStringLiteral("3D Printer files");
    options.nameFieldValue = QString::fromLatin1(kArchiveName);
    const std::optional<QString> chosen = Presenter::current().runSavePanel(options);
    const QString archive = PluginBundle::bundle().pathForResource(QString::fromLatin1(kArchiveName));
    if (!chosen)
        return;

    const QString destination = *chosen;
    QString error;
    // The checks run in order: a missing archive, then an existing destination, then the copy
    // itself. The first problem found becomes the only error shown. QFileInfo::exists follows
    // links, so a dangling symlink reads as absent; isSymLink catches that case too.
    if (archive.isEmpty()) {
        error = tr("The picture frame's archive “%1” is missing from the plug-in.")
                    .arg(QString::fromLatin1(kArchiveName));
    } else if (QFileInfo::exists(destination) || QFileInfo(destination).isSymLink()) {
        // Never overwrite: the user keeps whatever is there.
        error = tr("“%1” couldn’t be copied because an item with the same name already exists.")
                    .arg(QFileInfo(destination).fileName());
    } else {
        QFile source(archive);
        // QFile::copy also refuses an existing target, and errorString then gives the reason for
        // the message.
        if (!source.copy(destination))
            error = tr("“%1” couldn’t be copied to “%2”: %3")
                        .arg(QString::fromLatin1(kArchiveName), destination, source.errorString());
    }
    // An empty error means the copy succeeded, and the new file is shown selected.
    if (error.isEmpty())
        Workspace::selectFile(destination);
    else
        Presenter::current().presentError(error);
}

void CorvanePicFrame::thingiverse(QObject*)
{
    Workspace::openURL(QUrl(QString::fromLatin1(kCollectionPage)));
}

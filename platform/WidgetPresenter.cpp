#include "WidgetPresenter.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

void WidgetPresenter::runAlert(const QString& title, const QString& message, const QString& button)
{
    QMessageBox box(QApplication::activeWindow());
    box.setWindowModality(Qt::ApplicationModal);
    box.setText(title);
    box.setInformativeText(message);
    box.addButton(button, QMessageBox::AcceptRole);
    box.exec();
}

std::optional<QStringList> WidgetPresenter::runOpenPanel(const OpenPanelOptions& options)
{
    QFileDialog dialog(QApplication::activeWindow(), QString(), options.directory);
    dialog.setWindowModality(Qt::ApplicationModal);
    if (options.canChooseDirectories && !options.canChooseFiles)
        dialog.setFileMode(QFileDialog::Directory);
    else
        dialog.setFileMode(options.allowsMultipleSelection ? QFileDialog::ExistingFiles
                                                           : QFileDialog::ExistingFile);
    if (!options.allowedFileTypes.isEmpty()) {
        QStringList patterns;
        for (const QString& t : options.allowedFileTypes)
            patterns << QStringLiteral("*.") + t;
        dialog.setNameFilter(patterns.join(' '));
    }
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.selectedFiles();
}

std::optional<QString> WidgetPresenter::runSavePanel(const SavePanelOptions& options)
{
    QFileDialog dialog(QApplication::activeWindow(), options.title, options.directory);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.selectFile(options.nameFieldValue);
    if (!options.allowedFileTypes.isEmpty()) {
        QStringList patterns;
        for (const QString& t : options.allowedFileTypes)
            patterns << QStringLiteral("*.") + t;
        dialog.setNameFilter(patterns.join(' '));
        dialog.setDefaultSuffix(options.allowedFileTypes.first());
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first();
}

void WidgetPresenter::presentError(const QString& description)
{
    QMessageBox box(QMessageBox::Warning, QString(), description, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

bool WidgetPresenter::runQuestion(const QString& title, const QString& message, const QString& yesButton)
{
    QMessageBox box(QApplication::activeWindow());
    box.setWindowModality(Qt::ApplicationModal);
    box.setIcon(QMessageBox::Question);
    box.setText(title);
    box.setInformativeText(message);
    // The fingerprints a question may show must be selectable for comparing.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPushButton* yes = box.addButton(yesButton, QMessageBox::AcceptRole);
    QPushButton* no = box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes;
}

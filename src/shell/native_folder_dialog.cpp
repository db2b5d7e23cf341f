#include "shell/native_folder_dialog.h"

#include <QApplication>
#include <QCoroSignal>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>

namespace lumora {

QCoro::Task<std::optional<QString>> NativeFolderDialog::chooseFolder(QString title)
{
    return chooseFolderIn(std::move(title), QString());
}

QCoro::Task<std::optional<QString>> NativeFolderDialog::chooseFolderIn(QString title, QString startFolder)
{
    // Opened without a nested event loop: the window keeps drawing (and uploads keep
    // going) while the dialog is up.
    QPointer<QFileDialog> dialog = new QFileDialog(QApplication::activeWindow(), title);
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    if (!startFolder.isEmpty()) {
        // A folder that is gone (renamed, unplugged) opens at what is left of its path.
        QString start = QDir::cleanPath(startFolder);
        while (!QFileInfo(start).isDir()) {
            const QString parent = QFileInfo(start).path();
            if (parent == start) {
                break;
            }
            start = parent;
        }
        dialog->setDirectory(QFileInfo(start).isDir() ? start : QDir::homePath());
    }
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QFileDialog::finished);
    if (dialog.isNull()) {
        co_return std::nullopt;
    }
    const QStringList chosen = dialog->selectedFiles();
    dialog->deleteLater();
    if (result != QDialog::Accepted || chosen.isEmpty() || chosen.first().isEmpty()) {
        co_return std::nullopt;
    }
    co_return QDir::toNativeSeparators(chosen.first());
}

} // namespace lumora

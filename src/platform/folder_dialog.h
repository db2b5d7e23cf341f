#pragma once
// The native folder-selection dialog, modal to the main window. The real one lives
// with the window (it needs Widgets); tests hand in their own.

#include <QCoroTask>
#include <QString>

#include <optional>

namespace lumora {

class FolderDialog {
public:
    virtual ~FolderDialog() = default;
    // The chosen folder's path, or nothing when the user cancels.
    virtual QCoro::Task<std::optional<QString>> chooseFolder(QString title) = 0;
    // The same, opened in `startFolder` where the dialog can show it. Dialogs that
    // cannot be pointed anywhere open where chooseFolder() does.
    virtual QCoro::Task<std::optional<QString>> chooseFolderIn(QString title, QString startFolder)
    {
        Q_UNUSED(startFolder);
        return chooseFolder(std::move(title));
    }
};

} // namespace lumora

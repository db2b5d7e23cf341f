#pragma once
// The real folder-selection dialog: the platform's own where Qt has one, modal to the
// window that is active when it opens, in the folder it is given (else where the
// platform's dialog starts on its own).

#include "platform/folder_dialog.h"

namespace lumora {

class NativeFolderDialog final : public FolderDialog {
public:
    QCoro::Task<std::optional<QString>> chooseFolder(QString title) override;
    QCoro::Task<std::optional<QString>> chooseFolderIn(QString title, QString startFolder) override;
};

} // namespace lumora

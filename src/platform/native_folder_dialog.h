#pragma once
// The real folder-selection dialog: the platform's own where Qt has one, modal to the
// window that is active when it opens, with no preset folder.

#include "platform/folder_dialog.h"

namespace lumora {

class NativeFolderDialog final : public FolderDialog {
public:
    QCoro::Task<std::optional<QString>> chooseFolder(QString title) override;
};

} // namespace lumora

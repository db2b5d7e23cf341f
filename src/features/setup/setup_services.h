#pragma once
// What the setup screen needs besides the controller: the folder chooser. The pages
// that lead to the setup screen hand it on unchanged.

#include <memory>

namespace lumora {

class FolderDialog;

struct SetupServices {
    std::shared_ptr<FolderDialog> folderDialog;
};

} // namespace lumora

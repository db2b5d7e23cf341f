#pragma once
// Where the application keeps what it writes for itself (journal, history, log):
// $XDG_STATE_HOME/lumora-folder-uploader, ~/.local/state/lumora-folder-uploader by
// default (an XDG folder must be absolute: a relative value is ignored).

#include <QString>

namespace lumora {

QString applicationStateFolder();

} // namespace lumora

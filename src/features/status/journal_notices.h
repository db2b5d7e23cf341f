#pragma once
// The status screen's lines about the upload journal: why it cannot keep the queue,
// and what an earlier session left waiting for another folder or event.

#include <QStringList>

namespace lumora {

class AppController;
class AppLocalizations;

QStringList journalNotices(const AppController& controller, const AppLocalizations& l10n);

} // namespace lumora

/*
 * Works out from watching, pending uploads and the stored preference whether the session's idle
 * inhibitor is held. update() and setKeepAwake() both end in apply(), which decides afresh each
 * time, until release() stops it.
 */
#include "app/idle_inhibition.h"

#include "platform/logind_session.h"
#include "platform/preferences.h"

namespace lumora {

IdleInhibition::IdleInhibition(std::shared_ptr<LogindSession> session, std::shared_ptr<Preferences> preferences,
                               QObject* parent)
    : QObject(parent)
    , session_(std::move(session))
    , preferences_(std::move(preferences))
{
}

IdleInhibition::~IdleInhibition()
{
    release();
}

bool IdleInhibition::keepAwake() const
{
    // Without a preference store, or with no value stored yet, the answer is yes.
    return !preferences_ || preferences_->boolean(kKeepAwake).value_or(true);
}

void IdleInhibition::setKeepAwake(bool on)
{
    if (preferences_) {
        preferences_->setBoolean(kKeepAwake, on);
    }
    apply();
}

void IdleInhibition::update(bool watching, bool uploadsPending)
{
    watching_ = watching;
    pending_ = uploadsPending;
    apply();
}

void IdleInhibition::release()
{
    // Set even when there is no session; apply() returns early from now on, so a late update()
    // cannot take the inhibitor again.
    released_ = true;
    if (session_) {
        session_->releaseIdleInhibitor();
    }
}

void IdleInhibition::apply()
{
    if (!session_ || released_) {
        return;
    }
    if (watching_ && pending_ && keepAwake()) {
        session_->holdIdleInhibitor(QStringLiteral("Uploading photos"));
    } else {
        session_->releaseIdleInhibitor();
    }
}

} // namespace lumora

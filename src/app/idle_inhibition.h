#pragma once
// Keeps an idle computer awake while uploads wait: logind's idle inhibitor ("Uploading
// photos") is held while watching is on, items are queued or uploading, and the user
// has not turned "Keep the computer awake while uploads are waiting" off; it is let go
// the moment any of these ends. Only idle is inhibited, so a suspend the user asks for
// (lid, menu, power key) always happens.

#include <QObject>
#include <QString>

#include <memory>

namespace lumora {

class LogindSession;
class Preferences;

class IdleInhibition : public QObject {
    Q_OBJECT
public:
    static inline const QString kKeepAwake = QStringLiteral("keep_awake_while_uploading");

    // `session` may be null (no logind): then nothing is held.
    IdleInhibition(std::shared_ptr<LogindSession> session, std::shared_ptr<Preferences> preferences,
                   QObject* parent = nullptr);
    ~IdleInhibition() override;

    // The preference; on unless the user turned it off.
    bool keepAwake() const;
    void setKeepAwake(bool on);

    // The state that decides; called after every change of the controller.
    void update(bool watching, bool uploadsPending);
    // Lets go for good (the application ends).
    void release();

private:
    void apply();

    std::shared_ptr<LogindSession> session_;
    std::shared_ptr<Preferences> preferences_;
    bool watching_ = false;
    bool pending_ = false;
    bool released_ = false;
};

} // namespace lumora

#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QDBusConnection;
class QString;

namespace sonvero {

// One program per session: the first start owns the bus name org.kelbrin.Sonvero and serves
// org.freedesktop.Application on /org/kelbrin/Sonvero; a later start hands its file or folder
// to it and ends. Without a session bus every start runs on its own. UI thread only.
class SingleInstance {
  public:
    // A later start's wish: come to the front and open `path` (absolute, raw bytes) if any.
    struct Request {
        std::optional<std::string> path;
        std::string activationToken; // XDG_ACTIVATION_TOKEN or DESKTOP_STARTUP_ID of the caller
    };
    // True when the request was taken; false makes the caller open its own window.
    using Handler = std::function<bool(const Request&)>;

    enum class Role {
        Primary,    // this program owns the name and takes later starts' requests
        HandedOver, // the running program took the request: end this one
        Alone,      // no bus, or the owner did not answer in time: run without the name
    };

    // `busAddress` empty: the session bus. Tests pass a private bus's address.
    explicit SingleInstance(const QString& busAddress);
    SingleInstance();
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Claims the name, or hands `request` to its owner, waiting at most `timeout` for it.
    Role start(const Request& request,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
    // Requests that arrive once start() returned Primary; they wait in the bus until the
    // event loop runs, so set this before it does.
    void setHandler(Handler handler);
    // Gives the name up (the program is closing): later starts then run on their own.
    void release();
    // The bus the name is held on (not connected when the role is not Primary).
    QDBusConnection connection() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The request of this start: `path` and the caller's activation token from the environment.
SingleInstance::Request requestFromEnvironment(const std::optional<std::string>& path);

} // namespace sonvero

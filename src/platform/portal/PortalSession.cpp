#include "PortalSession.h"

#include "Owned.h"

#include <systemd/sd-bus.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

constexpr const char* Portal = "org.freedesktop.portal.Desktop";
constexpr const char* PortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* RemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
constexpr std::uint32_t KeyboardDevice = 1;
constexpr std::uint32_t PersistUntilRevoked = 2;
// The portal's answers, other than the user's, come at once.
constexpr auto AnswerTimeout = std::chrono::seconds(10);
// Withdrawing a question or ending a session happens on the way out: it may not hold that up.
constexpr auto CloseTimeout = std::chrono::seconds(2);
// Responses of org.freedesktop.portal.Request.
constexpr std::uint32_t ResponseSuccess = 0;
constexpr std::uint32_t ResponseCancelled = 1;

using Clock = Waiter::Clock;

using BusPtr = Owned<sd_bus, sd_bus_flush_close_unref>;
using MessagePtr = Owned<sd_bus_message, sd_bus_message_unref>;
using SlotPtr = Owned<sd_bus_slot, sd_bus_slot_unref>;

// An sd_bus_error that frees itself.
struct BusError {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    BusError() = default;
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;
    ~BusError() { sd_bus_error_free(&error); }
    bool Is(const char* name) const { return sd_bus_error_has_name(&error, name) != 0; }
    std::string Text() const {
        return error.message != nullptr ? error.message
               : error.name != nullptr  ? error.name
                                        : "no answer";
    }
};

std::uint64_t Microseconds(std::chrono::microseconds duration) {
    return static_cast<std::uint64_t>(duration.count());
}

void Check(int r, const char* what) {
    if (r < 0)
        throw std::runtime_error(std::string(what) + ": " + std::strerror(-r));
}

// How long the user had, for a message: "2 minutes", "1 second".
std::string Duration(std::chrono::seconds wait) {
    const auto count = wait.count();
    if (count % 60 == 0)
        return std::to_string(count / 60) + (count == 60 ? " minute" : " minutes");
    return std::to_string(count) + (count == 1 ? " second" : " seconds");
}

// Options of a portal call (a{sv}): strings and unsigned numbers are all Tavlik passes.
struct Option {
    const char* key;
    std::optional<std::string> text;
    std::optional<std::uint32_t> number;
};

void AppendOptions(sd_bus_message* m, std::initializer_list<Option> options) {
    Check(sd_bus_message_open_container(m, 'a', "{sv}"), "cannot build a portal call");
    for (const Option& option : options) {
        if (!option.text && !option.number)
            continue;
        Check(sd_bus_message_open_container(m, 'e', "sv"), "cannot build a portal call");
        Check(sd_bus_message_append(m, "s", option.key), "cannot build a portal call");
        if (option.text)
            Check(sd_bus_message_append(m, "v", "s", option.text->c_str()),
                  "cannot build a portal call");
        else
            Check(sd_bus_message_append(m, "v", "u", *option.number), "cannot build a portal call");
        Check(sd_bus_message_close_container(m), "cannot build a portal call");
    }
    Check(sd_bus_message_close_container(m), "cannot build a portal call");
}

// What a Request's Response signal carried.
struct Response {
    std::uint32_t code = 2;
    std::string sessionHandle;
    std::string restoreToken;
    std::uint32_t devices = 0;
};

int ReadResponse(sd_bus_message* m, Response& response) {
    int r = sd_bus_message_read(m, "u", &response.code);
    if (r < 0)
        return r;
    if ((r = sd_bus_message_enter_container(m, 'a', "{sv}")) < 0)
        return r;
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* key = nullptr;
        if ((r = sd_bus_message_read(m, "s", &key)) < 0)
            return r;
        const std::string_view name(key);
        const char* text = nullptr;
        if (name == "session_handle" || name == "restore_token") {
            // GNOME gives the session handle as a string; some portals as an object path.
            const char* type = nullptr;
            if ((r = sd_bus_message_peek_type(m, nullptr, &type)) < 0)
                return r;
            const char kind = type != nullptr && type[0] == 'o' ? 'o' : 's';
            const char signature[2] = {kind, '\0'};
            if (type != nullptr && (type[0] == 's' || type[0] == 'o'))
                r = sd_bus_message_read(m, "v", signature, &text);
            else
                r = sd_bus_message_skip(m, "v");
            if (r < 0)
                return r;
            if (text != nullptr)
                (name == "session_handle" ? response.sessionHandle : response.restoreToken) = text;
        } else if (name == "devices") {
            if ((r = sd_bus_message_read(m, "v", "u", &response.devices)) < 0)
                return r;
        } else if ((r = sd_bus_message_skip(m, "v")) < 0) {
            return r;
        }
        if ((r = sd_bus_message_exit_container(m)) < 0)
            return r;
    }
    if (r < 0)
        return r;
    return sd_bus_message_exit_container(m);
}

} // namespace

struct PortalSession::State {
    BusPtr bus;
    std::string sender; // our unique name as it appears in the portal's object paths
    std::uint32_t version = 1;
    std::string session; // the session's object path, once created
    std::string request; // the request whose answer is awaited, while one is
    bool started = false;
    SlotPtr closedMatch;
    bool closedByDesktop = false;
    // The frontend and the backend behind it answer key events only while they run: the
    // frontend answered each one as handed on although its backend had gone, so their going
    // is watched on the bus. gone says which went, once one has.
    std::vector<SlotPtr> nameMatches;
    std::vector<std::pair<std::string, std::string>> watched; // bus name, what it is
    std::string gone;
    unsigned serial = 0;
    std::uint64_t eventsSent = 0;

    sd_bus* b() const { return bus.get(); }

    std::string NewToken() {
        return "tavlik" + std::to_string(getpid()) + "_" + std::to_string(++serial);
    }

    MessagePtr NewCall(const char* member) const {
        sd_bus_message* m = nullptr;
        Check(sd_bus_message_new_method_call(b(), &m, Portal, PortalPath, RemoteDesktop, member),
              "cannot build a portal call");
        return MessagePtr(m);
    }

    // Handles whatever the bus has brought, without waiting.
    void Process() const {
        int r = 0;
        while ((r = sd_bus_process(b(), nullptr)) > 0) {
        }
        if (r < 0)
            throw std::runtime_error(std::string("lost the session bus: ") + std::strerror(-r));
    }

    // Serves the bus through waiter until done is set or the deadline has passed; false then.
    bool WaitUntil(const bool& done, Waiter& waiter, Clock::time_point deadline) const {
        for (;;) {
            Process();
            if (done)
                return true;
            if (Clock::now() >= deadline)
                return false;
            // The bus's own next deadline (a call's timeout) is on the same monotonic clock.
            Clock::time_point until = deadline;
            std::uint64_t busTimeout = 0;
            if (sd_bus_get_timeout(b(), &busTimeout) >= 0 && busTimeout != UINT64_MAX)
                until = std::min(until, Clock::time_point(std::chrono::microseconds(busTimeout)));
            const int events = sd_bus_get_events(b());
            Check(events, "lost the session bus");
            waiter.WaitFor(sd_bus_get_fd(b()), static_cast<short>(events), until);
        }
    }

    // Calls a method and waits through waiter for its answer; throws with the portal's reason
    // when it fails.
    MessagePtr Call(sd_bus_message* call, Waiter& waiter, const char* what) const {
        struct Answer {
            bool done = false;
            MessagePtr reply;
        } answer;
        sd_bus_slot* slot = nullptr;
        Check(sd_bus_call_async(
                  b(), &slot, call,
                  [](sd_bus_message* m, void* data, sd_bus_error*) {
                      auto* a = static_cast<Answer*>(data);
                      a->reply.reset(sd_bus_message_ref(m));
                      a->done = true;
                      return 0;
                  },
                  &answer, Microseconds(AnswerTimeout)),
              "cannot send a call to the portal");
        const SlotPtr pending(slot);
        bool done = false;
        try {
            // The bus answers a call that times out with an error of its own.
            done = WaitUntil(answer.done, waiter,
                             Clock::now() + AnswerTimeout + std::chrono::seconds(1));
        } catch (const TypingCancelled&) {
            // The portal handles calls in parallel: what it makes for this one must exist
            // before it can be withdrawn.
            const auto deadline = Clock::now() + CloseTimeout;
            while (!answer.done && Clock::now() < deadline && sd_bus_process(b(), nullptr) >= 0)
                sd_bus_wait(b(), Microseconds(CloseTimeout));
            throw;
        }
        if (!done)
            throw std::runtime_error(std::string("the RemoteDesktop portal did not answer (") +
                                     what + ")");
        if (const sd_bus_error* e = sd_bus_message_get_error(answer.reply.get()))
            throw std::runtime_error(std::string("the RemoteDesktop portal could not ") + what +
                                     ": " + (e->message != nullptr ? e->message : e->name));
        return std::move(answer.reply);
    }

    // Calls a portal method that answers through a Request object, and waits through waiter
    // up to timeout for its Response; throws std::runtime_error(unanswered) when none came. A
    // question still open when the wait ends (the time is up, the user stopped) is withdrawn,
    // so that no dialog stays behind whose answer would start a session nobody owns.
    Response Ask(MessagePtr call, const std::string& token, std::chrono::seconds timeout,
                 Waiter& waiter, const char* what, const std::string& unanswered) {
        const std::string handle = std::string(PortalPath) + "/request/" + sender + "/" + token;
        struct Waiting {
            bool answered = false;
            int error = 0;
            Response response;
        } waiting;
        sd_bus_slot* slot = nullptr;
        // Listen before asking, so that no answer can come first.
        Check(sd_bus_match_signal(
                  b(), &slot, nullptr, handle.c_str(), "org.freedesktop.portal.Request", "Response",
                  [](sd_bus_message* m, void* data, sd_bus_error*) {
                      auto* w = static_cast<Waiting*>(data);
                      w->error = ReadResponse(m, w->response);
                      w->answered = true;
                      return 0;
                  },
                  &waiting),
              "cannot listen to the portal");
        const SlotPtr match(slot);

        request = handle;
        bool answered = false;
        try {
            const MessagePtr reply = Call(call.get(), waiter, what);
            const char* path = nullptr;
            Check(sd_bus_message_read(reply.get(), "o", &path),
                  "unexpected answer from the portal");
            if (handle != path)
                throw std::runtime_error("the RemoteDesktop portal answered on an unexpected path");
            answered = WaitUntil(waiting.answered, waiter, Clock::now() + timeout);
        } catch (...) {
            CloseRequest();
            throw;
        }
        if (!answered) {
            CloseRequest();
            throw std::runtime_error(unanswered);
        }
        request.clear();
        if (waiting.error < 0)
            throw std::runtime_error("unexpected answer from the RemoteDesktop portal");
        return waiting.response;
    }

    // A request answered at once, if at all.
    Response AskNow(MessagePtr call, const std::string& token, Waiter& waiter, const char* what) {
        return Ask(std::move(call), token,
                   std::chrono::duration_cast<std::chrono::seconds>(AnswerTimeout), waiter, what,
                   std::string("the RemoteDesktop portal did not answer in time (") + what + ")");
    }

    // A call on the way out, answered or not within CloseTimeout; errors do not matter (the
    // portal may have closed the object itself).
    void CallToClose(const std::string& path, const char* interface) const noexcept {
        sd_bus_message* raw = nullptr;
        if (sd_bus_message_new_method_call(b(), &raw, Portal, path.c_str(), interface, "Close") < 0)
            return;
        const MessagePtr call(raw);
        BusError error;
        sd_bus_message* reply = nullptr;
        if (sd_bus_call(b(), call.get(), Microseconds(CloseTimeout), &error.error, &reply) >= 0)
            sd_bus_message_unref(reply);
    }

    void CloseRequest() noexcept {
        if (request.empty())
            return;
        CallToClose(request, "org.freedesktop.portal.Request");
        request.clear();
    }

    // Hears when the desktop ends the session (the user stopped it there).
    void ListenForClosed() {
        sd_bus_slot* slot = nullptr;
        closedByDesktop = false;
        Check(sd_bus_match_signal(
                  b(), &slot, nullptr, session.c_str(), "org.freedesktop.portal.Session", "Closed",
                  [](sd_bus_message*, void* data, sd_bus_error*) {
                      auto* self = static_cast<State*>(data);
                      self->closedByDesktop = true;
                      self->started = false;
                      return 0;
                  },
                  this),
              "cannot listen to the portal");
        closedMatch.reset(slot);
    }

    // Watches the frontend, and the backends that serve RemoteDesktop (those the frontend may
    // hand the session to), for their going away.
    void WatchPortal() {
        nameMatches.clear();
        watched.clear();
        gone.clear();
        watched.emplace_back(Portal, "the desktop portal (xdg-desktop-portal)");
        for (const std::string& name : RemoteDesktopBackends()) {
            constexpr std::string_view prefix = "org.freedesktop.impl.portal.desktop.";
            watched.emplace_back(name, "the desktop portal's backend (xdg-desktop-portal-" +
                                           name.substr(prefix.size()) + ")");
        }
        for (const auto& [name, what] : watched) {
            const std::string rule = "type='signal',sender='org.freedesktop.DBus',path='/org/"
                                     "freedesktop/DBus',interface='org.freedesktop.DBus',member='"
                                     "NameOwnerChanged',arg0='" +
                                     name + "'";
            sd_bus_slot* slot = nullptr;
            Check(sd_bus_add_match(
                      b(), &slot, rule.c_str(),
                      [](sd_bus_message* m, void* data, sd_bus_error*) {
                          auto* self = static_cast<State*>(data);
                          const char* changed = nullptr;
                          const char* before = nullptr;
                          const char* now = nullptr;
                          if (sd_bus_message_read(m, "sss", &changed, &before, &now) < 0 ||
                              *now != '\0' || !self->gone.empty())
                              return 0;
                          for (const auto& [name, what] : self->watched)
                              if (name == changed)
                                  self->gone = what + " went away";
                          return 0;
                      },
                      this),
                  "cannot watch the portal");
            nameMatches.emplace_back(slot);
        }
    }

    // The backends on the bus that serve RemoteDesktop; none when they cannot be listed.
    std::vector<std::string> RemoteDesktopBackends() const {
        std::vector<std::string> backends;
        char** names = nullptr;
        if (sd_bus_list_names(b(), &names, nullptr) < 0)
            return backends;
        for (char** name = names; *name != nullptr; ++name) {
            const std::string_view text(*name);
            if (text.starts_with("org.freedesktop.impl.portal.desktop.")) {
                BusError error;
                std::uint32_t devices = 0;
                if (sd_bus_get_property_trivial(
                        b(), *name, PortalPath, "org.freedesktop.impl.portal.RemoteDesktop",
                        "AvailableDeviceTypes", &error.error, 'u', &devices) >= 0)
                    backends.emplace_back(text);
            }
            free(*name);
        }
        free(names);
        return backends;
    }

    // Throws when the session cannot go on: the desktop ended it, or a part of the portal went.
    void CheckGoingOn() const {
        if (!gone.empty())
            throw std::runtime_error(gone);
        if (closedByDesktop)
            throw std::runtime_error("the desktop ended the remote keyboard session");
    }

    // Asks for the keyboard and starts the session; the restore token to keep.
    std::string SelectAndStart(const std::string& restoreToken, Waiter& waiter,
                               std::chrono::seconds questionWait) {
        // The keyboard, and the consent kept from last time.
        std::string token;
        const bool keeps = version >= 2;
        const auto selectDevices = [&](const std::string& restore) {
            token = NewToken();
            MessagePtr select = NewCall("SelectDevices");
            Check(sd_bus_message_append(select.get(), "o", session.c_str()),
                  "cannot build a portal call");
            AppendOptions(
                select.get(),
                {{"handle_token", token, {}},
                 {"types", {}, KeyboardDevice},
                 {"persist_mode", {}, keeps ? std::optional(PersistUntilRevoked) : std::nullopt},
                 {"restore_token",
                  keeps && !restore.empty() ? std::optional(restore) : std::nullopt,
                  {}}});
            return AskNow(std::move(select), token, waiter, "select the keyboard");
        };
        Response selected;
        try {
            selected = selectDevices(restoreToken);
        } catch (const std::runtime_error&) {
            // A token the portal cannot read at all: ask again without it.
            if (!keeps || restoreToken.empty())
                throw;
            selected = selectDevices("");
        }
        if (selected.code != ResponseSuccess)
            throw std::runtime_error("the RemoteDesktop portal refused the keyboard");

        // The question to the user, unless the token answers it.
        token = NewToken();
        MessagePtr start = NewCall("Start");
        Check(sd_bus_message_append(start.get(), "os", session.c_str(), ""),
              "cannot build a portal call");
        AppendOptions(start.get(), {{"handle_token", token, {}}});
        const Response started =
            Ask(std::move(start), token, questionWait, waiter, "start the session",
                "nobody answered the desktop's question whether Tavlik may type within " +
                    Duration(questionWait) + " (RemoteDesktop portal)");
        if (started.code == ResponseCancelled)
            throw std::runtime_error("the user declined to let Tavlik type (RemoteDesktop portal)");
        if (started.code != ResponseSuccess)
            throw std::runtime_error("the desktop could not ask whether Tavlik may type, or could "
                                     "not start the session (RemoteDesktop portal)");
        if ((started.devices & KeyboardDevice) == 0)
            throw std::runtime_error("the RemoteDesktop portal gave no keyboard");
        return started.restoreToken;
    }

    void Notify(const char* member, std::int32_t value, bool pressed) {
        Process();
        CheckGoingOn();
        if (!started)
            throw std::runtime_error("no RemoteDesktop session to type through");
        MessagePtr call = NewCall(member);
        Check(sd_bus_message_append(call.get(), "o", session.c_str()), "cannot build a key event");
        AppendOptions(call.get(), {});
        Check(sd_bus_message_append(call.get(), "iu", value, pressed ? 1u : 0u),
              "cannot build a key event");
        // The answer comes once the portal has handed the event on to the desktop, which keeps
        // the order in which it got them: one event under way at a time keeps the order typed.
        BusError error;
        sd_bus_message* reply = nullptr;
        const int r =
            sd_bus_call(b(), call.get(), Microseconds(AnswerTimeout), &error.error, &reply);
        sd_bus_message_unref(reply);
        ++eventsSent;
        if (r >= 0)
            return;
        // The desktop's word on why, when it ended the session, may come with the refusal;
        // and a frontend that went away refused nothing.
        Process();
        CheckGoingOn();
        if (error.Is(SD_BUS_ERROR_NO_REPLY) || error.Is(SD_BUS_ERROR_SERVICE_UNKNOWN) ||
            error.Is(SD_BUS_ERROR_NAME_HAS_NO_OWNER) || error.Is(SD_BUS_ERROR_DISCONNECTED))
            throw std::runtime_error("the desktop portal (xdg-desktop-portal) went away");
        throw std::runtime_error("the RemoteDesktop portal refused a key event: " + error.Text());
    }
};

PortalSession::PortalSession() : state_(std::make_unique<State>()) {
    State& s = *state_;
    sd_bus* raw = nullptr;
    if (sd_bus_open_user(&raw) < 0)
        throw std::runtime_error("no session bus");
    s.bus.reset(raw);
    const char* unique = nullptr;
    Check(sd_bus_get_unique_name(s.b(), &unique), "no session bus");
    // ":1.42" appears in the portal's request paths as "1_42".
    for (const char* p = unique + 1; *p != '\0'; ++p)
        s.sender.push_back(*p == '.' ? '_' : *p);

    BusError error;
    std::uint32_t devices = 0;
    if (sd_bus_get_property_trivial(s.b(), Portal, PortalPath, RemoteDesktop,
                                    "AvailableDeviceTypes", &error.error, 'u', &devices) < 0) {
        if (error.Is(SD_BUS_ERROR_SERVICE_UNKNOWN) || error.Is(SD_BUS_ERROR_NAME_HAS_NO_OWNER))
            throw std::runtime_error("no desktop portal on the session bus");
        throw std::runtime_error("the desktop portal offers no RemoteDesktop (GNOME and KDE do): " +
                                 error.Text());
    }
    if ((devices & KeyboardDevice) == 0)
        throw std::runtime_error("the RemoteDesktop portal offers no keyboard");
    BusError versionError;
    if (sd_bus_get_property_trivial(s.b(), Portal, PortalPath, RemoteDesktop, "version",
                                    &versionError.error, 'u', &s.version) < 0)
        s.version = 1;
}

PortalSession::~PortalSession() {
    Close();
}

std::uint32_t PortalSession::Version() const {
    return state_->version;
}

bool PortalSession::Started() const {
    return state_->started;
}

std::uint64_t PortalSession::EventsSent() const {
    return state_->eventsSent;
}

std::string PortalSession::Start(const std::string& restoreToken, Waiter& waiter,
                                 std::chrono::seconds questionWait) {
    State& s = *state_;
    Close();
    s.eventsSent = 0;
    try {
        // The session.
        const std::string sessionToken = s.NewToken();
        const std::string token = s.NewToken();
        MessagePtr create = s.NewCall("CreateSession");
        AppendOptions(create.get(),
                      {{"handle_token", token, {}}, {"session_handle_token", sessionToken, {}}});
        const Response created = s.AskNow(std::move(create), token, waiter, "open a session");
        if (created.code != ResponseSuccess || created.sessionHandle.empty())
            throw std::runtime_error("the RemoteDesktop portal did not open a session");
        s.session = created.sessionHandle;
        s.ListenForClosed();
        s.WatchPortal();
        const std::string next = s.SelectAndStart(restoreToken, waiter, questionWait);
        s.started = true;
        return next;
    } catch (...) {
        Close(); // no session half made stays open
        throw;
    }
}

void PortalSession::NotifyKeycode(std::uint16_t evdev, bool pressed) {
    state_->Notify("NotifyKeyboardKeycode", evdev, pressed);
}

void PortalSession::NotifyKeysym(std::uint32_t keysym, bool pressed) {
    state_->Notify("NotifyKeyboardKeysym", static_cast<std::int32_t>(keysym), pressed);
}

void PortalSession::Flush() {
    State& s = *state_;
    s.Process();
    s.CheckGoingOn();
}

void PortalSession::Close() noexcept {
    State& s = *state_;
    s.CloseRequest();
    if (s.session.empty())
        return;
    if (!s.closedByDesktop)
        s.CallToClose(s.session, "org.freedesktop.portal.Session");
    try {
        s.Process(); // signals about this session are not kept for the next
    } catch (const std::runtime_error&) {
        // The bus is gone: nothing to close any more.
    }
    s.closedMatch.reset();
    s.nameMatches.clear();
    s.session.clear();
    s.started = false;
}

#include "PortalSession.h"

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>

#include <unistd.h>

namespace {

constexpr const char* Portal = "org.freedesktop.portal.Desktop";
constexpr const char* PortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* RemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
constexpr std::uint32_t KeyboardDevice = 1;
constexpr std::uint32_t PersistUntilRevoked = 2;
// The consent question waits for the user; the portal's other answers come at once.
constexpr auto QuestionTimeout = std::chrono::minutes(2);
constexpr auto AnswerTimeout = std::chrono::seconds(10);
// Responses of org.freedesktop.portal.Request.
constexpr std::uint32_t ResponseSuccess = 0;
constexpr std::uint32_t ResponseCancelled = 1;

struct BusUnref {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
struct SlotUnref {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using BusPtr = std::unique_ptr<sd_bus, BusUnref>;
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;
using SlotPtr = std::unique_ptr<sd_bus_slot, SlotUnref>;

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
    bool started = false;
    SlotPtr closedMatch;
    bool closedByDesktop = false;
    unsigned serial = 0;
    // Key events sent and not yet answered, and the first failure among their answers.
    int pending = 0;
    std::string failure;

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

    // Handles one message from the bus, or waits up to timeout for one to come.
    void Wait(std::chrono::microseconds timeout) const {
        int r = sd_bus_process(b(), nullptr);
        if (r == 0)
            r = sd_bus_wait(b(), Microseconds(timeout));
        if (r < 0)
            throw std::runtime_error(std::string("lost the session bus: ") + std::strerror(-r));
    }

    // Calls a portal method that answers through a Request object and waits for its Response.
    Response Ask(MessagePtr call, const std::string& token, std::chrono::microseconds timeout,
                 const char* what) {
        const std::string request = std::string(PortalPath) + "/request/" + sender + "/" + token;
        struct Waiting {
            bool answered = false;
            int error = 0;
            Response response;
        } waiting;
        sd_bus_slot* slot = nullptr;
        // Listen before asking, so that no answer can come first.
        Check(sd_bus_match_signal(
                  b(), &slot, nullptr, request.c_str(), "org.freedesktop.portal.Request",
                  "Response",
                  [](sd_bus_message* m, void* data, sd_bus_error*) {
                      auto* w = static_cast<Waiting*>(data);
                      w->error = ReadResponse(m, w->response);
                      w->answered = true;
                      return 0;
                  },
                  &waiting),
              "cannot listen to the portal");
        const SlotPtr match(slot);

        BusError error;
        sd_bus_message* replyRaw = nullptr;
        if (sd_bus_call(b(), call.get(), Microseconds(AnswerTimeout), &error.error, &replyRaw) < 0)
            throw std::runtime_error(std::string("the RemoteDesktop portal could not ") + what +
                                     ": " + error.Text());
        const MessagePtr reply(replyRaw);
        const char* handle = nullptr;
        Check(sd_bus_message_read(reply.get(), "o", &handle), "unexpected answer from the portal");
        if (request != handle)
            throw std::runtime_error("the RemoteDesktop portal answered on an unexpected path");

        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!waiting.answered) {
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                throw std::runtime_error(
                    std::string("the RemoteDesktop portal did not answer in time (") + what + ")");
            Wait(left);
        }
        if (waiting.error < 0)
            throw std::runtime_error("unexpected answer from the RemoteDesktop portal");
        return waiting.response;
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

    // Asks for the keyboard and starts the session; the restore token to keep.
    std::string SelectAndStart(const std::string& restoreToken) {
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
            return Ask(std::move(select), token, AnswerTimeout, "select the keyboard");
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
        const Response started = Ask(std::move(start), token, QuestionTimeout, "start the session");
        if (started.code == ResponseCancelled)
            throw std::runtime_error("the user declined to let Tavlik type (RemoteDesktop portal)");
        if (started.code != ResponseSuccess)
            throw std::runtime_error("the RemoteDesktop portal refused to let Tavlik type");
        if ((started.devices & KeyboardDevice) == 0)
            throw std::runtime_error("the RemoteDesktop portal gave no keyboard");
        return started.restoreToken;
    }

    static int KeyAnswered(sd_bus_message* m, void* data, sd_bus_error*) {
        auto* self = static_cast<State*>(data);
        if (self->pending > 0)
            --self->pending;
        if (sd_bus_message_is_method_error(m, nullptr) && self->failure.empty()) {
            const sd_bus_error* e = sd_bus_message_get_error(m);
            self->failure = e != nullptr && e->message != nullptr ? e->message : "error";
        }
        return 0;
    }

    void Notify(const char* member, std::int32_t value, bool pressed) {
        if (closedByDesktop)
            throw std::runtime_error("the desktop ended the remote keyboard session");
        if (!started)
            throw std::runtime_error("no RemoteDesktop session to type through");
        MessagePtr call = NewCall(member);
        Check(sd_bus_message_append(call.get(), "o", session.c_str()), "cannot build a key event");
        AppendOptions(call.get(), {});
        Check(sd_bus_message_append(call.get(), "iu", value, pressed ? 1u : 0u),
              "cannot build a key event");
        // Floating: the bus owns the pending call; answers are counted in KeyAnswered.
        const int r = sd_bus_call_async(b(), nullptr, call.get(), KeyAnswered, this,
                                        Microseconds(AnswerTimeout));
        if (r < 0)
            throw std::runtime_error(std::string("cannot send a key event to the portal: ") +
                                     std::strerror(-r));
        ++pending;
        // Answers that have come meanwhile, without waiting: keeps the queue short.
        while (sd_bus_process(b(), nullptr) > 0) {
        }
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

std::string PortalSession::Start(const std::string& restoreToken) {
    State& s = *state_;
    Close();

    // The session.
    const std::string sessionToken = s.NewToken();
    const std::string token = s.NewToken();
    MessagePtr create = s.NewCall("CreateSession");
    AppendOptions(create.get(),
                  {{"handle_token", token, {}}, {"session_handle_token", sessionToken, {}}});
    const Response created = s.Ask(std::move(create), token, AnswerTimeout, "open a session");
    if (created.code != ResponseSuccess || created.sessionHandle.empty())
        throw std::runtime_error("the RemoteDesktop portal did not open a session");
    s.session = created.sessionHandle;
    try {
        s.ListenForClosed();
        const std::string next = s.SelectAndStart(restoreToken);
        s.started = true;
        return next;
    } catch (const std::runtime_error&) {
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
    const auto deadline = std::chrono::steady_clock::now() + AnswerTimeout;
    while (s.pending > 0 && s.failure.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            throw std::runtime_error("the RemoteDesktop portal does not take our key events");
        s.Wait(left);
    }
    if (s.closedByDesktop)
        throw std::runtime_error("the desktop ended the remote keyboard session");
    if (!s.failure.empty())
        throw std::runtime_error("the RemoteDesktop portal refused a key event: " + s.failure);
}

void PortalSession::Close() noexcept {
    State& s = *state_;
    if (s.session.empty())
        return;
    try {
        // The last key events' answers first: they belong to this session.
        if (s.started)
            Flush();
    } catch (const std::runtime_error&) {
        // Ending anyway.
    }
    if (!s.closedByDesktop) {
        BusError error;
        sd_bus_call_method(s.b(), Portal, s.session.c_str(), "org.freedesktop.portal.Session",
                           "Close", &error.error, nullptr, "");
    }
    // Answers that came in meanwhile are counted now, not against the next session.
    while (sd_bus_process(s.b(), nullptr) > 0) {
    }
    s.closedMatch.reset();
    s.session.clear();
    s.started = false;
    s.pending = 0;
    s.failure.clear();
}

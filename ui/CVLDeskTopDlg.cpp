/*
 * Runs the main window's logic. It copies the profile into the page and back, and it saves changed
 * settings, changing the password, node name and location at the account service first. It also
 * starts and stops the server controller on a thread of its own. Work from other threads reaches
 * the window only through WindowShell::post, carrying a weak pointer to m_alive, so a destroyed
 * dialog ignores late reports; Events does this for the controller's reports, the server thread
 * for its end, and updateLoop for update reminders. opened sets the address that showInfo shows
 * and starts the update thread, and the destructor stops both threads before it applies the
 * profile's autostart setting.
 */
#include "ui/CVLDeskTopDlg.h"

#include "core/AccessLogger.h"
#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "core/Profile.h"
#include "relay/client/CorvaneCreator.h"
#include "server/CVLMiniMain.h"
#include "server/ServerEvents.h"
#include "server/UpnpPortMapper.h"
#include "ui/AccountClient.h"
#include "ui/Autostart.h"
#include "ui/DesktopSearchEngine.h"
#include "ui/HtmlPage.h"
#include "ui/UiTexts.h"
#include "ui/UpdateService.h"
#include "ui/WindowShell.h"

#include <chrono>

namespace velmora::ui {

namespace {

constexpr const char* kSuffix = "win";
// Until an update is found, the thread wakes once a day to check; after one is found it stops
// checking and reminds every hour.
constexpr auto kDailyCheck = std::chrono::hours(24);
constexpr auto kHourlyReminder = std::chrono::hours(1);
// The balloon's title and text are cut where the tray would cut them.
constexpr std::size_t kBalloonTitleMax = 63;
constexpr std::size_t kBalloonTextMax = 255;

// Selects the service call in changeAtService; any value other than kPassword or kNodeName is
// treated as kLocation.
enum ServiceChange { kPassword, kNodeName, kLocation };

std::string flag(bool on)
{
    return on ? "1" : "0";
}

// Off for "", "0" and "false"; any other text, such as "1", "true" or "on", counts as on.
bool isOn(const std::string& value)
{
    return !value.empty() && value != "0" && value != "false";
}

// Cuts UTF-8 text to at most limit bytes without splitting a character.
std::string cut(const std::string& text, std::size_t limit)
{
    // Moves the cut point back while it sits on a continuation byte (10xxxxxx). Example: "abcé" is
    // 61 62 63 C3 A9; limit 4 lands on A9, so end becomes 3 and "abc" is kept.
    if (text.size() <= limit)
        return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

// Space through tilde only; an empty string passes, so callers check for emptiness themselves.
bool printableAscii(const std::string& text)
{
    for (const unsigned char c : text) {
        if (c < 0x20 || c > 0x7E)
            return false;
    }
    return true;
}

}  // namespace

// The page's values, by element id.
struct CVLDeskTopDlg::PageSettings {
    std::string account;          // vl_acoount
    std::string password;         // vl_password
    std::string nodeName;         // vl_nodename
    std::string location;         // locat_Menu
    std::string authId;           // pubulic_account
    std::string authPass;         // public_password
    bool isDisclosure = false;    // sns_access
    bool publicAccess = false;    // public_access
    bool autoLogin = false;       // auto_login
    bool autoTasktray = false;    // auto_tasktray
    bool startUp = false;         // is_startup
    bool accessLog = false;       // is_accesslog
    bool upnp = false;            // is_upnp
    bool useDesktopSearch = false;  // use_googledsktops
    int resultCountIndex = 0;     // gdsrespitemnum
    bool sharePublic = false;     // use_ShareDisk
    std::string shareId;          // access_id
    std::string sharePass;        // access_password
};

// Carries the controller's reports onto the user-interface thread. The texts are copied
// before the controller's call returns; a window closed meanwhile drops them.
class CVLDeskTopDlg::Events final : public ServerEvents {
public:
    Events(WindowShell& shell, std::weak_ptr<CVLDeskTopDlg*> window) : m_shell(shell), m_window(std::move(window)) {}

    void serverState(int kind, const std::string& text) override
    {
        m_shell.post([window = m_window, kind, text] {
            if (const auto alive = window.lock())
                (*alive)->serverState(kind, text);
        });
    }
    void serverAddress(const std::string& text) override
    {
        m_shell.post([window = m_window, text] {
            if (const auto alive = window.lock())
                (*alive)->serverAddress(text);
        });
    }

private:
    WindowShell& m_shell;
    std::weak_ptr<CVLDeskTopDlg*> m_window;
};

// m_alive holds this dialog's address; threads and posted work get weak copies, and lock() tells
// them whether the dialog still exists.
CVLDeskTopDlg::CVLDeskTopDlg(HtmlPage& page, WindowShell& shell, Profile& profile, AccountService& service,
                             UpdateService& updates, DesktopSearchEngine& search, const Autostart& autostart,
                             Options options)
    : m_page(page)
    , m_shell(shell)
    , m_profile(profile)
    , m_service(service)
    , m_updates(updates)
    , m_search(search)
    , m_autostart(autostart)
    , m_options(std::move(options))
    , m_myStoragePath(profile.mappingDirMyStorage)
    , m_publicHtmlPath(profile.mappingDirPublicHtml)
    , m_alive(std::make_shared<CVLDeskTopDlg*>(this))
{
}

// The order matters. m_alive is reset first, so work already posted finds nothing. The update
// thread is then told to stop, woken from its wait and joined, and then the server is stopped and
// its thread joined, all before the members these threads use are destroyed.
CVLDeskTopDlg::~CVLDeskTopDlg()
{
    m_alive.reset();
    {
        std::lock_guard lock(m_updateMutex);
        m_updateStop = true;
    }
    m_updateWake.notify_all();
    if (m_updateThread.joinable())
        m_updateThread.join();
    stopRun();
    m_shell.removeTrayIcon();
    // Autostart follows the stored profile value, so a checkbox change that was never saved has no
    // effect here.
    m_autostart.apply(m_profile.startUp);
}

void CVLDeskTopDlg::opened()
{
    std::string address = m_options.findLocalAddress ? m_options.findLocalAddress() : UpnpPortMapper().findLocalAddress();
    AppLog::instance().write(kLogNormal, "LocalIp is %s.", address.c_str());
    if (address.empty())
        address = "127.0.0.1";
    m_localAddress = address + ":8080";
    // The thread gets a weak copy of m_alive for its posted reminders and runs until the
    // destructor sets m_updateStop.
    m_updateThread = std::thread([this, window = std::weak_ptr<CVLDeskTopDlg*>(m_alive)] { updateLoop(window); });
}

void CVLDeskTopDlg::pageLoaded()
{
    fillPage();
    showInfo();
    if (m_profile.autoLogin)
        startService();
}

void CVLDeskTopDlg::clicked(const std::string& elementId)
{
    if (elementId == "BtnOpen")
        startService();
    else if (elementId == "BtnSet")
        save();
    else if (elementId == "BtnBack")
        back();
    else if (elementId == "BtnReStart")
        restart();
    else if (elementId == "BtnMyStorage")
        m_shell.openLocation(m_profile.mappingDirMyStorage);
    else if (elementId == "BtnPublicHtml")
        m_shell.openLocation(m_profile.mappingDirPublicHtml);
    else if (elementId == "BtnFileManager")
        m_shell.openLocation(text::kSiteUri);
    else if (elementId == "icon_q")
        m_shell.openLocation(text::kSupportUri);
    else if (elementId == "BtnDirSelectMyStorage")
        chooseFolder(true);
    else if (elementId == "BtnDirSelectPublichtml")
        chooseFolder(false);
}

void CVLDeskTopDlg::showInfo()
{
    m_page.call("setInfo", {m_localAddress, m_profile.account, m_profile.nodeName});
}

// Checkboxes are read through isOn. The result count comes as the select's index, and text that is
// not a number gives index 0, which stands for 15 results.
CVLDeskTopDlg::PageSettings CVLDeskTopDlg::readPage()
{
    PageSettings values;
    values.account = m_page.value("vl_acoount");
    values.password = m_page.value("vl_password");
    values.nodeName = m_page.value("vl_nodename");
    values.location = m_page.value("locat_Menu");
    values.authId = m_page.value("pubulic_account");
    values.authPass = m_page.value("public_password");
    values.isDisclosure = isOn(m_page.value("sns_access"));
    values.publicAccess = isOn(m_page.value("public_access"));
    values.autoLogin = isOn(m_page.value("auto_login"));
    values.autoTasktray = isOn(m_page.value("auto_tasktray"));
    values.startUp = isOn(m_page.value("is_startup"));
    values.accessLog = isOn(m_page.value("is_accesslog"));
    values.upnp = isOn(m_page.value("is_upnp"));
    values.useDesktopSearch = isOn(m_page.value("use_googledsktops"));
    try {
        values.resultCountIndex = std::stoi(m_page.value("gdsrespitemnum", HtmlPage::Kind::SelectIndex));
    } catch (...) {
        values.resultCountIndex = 0;
    }
    values.sharePublic = isOn(m_page.value("use_ShareDisk"));
    values.shareId = m_page.value("access_id");
    values.sharePass = m_page.value("access_password");
    return values;
}

// Also resets the held folder paths to the profile's, which drops folder choices that were not
// saved. The page's own functions run after the values are set, so the controls that depend on
// them follow.
void CVLDeskTopDlg::fillPage()
{
    m_page.setValue("vl_acoount", m_profile.account);
    m_page.setValue("vl_password", m_profile.password);
    m_page.setValue("vl_nodename", m_profile.nodeName);
    m_page.setValue("locat_Menu", m_profile.location);
    m_page.setValue("pubulic_account", m_profile.authId);
    m_page.setValue("public_password", m_profile.authPass);
    m_page.setValue("sns_access", flag(m_profile.isDisclosure));
    m_page.setValue("public_access", flag(m_profile.publicAccess));
    m_page.setValue("auto_login", flag(m_profile.autoLogin));
    m_page.setValue("auto_tasktray", flag(m_profile.autoTasktray));
    m_page.setValue("is_startup", flag(m_profile.startUp));
    m_page.setValue("is_accesslog", flag(m_profile.accessLog));
    m_page.setValue("is_upnp", flag(m_profile.upnp));
    m_page.setValue("use_googledsktops", flag(m_profile.useDesktopSearch));
    // Counts other than the three offered leave the select as it is.
    const int count = m_profile.dsResItemCount;
    if (count == 15 || count == 30 || count == 60)
        m_page.setValue("gdsrespitemnum", count == 15 ? "0" : count == 30 ? "1" : "2", HtmlPage::Kind::SelectIndex);
    m_page.setValue("use_ShareDisk", flag(m_profile.sharePublic));
    m_page.setValue("access_id", m_profile.shareId);
    m_page.setValue("access_password", m_profile.sharePass);
    m_myStoragePath = m_profile.mappingDirMyStorage;
    m_publicHtmlPath = m_profile.mappingDirPublicHtml;
    m_page.call("puclic_access_clicked");
    m_page.call("use_ShareDisk_clicked");
    m_page.call("setMyStoragePath", {m_myStoragePath});
    m_page.call("setPublicHtmlPath", {m_publicHtmlPath});
}

// The share id and password are checked only when public access and the shared disk are both on.
// Each must then be non-empty printable ASCII, so "abcé" fails.
bool CVLDeskTopDlg::validate(const PageSettings& values)
{
    if (!values.publicAccess || !values.sharePublic)
        return true;
    if (!values.shareId.empty() && !values.sharePass.empty() && printableAscii(values.shareId)
        && printableAscii(values.sharePass))
        return true;
    m_shell.message(text::kShareIdInvalid, WindowShell::Icon::Error);
    return false;
}

// Sends one change to the service with the account's stored credentials and reports whether it was
// taken. On a refusal, the page field is put back to the stored value, so the page and the profile
// agree.
bool CVLDeskTopDlg::changeAtService(int which, const std::string& newValue, Profile& target)
{
    std::string answer;
    const char* failure = nullptr;
    const char* elementId = nullptr;
    std::string stored;
    switch (which) {
    case kPassword:
        answer = m_service.changePassword(target.account, target.password, newValue, kSuffix);
        failure = text::kPasswordChangeFailed;
        elementId = "vl_password";
        stored = target.password;
        break;
    case kNodeName:
        answer = m_service.changeNodeName(target.account, target.password, newValue, kSuffix);
        failure = text::kNodeChangeFailed;
        elementId = "vl_nodename";
        stored = target.nodeName;
        break;
    default:
        answer = m_service.changeLocation(target.account, target.password, newValue, kSuffix);
        failure = text::kLocationChangeFailed;
        elementId = "locat_Menu";
        stored = target.location;
        break;
    }
    // A configured service that gave no answer has not taken the change; storing it here
    // alone would leave the two out of step. Without a service the change is local only.
    const bool unreachable = m_service.configured() && answer.empty();
    // An answer counts as a refusal when it contains "err-" anywhere. Example: a configured
    // service that sends no answer gives the failure text, a line break, then kServiceUnreachable.
    if (answer.find("err-") != std::string::npos || unreachable) {
        m_shell.message(unreachable ? std::string(failure) + "\n" + text::kServiceUnreachable : std::string(failure),
                        WindowShell::Icon::Error);
        m_page.setValue(elementId, stored);
        return false;
    }
    return true;
}

// Compares the page values with target, copies those that differ and returns whether anything
// differed. With checkOnly the target is a copy, and the service fields and desktop search are
// only counted as changed without touching anything outside it. A restart is marked when any field
// taken with needsRestart changed.
bool CVLDeskTopDlg::applyChanges(const PageSettings& values, Profile& target, bool checkOnly)
{
    bool changed = false;
    bool restart = false;
    // Assigns only when the value differs, so an equal value neither counts as a change nor asks
    // for a restart.
    const auto take = [&](auto& field, const auto& value, bool needsRestart) {
        if (field == value)
            return;
        field = value;
        changed = true;
        restart = restart || needsRestart;
    };

    // The account's own settings change at the service first; a refusal keeps the old value.
    const std::pair<int, std::pair<std::string*, const std::string*>> serviceFields[] = {
        {kPassword, {&target.password, &values.password}},
        {kNodeName, {&target.nodeName, &values.nodeName}},
        {kLocation, {&target.location, &values.location}},
    };
    // A password taken here is already in target when the node name and location are sent, so
    // those calls authenticate with the new password.
    for (const auto& [which, field] : serviceFields) {
        if (*field.first == *field.second)
            continue;
        if (checkOnly) {
            changed = true;
            continue;
        }
        if (changeAtService(which, *field.second, target))
            take(*field.first, *field.second, true);
    }

    // Share and disclosure credentials are taken only while their switch is on; turning a switch
    // off leaves the stored id and password as they were.
    take(target.publicAccess, values.publicAccess, true);
    if (values.publicAccess) {
        take(target.sharePublic, values.sharePublic, true);
        if (values.sharePublic) {
            take(target.shareId, values.shareId, true);
            take(target.sharePass, values.sharePass, true);
        }
    }
    take(target.autoLogin, values.autoLogin, false);
    take(target.autoTasktray, values.autoTasktray, false);
    take(target.upnp, values.upnp, true);

    if (target.useDesktopSearch != values.useDesktopSearch) {
        if (checkOnly) {
            changed = true;
        } else if (values.useDesktopSearch) {
            // With no engine the setting stays off, gdsId is cleared, and the page checkbox is
            // unchecked again, with its script told through gdscheck_clicked.
            if (!m_search.available()) {
                target.gdsId = 0;
                m_shell.message(text::kNoSearchEngine, WindowShell::Icon::Error);
                m_page.setValue("use_googledsktops", "0");
                m_page.call("gdscheck_clicked");
            } else {
                if (target.gdsId == 0) {
                    m_search.unregisterComponent();
                    target.gdsId = m_search.registerComponent();
                }
                take(target.useDesktopSearch, true, true);
            }
        } else {
            m_search.unregisterComponent();
            target.gdsId = 0;
            take(target.useDesktopSearch, false, true);
        }
    }
    if (target.useDesktopSearch) {
        // Index 1 is 30 results, index 2 is 60, and anything else is 15; the count is taken only
        // while desktop search is on.
        const int count = values.resultCountIndex == 1 ? 30 : values.resultCountIndex == 2 ? 60 : 15;
        take(target.dsResItemCount, count, true);
    }

    if (target.startUp != values.startUp) {
        take(target.startUp, values.startUp, false);
        if (!checkOnly)
            m_autostart.apply(values.startUp);
    }
    take(target.accessLog, values.accessLog, true);
    take(target.mappingDirMyStorage, m_myStoragePath, true);
    take(target.mappingDirPublicHtml, m_publicHtmlPath, true);
    take(target.isDisclosure, values.isDisclosure, true);
    if (values.isDisclosure) {
        take(target.authId, values.authId, true);
        take(target.authPass, values.authPass, true);
    }
    if (restart && !checkOnly)
        m_restartPending = true;
    return changed;
}

// When nothing changed there is no message and no write. The saved message is shown before the
// file is written, and a write failure is reported after it.
void CVLDeskTopDlg::save()
{
    const PageSettings values = readPage();
    if (!validate(values))
        return;
    if (!applyChanges(values, m_profile, false))
        return;
    m_shell.message(text::kSaved, WindowShell::Icon::Information);
    if (!m_profile.save())
        m_shell.message("設定を保存できませんでした: " + m_profile.profilePath, WindowShell::Icon::Error);
}

// Asks only when the page differs from the profile, checked on a copy. Any answer clears a pending
// restart and reloads the profile from its file. Yes saves if the page validates; No refills the
// page from the file; Cancel or an invalid page keeps the user on this page.
void CVLDeskTopDlg::back()
{
    const PageSettings values = readPage();
    Profile copy = m_profile;
    bool stay = false;
    if (applyChanges(values, copy, true)) {
        const auto answer =
            m_shell.message(text::kSaveChanges, WindowShell::Icon::Question, WindowShell::Buttons::YesNoCancel);
        m_restartPending = false;
        m_profile.load();
        if (answer == WindowShell::Answer::Yes) {
            if (validate(values))
                save();
            else
                stay = true;
        } else if (answer == WindowShell::Answer::No) {
            fillPage();
        } else {
            stay = true;
        }
    }
    if (!stay)
        m_page.call("backPage");
}

void CVLDeskTopDlg::restart()
{
    // A pending restart stops a running server; runEnded finds m_restartPending still set and
    // starts the server again.
    if (m_restartPending && m_controller) {
        m_stopAsked = true;
        m_controller->requestStop();
    }
    fillPage();
    showInfo();
    m_page.call("changePage", {"front_page_top"});
}

void CVLDeskTopDlg::chooseFolder(bool myStorage)
{
    std::string& held = myStorage ? m_myStoragePath : m_publicHtmlPath;
    const std::string& current = myStorage ? m_profile.mappingDirMyStorage : m_profile.mappingDirPublicHtml;
    const auto chosen =
        m_shell.chooseFolder(myStorage ? text::kChooseMyStorage : text::kChoosePublicHtml, current);
    // Cancel drops any earlier unsaved choice for this folder and goes back to the profile's path.
    if (!chosen) {
        held = current;
        return;
    }
    held = *chosen;
    m_page.call(myStorage ? "setMyStoragePath" : "setPublicHtmlPath", {held});
}

// The Open button toggles. It is ignored while a start is under way, asks the controller to stop
// while one exists, and otherwise starts a new run.
void CVLDeskTopDlg::startService()
{
    if (m_starting)
        return;
    if (m_controller) {
        m_stopAsked = true;
        m_controller->requestStop();
        return;
    }
    m_starting = true;
    m_stopAsked = false;
    if (m_profile.accessLog)
        AccessLogger::instance().open(AppPaths::accessLogFile(m_profile.mappingDirMyStorage));

    CVLMiniMain::Settings settings;
    settings.profile = m_profile;
    settings.serverAddress = m_localAddress.empty() ? "127.0.0.1:8080" : m_localAddress;
    settings.programFolder = m_options.programFolder;
    settings.localPort = m_options.localPort;
    // The router forwards to a port named ahead of time; one picked at random cannot be mapped.
    if (m_profile.upnp && m_options.localPort != 0) {
        UpnpPortMapper::Settings upnp;
        upnp.internalPort = m_options.localPort;
        m_mapper = std::make_unique<UpnpPortMapper>(upnp);
    }
    // The relay SDK is created only when the profile names a broker; otherwise the controller gets
    // null.
    relay::ICorvaneSdk* sdk = m_profile.broker.empty() ? nullptr : relay::CorvaneCreator::CreateSingletonSdk();
    m_events = std::make_unique<Events>(m_shell, m_alive);
    m_controller = std::make_unique<CVLMiniMain>(*m_events, sdk, m_mapper.get(), settings);
    CVLMiniMain* controller = m_controller.get();
    std::weak_ptr<CVLDeskTopDlg*> window = m_alive;
    WindowShell* shell = &m_shell;
    // ServerThread blocks for the whole run. Its status is posted back to the window thread, where
    // runEnded joins this thread and frees the controller.
    m_serverThread = std::thread([controller, window, shell] {
        const int result = controller->ServerThread();
        shell->post([window, result] {
            if (const auto alive = window.lock())
                (*alive)->runEnded(result);
        });
    });
}

// Runs on the window thread after the server thread has posted its end. The failure text is read
// before the controller is freed, and it is shown only for a run that returned 0 without a stop
// request.
void CVLDeskTopDlg::runEnded(int result)
{
    if (m_serverThread.joinable())
        m_serverThread.join();
    AccessLogger::instance().close();
    const std::string failure = m_controller ? m_controller->failure() : std::string();
    m_controller.reset();
    m_mapper.reset();
    m_events.reset();
    m_starting = false;
    if (result == 0 && !m_stopAsked && !failure.empty())
        m_shell.balloon(text::kAppTitle, failure);
    // A quit request closes the window only now, after the server has stopped; otherwise a pending
    // restart starts the next run.
    if (m_closing) {
        m_shell.closeWindow();
        return;
    }
    if (m_restartPending) {
        m_restartPending = false;
        startService();
    }
}

// The blocking stop used by the destructor: it waits for ServerThread to return, and the runEnded
// that thread posts is dropped because m_alive is already reset.
void CVLDeskTopDlg::stopRun()
{
    if (!m_controller)
        return;
    m_controller->requestStop();
    if (m_serverThread.joinable())
        m_serverThread.join();
    AccessLogger::instance().close();
    m_controller.reset();
    m_mapper.reset();
    m_events.reset();
}

void CVLDeskTopDlg::serverState(int kind, const std::string& text)
{
    // A state word labels the page's button; the logout word also clears m_starting and, with
    // auto-tasktray on, hides the window.
    if (kind == ServerEvents::kStateWord) {
        if (text == ServerEvents::kLogout) {
            if (m_profile.autoTasktray)
                m_shell.hideWindow();
            m_starting = false;
        }
        m_page.call("setBtnLabel", {text});
        return;
    }
    if (kind != ServerEvents::kAddressPair)
        return;
    const std::size_t slash = text.find('/');
    const std::string first = text.substr(0, slash);
    const std::string second = slash == std::string::npos ? std::string() : text.substr(slash + 1);
    // An address other than this machine's is the router's, reached through its mapping.
    const bool local = m_localAddress.find(first) != std::string::npos;
    const std::string shown = local ? text : first + "(UPnP)/" + second;
    m_page.call("setIPAddress", {shown});
    std::string balloon = std::string(text::kConnected) + shown;
    if (!local)
        balloon += text::kUpnpUsable;
    m_shell.balloon(cut(text::kAppTitle, kBalloonTitleMax), cut(balloon, kBalloonTextMax));
}

void CVLDeskTopDlg::serverAddress(const std::string& text)
{
    m_page.call("DsiplayWebDAVInfo", {text});
}

// With no server running, the window closes at once. Otherwise the window is shown before the
// question, and only Yes goes on to quitRequest.
void CVLDeskTopDlg::quitFromTray()
{
    if (!m_controller) {
        m_shell.closeWindow();
        return;
    }
    m_shell.showWindow();
    if (m_shell.message(text::kQuitQuestion, WindowShell::Icon::Question, WindowShell::Buttons::YesNo)
        != WindowShell::Answer::Yes)
        return;
    quitRequest();
}

// Also reached from SIGTERM and SIGINT. With a server running, the window only hides and the tray
// icon goes away; runEnded then closes the window when the run ends, because m_closing is set.
void CVLDeskTopDlg::quitRequest()
{
    if (!m_controller) {
        m_shell.closeWindow();
        return;
    }
    m_stopAsked = true;
    m_controller->requestStop();
    m_closing = true;
    m_shell.hideWindow();
    m_shell.removeTrayIcon();
}

void CVLDeskTopDlg::updateLoop(const std::weak_ptr<CVLDeskTopDlg*>& window)
{
    // found stays true once an update has been reported, so later rounds skip checkDaily and only
    // repeat the reminder.
    bool found = false;
    std::unique_lock lock(m_updateMutex);
    while (!m_updateStop) {
        const auto wait = found ? kHourlyReminder : kDailyCheck;
        // With the predicate, a stop set before or during the wait ends it at once, and spurious
        // wakes are ignored.
        if (m_updateWake.wait_for(lock, wait, [this] { return m_updateStop; }))
            break;
        // The lock is dropped for the check and the post, so the destructor can set m_updateStop
        // meanwhile; the posted balloon does nothing once m_alive has been reset.
        lock.unlock();
        if (!found)
            found = m_updates.checkDaily(m_options.programFolder);
        if (found) {
            m_shell.post([window] {
                if (const auto alive = window.lock())
                    (*alive)->m_shell.balloon(text::kAppTitle, text::kUpdateFound);
            });
        }
        lock.lock();
    }
}

}  // namespace velmora::ui

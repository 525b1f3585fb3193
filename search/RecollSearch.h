#pragma once

#include "search/DesktopIndexer.h"
#include "search/DesktopSearch.h"
#include "search/RecollOutput.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmora {

struct Profile;
class ServerParams;

// The desktop search engine binding: Recoll, driven through its command-line programs
// with a configuration of our own. A registration is a folder "<profile>/search/<cookie>"
// holding recoll.conf, the fields file and the index; the cookie is its number. Queries run
// `recollq` over that configuration; `recollindex` (DesktopIndexer) keeps the index current.
class RecollSearch final : public DesktopSearch {
public:
    struct Settings {
        std::string profileFolder;
        std::string privateFolder;  // indexed for the files category
        std::string mailFolder;     // a Maildir or mbox folder; empty when there is none
        std::chrono::milliseconds queryTimeout{30000};
    };

    explicit RecollSearch(Settings settings);
    ~RecollSearch() override;

    // Runs recollq as an argument vector (the query text is one argument, never read by a
    // shell). 101 when recollq is not installed, 102 when it cannot use the registration's
    // configuration or index (cookie 0 included) or does not answer in time.
    [[nodiscard]] int RunDesktopQuery(SearchCategory category, const std::string& query, ResultList& list,
                                      std::int32_t cookie) override;

    // Starts the indexer for the registration; it runs until this object goes.
    [[nodiscard]] bool startIndexer(std::int32_t cookie);

    static std::string configurationFolder(const std::string& profileFolder, std::int32_t cookie);
    // Creates a registration for the settings' folders: 0 and a cookie above 0, or the
    // errno of what failed and cookie 0.
    [[nodiscard]] static int RegisterSearchComponent(const Settings& settings, std::int32_t& cookie);
    // Removes the registration with its index: 0, or the errno of what failed (ENOENT when
    // there was none).
    [[nodiscard]] static int UnregisterSearchComponent(const std::string& profileFolder, std::int32_t cookie);
    // (Re)writes the configuration files in folder for the settings' folders; the index
    // there is kept. False when a folder cannot be named in it or a file cannot be written.
    [[nodiscard]] static bool writeConfiguration(const std::string& folder, const Settings& settings);

    // The recollq arguments for one query.
    static std::vector<std::string> queryArguments(const std::string& configurationFolder, SearchCategory category,
                                                   const std::string& query);
    // Turns the parsed answer into items: files that still exist, each once, outside the mail
    // folder; mail messages with their fields. Stops at ResultList::kMaxItems.
    static void collect(const std::vector<RecollOutput::Record>& records, SearchCategory category,
                        const std::string& mailFolder, ResultList& list);
    // "%d/%02d/%02d %d:%02d" of seconds since 1970 in local time; empty for none.
    static std::string formatTime(std::int64_t seconds);

private:
    const Settings m_settings;
    std::unique_ptr<DesktopIndexer> m_indexer;
};

// The desktop search of one server run. With desktop search on, the registration named by
// the profile's cookie is brought up to date with the profile's folders (a new one is made
// and its cookie saved in the profile when there is none), the run's "gglcookie" is set to
// it, and the indexer is started; it stops when the returned object goes.
std::shared_ptr<DesktopSearch> startDesktopSearch(const Profile& profile, ServerParams& params);

}  // namespace velmora

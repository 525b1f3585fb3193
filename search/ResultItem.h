#pragma once

#include <string>

namespace velmora {

// One hit of a desktop search. Files fill path, name, timestamp and snippet; mail items
// fill the mail fields and snippet. Every field is empty unless the engine had it.
struct ResultItem {
    std::string path;       // the full local path of the file
    std::string name;       // the path's last component
    std::string snippet;    // the engine's excerpt around the query's terms
    std::string timestamp;  // "%d/%02d/%02d %d:%02d" in local time
    std::string mailId;
    std::string subject;
    std::string to;
    std::string from;
    std::string replyTo;
    std::string folderName;
    std::string textContent;
    std::string received;  // formatted like timestamp

    bool operator==(const ResultItem&) const = default;
};

}  // namespace velmora

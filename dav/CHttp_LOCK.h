#pragma once

#include "dav/CHttpMethod.h"

#include <cstddef>

namespace velmora {

struct ActiveLock;

// LOCK: grants an exclusive or shared write lock on the target (Depth 0 or infinity, the
// default), or with an empty body refreshes the lock whose token the "If" header names.
// A target that does not exist yet is created as an empty file, because clients that lock
// before their first write (file system mounts, office programs) expect the name to exist
// from then on. A desktop-metadata name ("._name", ".DS_Store") gets its lock but no file.
//
// Answers: 200 with the lockdiscovery document and a "Lock-Token" header for a lock on an
// existing resource (201 when the empty file was created); 200 with the document for a
// refresh; 200 for a lock on a desktop-metadata name; 423 when a lock already held
// conflicts; 412 for a refresh that names no lock covering the target; 400 for a
// malformed lockinfo body, a Depth other than 0 or infinity, or an empty body without
// "If"; 409 when the parent folder is missing or the target names a folder that does not
// exist; 413 for a body over kMaxBodyBytes; 403 for a target with nothing on the disk;
// 501 when the run keeps no lock table; the statuses of statusForErrno when the empty
// file cannot be created.
class CHttp_LOCK final : public CHttpMethod {
public:
    static constexpr std::size_t kMaxBodyBytes = 64 * 1024;

protected:
    void execute(PathTarget& target) override;

private:
    void refreshLock(const PathTarget& target);
    enum class TokenHeader { Omit, Send };
    void answerWithLock(int status, const ActiveLock& lock, TokenHeader tokenHeader);
};

}  // namespace velmora

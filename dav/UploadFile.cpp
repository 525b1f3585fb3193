#include "dav/UploadFile.h"

#include "dav/DeadPropertyStore.h"
#include "http/SecureRandom.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {

// Long enough for any real name, short enough that mark and suffix keep the temporary
// name within the 255 bytes a file name may have.
constexpr std::size_t kMaxNameInTemporary = 200;
constexpr int kCreateAttempts = 16;
// The most one write() hands the kernel. The page cache sizes the pages it allocates for a
// write by the write's length, and fresh large pages can cost far more to fill than the
// copy itself (on virtual machines that hand free memory back to the host, a 256 KiB write
// ran up to eight times slower than four of 64 KiB). Pieces of this size measured as fast
// as any larger one and never hit that, while the caller still reads in large pieces.
constexpr std::size_t kWriteBytes = 64 * 1024;

std::string temporaryPathFor(const std::string& targetPath)
{
    const std::size_t slash = targetPath.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : targetPath.substr(0, slash);
    const std::string name = slash == std::string::npos ? targetPath : targetPath.substr(slash + 1);
    return folder + "/." + name.substr(0, kMaxNameInTemporary) + UploadFile::kTemporaryMark + SecureRandom::code(6);
}

}  // namespace

UploadFile::~UploadFile()
{
    discard();
}

int UploadFile::open(const std::string& targetPath)
{
    discard();
    m_targetPath = targetPath;
    m_replacedExisting = false;
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        std::string candidate = temporaryPathFor(targetPath);
        // O_EXCL makes the name ours alone; mode 0666 lets the umask decide, as for any
        // file the user creates.
        const int descriptor = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (descriptor >= 0) {
            m_descriptor = descriptor;
            m_temporaryPath = std::move(candidate);
            return 0;
        }
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

int UploadFile::write(const char* data, std::size_t size)
{
    if (m_descriptor < 0)
        return EBADF;
    while (size > 0) {
        const ssize_t written = ::write(m_descriptor, data, std::min(size, kWriteBytes));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

int UploadFile::commit()
{
    if (m_descriptor < 0)
        return EBADF;
    struct stat existing {};
    m_replacedExisting = ::lstat(m_targetPath.c_str(), &existing) == 0;
    if (m_replacedExisting && S_ISREG(existing.st_mode)) {
        ::fchmod(m_descriptor, existing.st_mode & 07777);
        DeadPropertyStore::instance().replacing(m_targetPath, m_temporaryPath);
    }
    // close() is where some file systems report a failed write-back; the upload must not
    // count as stored then.
    const int closed = ::close(m_descriptor);
    m_descriptor = -1;
    int error = closed == 0 ? 0 : errno;
    if (error == 0 && ::rename(m_temporaryPath.c_str(), m_targetPath.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(m_temporaryPath.c_str());
        m_temporaryPath.clear();
        return error;
    }
    m_temporaryPath.clear();
    if (!m_replacedExisting)
        DeadPropertyStore::instance().created(m_targetPath);
    return 0;
}

void UploadFile::discard()
{
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
        m_descriptor = -1;
    }
    if (!m_temporaryPath.empty()) {
        ::unlink(m_temporaryPath.c_str());
        m_temporaryPath.clear();
    }
}

}  // namespace velmora

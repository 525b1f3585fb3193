#pragma once

#include <cstddef>
#include <string>

namespace velmora {

// A file being uploaded. The bytes go to a hidden temporary file beside the target, which
// replaces the target in one rename only when commit() is called, so an upload that breaks
// off never leaves a truncated file and never damages the file it was meant to replace.
// Dropping the object without a commit removes the temporary file.
class UploadFile {
public:
    UploadFile() = default;
    ~UploadFile();
    UploadFile(const UploadFile&) = delete;
    UploadFile& operator=(const UploadFile&) = delete;

    // Creates the temporary file in the target's folder: 0, or the errno of the failure.
    [[nodiscard]] int open(const std::string& targetPath);
    // Appends size bytes: 0, or the errno of the failure.
    [[nodiscard]] int write(const char* data, std::size_t size);
    // The open temporary file, for a writer that hands the kernel bytes to append itself
    // (a splice from the socket); -1 when not open.
    int descriptor() const { return m_descriptor; }
    // Moves the finished file over the target: 0, or the errno of the failure (the
    // temporary file is then gone and the target untouched). A replaced regular file
    // passes its permission bits on to the new one; a new file gets the usual permissions
    // of the process (0666 less the umask). The dead properties of a replaced file stay
    // with its name; a new file starts without any.
    [[nodiscard]] int commit();
    // Removes the temporary file; the target stays as it was.
    void discard();

    // After a commit: whether a file of the target's name existed before.
    bool replacedExisting() const { return m_replacedExisting; }
    const std::string& temporaryPath() const { return m_temporaryPath; }

    // The part of every temporary file's name that marks it as an unfinished upload.
    static constexpr const char* kTemporaryMark = ".velmora-upload-";

private:
    int m_descriptor = -1;
    std::string m_targetPath;
    std::string m_temporaryPath;
    bool m_replacedExisting = false;
};

}  // namespace velmora

#pragma once

#include <filesystem>
#include <memory>

class QLockFile;

namespace kel::app {

// Keeps a second Kelvarin process of the same user from running against the
// same files: a lock file in the configuration folder, held for the life of
// this object. The lock of a process that died is taken over. GUI thread.
class SingleInstanceLock {
public:
    enum class Outcome {
        acquired,
        heldByAnotherInstance,
        failed,  // the lock file could not be made (the folder is not writable, ...)
    };

    explicit SingleInstanceLock(std::filesystem::path lockFile);
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    Outcome acquire();
    // Gives the lock up before the process ends without running destructors.
    void release();
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
    std::unique_ptr<QLockFile> m_lock;
};

}  // namespace kel::app

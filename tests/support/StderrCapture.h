#pragma once

#include "support/FileText.h"
#include "support/TempDir.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace kel::test {

// Sends what this process writes to stderr (file descriptor 2, so C stdio,
// iostreams and libraries alike) into a file while it lives; text() reads
// it back. For checks that a library prints nothing outside the log.
class StderrCapture {
public:
    StderrCapture()
    {
        std::fflush(stderr);
        const int file = ::open(m_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        m_saved = ::dup(2);
        ::dup2(file, 2);
        ::close(file);
    }
    ~StderrCapture() { restore(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Ends the capture and gives everything written meanwhile.
    std::string text()
    {
        restore();
        return readFileText(m_file);
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
        m_saved = -1;
    }

    TempDir m_dir;
    std::filesystem::path m_file = m_dir / "stderr.txt";
    int m_saved = -1;
};

}  // namespace kel::test

#pragma once

#include "app/update/UpdateTransport.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QThread;

namespace kel::update {

// What the network worker may differ in (tests only set the first one).
struct UpdateNetworkOptions {
    // PEM certificates trusted beside the system's; for tests only.
    std::vector<std::string> extraCaCertificates;
    std::int64_t feedCap = 1024 * 1024;
    std::int64_t downloadCap = std::int64_t{4} * 1024 * 1024 * 1024;
    std::chrono::milliseconds transferTimeout{30'000};
};

// The updater's network: one thread "kel.update" owning one
// QNetworkAccessManager. Every request uses one TLS configuration (the
// manager reuses connections per host whatever a request says): the
// system's certificates plus the extra ones of the options, verification
// always on, redirects only to equally safe URLs (never https → http), at
// most 5, a 30-second transfer timeout. Feed and download are aborted as
// soon as the announced or received size exceeds their cap. A download is
// written to its part file while it is hashed, then checked against the
// published SHA-256 and Ed25519 signature on this thread; any failure
// deletes the part file.
//
// Public methods may be called from any thread but the worker's own; the
// callbacks run on the worker's thread. Destruction (or shutdown()) aborts
// everything, deletes part files and joins the thread.
class UpdateNetworkWorker final : public UpdateTransport {
public:
    using Options = UpdateNetworkOptions;

    explicit UpdateNetworkWorker(Options options = {});
    ~UpdateNetworkWorker() override;
    UpdateNetworkWorker(const UpdateNetworkWorker&) = delete;
    UpdateNetworkWorker& operator=(const UpdateNetworkWorker&) = delete;

    void fetchFeed(const std::string& url, FeedCallback done) override;
    void download(DownloadRequest request, ProgressCallback progress, DownloadCallback done) override;
    void cancel() override;
    // Aborts every request, deletes part files, stops and joins the thread.
    // Later requests are answered with a failure at once. Idempotent.
    void shutdown();

    // "4 GiB", "512 MiB" or "1000 bytes".
    static std::string formatCap(std::int64_t bytes);

private:
    class Session;
    std::unique_ptr<QThread> m_thread;
    Session* m_session = nullptr;  // lives on m_thread; deleted there
    bool m_stopped = false;
};

}  // namespace kel::update

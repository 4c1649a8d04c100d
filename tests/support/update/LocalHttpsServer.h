#pragma once

#include <QObject>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QSslServer;
class QSslSocket;

namespace kel::test {

// A minimal HTTPS/1.1 server on 127.0.0.1 for the updater's tests: one
// canned response per path, served on the thread that made it (the test's
// main thread, which must process events while waiting). Its certificate is
// a fresh self-signed EC P-256 one for IP 127.0.0.1, made in-process;
// clients trust it through certificatePem().
class LocalHttpsServer final : public QObject {
public:
    struct Response {
        Response(int status = 200, std::string body = {},
                 std::vector<std::pair<std::string, std::string>> headers = {},
                 std::optional<std::size_t> announcedLength = std::nullopt, bool keepOpen = false)
            : status(status)
            , body(std::move(body))
            , headers(std::move(headers))
            , announcedLength(announcedLength)
            , keepOpen(keepOpen)
        {
        }
        int status = 200;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        // Announce this many bytes but send only `body`, then close.
        std::optional<std::size_t> announcedLength;
        // Keep the connection open after `body` (a download that hangs).
        bool keepOpen = false;
    };

    LocalHttpsServer();
    ~LocalHttpsServer() override;

    void set(const std::string& path, Response response);
    // A redirect (302) from `path` to `location`.
    void redirect(const std::string& path, const std::string& location);
    std::string url(const std::string& path) const;
    int port() const;
    const std::string& certificatePem() const { return m_certificatePem; }
    int requestCount(const std::string& path) const;

private:
    void serve(QSslSocket* socket);

    std::unique_ptr<QSslServer> m_server;
    std::string m_certificatePem;
    std::map<std::string, Response> m_responses;
    std::map<std::string, int> m_requests;
};

}  // namespace kel::test

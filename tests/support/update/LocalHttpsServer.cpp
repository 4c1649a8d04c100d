/*
 * Runs a throwaway HTTPS server on the loopback address for tests. The constructor builds a
 * self-signed certificate in memory, gives it to a QSslServer and listens on a port the system
 * picks. Each accepted socket goes to serve, which waits for a complete request head, counts the
 * request by path and answers. The answer comes from the responses stored by set or redirect, or
 * is a 404. m_responses and m_requests are read and written both by the test's own calls and by
 * the socket handlers, which run as Qt signal handlers.
 */
#include "support/update/LocalHttpsServer.h"

#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace kel::test {

namespace {

std::string bioText(BIO* bio)
{
    char* data = nullptr;
    // BIO_get_mem_data points data at the BIO's own buffer and returns its length, so the string
    // must be built before the BIO is freed.
    const long length = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(length));
}

// A self-signed certificate for IP 127.0.0.1 and its private key, both PEM.
std::pair<std::string, std::string> makeCertificate()
{
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    X509* certificate = X509_new();
    if (!key || !certificate)
        throw std::runtime_error("no key or certificate");
    // Version value 2 means X.509 v3, which the extensions added below require.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    // Valid from one hour ago to one day ahead, so a small clock difference does not make the
    // certificate not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(certificate, name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    // The IP subject alternative name is what a client matches against 127.0.0.1. CA:TRUE lets the
    // client use this very certificate as its trust anchor.
    for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                                     std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
        X509_add_ext(certificate, extension, -1);
        X509_EXTENSION_free(extension);
    }
    if (X509_sign(certificate, key, EVP_sha256()) == 0)
        throw std::runtime_error("certificate signing failed");
    BIO* certificateBio = BIO_new(BIO_s_mem());
    BIO* keyBio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(certificateBio, certificate);
    PEM_write_bio_PrivateKey(keyBio, key, nullptr, nullptr, 0, nullptr, nullptr);
    auto result = std::make_pair(bioText(certificateBio), bioText(keyBio));
    BIO_free(certificateBio);
    BIO_free(keyBio);
    X509_free(certificate);
    EVP_PKEY_free(key);
    return result;
}

const char* reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    default:
        return "Status";
    }
}

}  // namespace

LocalHttpsServer::LocalHttpsServer()
    : m_server(std::make_unique<QSslServer>())
{
    const auto [certificate, key] = makeCertificate();
    m_certificatePem = certificate;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(QSslCertificate(QByteArray::fromStdString(certificate), QSsl::Pem));
    configuration.setPrivateKey(QSslKey(QByteArray::fromStdString(key), QSsl::Ec, QSsl::Pem));
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server->setSslConfiguration(configuration);
    // Several connections can be queued before the signal fires, so the loop drains all of them.
    QObject::connect(m_server.get(), &QSslServer::pendingConnectionAvailable, this, [this] {
        while (m_server->hasPendingConnections())
            serve(static_cast<QSslSocket*>(m_server->nextPendingConnection()));
    });
    // Port 0 asks the system for a free port; port() then reports the one chosen.
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("the test HTTPS server could not listen");
}

LocalHttpsServer::~LocalHttpsServer() = default;

void LocalHttpsServer::set(const std::string& path, Response response)
{
    m_responses[path] = std::move(response);
}

void LocalHttpsServer::redirect(const std::string& path, const std::string& location)
{
    // An empty body, so the reply will carry Content-Length 0 plus the Location header.
    m_responses[path] = Response{302, {}, {{"Location", location}}, std::nullopt, false};
}

std::string LocalHttpsServer::url(const std::string& path) const
{
    return "https://127.0.0.1:" + std::to_string(port()) + path;
}

int LocalHttpsServer::port() const
{
    return m_server->serverPort();
}

int LocalHttpsServer::requestCount(const std::string& path) const
{
    const auto found = m_requests.find(path);
    return found == m_requests.end() ? 0 : found->second;
}

void LocalHttpsServer::serve(QSslSocket* socket)
{
    auto request = std::make_shared<QByteArray>();
    QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket, request] {
        request->append(socket->readAll());
        // Bytes can arrive in pieces, so they are buffered across readyRead calls until the blank
        // line ending the head appears. Any request body is not read.
        const qsizetype end = request->indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QList<QByteArray> words = request->left(request->indexOf("\r\n")).split(' ');
        // The path is the second word of the request line; e.g. "GET /a.xml HTTP/1.1" gives
        // "/a.xml". A request line with fewer words falls back to "/".
        const std::string path = words.size() >= 2 ? words[1].toStdString() : "/";
        request->clear();
        ++m_requests[path];
        const auto found = m_responses.find(path);
        // Unknown paths are still counted above and get a 404 with a short body.
        const Response response = found != m_responses.end() ? found->second : Response{404, "not found", {}, {}, false};
        std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reasonPhrase(response.status) + "\r\n";
        // announcedLength lets a test claim more bytes than it sends; e.g. 1000 announced with a
        // 10-byte body makes the client see a cut-off download.
        head += "Content-Length: " + std::to_string(response.announcedLength.value_or(response.body.size())) + "\r\n";
        for (const auto& [name, value] : response.headers)
            head += name + ": " + value + "\r\n";
        head += "Connection: close\r\n\r\n";
        socket->write(QByteArray::fromStdString(head));
        socket->write(QByteArray::fromStdString(response.body));
        // With keepOpen the socket stays connected after the body, so the client waits for bytes
        // that never come.
        if (!response.keepOpen)
            socket->disconnectFromHost();
    });
}

}  // namespace kel::test

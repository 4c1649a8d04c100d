/*
 * Runs the updater's HTTP traffic on its own QThread. The public UpdateNetworkWorker methods only
 * post lambdas to a Session living on that thread, so the QNetworkAccessManager, the replies and
 * the download state are touched there alone. A feed fetch buffers the reply and passes the bytes
 * or an error to its callback. A download streams into the part file while hashing; finish() then
 * syncs the file, compares the SHA-256, checks the Ed25519 signature, and either unlinks the part
 * file or places it. shutdown() queues the session's teardown behind earlier posts and joins the
 * thread.
 */
#include "app/update/UpdateNetworkWorker.h"

#include "app/update/UpdateDownloadPlacement.h"
#include "app/update/UpdateSignature.h"

#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QThread>

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kel::update {

namespace {

// Loops because write may store fewer bytes than asked. EINTR is retried; any other error returns
// false with errno left for the caller's message.
bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// A final status that is not success. A redirect that was not followed (to
// plain http, or one too many) is a transport failure, not the server's answer.
bool isHttpFailure(const QVariant& status)
{
    // No status attribute means no HTTP answer arrived, for example after an abort or a connection
    // error. The caller then reports it through reply->error().
    if (!status.isValid())
        return false;
    const int code = status.toInt();
    // A 3xx status is not counted here, so an unfollowed redirect falls through to the reply's
    // transport error.
    return code < 200 || code >= 400;
}

}  // namespace

std::string UpdateNetworkWorker::formatCap(std::int64_t bytes)
{
    constexpr std::int64_t kMiB = 1024 * 1024;
    constexpr std::int64_t kGiB = 1024 * kMiB;
    // Whole gibibytes only: 4 GiB prints "4 GiB", but 1.5 GiB fails the remainder test and prints
    // "1536 MiB". Sizes of 1 MiB and up are truncated, so 1.5 MiB prints "1 MiB".
    if (bytes >= kGiB && bytes % kGiB == 0)
        return std::to_string(bytes / kGiB) + " GiB";
    if (bytes >= kMiB)
        return std::to_string(bytes / kMiB) + " MiB";
    return std::to_string(bytes) + " bytes";
}

// Everything that lives on the worker thread.
class UpdateNetworkWorker::Session final : public QObject {
public:
    explicit Session(Options options)
        : m_options(std::move(options))
    {
    }

    void fetchFeed(const QString& url, FeedCallback done)
    {
        QNetworkReply* reply = manager().get(request(url));
        // Set just before the abort. It lets the finished handler tell the cap from other errors,
        // and it keeps checkSize from aborting twice.
        auto tooLarge = std::make_shared<bool>(false);
        const std::int64_t cap = m_options.feedCap;
        auto checkSize = [reply, tooLarge, cap](std::int64_t size) {
            if (size > cap && !*tooLarge) {
                *tooLarge = true;
                reply->abort();
            }
        };
        // The announced Content-Length can stop an oversized feed before any body arrives;
        // downloadProgress covers servers that announce no or a wrong length.
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, checkSize] {
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid())
                checkSize(length.toLongLong());
        });
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                         [checkSize](qint64 received, qint64) { checkSize(received); });
        // Checked in order: size cap, then HTTP status, then transport error. An aborted oversized
        // reply is therefore not reported as unreachable.
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, tooLarge, done] {
            reply->deleteLater();
            if (*tooLarge) {
                done(Error{"The update feed is not valid: it is larger than 1 MiB."});
                return;
            }
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (isHttpFailure(status)) {
                done(Error{"The update feed answered with HTTP status " + std::to_string(status.toInt()) + "."});
                return;
            }
            if (reply->error() != QNetworkReply::NoError) {
                done(Error{"The update feed could not be reached: " + reply->errorString().toStdString() + "."});
                return;
            }
            done(reply->readAll().toStdString());
        });
    }

    void download(DownloadRequest request, ProgressCallback progress, DownloadCallback done)
    {
        // Only one download is held in m_download; a second request is refused at once and the
        // first continues.
        if (m_download) {
            done({false, {}, "The download could not be saved: another download is running."});
            return;
        }
        // The part file's descriptor stays open for the whole transfer and is closed only in
        // finish().
        auto part = createPartFile(request.partFile);
        if (!part) {
            done({false, {}, "The download could not be saved: " + part.error().message + "."});
            return;
        }
        m_download = std::make_unique<Download>();
        Download& d = *m_download;
        d.request = std::move(request);
        d.fd = part.value();
        d.done = std::move(done);
        d.reply = manager().get(this->request(QString::fromStdString(d.request.url)));
        QNetworkReply* reply = d.reply;
        // An announced length over downloadCap aborts before any body is stored. receive() also
        // counts actual bytes for servers that announce none.
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [this, reply] {
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid() && length.toLongLong() > m_options.downloadCap)
                failAndAbort(reply, tooLargeText());
        });
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [this, reply] { receive(reply); });
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                         [progress](qint64 received, qint64 total) { progress(received, total > 0 ? total : -1); });
        QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply] { finish(reply); });
    }

    void cancel()
    {
        if (!m_download || !m_download->reply)
            return;
        // Set before abort, so finish(), which the abort triggers, reports a cancel instead of a
        // network error.
        m_download->cancelled = true;
        m_download->reply->abort();
    }

    // Aborts everything; the callbacks of aborted requests still run.
    void stop()
    {
        cancel();
        if (m_manager) {
            // The replies are found as the manager's children, which also reaches feed fetches
            // that have no other handle here.
            const auto replies = m_manager->findChildren<QNetworkReply*>();
            for (QNetworkReply* reply : replies)
                reply->abort();
        }
        delete m_manager;
        m_manager = nullptr;
    }

private:
    // State of the single running download, from the request until finish() moves it out. The hash
    // covers exactly the bytes written to fd.
    struct Download {
        DownloadRequest request;
        int fd = -1;
        DownloadCallback done;
        QPointer<QNetworkReply> reply;
        QCryptographicHash hash{QCryptographicHash::Sha256};
        std::int64_t received = 0;
        bool cancelled = false;
        std::string failure;  // set before an abort that is our own
    };

    std::string tooLargeText() const { return "The download is larger than " + formatCap(m_options.downloadCap) + "."; }

    // Keeps only the first reason, so a later limit or the abort's own error cannot replace the
    // message the user sees.
    void failAndAbort(QNetworkReply* reply, std::string failure)
    {
        if (m_download && m_download->failure.empty())
            m_download->failure = std::move(failure);
        reply->abort();
    }

    void receive(QNetworkReply* reply)
    {
        // Data from a reply that is no longer current, or arriving after a recorded failure, is
        // neither written nor hashed.
        if (!m_download || m_download->reply != reply || !m_download->failure.empty())
            return;
        Download& d = *m_download;
        const QByteArray bytes = reply->readAll();
        d.received += bytes.size();
        // Counted before hashing and writing, so the chunk that crosses the cap never reaches the
        // part file.
        if (d.received > m_options.downloadCap) {
            failAndAbort(reply, tooLargeText());
            return;
        }
        d.hash.addData(bytes);
        if (!writeAll(d.fd, bytes.constData(), static_cast<std::size_t>(bytes.size())))
            failAndAbort(reply, std::string("The download could not be saved: ") + std::strerror(errno) + ".");
    }

    void finish(QNetworkReply* reply)
    {
        // deleteLater frees the reply only after control returns to the event loop, so it can
        // still be read below.
        reply->deleteLater();
        if (!m_download || m_download->reply != reply)
            return;
        // Picks up bytes still buffered when a successful reply finishes, before the file is
        // synced and hashed.
        if (reply->error() == QNetworkReply::NoError)
            receive(reply);
        // Moving the download out frees the slot before done runs, so the callback may start
        // another download.
        std::unique_ptr<Download> d = std::move(m_download);
        DownloadOutcome outcome;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Precedence of causes: the user's cancel, then the worker's own recorded failure, then
        // the HTTP status, then the transport error.
        if (d->cancelled)
            outcome.cancelled = true;
        else if (!d->failure.empty())
            outcome.failure = d->failure;
        else if (isHttpFailure(status))
            outcome.failure = "The download answered with HTTP status " + std::to_string(status.toInt()) + ".";
        else if (reply->error() != QNetworkReply::NoError)
            outcome.failure = "The download could not be reached: " + reply->errorString().toStdString() + ".";

        // fsync runs only after a good transfer, so the signature check reads data on disk. The
        // descriptor is closed in every case.
        if (!outcome.cancelled && outcome.failure.empty() && ::fsync(d->fd) != 0)
            outcome.failure = std::string("The download could not be saved: ") + std::strerror(errno) + ".";
        ::close(d->fd);
        if (!outcome.cancelled && outcome.failure.empty()) {
            const QByteArray digest = d->hash.result();
            // QCryptographicHash yields chars; each is compared as an unsigned byte. The
            // four-iterator std::equal also fails when the lengths differ.
            if (!std::equal(digest.begin(), digest.end(), d->request.expectedSha256.begin(),
                            d->request.expectedSha256.end(), [](char a, std::uint8_t b) {
                                return static_cast<std::uint8_t>(a) == b;
                            }))
                outcome.failure = "The downloaded file did not match its published SHA-256 checksum and was deleted.";
            else if (!verifyEd25519File(d->request.partFile, d->request.signature, d->request.publicKey))
                outcome.failure = "The downloaded file's signature is not valid; the file was deleted.";
        }
        // A cancel or any failure removes the part file; only a file that passed both checks
        // reaches placeVerifiedDownload.
        if (outcome.cancelled || !outcome.failure.empty()) {
            ::unlink(d->request.partFile.c_str());
        } else {
            auto placed = placeVerifiedDownload(d->request.partFile, d->request.expectedSha256);
            if (placed)
                outcome.file = placed.value();
            else
                outcome.failure = "The download could not be saved: " + placed.error().message + ".";
        }
        d->done(std::move(outcome));
    }

    // Gives each request the same settings: the options' transfer timeout and the session's one
    // cached TLS configuration.
    QNetworkRequest request(const QString& url)
    {
        QNetworkRequest request{QUrl(url)};
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        request.setMaximumRedirectsAllowed(5);
        request.setTransferTimeout(static_cast<int>(m_options.transferTimeout.count()));
        request.setSslConfiguration(sslConfiguration());
        return request;
    }

    // Built once, on first use, and cached, so the extra CA certificates are parsed once per
    // session.
    const QSslConfiguration& sslConfiguration()
    {
        if (!m_ssl) {
            QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
            configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
            for (const std::string& pem : m_options.extraCaCertificates)
                configuration.addCaCertificates(
                    QSslCertificate::fromData(QByteArray::fromStdString(pem), QSsl::Pem));
            m_ssl = configuration;
        }
        return *m_ssl;
    }

    QNetworkAccessManager& manager()
    {
        // Created lazily on the worker thread with the session as parent. stop() deletes it, and a
        // later call would make a new one.
        if (!m_manager)
            m_manager = new QNetworkAccessManager(this);
        return *m_manager;
    }

    Options m_options;
    QNetworkAccessManager* m_manager = nullptr;
    std::optional<QSslConfiguration> m_ssl;
    std::unique_ptr<Download> m_download;
};

UpdateNetworkWorker::UpdateNetworkWorker(Options options)
    : m_thread(std::make_unique<QThread>())
{
    m_thread->setObjectName(QStringLiteral("kel.update"));
    // Created without a parent so that moveToThread can move it; after this only queued calls
    // touch it.
    m_session = new Session(std::move(options));
    m_session->moveToThread(m_thread.get());
    m_thread->start();
}

UpdateNetworkWorker::~UpdateNetworkWorker()
{
    shutdown();
}

void UpdateNetworkWorker::fetchFeed(const std::string& url, FeedCallback done)
{
    // After shutdown the callback runs at once on the caller's thread, not on the worker thread.
    if (m_stopped) {
        done(Error{"The update feed could not be reached: the updater has stopped."});
        return;
    }
    // The queued lambda runs in the worker thread's event loop. The URL is converted to QString
    // here, on the calling thread.
    QMetaObject::invokeMethod(
        m_session, [session = m_session, url = QString::fromStdString(url), done = std::move(done)]() mutable {
            session->fetchFeed(url, std::move(done));
        }, Qt::QueuedConnection);
}

void UpdateNetworkWorker::download(DownloadRequest request, ProgressCallback progress, DownloadCallback done)
{
    if (m_stopped) {
        done({false, {}, "The download could not be reached: the updater has stopped."});
        return;
    }
    QMetaObject::invokeMethod(
        m_session,
        [session = m_session, request = std::move(request), progress = std::move(progress),
         done = std::move(done)]() mutable { session->download(std::move(request), std::move(progress), std::move(done)); },
        Qt::QueuedConnection);
}

void UpdateNetworkWorker::cancel()
{
    if (m_stopped)
        return;
    // Also queued, so a cancel runs after any download request posted before it.
    QMetaObject::invokeMethod(m_session, [session = m_session] { session->cancel(); }, Qt::QueuedConnection);
}

void UpdateNetworkWorker::shutdown()
{
    if (m_stopped)
        return;
    // Set first, so a call made after shutdown fails at once instead of posting to a deleted
    // session.
    m_stopped = true;
    // Runs after the requests already posted; the session goes with the
    // thread's last events.
    QMetaObject::invokeMethod(
        m_session,
        [session = m_session] {
            session->stop();
            delete session;
            // Quitting inside this last queued call ends the event loop only after the session is
            // deleted, so wait() below returns after the teardown.
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
    m_thread->wait();
    m_session = nullptr;
}

}  // namespace kel::update

// kel-drag-source [--at X,Y] (FILE... | --data MIME FILE | --text TEXT | --url URL...)
//
// A drag source in a process of its own, so that drops arrive the way they
// do from a file manager or another program: through the X11 drag-and-drop
// protocol. It shows one window, "Kelvarin drag source" (160 × 120 at X,Y,
// default 1400,100); a left press in it starts one drag offering Copy and
// Move, Move proposed. When the drag ends it prints the action the target
// chose ("copy", "move", "link" or "ignore") and exits 0. Exit code 2 means
// bad usage, 1 a FILE that cannot be read.
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QDrag>
#include <QFile>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <xcb/xcb.h>

#include <chrono>
#include <charconv>
#include <functional>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kUsage =
    "usage: kel-drag-source [--at X,Y] (FILE... | --data MIME FILE | --text TEXT | --url URL...)\n";

struct Arguments {
    int x = 1400;
    int y = 100;
    std::vector<std::string> files;
    std::string dataFormat;
    std::string dataFile;
    std::optional<std::string> text;
    std::vector<std::string> urls;
};

bool parseInt(std::string_view text, int& value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

bool parsePosition(std::string_view text, int& x, int& y)
{
    const auto comma = text.find(',');
    return comma != std::string_view::npos && parseInt(text.substr(0, comma), x) &&
           parseInt(text.substr(comma + 1), y);
}

// The arguments, or none for bad usage. Exactly one kind of content; "--"
// ends the options, so a file may begin with "-".
std::optional<Arguments> parseArguments(int argc, char** argv)
{
    Arguments arguments;
    bool dataGiven = false;
    bool urlGiven = false;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (optionsEnded || arg.empty() || arg[0] != '-') {
            (urlGiven ? arguments.urls : arguments.files).emplace_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--at" && i + 1 < argc) {
            if (!parsePosition(argv[++i], arguments.x, arguments.y))
                return std::nullopt;
        } else if (arg == "--data" && i + 2 < argc && !dataGiven) {
            dataGiven = true;
            arguments.dataFormat = argv[++i];
            arguments.dataFile = argv[++i];
        } else if (arg == "--text" && i + 1 < argc && !arguments.text) {
            arguments.text = argv[++i];
        } else if (arg == "--url" && !urlGiven) {
            urlGiven = true;
        } else {
            return std::nullopt;
        }
    }
    const int kinds = int(!arguments.files.empty()) + int(dataGiven) + int(arguments.text.has_value()) +
                      int(urlGiven);
    if (kinds != 1 || (urlGiven && arguments.urls.empty()) ||
        (dataGiven && (arguments.dataFormat.find('/') == std::string::npos || arguments.dataFile.empty())))
        return std::nullopt;
    return arguments;
}

const char* actionName(Qt::DropAction action)
{
    switch (action) {
    case Qt::CopyAction:
        return "copy";
    case Qt::MoveAction:
        return "move";
    case Qt::LinkAction:
        return "link";
    default:
        return "ignore";
    }
}

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// What the drop target finally did. QDrag::exec() returns when the button
// goes up, with the action the target last said it would accept while the
// pointer moved; whether it took the drop, and how, comes later in its
// XdndFinished message, after it has read the data. Until then the data must
// stay on offer, so the tool waits for that message before it exits.
class DropFinishedFilter : public QAbstractNativeEventFilter {
public:
    explicit DropFinishedFilter(xcb_connection_t* connection)
        : m_finished(internAtom(connection, "XdndFinished"))
        , m_actions{{internAtom(connection, "XdndActionCopy"), Qt::CopyAction},
                    {internAtom(connection, "XdndActionMove"), Qt::MoveAction},
                    {internAtom(connection, "XdndActionLink"), Qt::LinkAction}}
    {
    }

    std::optional<Qt::DropAction> result() const { return m_result; }
    void onFinished(std::function<void()> callback) { m_callback = std::move(callback); }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
            return false;
        const auto* client = reinterpret_cast<const xcb_client_message_event_t*>(event);
        if (client->type != m_finished || client->format != 32 || m_result)
            return false;
        // Bit 0 of the second word: the target accepted the drop.
        m_result = Qt::IgnoreAction;
        if (client->data.data32[1] & 1u) {
            for (const auto& [atom, action] : m_actions) {
                if (atom == client->data.data32[2])
                    m_result = action;
            }
        }
        if (m_callback)
            m_callback();
        return false;  // Qt ends its own bookkeeping of the drop with it
    }

private:
    xcb_atom_t m_finished;
    std::vector<std::pair<xcb_atom_t, Qt::DropAction>> m_actions;
    std::optional<Qt::DropAction> m_result;
    std::function<void()> m_callback;
};

void finish(Qt::DropAction action)
{
    std::printf("%s\n", actionName(action));
    std::fflush(stdout);
    QApplication::exit(0);
}

// The window the drag starts from. It shows what it carries, so a developer
// trying drops by hand sees which source is which.
class DragSourceWindow : public QWidget {
public:
    DragSourceWindow(std::unique_ptr<QMimeData> data, QString caption, DropFinishedFilter& finished)
        : m_data(std::move(data))
        , m_caption(std::move(caption))
        , m_finished(finished)
    {
        setWindowTitle(QStringLiteral("Kelvarin drag source"));
        setFixedSize(160, 120);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(60, 90, 140));
        painter.setPen(Qt::white);
        painter.drawText(rect().adjusted(6, 6, -6, -6), Qt::AlignCenter | Qt::TextWordWrap,
                         QStringLiteral("Drag from here\n") + m_caption);
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton || !m_data)
            return;
        // On the heap and never deleted here: the target reads the data
        // after the drop, when exec() has returned, and Qt deletes the drag
        // once the target is done with it.
        auto* drag = new QDrag(this);
        drag->setMimeData(m_data.release());
        const Qt::DropAction offered = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
        if (offered == Qt::IgnoreAction || m_finished.result()) {
            finish(m_finished.result().value_or(Qt::IgnoreAction));
            return;
        }
        m_finished.onFinished([this] { finish(*m_finished.result()); });
        // A target that never reports back (an old protocol version) would
        // keep the tool forever: after this long, its last answer stands.
        QTimer::singleShot(std::chrono::seconds(30), this, [offered] { finish(offered); });
    }

private:
    std::unique_ptr<QMimeData> m_data;
    QString m_caption;
    DropFinishedFilter& m_finished;
};

}  // namespace

int main(int argc, char** argv)
{
    const auto arguments = parseArguments(argc, argv);
    if (!arguments) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    auto data = std::make_unique<QMimeData>();
    QString caption;
    if (!arguments->files.empty()) {
        QList<QUrl> urls;
        for (const auto& file : arguments->files) {
            if (::access(file.c_str(), R_OK) != 0) {
                std::fprintf(stderr, "kel-drag-source: cannot read %s\n", file.c_str());
                return 1;
            }
            // From the path's bytes, as a file manager does: decoding them
            // first would turn a name that is not UTF-8 into U+FFFD.
            const QByteArray path(std::filesystem::absolute(file).c_str());
            urls.append(QUrl::fromEncoded("file://" + path.toPercentEncoding("/")));
        }
        data->setUrls(urls);
        caption = QStringLiteral("%1 file(s)").arg(urls.size());
    } else if (!arguments->dataFile.empty()) {
        QFile file(QFile::decodeName(arguments->dataFile.c_str()));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "kel-drag-source: cannot read %s\n", arguments->dataFile.c_str());
            return 1;
        }
        const QString format = QString::fromStdString(arguments->dataFormat);
        data->setData(format, file.readAll());
        caption = format;
    } else if (arguments->text) {
        data->setText(QString::fromStdString(*arguments->text));
        caption = QStringLiteral("text");
    } else {
        QList<QUrl> urls;
        for (const auto& url : arguments->urls)
            urls.append(QUrl(QString::fromStdString(url)));
        data->setUrls(urls);
        caption = QStringLiteral("%1 URL(s)").arg(urls.size());
    }

    QApplication app(argc, argv);
    auto* x11 = app.nativeInterface<QNativeInterface::QX11Application>();
    if (!x11) {
        std::fprintf(stderr, "kel-drag-source: needs an X11 display\n");
        return 1;
    }
    DropFinishedFilter finished(x11->connection());
    app.installNativeEventFilter(&finished);
    DragSourceWindow window(std::move(data), caption, finished);
    window.move(arguments->x, arguments->y);
    window.show();
    return app.exec();
}

// The shared calendars: the calendar socket against a real client on
// 127.0.0.1, the calendar program's settings file on disk, and the service
// sequences against the fake service control.
#include "ClientServiceSupport.h"

#include "base/DiagnosticLog.h"
#include "clients/SharedCalendars.h"
#include "platform/Clock.h"
#include "support/Ports.h"
#include "support/Sandbox.h"

#include <QDomDocument>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace clienttest {
namespace {

using testing_support::readFile;
using testing_support::writeFile;

class SharedCalendarsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto control = std::make_unique<platform::FakeServiceControl>();
        service = control.get();
        calendars.SetServiceControl(std::move(control));
        QObject::connect(&server, &QTcpServer::newConnection, [this] { calendars.CalSocketAccept(); });
    }
    void TearDown() override { base::Switches().LogInfo = false; }

    // Sends the request in parts, each only once the server holds the ones
    // before it; the whole reply, or nothing when the connection stays open.
    std::optional<QByteArray> ask(const std::vector<QByteArray>& parts) {
        QTcpSocket peer;
        peer.connectToHost(QStringLiteral("127.0.0.1"), quint16(calendars.Port()));
        if (!PumpUntil([&] { return peer.state() == QAbstractSocket::ConnectedState; }))
            return std::nullopt;
        qint64 sent = 0;
        for (const QByteArray& part : parts) {
            peer.write(part);
            sent += part.size();
            PumpUntil([&] {
                const auto open = server.findChildren<QTcpSocket*>();
                const auto mine = std::find_if(open.begin(), open.end(), [&](QTcpSocket* c) {
                    return c->peerPort() == peer.localPort() && c->state() == QAbstractSocket::ConnectedState;
                });
                return mine == open.end() || (*mine)->bytesAvailable() >= sent;
            });
        }
        QByteArray reply;
        const bool closed = PumpUntil([&] {
            reply += peer.readAll();
            return peer.state() == QAbstractSocket::UnconnectedState;
        });
        reply += peer.readAll();
        if (!closed)
            return std::nullopt;
        return reply;
    }

    // A client whose small receive window takes a long reply in piece by
    // piece, so that much of it is still on its way when the server is done
    // with the connection; the reply up to the end of the connection.
    QByteArray askThroughSmallWindow(const QByteArray& request) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int window = 2048;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(calendars.Port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QByteArray reply;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::send(fd, request.constData(), std::size_t(request.size()), 0) == request.size()) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            PumpUntil([&] {
                char piece[4096];
                for (;;) {
                    const ssize_t got = ::recv(fd, piece, sizeof piece, 0);
                    if (got > 0)
                        reply.append(piece, qsizetype(got));
                    else
                        return got == 0 || errno != EAGAIN;
                }
            });
        }
        ::close(fd);
        return reply;
    }

    testing_support::Sandbox sandbox;
    QTcpServer server;
    // Opens the socket on a port of its own.
    void open() {
        ASSERT_NE(testing_support::OpenOnFreePort([this](int port) {
                      calendars.SetPort(port);
                      calendars.SetActive(true);
                      return calendars.IsOpen();
                  }),
                  0);
    }
    // Switches the calendars on with `settings` on a port of their own; the
    // service starts from `status` at every try.
    void switchOn(const platform::ServiceStatus status) {
        ASSERT_NE(testing_support::OpenOnFreePort([&](int port) {
                      service->calls.clear();
                      service->status = status;
                      settings.PortTCPCalBrowse = port;
                      calendars.SwitchOn(settings);
                      return calendars.IsOpen();
                  }),
                  0);
    }

    clients::CalendarSettings settings{true, 0, 1006};
    clients::SharedCalendars calendars{server, sandbox.path(), [this] { return settings; }};
    platform::FakeServiceControl* service = nullptr;
};

TEST_F(SharedCalendarsTest, AnswersTheCalendarsAsJsonWithTheAddressTheClientUsed) {
    writeFile(sandbox.file("shared_cals.xml"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<calendars>\n"
              "  <calendar name='Sala \"A\"' location=\"/cals/a.ics\"/>\n"
              "  <note name=\"skipped\"/>\n"
              "  <calendar name=\"C:\\kal\\b\" location=\"/b&quot;\\.ics\"/>\n"
              "  <calendar name=\"Żółć ęś\" location=\"/ząb\"/>\n"
              "</calendars>\n");
    ASSERT_NO_FATAL_FAILURE(open());
    const auto reply = ask({"$GETCAL,CTI and more"});
    ASSERT_TRUE(reply);
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(*reply, &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << reply->toStdString();
    ASSERT_TRUE(reply->startsWith("[{\"label\":")) << reply->toStdString();
    EXPECT_FALSE(reply->contains('\n'));
    // Letters go as UTF-8, not as escapes.
    EXPECT_TRUE(reply->contains("Żółć ęś")) << reply->toStdString();
    const QJsonArray list = json.array();
    ASSERT_EQ(list.size(), 3);
    const QString url = QStringLiteral("ftp://cti:qzx@127.0.0.1:1006");
    EXPECT_EQ(list[0].toObject()["label"].toString(), QStringLiteral("Sala \"A\""));
    EXPECT_EQ(list[0].toObject()["url"].toString(), url + "/cals/a.ics");
    EXPECT_EQ(list[1].toObject()["label"].toString(), QStringLiteral("C:\\kal\\b"));
    EXPECT_EQ(list[1].toObject()["url"].toString(), url + "/b\"\\.ics");
    EXPECT_EQ(list[2].toObject()["label"].toString(), QStringLiteral("Żółć ęś"));
    EXPECT_EQ(list[2].toObject()["url"].toString(), url + "/ząb");
}

TEST_F(SharedCalendarsTest, ARequestEndedByItsLineEndOrFollowedByMoreTextGetsTheWholeList) {
    std::string file = "<calendars>";
    for (int i = 0; i < 200; ++i)
        file += "<calendar name=\"Sala " + std::to_string(i) + "\" location=\"/kalendarze/sala" +
                std::to_string(i) + ".ics\"/>";
    writeFile(sandbox.file("shared_cals.xml"), file + "</calendars>");
    ASSERT_NO_FATAL_FAILURE(open());
    const QByteArray whole = calendars.CalendarList(QStringLiteral("127.0.0.1"));
    ASSERT_GT(whole.size(), 10000);
    for (const char* request : {"$GETCAL,CTI\r\n", "$GETCAL,CTI and more\r\n"})
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(askThroughSmallWindow(request), whole) << request << " #" << i;
}

TEST_F(SharedCalendarsTest, SplitRequestsAreJoinedAnythingElseIsClosedUnanswered) {
    ASSERT_NO_FATAL_FAILURE(open());
    // No file: an empty list.
    EXPECT_EQ(ask({"$GET", "CAL,", "CTI"}), QByteArray("[]"));
    EXPECT_EQ(ask({" $GETCAL,CTI"}), QByteArray());
    EXPECT_EQ(ask({"$GETCAL,CTX"}), QByteArray());
    EXPECT_EQ(ask({"GET / HTTP/1.0\r\n\r\n"}), QByteArray());
    writeFile(sandbox.file("shared_cals.xml"), "<calendars><calendar name=\"x\"");
    EXPECT_EQ(ask({"$GETCAL,CTI"}), QByteArray("[]"));
    writeFile(sandbox.file("shared_cals.xml"), "<list><calendar name=\"x\" location=\"/x\"/></list>");
    EXPECT_EQ(ask({"$GETCAL,CTI"}), QByteArray("[]"));
    // A connection whose request is not whole by its deadline is dropped;
    // so is one still open when the socket closes.
    calendars.RequestDeadlineMs = 100;
    QTcpSocket quiet;
    quiet.connectToHost(QStringLiteral("127.0.0.1"), quint16(calendars.Port()));
    quiet.write("$GETCAL");
    EXPECT_TRUE(PumpUntil([&] { return quiet.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(quiet.readAll(), QByteArray());
    calendars.RequestDeadlineMs = 60000;
    QTcpSocket idle;
    idle.connectToHost(QStringLiteral("127.0.0.1"), quint16(calendars.Port()));
    ASSERT_TRUE(PumpUntil([&] { return !server.findChildren<QTcpSocket*>().isEmpty(); }));
    idle.write("$GET");
    calendars.SetActive(false);
    EXPECT_TRUE(PumpUntil([&] { return idle.state() == QAbstractSocket::UnconnectedState; }));
}

// Peers that drip a byte now and then, many from one address and then one
// from each of many: a proper request is answered all the same, at once or
// once the dripping ones reach their deadline.
TEST_F(SharedCalendarsTest, DrippingConnectionsDoNotShutOutAProperRequest) {
    platform::ManualClock clock;
    platform::setProcessClock(&clock);
    ASSERT_NO_FATAL_FAILURE(open());
    using clients::SharedCalendars;
    auto held = [&] {
        const auto open = server.findChildren<QTcpSocket*>();
        return int(std::count_if(open.begin(), open.end(),
                                 [](auto* c) { return c->state() == QAbstractSocket::ConnectedState; }));
    };
    std::vector<int> dripping;
    // Each is taken in or turned away before the next.
    auto drip = [&](const std::string& address) {
        const int before = held();
        const int fd = sim::ConnectFrom(address, calendars.Port());
        ASSERT_GE(fd, 0) << address;
        dripping.push_back(fd);
        ASSERT_EQ(::send(fd, "$", 1, MSG_NOSIGNAL), 1);
        ASSERT_TRUE(PumpUntil([&] { return held() > before || sim::ClosedByPeer(fd); }));
    };
    for (int i = 0; i < SharedCalendars::MaxConnections; ++i)
        ASSERT_NO_FATAL_FAILURE(drip("127.0.0.2"));
    // A few are held, the rest turned away.
    EXPECT_TRUE(PumpUntil([&] {
        int closed = 0;
        for (int fd : dripping)
            closed += sim::ClosedByPeer(fd);
        return closed == SharedCalendars::MaxConnections - SharedCalendars::MaxConnectionsPerAddress;
    }));
    EXPECT_EQ(ask({"$GETCAL,CTI"}), QByteArray("[]"));
    ASSERT_TRUE(PumpUntil([&] { return held() == SharedCalendars::MaxConnectionsPerAddress; }));

    // One from each of many addresses fills the table; at their deadline
    // they go, and the request is answered.
    for (int i = 0; held() < SharedCalendars::MaxConnections; ++i) {
        ASSERT_LT(i, 2 * SharedCalendars::MaxConnections);
        ASSERT_NO_FATAL_FAILURE(drip(sim::LoopbackAddress(i)));
    }
    clock.advance(calendars.RequestDeadlineMs);
    for (int fd : dripping)
        (void)::send(fd, "G", 1, MSG_NOSIGNAL);
    EXPECT_TRUE(PumpUntil([&] { return held() == 0; }));
    EXPECT_EQ(ask({"$GETCAL,CTI"}), QByteArray("[]"));
    sim::CloseConnections(dripping);
    platform::setProcessClock(nullptr);
}

const char* const OrmbellFile = "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\n"
                                "<Ormbell>\n"
                                " <Settings>\n"
                                "  <Item name=\"Serverports\">21</Item>\n"
                                "  <Item>21</Item>\n"
                                "  <Item name=\"Title\">Kalendarz główny</Item>\n"
                                "  <Item name=\"Serverports\"/>\n"
                                " </Settings>\n"
                                " <Users>\n"
                                "  <User><Permissions><Permission Dir=\"C:\\old\\\" Rights=\"rw\"/>"
                                "<Permission Dir=\"second\"/></Permissions></User>\n"
                                "  <User><Permissions><Permission Dir=\"other user\"/></Permissions></User>\n"
                                " </Users>\n"
                                "</Ormbell>\n";

std::string inCp1250(const char* text) {
    QStringEncoder encoder("windows-1250");
    return QByteArray(encoder.encode(QString::fromUtf8(text))).toStdString();
}

TEST_F(SharedCalendarsTest, SettingsFileGetsThePortAndFolderInItsOwnEncoding) {
    const std::string path = sandbox.file("Ormbell.xml");
    writeFile(path, inCp1250(OrmbellFile));
    calendars.ZapiszKonfiguracjeKalendarza("1006");
    const QString text = QStringDecoder("windows-1250")(QByteArray::fromStdString(readFile(path)));
    QDomDocument document;
    ASSERT_TRUE(document.setContent(text));
    const QDomElement root = document.documentElement();
    std::vector<std::pair<QString, QString>> items;
    for (QDomElement item = root.firstChildElement("Settings").firstChildElement("Item"); !item.isNull();
         item = item.nextSiblingElement("Item"))
        items.emplace_back(item.attribute("name"), item.text());
    const std::vector<std::pair<QString, QString>> expected{{"Serverports", "1006"},
                                                            {"", "21"},
                                                            {"Title", QStringLiteral("Kalendarz główny")},
                                                            {"Serverports", "1006"}};
    EXPECT_EQ(items, expected);
    const QDomElement user = root.firstChildElement("Users").firstChildElement("User");
    const QDomElement first = user.firstChildElement("Permissions").firstChildElement("Permission");
    EXPECT_EQ(first.attribute("Dir"), QString::fromStdString(sandbox.path() + "/shared_cals/"));
    EXPECT_EQ(first.attribute("Rights"), "rw");
    EXPECT_EQ(first.nextSiblingElement("Permission").attribute("Dir"), "second");
    EXPECT_EQ(user.nextSiblingElement("User")
                  .firstChildElement("Permissions")
                  .firstChildElement("Permission")
                  .attribute("Dir"),
              "other user");
    EXPECT_TRUE(text.startsWith("<?xml ") && text.contains("windows-1250")) << text.toStdString();

    // In line already: the file keeps its bytes.
    writeFile(path, readFile(path) + "\n");
    const std::string inLine = readFile(path);
    calendars.ZapiszKonfiguracjeKalendarza("1006");
    EXPECT_EQ(readFile(path), inLine);
}

TEST_F(SharedCalendarsTest, SettingsFileWithoutTheEntriesOrBrokenIsLeftAsItWas) {
    const std::string path = sandbox.file("Ormbell.xml");
    const std::vector<std::string> unchanged{
        "<Ormbell><Settings/><Users><User Dir='x'><Permission Dir='y'/></User></Users></Ormbell>",
        "<Ormbell ><Settings><Item name='Serverports'>1006</Item></Settings></Ormbell>",
        "<Other><Settings><Item name='Serverports'>21</Item></Settings></Other>",
        "<Ormbell><Settings><Item name='Serverports'>21</Item></Settings>",
    };
    auto& log = base::DiagnosticLog::instance();
    log.switches.LogInfo = true;
    log.LogQueueMain.TakeAll();
    for (const std::string& content : unchanged) {
        writeFile(path, content);
        calendars.ZapiszKonfiguracjeKalendarza("1006");
        EXPECT_EQ(readFile(path), content);
    }
    const auto lines = log.LogQueueMain.TakeAll();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines.front().find("Ormbell.xml"), std::string::npos);
    // Never made here.
    QFile::remove(QString::fromStdString(path));
    calendars.ZapiszKonfiguracjeKalendarza("1006");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path)));
}

TEST_F(SharedCalendarsTest, SwitchingOnAndOffFollowsTheSetting) {
    writeFile(sandbox.file("Ormbell.xml"),
              "<Ormbell><Settings><Item name='Serverports'>1</Item></Settings></Ormbell>");
    ASSERT_NO_FATAL_FAILURE(switchOn({}));
    EXPECT_EQ(service->calls, (std::vector<std::string>{"query", "install", "start"}));
    EXPECT_EQ(service->status.state, platform::ServiceRunning);
    EXPECT_NE(readFile(sandbox.file("Ormbell.xml")).find(">1006<"), std::string::npos);
    calendars.SwitchOff();
    EXPECT_FALSE(calendars.IsOpen());

    service->calls.clear();
    settings.CalendarServiceEnabled = false;
    calendars.SwitchOn(settings);
    EXPECT_FALSE(calendars.IsOpen());
    EXPECT_EQ(service->calls, std::vector<std::string>{"stop"});
}

TEST_F(SharedCalendarsTest, SettingsDialogStopsTheServiceOnANewPortAndFollowsTheEnabledFlag) {
    // Same port, running: nothing to do but open the socket on its port,
    // which the client service has not given it yet.
    ASSERT_NE(testing_support::OpenOnFreePort([this](int port) {
                  service->calls.clear();
                  service->status = {true, platform::ServiceRunning};
                  calendars.SetPort(0);
                  settings.PortTCPCalBrowse = port;
                  calendars.ApplyServiceSettings(settings, settings);
                  return calendars.IsOpen();
              }),
              0);
    const clients::CalendarSettings before = settings;
    EXPECT_EQ(service->calls, (std::vector<std::string>{"query", "query"}));
    EXPECT_EQ(server.serverPort(), before.PortTCPCalBrowse);

    // A new port: the service is stopped and started again to read it.
    service->calls.clear();
    calendars.ApplyServiceSettings(before, {true, calendars.Port(), 2006});
    EXPECT_EQ(service->calls, (std::vector<std::string>{"query", "stop", "query", "query", "start"}));

    // Not installed: installed, then started.
    service->calls.clear();
    service->status = {};
    calendars.ApplyServiceSettings(before, before);
    EXPECT_EQ(service->calls, (std::vector<std::string>{"query", "install", "query", "start"}));

    // Switched off: stopped, socket closed.
    service->calls.clear();
    calendars.ApplyServiceSettings(before, {false, calendars.Port(), 1006});
    EXPECT_EQ(service->calls, (std::vector<std::string>{"query", "stop"}));
    EXPECT_FALSE(calendars.IsOpen());

    // A new browse port keeps the socket's state.
    calendars.SetBrowsePort(1);
    EXPECT_FALSE(calendars.IsOpen());
    EXPECT_EQ(calendars.Port(), 1);
    ASSERT_NO_FATAL_FAILURE(open());
    const int held = calendars.Port();
    const int next = testing_support::OpenOnFreePort([&](int port) {
        calendars.SetBrowsePort(port);
        if (calendars.IsOpen())
            return true;
        // Taken meanwhile: open again where it was, for the next try.
        calendars.SetPort(held);
        calendars.SetActive(true);
        return false;
    });
    ASSERT_NE(next, 0);
    EXPECT_EQ(server.serverPort(), next);
}

class CalendarSwitch : public ClientServiceFixture {};

TEST_F(CalendarSwitch, TheClientServiceOpensAndClosesTheCalendarSocket) {
    form->Clients().WylaczSerwer();
    auto control = std::make_unique<platform::FakeServiceControl>();
    auto* service = control.get();
    form->Clients().Calendars.SetServiceControl(std::move(control));
    form->Clients().Calendars.ProgramFolder = sandbox.path();
    form->Settings.CalendarServiceEnabled = true;
    ASSERT_NE(testing_support::OpenOnFreePort([&](int port) {
                  form->Clients().WylaczSerwer();
                  service->calls.clear();
                  service->status = {};
                  form->Settings.PortTCPCalBrowse = port;
                  form->WlaczSerwerClick();
                  return form->CalSocket->isListening();
              }),
              0);
    EXPECT_EQ(service->calls, (std::vector<std::string>{"query", "install", "start"}));
    QTcpSocket peer;
    peer.connectToHost(QStringLiteral("127.0.0.1"), quint16(form->Settings.PortTCPCalBrowse));
    ASSERT_TRUE(PumpUntil([&] { return peer.state() == QAbstractSocket::ConnectedState; }));
    peer.write("$GETCAL,CTI");
    QByteArray reply;
    ASSERT_TRUE(PumpUntil([&] {
        reply += peer.readAll();
        return peer.state() == QAbstractSocket::UnconnectedState;
    }));
    EXPECT_EQ(reply + peer.readAll(), QByteArray("[]"));
    form->Clients().WylaczSerwer();
    EXPECT_FALSE(form->CalSocket->isListening());
}

// Ports held by another program when the service opens are tried again on
// their timer until they open: the first failure and the opening are said,
// on stderr and in the log, and nothing in between.
TEST_F(CalendarSwitch, PortsInUseAreTriedAgainUntilTheyOpen) {
    form->Clients().WylaczSerwer();
    form->Clients().Calendars.SetServiceControl(std::make_unique<platform::FakeServiceControl>());
    form->Clients().Calendars.ProgramFolder = sandbox.path();
    form->Settings.CalendarServiceEnabled = true;
    auto holdClients = std::make_unique<QTcpServer>();
    auto holdCalendars = std::make_unique<QTcpServer>();
    ASSERT_TRUE(holdClients->listen(QHostAddress::AnyIPv4));
    ASSERT_TRUE(holdCalendars->listen(QHostAddress::AnyIPv4));
    form->Settings.PortTCP = holdClients->serverPort();
    form->Settings.PortTCPCalBrowse = holdCalendars->serverPort();
    const std::string clientPort = std::to_string(form->Settings.PortTCP);
    const std::string calendarPort = std::to_string(form->Settings.PortTCPCalBrowse);

    testing::internal::CaptureStderr();
    form->WlaczSerwerClick();
    EXPECT_FALSE(form->serwer->isListening());
    EXPECT_FALSE(form->CalSocket->isListening());
    ASSERT_TRUE(form->Clients().ClientPortRetry().isActive());
    ASSERT_TRUE(form->Clients().Calendars.PortRetry().isActive());
    // Shortened, so that the test need not wait for the usual interval.
    form->Clients().ClientPortRetry().setInterval(10);
    form->Clients().Calendars.PortRetry().setInterval(10);
    // A few failed tries, then the ports are free.
    int tries = 0;
    QObject::connect(&form->Clients().ClientPortRetry(), &QTimer::timeout, [&] { ++tries; });
    ASSERT_TRUE(PumpUntil([&] { return tries >= 3; }));
    holdClients.reset();
    holdCalendars.reset();
    ASSERT_TRUE(PumpUntil([&] { return form->serwer->isListening() && form->CalSocket->isListening(); }));
    const std::string said = testing::internal::GetCapturedStderr();
    const std::string log = mainLogText();
    EXPECT_EQ(Occurrences(said, "cannot open the client port " + clientPort + ": "), 1u) << said;
    EXPECT_EQ(Occurrences(said, "cannot open the calendar port " + calendarPort + ": "), 1u) << said;
    EXPECT_EQ(Occurrences(said, "the client port " + clientPort + " is open now"), 1u) << said;
    EXPECT_EQ(Occurrences(said, "the calendar port " + calendarPort + " is open now"), 1u) << said;
    EXPECT_EQ(Occurrences(log, "Nie można otworzyć portu klientów " + clientPort + ": "), 1u) << log;
    EXPECT_EQ(Occurrences(log, "Port klientów " + clientPort + " otwarty"), 1u) << log;
    EXPECT_EQ(Occurrences(log, "Port kalendarzy " + calendarPort + " otwarty"), 1u) << log;
    EXPECT_FALSE(form->Clients().ClientPortRetry().isActive());
    EXPECT_FALSE(form->Clients().Calendars.PortRetry().isActive());

    QTcpSocket peer;
    peer.connectToHost(QStringLiteral("127.0.0.1"), quint16(form->Settings.PortTCP));
    EXPECT_TRUE(PumpUntil([&] { return peer.state() == QAbstractSocket::ConnectedState; }));

    // Switched off, a port that failed is not tried any more.
    form->Clients().WylaczSerwer();
    QTcpServer holdAgain;
    ASSERT_TRUE(holdAgain.listen(QHostAddress::AnyIPv4, quint16(form->Settings.PortTCP)));
    testing::internal::CaptureStderr();
    form->WlaczSerwerClick();
    ASSERT_TRUE(form->Clients().ClientPortRetry().isActive());
    form->Clients().WylaczSerwer();
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(form->Clients().ClientPortRetry().isActive());
}

} // namespace
} // namespace clienttest

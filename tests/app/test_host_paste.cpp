// Text pasted into the host field goes onto the request line as it stands:
// a line break or NUL in it must never make lines of its own on the wire.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QTest>
#include <filesystem>

#include "app/mainform_source.h"
#include "tests/app/qt_app.h"
#include "tests/support/named_cases.h"
#include "tests/support/testdata/temp_dir.h"
#include "tests/support/testdata/test_server.h"

namespace vimbrel::test {
namespace {

struct PasteCase {
    const char* name;
    QString pasted;
    bool viaProxy;
    const char* sentHost;  // what the request line carries after "name="; null: nothing may be sent
};

const char16_t kNulText[] = u"example.org\0.evil";

const std::vector<PasteCase> kPastes = {
    {"CrLfAtTheEnd", QStringLiteral("example.org\r\n"), false, nullptr},
    {"HeaderLines", QStringLiteral("example.org HTTP/1.0\r\nHost: evil\r\n\r\nGET /x"), false, nullptr},
    {"LoneLf", QStringLiteral("example.org\nX-Evil: 1"), false, nullptr},
    {"LoneCr", QStringLiteral("example.org\rX-Evil: 1"), false, nullptr},
    {"Nul", QString(reinterpret_cast<const QChar*>(kNulText), 17), false, nullptr},
    {"CrLfThroughTheProxy", QStringLiteral("example.org\r\nX-Evil: 1"), true, nullptr},
    // Neither of these ends a line in HTTP: they go as typed.
    {"Tab", QStringLiteral("exa\tmple.org"), false, "exa\tmple.org"},
    {"LineSeparator", QStringLiteral("example.org\u2028X-Evil: 1"), true, "example.org\xE2\x80\xA8X-Evil: 1"},
};

class HostPasteTest : public ::testing::TestWithParam<PasteCase> {
protected:
    void SetUp() override {
        qtApp();
        form = std::make_unique<TMainForm>(configFor(server.url(""), dir.folder()));
        form->show();
    }

    TempDir dir;
    TestServer server;
    std::unique_ptr<TMainForm> form;
    RecordedErrors errors;
};

TEST_P(HostPasteTest, PastedLineBreaksNeverBecomeRequestLines) {
    const PasteCase& c = GetParam();
    if (c.viaProxy) {
        form->CheckBoxProxyUse->setChecked(true);
        form->EditProxyAdress->setText(QStringLiteral("127.0.0.1"));
        form->EditProxyPort->setText(QString::number(server.port()));
    }
    server.enqueue(Reply::http("HTTP/1.0 200 OK", "no links\r\n"));

    QGuiApplication::clipboard()->setText(c.pasted);
    form->EditServerAdress->setFocus();
    QTest::keySequence(form->EditServerAdress, QKeySequence::Paste);
    // The field keeps control characters as pasted; only the request can refuse them.
    ASSERT_EQ(form->EditServerAdress->text(), c.pasted);
    form->ToolbarButtonSearch->click();

    if (!c.sentHost) {
        EXPECT_EQ(server.connectionCount(), 0u);
        EXPECT_EQ(errors.texts(), std::vector<std::string>{"URL contains a CR, LF or NUL character."});
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
        return;
    }
    const std::string target = c.viaProxy ? server.url("/cgi-bin/ip2ll?name=") : "/cgi-bin/ip2ll?name=";
    ASSERT_EQ(server.connectionCount(), 1u);
    EXPECT_EQ(server.request(0), "GET " + target + c.sentHost + " HTTP/1.0\r\n" +
                                     (c.viaProxy ? "Proxy-Connection: Keep-Alive\r\n" : "") +
                                     "Host: 127.0.0.1\r\n"
                                     "Accept: www/source, text/html, video/mpeg, image/jpeg, image/x-tiff\r\n"
                                     "Accept: image/x-rgb, image/x-xbm, image/gif, */*, application/postscript\r\n"
                                     "Content-type: application/x-www-form-urlencoded\r\n"
                                     "\r\n");
    EXPECT_TRUE(errors.shown().empty());
}

INSTANTIATE_TEST_SUITE_P(Pastes, HostPasteTest, ::testing::ValuesIn(kPastes),
                         CaseName());

}  // namespace
}  // namespace vimbrel::test

// What the page posts, what it gets back, and which files it may ask for.
#include <gtest/gtest.h>

#include "shell/webview2_messages.h"
#include "shell/win32_text.h"

namespace tolvane::testing {
namespace {

using shell::webview2::PostedMessage;
using Kind = PostedMessage::Kind;

// Each row pairs a posted text with the kind, id and payload that parsing must yield. An id has to
// be a whole JSON number from 1 to 9007199254740992 (2^53), up to which a script's doubles hold
// every integer exactly; one more would round to its neighbour. The call has to be a string
// holding JSON, so an object in its place is refused, while an empty string passes.
TEST(PostedMessages, CallsShellMessagesAndDropsAreReadAndEverythingElseIsInvalid) {
    struct Case {
        const char* text;
        Kind kind;
        std::uint64_t id;
        const char* payload;
    };
    const Case cases[] = {
        {R"({"kind":"call","id":7,"call":"{\"method\":\"get_config\",\"args\":[]}"})", Kind::call, 7,
         R"({"method":"get_config","args":[]})"},
        {R"({"kind":"call","id":9007199254740992,"call":""})", Kind::call, 9007199254740992u, ""},
        {R"({"kind":"shell","message":"drag"})", Kind::shell, 0, "drag"},
        {R"({"kind":"drop"})", Kind::drop, 0, ""},
        {R"({"kind":"call","id":0,"call":"{}"})", Kind::invalid, 0, ""},
        {R"({"kind":"call","id":-3,"call":"{}"})", Kind::invalid, 0, ""},
        {R"({"kind":"call","id":1.5,"call":"{}"})", Kind::invalid, 0, ""},
        {R"({"kind":"call","id":9007199254740993,"call":"{}"})", Kind::invalid, 0, ""},
        {R"({"kind":"call","id":"4","call":"{}"})", Kind::invalid, 0, ""},
        {R"({"kind":"call","id":4,"call":{"method":"get_config"}})", Kind::invalid, 0, ""},
        {R"({"kind":"call","id":4})", Kind::invalid, 0, ""},
        {R"({"kind":"shell","message":5})", Kind::invalid, 0, ""},
        {R"({"kind":"other","message":"drag"})", Kind::invalid, 0, ""},
        {R"({"message":"drag"})", Kind::invalid, 0, ""},
        {R"(["call",1])", Kind::invalid, 0, ""},
        {"drag", Kind::invalid, 0, ""},
        {"", Kind::invalid, 0, ""},
    };
    for (const auto& [text, kind, id, payload] : cases) {
        const PostedMessage message = shell::webview2::parse_posted_message(text);
        EXPECT_EQ(message.kind, kind) << text;
        // A refused message keeps no half-read fields: the row with id 4 but no call still expects
        // id 0.
        EXPECT_EQ(message.id, id) << text;
        EXPECT_EQ(message.text, payload) << text;
    }
}

// The envelope travels as a JSON string inside the reply, not as a nested object, so one parse
// must give back the same characters, its own backslash escapes included.
TEST(PostedMessages, ARepliedEnvelopeArrivesUnchanged) {
    const std::string envelope = "{\"ok\": false, \"error\": \"下载失败：\\\"x\\\"\\n第二行 \\\\ 反斜杠\"}";
    const Json reply = Json::parse(shell::webview2::reply_text(42, envelope));
    EXPECT_EQ(reply["id"], 42);
    EXPECT_EQ(reply["envelope"], envelope);
    // Broken UTF-8 from a file or a server still gives a reply the page can parse.
    const Json broken = Json::parse(shell::webview2::reply_text(1, "bad \xff\xfe text"));
    EXPECT_EQ(broken["id"], 1);
    // Only the type is checked, so what replaces the bad bytes is left open.
    EXPECT_TRUE(broken["envelope"].is_string());
}

// Query and fragment are cut and a missing path becomes a slash, while percent escapes stay as
// sent. Port 443 is the https default, so naming it keeps the same origin.
TEST(PageRequests, OnlyAddressesUnderThePageOriginNameAPath) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"https://app.tolvane.invalid/index.html", "/index.html"},
        {"https://app.tolvane.invalid/assets/app.js?v=3#top", "/assets/app.js"},
        {"https://app.tolvane.invalid/assets/a%20b.css", "/assets/a%20b.css"},
        {"https://app.tolvane.invalid", "/"},
        {"https://app.tolvane.invalid?x", "/"},
        {"https://app.tolvane.invalid:443/x.js", "/x.js"},
        {"https://example.com/index.html", std::nullopt},
        {"http://app.tolvane.invalid/index.html", std::nullopt},
    };
    for (const auto& [address, path] : cases) {
        EXPECT_EQ(shell::webview2::page_request_path(address), path) << address;
    }
}

TEST(WindowsText, ErrorsNameTheirCode) {
    // Searching for the code alone keeps the check independent of the system's language.
    EXPECT_NE(shell::win32::hresult_text(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)).find("(0x80070002)"),
              std::string::npos);
    // A code the system has no text for comes out bare, without parentheses.
    EXPECT_EQ(shell::win32::hresult_text(static_cast<HRESULT>(0xA0DEC0DE)), "0xA0DEC0DE");
}

}  // namespace
}  // namespace tolvane::testing

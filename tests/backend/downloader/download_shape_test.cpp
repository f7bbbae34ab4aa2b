// What a download is, from its member names and first bytes.
#include <gtest/gtest.h>

#include "backend/downloader/download_shape.h"
#ifdef _WIN32
#include "support/system_code_page_win32.h"
#endif

namespace tolvane {
namespace {

using Names = std::vector<std::string>;

// The declaration, comments and a DOCTYPE are passed over to reach the root element. The DOCTYPE
// with an entity has a ">" inside quotes and brackets, so ending it at the first ">" would go
// wrong. The root name must be complete: "<mapping" is no map, and "<map" at the end of the bytes
// might still become another name. HTML names match in any case, "map" only in lower case, and an
// HTML DOCTYPE decides before the root is looked at.
TEST(ContentSniffing, ReadsThePrologLikeAnXmlReader) {
    const std::vector<std::pair<std::string, Content>> cases = {
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<map version=\"1.2\">", Content::TMX},
        {"\xEF\xBB\xBF<map/>", Content::TMX},
        {"<!-- Tiled -->\n<!DOCTYPE map SYSTEM \"map.dtd\" [<!ENTITY e \"<x>\">]>\n<map\n>", Content::TMX},
        {"<?xml version=\"1.0\"?><mapping/>", Content::OTHER},
        {"<?xml version=\"1.0\"?><MAP/>", Content::OTHER},  // XML names have case
        {"<map", Content::OTHER},                           // cut off before the name ends
        {"<?xml version=\"1.0\"?><!-- never closed", Content::OTHER},
        {"<!DOCTYPE html>\n<html lang=\"zh\">", Content::WEB_PAGE},
        {"\r\n\r\n<HTML><HEAD>", Content::WEB_PAGE},
        {"<!doctype HTML><map>", Content::WEB_PAGE},
        {"<!-- login -->\n<body>", Content::WEB_PAGE},
        {std::string("PK\x03\x04rest", 8), Content::ZIP},
        {std::string("PK\x05\x06", 4), Content::ZIP},
        {"", Content::OTHER},
        {"这不是模组文件", Content::OTHER},
    };
    for (const auto& [head, expected] : cases) {
        EXPECT_EQ(sniff_content(head), expected) << head;
    }
}

TEST(Classification, TellsWhatADownloadIs) {
    const std::string zip_head("PK\x03\x04", 4);
    const std::string tmx = "<map/>";
    // Without a value, members means that the download could not be opened as an archive, which is
    // different from an archive with no fitting name. The last three fields have defaults, so a
    // row states them only where it expects something there.
    struct Case {
        std::string what;
        std::string accepted;
        std::string address_extension;
        std::optional<Names> members;
        std::string head;
        Shape shape;
        std::optional<size_t> member{};
        std::optional<size_t> preview{};
        std::string top_folder{};
    };
    // The address matters as well as the content: "Tank/units/a.ini" is too deep for a mod folder
    // from a .zip address, yet any readable archive from a .rwmod address counts as the mod
    // itself. Where members has no value, the first bytes decide: a ZIP head means a broken
    // archive, "<html>" a web page.
    const std::vector<Case> cases = {
        {"a .rwmod member, folders passed over", ".rwmod", ".zip", Names{"x/", "a.rwmod/", "b/c.RWMOD", "d.rwmod"},
         zip_head, Shape::MEMBER, 2},
        {"mod-info.txt at the root, any case", ".rwmod", ".zip", Names{"MOD-INFO.TXT", "units/a.png"}, zip_head,
         Shape::MOD_ARCHIVE},
        {"a unit at the root", ".rwmod", ".zip", Names{"tank.ini"}, zip_head, Shape::MOD_ARCHIVE},
        {"one top folder",
         ".rwmod",
         ".zip",
         Names{"Tank/", "Tank/a.png", "Tank/tank.INI"},
         zip_head,
         Shape::MOD_FOLDER,
         {},
         {},
         "Tank"},
        {"one top folder, backslashes",
         ".rwmod",
         ".zip",
         Names{"Tank\\mod-info.txt"},
         zip_head,
         Shape::MOD_FOLDER,
         {},
         {},
         "Tank"},
        {"a file beside the top folder", ".rwmod", ".zip", Names{"Tank/mod-info.txt", "readme.txt"}, zip_head,
         Shape::NO_MEMBER},
        {"two top folders", ".rwmod", ".zip", Names{"A/mod-info.txt", "B/b.ini"}, zip_head, Shape::NO_MEMBER},
        {"the units one level too deep", ".rwmod", ".zip", Names{"Tank/units/a.ini"}, zip_head, Shape::NO_MEMBER},
        {"any archive from a .rwmod address", ".rwmod", ".rwmod", Names{"Tank/units/a.ini", "x.txt"}, zip_head,
         Shape::MOD_ARCHIVE},
        {"a broken archive", ".rwmod", ".zip", std::nullopt, zip_head, Shape::CORRUPT},
        {"a .rwmod that is no archive", ".rwmod", ".rwmod", std::nullopt, "mod", Shape::CORRUPT},
        {"a script's answer", ".rwmod", ".php", std::nullopt, "mod", Shape::WRONG_FORMAT},
        {"a login page from a script", ".rwmod", ".php", std::nullopt, "<html>", Shape::WEB_PAGE},
        {"a map and its preview, any case", ".tmx", ".zip", Names{"a.tmx", "A_map.png/", "A_MAP.png"}, zip_head,
         Shape::MAP_MEMBER, 0, 2},
        {"a preview in another folder", ".tmx", ".zip", Names{"maps/a.tmx", "a_map.png"}, zip_head, Shape::MAP_MEMBER,
         0},
        {"an archive without a map", ".tmx", ".tmx", Names{"a_map.png"}, zip_head, Shape::NO_MEMBER},
        {"a map", ".tmx", ".tmx", std::nullopt, tmx, Shape::SINGLE_FILE},
        {"a map from a script", ".tmx", ".php", std::nullopt, tmx, Shape::WRONG_FORMAT},
        {"no accepted extension", "", ".php", std::nullopt, "x", Shape::SINGLE_FILE},
        {"another kind in an archive", ".txt", ".zip", Names{"a.TXT"}, zip_head, Shape::MEMBER, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Classification found = classify_download({c.accepted, c.address_extension, c.members, c.head});
        EXPECT_EQ(found.shape, c.shape);
        // An index into the names as given, folders included. In the first row "x/" and "a.rwmod/"
        // take 0 and 1, so the first real file that fits, "b/c.RWMOD", is 2, and "d.rwmod" after
        // it is not chosen.
        EXPECT_EQ(found.member, c.member);
        // The preview of "a.tmx" is "a_map.png" in the same folder, in any case. The folder
        // "A_map.png/" at 1 is passed over, which leaves 2.
        EXPECT_EQ(found.preview, c.preview);
        EXPECT_EQ(found.top_folder, c.top_folder);
    }
}

TEST(MemberNames, UnflaggedNamesAreReadAsTheSystemWroteThem) {
#ifdef _WIN32
    // The expected names depend on the system's OEM code page, so the test sets it and does not
    // rely on the machine's own.
    const testing::SystemOemCodePage chinese(L"936");
#endif
    // UTF-8 stays; GBK (code page 936) is read as such.
    EXPECT_EQ(decode_member_names({"plain.txt", "\xb4\xe6\xb5\xb5/\xc4\xac\xc8\xcf.txt", "钢铁.ini"}),
              (Names{"plain.txt", "存档/默认.txt", "钢铁.ini"}));
}

// The choice is made for the whole archive: the bytes read as "存档" in the test above become
// box-drawing characters here because a different name rules GBK out. In "caf\x82.txt" the byte
// 0x82 would need a second byte, and "." cannot be one; in CP437 it is "é".
TEST(MemberNames, NamesThatAreNotAllGbkAreReadAsCp437) {
#ifdef _WIN32
    const testing::SystemOemCodePage western(L"437");
#endif
    // "caf\x82" cannot be GB18030, so no name of the archive is taken for it.
    EXPECT_EQ(decode_member_names({"\xb4\xe6\xb5\xb5.txt", "caf\x82.txt", "ok.txt"}),
              (Names{"┤µ╡╡.txt", "café.txt", "ok.txt"}));
}

}  // namespace
}  // namespace tolvane

#pragma once
// What a finished download of a mod or map is, decided from the names of its
// archive members and its first bytes alone: the rules of finalisation, without
// any file access.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// How many leading bytes of a download (or of a member) decide its content.
inline constexpr size_t CONTENT_HEAD_SIZE = 64 * 1024;

inline constexpr const char* MOD_EXTENSION = ".rwmod";
inline constexpr const char* MAP_EXTENSION = ".tmx";
// Beside a map `<name>.tmx`, the picture the game shows for it.
inline constexpr const char* MAP_PREVIEW_SUFFIX = "_map.png";

// The resource a download is for, by its accepted extension. OTHER takes any
// other extension (or none) with no rules about content.
enum class ResourceKind { MOD, MAP, OTHER };
ResourceKind resource_kind_of(std::string_view accepted_extension);

// What a file's first bytes show.
enum class Content {
    ZIP,       // a ZIP signature (it may still fail to open)
    TMX,       // XML whose first element is "map"
    WEB_PAGE,  // HTML
    OTHER,
};
Content sniff_content(std::string_view head);

// Member names as an archive stores them, in archive order, as UTF-8: a name that
// is valid UTF-8 stays as it is (a name with the UTF-8 flag always is; the reader
// refuses one that is not); the others are decoded together in the system's
// legacy code page (platform::legacy_zip_names_to_utf8).
std::vector<std::string> decode_member_names(const std::vector<std::string>& stored);

// A member name as path elements that stay inside the folder it is unpacked in:
// "/" and "\" separate, a drive prefix goes, empty, "." and ".." elements are dropped.
std::vector<std::string> member_path_elements(std::string_view name);

// A member name that ends with a separator names a folder.
bool is_folder_name(std::string_view name);

struct DownloadFacts {
    std::string accepted;           // the accepted extension, trimmed, lower case ("" for none)
    std::string address_extension;  // the extension of the address file name, lower case
    // The decoded member names when the download opened as a ZIP archive; absent when not.
    std::optional<std::vector<std::string>> members;
    std::string_view head;  // the download's first bytes (up to CONTENT_HEAD_SIZE)
};

enum class Shape {
    MEMBER,        // one member becomes the target (a .rwmod inside a ZIP, or any other kind's)
    MAP_MEMBER,    // a .tmx member becomes the target, and its preview member goes beside it
    MOD_ARCHIVE,   // the archive is itself the mod: the download becomes the .rwmod
    MOD_FOLDER,    // the archive holds the mod under one top folder: unpacked as a folder
    SINGLE_FILE,   // the download, no archive, becomes the target
    WEB_PAGE,      // refused: the server sent a web page
    CORRUPT,       // refused: a damaged file, or not of the resource's format
    WRONG_FORMAT,  // refused: no archive, and the address names another kind of file
    NO_MEMBER,     // refused: an archive without the resource in it
};

struct Classification {
    Shape shape = Shape::CORRUPT;
    std::optional<size_t> member;   // MEMBER, MAP_MEMBER: position in the member list
    std::optional<size_t> preview;  // MAP_MEMBER: the preview's position, when there is one
    std::string top_folder;         // MOD_FOLDER: the first path element of every member
};

Classification classify_download(const DownloadFacts& facts);

// The check of a member taken out of an archive: a mod must open as a ZIP archive
// and a map must be TMX. Nullopt when it passes, else WEB_PAGE or CORRUPT.
std::optional<Shape> refused_member(ResourceKind kind, Content member_content, bool opens_as_zip);

// The failure text (with its refusal marker) for a refused shape.
std::string refusal_text(Shape shape, ResourceKind kind, const std::string& accepted);

}  // namespace tolvane

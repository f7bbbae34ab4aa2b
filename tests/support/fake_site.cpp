/*
 * Runs a small HTTP site inside the test process, with a searchable catalogue of mods and maps,
 * their pictures, and downloads built on request. A search is first recorded, then answered from
 * the catalogue in whichever SearchAnswer mode is set, from a correct reply to stalled, cut or
 * oversized ones. Tests change the mode and publish new uploads from their own thread while server
 * threads read them, so that state is guarded by _lock. start() binds the port and launches the
 * listening thread; stop() wakes paused answers before it joins that thread.
 */
#include "support/fake_site.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include <httplib.h>

#include "backend/common/json.h"
#include "backend/common/text.h"
#include "support/zip_builder.h"

namespace tolvane::testing {
namespace {

constexpr const char* API_ROUTE = "/api/search_bbs.php";
constexpr const char* SESSION_COOKIE = "varnhold_session";
// Upper bound on the pieces of a trickled answer; short bodies may take fewer.
constexpr int TRICKLE_PIECES = 6;
// Largest block that an oversized answer builds in memory at a time.
constexpr size_t STREAM_CHUNK = 64 * 1024;
// A fixed entry time keeps every archive byte-for-byte the same between calls.
constexpr time_t ARCHIVE_TIME = 1765670400;  // 2025-12-14 00:00 UTC

// A 2x2 blue PNG picture.
const std::string TINY_PNG(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x02"
    "\x08\x02\x00\x00\x00\xfd\xd4\x9a\x73\x00\x00\x00\x10\x49\x44\x41\x54\x78\xda\x63\xb0\xe9\xbd"
    "\x09\x44\x0c\x10\x0a\x00\x2b\x52\x06\x89\x23\x6d\x9a\x59\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42"
    "\x60\x82",
    73);

// Packed by game_archive() under an .exe name with mode 0755; the shebang line is what lets a
// POSIX system run it despite that name.
const std::string FAKE_GAME_SCRIPT =
    "#!/bin/sh\n"
    "# Stand-in for the game: it stays up until it is ended.\n"
    "echo \"Rusted Warfare stand-in started: $*\"\n"
    "while :; do sleep 1; done\n";

// Fixed times and modes keep every archive byte-for-byte the same between calls.
std::string make_zip(std::vector<ZipMemberSpec> members) {
    // The list is taken by value so members can be stamped here. A mode set by the caller is kept,
    // as with the 0755 of the game's program; otherwise a trailing slash in the name decides
    // between directory and regular file.
    for (auto& member : members) {
        member.mtime = ARCHIVE_TIME;
        if (!member.unix_mode) {
            member.unix_mode = member.name.ends_with('/') ? (S_IFDIR | 0755) : (S_IFREG | 0644);
        }
    }
    return zip_bytes(members);
}

// Works in one pass over the input, so the ampersands it writes are not escaped again. Apostrophes
// stay as they are, which is enough for element text and for the double-quoted attribute in
// map_file().
std::string xml_escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string picture_svg(const SiteItem& item) {
    // The hue, 0 to 359, comes from the slug, so an item keeps its colour for the whole run and
    // different items mostly differ.
    const auto hue = std::hash<std::string>{}(item.slug) % 360;
    char header[256];
    std::snprintf(header, sizeof header,
                  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"320\" height=\"180\" viewBox=\"0 0 320 180\">"
                  "<rect width=\"320\" height=\"180\" fill=\"hsl(%zu,55%%,42%%)\"/>",
                  static_cast<size_t>(hue));
    // The title is appended outside the fixed buffer because its length is not bounded; the header
    // with its one number fits well within 256 bytes.
    return std::string(header) +
           "<text x=\"160\" y=\"100\" font-size=\"22\" text-anchor=\"middle\" fill=\"#fff\" "
           "font-family=\"sans-serif\">" +
           xml_escape(item.title) + "</text></svg>\n";
}

// The pointer leads into the static catalogue lists, so callers may keep it without owning it. An
// unknown slug gives null, which the routes turn into a 404.
const SiteItem* find_item(const std::string& slug) {
    for (const auto* list : {&FakeSite::mods(), &FakeSite::maps()}) {
        for (const auto& item : *list) {
            if (item.slug == slug) return &item;
        }
    }
    return nullptr;
}

bool matches(const SiteItem& item, const std::string& keyword) {
    // A lone percent sign acts as a wildcard, as does an empty keyword. Inside a longer keyword it
    // is an ordinary character.
    if (keyword == "%" || keyword.empty()) return true;
    return to_lower_ascii(item.title).find(to_lower_ascii(keyword)) != std::string::npos;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes a form value byte by byte, so UTF-8 text comes back together from its separate escapes.
// For example, "a%2Bb+c" becomes "a+b c". An escape that is cut short or has a non-hex digit is
// copied literally, so "100%" and "%zz" stay unchanged.
std::string form_decode(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The site's address as the client wrote it, so item addresses work from wherever it asked.
std::string root_of(const httplib::Request& request, const std::string& fallback) {
    // Item addresses thus keep the host name and port the client used, which may differ from the
    // ones the server was bound to. The fallback serves requests with an empty or absent Host
    // header.
    const std::string host = request.get_header_value("Host");
    return host.empty() ? fallback : "http://" + host;
}

// The line a later upload adds to its file, so that every revision has other bytes.
std::string upload_line(int upload) {
    return upload > 1 ? "upload: " + std::to_string(upload) + "\n" : "";
}

// A later upload's address: the first one's, asking for that revision.
std::string upload_address(const std::string& path, int upload) {
    if (upload <= 1) return path;
    // The mod-20 address already carries a query, so its second upload ends in "?id=20&upload=2",
    // while a plain file path gets "?upload=2".
    return path + (path.find('?') == std::string::npos ? "?" : "&") + "upload=" + std::to_string(upload);
}

// The revision a download asks for; the first for none or nonsense.
int requested_upload(const httplib::Request& request) {
    // atoi gives 0 for a missing or non-numeric parameter, so these end up as revision 1 together
    // with negative numbers.
    const int upload = std::atoi(request.get_param_value("upload").c_str());
    return upload > 1 ? upload : 1;
}

}  // namespace

// --- recorded requests ---------------------------------------------------------

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    // Header names are compared without regard to case; when a name occurs more than once, the
    // first one stored is returned.
    for (const auto& [key, value] : headers) {
        if (to_lower_ascii(key) == to_lower_ascii(name)) return value;
    }
    return std::nullopt;
}

// Splits the body at ampersands and equals signs before decoding, so an encoded separator stays
// part of its value. "a=1&b" gives ("a", "1") and ("b", ""). Order and repeated names are kept,
// and an empty body gives no fields.
std::vector<std::pair<std::string, std::string>> RecordedRequest::form_fields() const {
    std::vector<std::pair<std::string, std::string>> fields;
    size_t start = 0;
    // The bound is inclusive, so a body ending in an ampersand yields one last empty pair; after
    // the final pair, start is one past the size and ends the loop.
    while (start <= body.size() && !body.empty()) {
        size_t end = body.find('&', start);
        if (end == std::string::npos) end = body.size();
        const std::string_view pair(body.data() + start, end - start);
        const size_t equals = pair.find('=');
        fields.emplace_back(form_decode(pair.substr(0, equals)),
                            equals == std::string_view::npos ? "" : form_decode(pair.substr(equals + 1)));
        start = end + 1;
    }
    return fields;
}

// --- catalogue ---------------------------------------------------------------

const std::vector<SiteItem>& FakeSite::mods() {
    // Slugs must keep this form: _catalogue_body() reads the number from the fifth character on,
    // download_path() tests the "mod-" prefix, and the file route compares the first three letters
    // with its folder. The order here is also the order of search results and so decides what
    // lands on which page.
    static const std::vector<SiteItem> items = {
        {"mod-01", "Tank Pack: Reloaded", "steelcat", true},
        {"mod-02", "钢铁洪流 单位包", "红色工程师", false},
        {"mod-03", "Naval Warfare Expansion", "seadog", true},
        {"mod-04", "红色警戒风格 Red Alert Style", "老兵", true},
        {"mod-05", "Air Superiority", "skyline", false},
        {"mod-06", "机甲大战 Mech Wars", "铁拳", true},
        {"mod-07", "Desert Storm Units", "sandman", true},
        {"mod-08", "星际舰队", "银河", false},
        {"mod-09", "Tiny Units", "pixel", true},
        {"mod-10", "核能时代 Nuclear Age", "原子", true},
        {"mod-11", "Experimental Tech", "labrat", false},
        {"mod-12", "虫群 Swarm", "蜂巢", true},
        {"mod-13", "Modern Warfare 2.0", "delta", true},
        {"mod-14", "坦克世界", "装甲兵", false},
        {"mod-15", "Zombie Apocalypse", "undead", true},
        {"mod-16", "未来战争 Future War", "时空", true},
        {"mod-17", "Better AI", "brain", false},
        {"mod-18", "海陆空全面战争", "统帅", true},
        {"mod-19", "Steampunk Army", "cogwheel", true},
        {"mod-20", "格式错误示例 Broken Upload", "测试", false},
    };
    return items;
}

const std::vector<SiteItem>& FakeSite::maps() {
    // The flag at the end chooses between an .svg and a .png picture address in the search answer.
    static const std::vector<SiteItem> items = {
        {"map-01", "Island Clash", "mapper", true},         {"map-02", "冰封峡谷", "雪狐", true},
        {"map-03", "Two Rivers (2v2)", "riverside", false}, {"map-04", "沙漠绿洲 Desert Oasis", "驼铃", true},
        {"map-05", "Crossroads 4P", "junction", true},      {"map-06", "火山要塞", "熔岩", false},
        {"map-07", "Frozen Lake", "icicle", true},          {"map-08", "城市巷战 Urban Fight", "街头", true},
        {"map-09", "Great Plains 8P", "prairie", false},    {"map-10", "海峡对决", "海风", true},
        {"map-11", "Mountain Pass", "summit", true},        {"map-12", "群岛 Archipelago", "岛主", false},
    };
    return items;
}

std::string FakeSite::mod_file(const SiteItem& item, int upload) {
    // The revision line goes into mod-info.txt, so upload 2 differs from upload 1 while repeated
    // requests for the same upload give identical bytes.
    return make_zip(
        {{"mod-info.txt", "[mod]\ntitle: " + item.title + "\ndescription: 测试用模组\n" + upload_line(upload)},
         {"units/", ""},
         {"units/tank.ini", "[core]\nname: tank\n"}});
}

// Builds a 4 by 4 tile map as text, with sixteen cells in its single layer. A later upload is
// marked by an extra property instead of a line, which keeps the XML well formed.
std::string FakeSite::map_file(const SiteItem& item, int upload) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<map version=\"1.0\" orientation=\"orthogonal\" width=\"4\" height=\"4\" tilewidth=\"20\" "
           "tileheight=\"20\">\n <properties><property name=\"title\" value=\"" +
           xml_escape(item.title) + "\"/>" +
           (upload > 1 ? "<property name=\"upload\" value=\"" + std::to_string(upload) + "\"/>" : "") +
           "</properties>\n <layer name=\"Ground\" width=\"4\" height=\"4\">\n"
           "  <data encoding=\"csv\">1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1</data>\n </layer>\n</map>\n";
}

std::string FakeSite::game_archive() {
    return make_zip({{"RustedWarfare/", ""},
                     {"RustedWarfare/RustedWarfare.exe", FAKE_GAME_SCRIPT, S_IFREG | 0755},
                     {"RustedWarfare/units/", ""},
                     {"RustedWarfare/units/tank.ini", "[core]\nname: tank\n"},
                     {"RustedWarfare/mods/", ""},
                     {"RustedWarfare/mods/units/", ""},
                     {"RustedWarfare/mods/maps/", ""}});
}

// Mods come as a ZIP archive holding the .rwmod (itself a ZIP), as the site packs them,
// except one packed as players do, its folder zipped on a Chinese Windows; the
// "broken upload" item points at a file of another format. One map comes zipped
// with its preview.
static std::string download_path(const SiteItem& item) {
    // These addresses must match what _install_routes() serves. This one leads to a plain text
    // reply; mod-03 gives "/files/mods/mod-03.zip" and map-01 gives "/files/maps/map-01.tmx".
    if (item.slug == "mod-20") return "/files/download.php?id=20";
    if (item.slug.starts_with("mod-")) return "/files/mods/" + item.slug + ".zip";
    if (item.slug == "map-05" || item.slug == FakeSite::MAP_WITH_PREVIEW) return "/files/maps/" + item.slug + ".zip";
    return "/files/maps/" + item.slug + ".tmx";
}

// Names as a Chinese Windows writes them: code page 936, without the UTF-8 flag.
static ZipMemberSpec in_code_page_936(std::string name, std::string data = {}) {
    ZipMemberSpec member{std::move(name), std::move(data)};
    member.utf8_flag = false;
    return member;
}

std::string FakeSite::mod_folder_archive(const SiteItem& item, int upload) {
    // The names are raw code page 936 bytes, not UTF-8, which is why the members are built with
    // the UTF-8 flag off. In such literals a hex escape runs on through following hex digits, so
    // here each is followed by another escape, a slash or a dot.
    const std::string folder = "\xb8\xd6\xcc\xfa\xba\xe9\xc1\xf7/";  // 钢铁洪流/
    return make_zip(
        {in_code_page_936(folder),
         in_code_page_936(folder + "mod-info.txt", "[mod]\ntitle: " + item.title + "\n" + upload_line(upload)),
         in_code_page_936(folder + "\xb5\xa5\xce\xbb/"),                                                // 单位/
         in_code_page_936(folder + "\xb5\xa5\xce\xbb/\xcc\xb9\xbf\xcb.ini", "[core]\nname: tank\n")});  // 坦克.ini
}

std::string FakeSite::map_with_preview_archive(const SiteItem& item, int upload) {
    // The folder and file names are fixed whatever item is passed; the title and revision show up
    // inside the map itself.
    return make_zip({{"Desert Oasis/", ""},
                     {"Desert Oasis/Desert Oasis.tmx", map_file(item, upload)},
                     {"Desert Oasis/Desert Oasis_MAP.PNG", TINY_PNG}});
}

// --- server --------------------------------------------------------------------

FakeSite::FakeSite() = default;

FakeSite::~FakeSite() {
    // The listening thread must be joined before the members go, since destroying a joinable
    // std::thread terminates the program.
    stop();
}

std::string FakeSite::root() const {
    // Meaningful after start(), which fills in the port actually bound when it was asked for port
    // 0.
    return "http://" + _host + ":" + std::to_string(_port);
}

void FakeSite::start(const std::string& host, int port) {
    // Lets start() be called again on a running site: the old server is shut down first, then the
    // flag is cleared so that _pause() waits again.
    stop();
    {
        std::lock_guard lock(_lock);
        _stopping = false;
    }
    _server = std::make_unique<httplib::Server>();
    // A connection holds its worker while an answer stalls or trickles, so a larger pool keeps
    // other requests moving in the meantime.
    _server->new_task_queue = [] { return new httplib::ThreadPool(32); };
    _server->set_keep_alive_timeout(1);  // lets stop() finish soon after idle clients go
    _install_routes();
    _host = host;
    // Port 0 lets the system choose a free port. Both branches leave _port at zero or below on
    // failure, which the check after them turns into an exception once the unused server is
    // dropped.
    if (port == 0) {
        _port = _server->bind_to_any_port(host);
    } else {
        _port = _server->bind_to_port(host, port) ? port : -1;
    }
    if (_port <= 0) {
        _server.reset();
        throw std::runtime_error("fake site: cannot listen on " + host + ":" + std::to_string(port));
    }
    // The thread gets a bare pointer; this holds because stop() joins it before resetting _server.
    _thread = std::thread([server = _server.get()] { server->listen_after_bind(); });
    // Waits for the listener to come up, for roughly a second at most (500 rounds of 2 ms), so
    // callers can normally connect as soon as start() returns.
    for (int i = 0; i < 500 && !_server->is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void FakeSite::stop() {
    if (!_server) return;
    {
        std::lock_guard lock(_lock);
        // Set under the lock that _pause() waits with, so a handler about to sleep cannot miss the
        // change. The lock is released again before the join, because handlers need it to finish.
        _stopping = true;
    }
    _wake.notify_all();
    _server->stop();
    if (_thread.joinable()) _thread.join();
    _server.reset();
}

bool FakeSite::_pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(_lock);
    // True means the full duration went by, false that stop() began. Callers give up their answer
    // on false, so a long stall does not hold up the shutdown.
    return !_wake.wait_for(lock, duration, [this] { return _stopping; });
}

void FakeSite::answer_with(SearchAnswer answer) {
    std::lock_guard lock(_lock);
    // Changes the mode alone; a mode with a parameter uses whatever value its own setter stored
    // last.
    _answer = answer;
}

void FakeSite::set_raw_answer(std::string body, int status) {
    std::lock_guard lock(_lock);
    // Like the other setters with a parameter, this one also switches the mode, under the same
    // lock, so a search cannot see the new mode with the old value.
    _answer = SearchAnswer::raw;
    _raw_body = std::move(body);
    _raw_status = status;
}

void FakeSite::set_stall(std::chrono::milliseconds stall_for) {
    std::lock_guard lock(_lock);
    _answer = SearchAnswer::stall;
    _stall_for = stall_for;
}

void FakeSite::set_trickle_gap(std::chrono::milliseconds gap) {
    std::lock_guard lock(_lock);
    _answer = SearchAnswer::trickle;
    _trickle_gap = gap;
}

void FakeSite::set_oversized_bytes(size_t bytes) {
    std::lock_guard lock(_lock);
    _answer = SearchAnswer::oversized;
    _oversized_bytes = bytes;
}

void FakeSite::set_redirect(std::string location) {
    std::lock_guard lock(_lock);
    _answer = SearchAnswer::redirect;
    _redirect_location = std::move(location);
}

void FakeSite::reset() {
    std::lock_guard lock(_lock);
    // Clears the recorded searches and puts items back to their first upload. Parameters such as
    // the stall time stay stored, but normal answers don't use them.
    _answer = SearchAnswer::normal;
    _searches.clear();
    _uploads.clear();
}

int FakeSite::publish_new_upload(const std::string& slug) {
    if (!find_item(slug)) return 0;
    std::lock_guard lock(_lock);
    // An item without an entry counts as upload 1, so it is inserted as 1 and then raised: the
    // first call returns 2, the next 3. An unknown slug returns 0 and leaves no entry.
    auto [entry, added] = _uploads.try_emplace(slug, 1);
    return ++entry->second;
}

int FakeSite::upload_of(const std::string& slug) const {
    std::lock_guard lock(_lock);
    const auto found = _uploads.find(slug);
    return found == _uploads.end() ? 1 : found->second;
}

std::optional<RecordedRequest> FakeSite::last_search() const {
    std::lock_guard lock(_lock);
    if (_searches.empty()) return std::nullopt;
    return _searches.back();
}

std::vector<RecordedRequest> FakeSite::searches() const {
    std::lock_guard lock(_lock);
    // A copy, like the result of last_search(), because server threads may append to the list
    // while the caller reads.
    return _searches;
}

int FakeSite::search_count() const {
    std::lock_guard lock(_lock);
    return static_cast<int>(_searches.size());
}

// Builds one page of results as JSON, with "{root}" where the site's address belongs, as the
// request is not known here. An empty string means no hits, an unknown board or a page past the
// end. It must be called without _lock held, since upload_of() takes it.
std::string FakeSite::_catalogue_body(const std::string& board, const std::string& keyword, long long page) const {
    // Mixing list references with a temporary makes this expression a copy, kept alive by the
    // reference. The pointers in hits lead into that copy and must not leave this function.
    const auto& items = board == MOD_BOARD ? mods() : board == MAP_BOARD ? maps() : std::vector<SiteItem>{};
    std::vector<const SiteItem*> hits;
    for (const auto& item : items) {
        if (matches(item, keyword)) hits.push_back(&item);
    }
    // Page 0 and negative pages are served as the first page, though the answer repeats the number
    // that was asked for.
    const long long first = (std::max(page, 1LL) - 1) * PAGE_SIZE;
    if (first >= static_cast<long long>(hits.size())) {
        return {};
    }
    Json data = Json::array();
    for (size_t i = static_cast<size_t>(first); i < hits.size() && i < static_cast<size_t>(first) + PAGE_SIZE; ++i) {
        const SiteItem& item = *hits[i];
        Json entry = Json::object();
        // The offset keeps ids of the two boards apart: mod-07 becomes 1007 and map-03 becomes
        // 2003.
        entry["id"] = std::stoi(item.slug.substr(4)) + (board == MOD_BOARD ? 1000 : 2000);
        entry["title"] = item.title;
        entry["author"] = item.author;
        entry["img"] = "{root}/img/" + item.slug + (item.svg_picture ? ".svg" : ".png");
        const int upload = upload_of(item.slug);
        entry["downurl"] = "{root}" + upload_address(download_path(item), upload);
        entry["bbsurl"] = "{root}/bbs/thread-" + item.slug + ".html";
        data.push_back(std::move(entry));
    }
    Json answer = Json::object();
    answer["code"] = 200;
    answer["message"] = "success";
    answer["data"] = std::move(data);
    // Counts the hits on all pages, not just the entries in this one.
    answer["total"] = hits.size();
    answer["page"] = page;
    return answer.dump();
}

void FakeSite::_answer_search(const httplib::Request& request, httplib::Response& response) {
    RecordedRequest record;
    record.method = request.method;
    record.path = request.path;
    record.body = request.body;
    record.remote_port = request.remote_port;
    for (const auto& [key, value] : request.headers) {
        // httplib adds these four entries to the headers itself; leaving them out keeps the record
        // to what the client sent.
        if (key != "REMOTE_ADDR" && key != "REMOTE_PORT" && key != "LOCAL_ADDR" && key != "LOCAL_PORT") {
            record.headers.emplace_back(key, value);
        }
    }
    // Both values are taken from the record now because it is moved into _searches below.
    const auto fields = record.form_fields();
    const bool has_cookie = record.header("Cookie").has_value();

    SearchAnswer answer;
    std::string raw_body;
    int raw_status = 200;
    std::chrono::milliseconds stall_for{};
    std::chrono::milliseconds trickle_gap{};
    size_t oversized_bytes = 0;
    std::string redirect_location;
    {
        std::lock_guard lock(_lock);
        // Recorded before any answer is chosen, so searches that stall or fail on purpose are
        // counted too. The settings are copied in the same locked section: a later setter call
        // does not affect this answer, and the lock is free again while it pauses.
        _searches.push_back(std::move(record));
        answer = _answer;
        raw_body = _raw_body;
        raw_status = _raw_status;
        stall_for = _stall_for;
        trickle_gap = _trickle_gap;
        oversized_bytes = _oversized_bytes;
        redirect_location = _redirect_location;
    }

    // Any Cookie header suppresses the new session cookie, whatever its value. This comes before
    // the switch, so each answer mode can carry the cookie.
    if (!has_cookie) {
        response.set_header("Set-Cookie", std::string(SESSION_COOKIE) + "=s" + std::to_string(_port) + "; Path=/");
    }

    std::string board, keyword;
    long long page = 1;
    // When a field is repeated, the last one counts. A page that is not a number becomes 0 and is
    // then served as the first page.
    for (const auto& [name, value] : fields) {
        if (name == "bbs_id") board = value;
        if (name == "keyword") keyword = value;
        if (name == "page") page = std::atoll(value.c_str());
    }
    std::string body = _catalogue_body(board, keyword, page);
    const std::string root = root_of(request, this->root());
    for (size_t at = body.find("{root}"); at != std::string::npos; at = body.find("{root}", at)) {
        body.replace(at, 6, root);
        // Continues after the inserted text, so a Host value that itself contained the placeholder
        // could not make this loop endless.
        at += root.size();
    }
    const bool empty_result = body.empty();
    // A search without results is answered with a page sent as HTML instead of an empty JSON list,
    // so clients have to handle both kinds.
    if (empty_result) body = EMPTY_RESULT_PAGE;
    const char* type = empty_result ? "text/html; charset=utf-8" : "application/json; charset=utf-8";

    switch (answer) {
        case SearchAnswer::normal:
            response.set_content(body, type);
            return;
        case SearchAnswer::invalid_json:
            response.set_content(
                "{\"code\": 200,\n\"message\": \"success\",\n\"data\": [\n  {title: 'unquoted keys are not JSON'},\n"
                "  {title: '第二项', downurl: 'x'}\n]\n}\n<!-- the site's PHP notices sometimes trail here, "
                "making the answer longer than any excerpt of it -->\n",
                "application/json");
            return;
        case SearchAnswer::code_500:
            response.set_content(R"({"code": 500, "message": "服务器内部错误", "data": []})", "application/json");
            return;
        case SearchAnswer::http_500_success:
            response.status = 500;
            response.set_content(body, type);
            return;
        case SearchAnswer::cut_off_json: {
            // Parsed without exceptions, since the page for empty results need not be JSON; such a
            // body is halved as it stands. Otherwise the indented form is cut, which spreads the
            // text over many lines before the break.
            Json parsed = Json::parse(body, nullptr, false);
            const std::string pretty = parsed.is_discarded() ? body : parsed.dump(2);
            response.set_content(pretty.substr(0, pretty.size() / 2), "application/json");
            return;
        }
        case SearchAnswer::broken_transfer: {
            // Shared ownership is needed because httplib calls the provider after this function
            // has returned.
            auto shared = std::make_shared<std::string>(body);
            response.set_content_provider(shared->size(), type,
                                          [shared](size_t offset, size_t, httplib::DataSink& sink) {
                                              // The response announces the full length but half of
                                              // it is written, so the client sees a transfer that
                                              // ends early, not a short but complete answer.
                                              if (offset == 0) sink.write(shared->data(), shared->size() / 2);
                                              return false;  // closes the connection mid-body
                                          });
            return;
        }
        case SearchAnswer::stall:
            // When stop() interrupts the pause, the handler leaves without setting any content.
            if (!_pause(stall_for)) return;
            response.set_content(body, type);
            return;
        case SearchAnswer::trickle: {
            auto shared = std::make_shared<std::string>(body);
            // Rounded up so the body fits in the allowed number of pieces: 600 bytes give pieces
            // of 101, five of them full and a last one of 95.
            const size_t piece = std::max<size_t>(1, shared->size() / TRICKLE_PIECES + 1);
            response.set_chunked_content_provider(
                type, [this, shared, piece, trickle_gap](size_t offset, httplib::DataSink& sink) {
                    if (offset >= shared->size()) {
                        sink.done();
                        return true;
                    }
                    // The first piece goes out at once and the gap comes before each later one.
                    // Returning false during a shutdown breaks the transfer off.
                    if (offset > 0 && !_pause(trickle_gap)) return false;
                    const size_t length = std::min(piece, shared->size() - offset);
                    return sink.write(shared->data() + offset, length);
                });
            return;
        }
        case SearchAnswer::oversized:
            response.set_chunked_content_provider(
                "application/json", [oversized_bytes](size_t offset, httplib::DataSink& sink) {
                    if (offset >= oversized_bytes) {
                        sink.done();
                        return true;
                    }
                    // Blocks are made as they are sent, so a huge answer never sits in memory
                    // whole. 150000 bytes go out as 65536, 65536 and 18928, a brace followed by
                    // spaces.
                    std::string chunk(std::min(STREAM_CHUNK, oversized_bytes - offset), ' ');
                    if (offset == 0) chunk[0] = '{';
                    return sink.write(chunk.data(), chunk.size());
                });
            return;
        case SearchAnswer::raw:
            response.status = raw_status;
            response.set_content(raw_body, "application/json");
            return;
        case SearchAnswer::redirect:
            // Redirects with status 302 to the stored location, which is passed on unchanged.
            response.set_redirect(redirect_location, 302);
            return;
    }
}

// Registers the handlers on a fresh server, so it runs on each start() before the port is bound.
// Handlers that use the site's changing state capture this; the others work from the static
// catalogue alone.
void FakeSite::_install_routes() {
    auto& server = *_server;
    server.Post(API_ROUTE, [this](const httplib::Request& request, httplib::Response& response) {
        _answer_search(request, response);
    });
    server.Get(R"(/img/([\w-]+)\.(png|svg))", [](const httplib::Request& request, httplib::Response& response) {
        const SiteItem* item = find_item(request.matches[1]);
        if (!item) {
            response.status = 404;
        } else if (request.matches[2] == "svg") {
            response.set_content(picture_svg(*item), "image/svg+xml");
        } else {
            response.set_content(TINY_PNG, "image/png");
        }
    });
    server.Get(R"(/files/(mods|maps)/([\w-]+)\.(rwmod|zip|tmx))", [](const httplib::Request& request,
                                                                     httplib::Response& response) {
        const SiteItem* item = find_item(request.matches[2]);
        const std::string kind = request.matches[1];
        const std::string extension = request.matches[3];
        const int upload = requested_upload(request);
        // The first three letters of folder and slug must agree, so a map slug under /files/mods/
        // gives a 404 even though the item exists.
        if (!item || item->slug.substr(0, 3) != kind.substr(0, 3)) {
            response.status = 404;
        } else if (kind == "mods" && extension == "rwmod") {
            response.set_content(mod_file(*item, upload), "application/octet-stream");
        } else if (kind == "mods" && extension == "zip" && item->slug == MOD_FOLDER) {
            response.set_content(mod_folder_archive(*item, upload), "application/zip");
        } else if (kind == "maps" && extension == "zip" && item->slug == MAP_WITH_PREVIEW) {
            response.set_content(map_with_preview_archive(*item, upload), "application/zip");
        } else if (kind == "mods" && extension == "zip") {
            // The usual mod download is an archive within an archive: the .rwmod from mod_file()
            // next to a readme.
            response.set_content(
                make_zip({{item->slug + ".rwmod", mod_file(*item, upload)}, {"readme.txt", "安装：放入 mods/units\n"}}),
                "application/zip");
        } else if (kind == "maps" && extension == "tmx") {
            response.set_content(map_file(*item, upload), "application/xml");
        } else if (kind == "maps" && extension == "zip") {
            // The map sits in a folder and has an upper-case extension, so clients cannot rely on
            // a lower-case ".tmx" at the top level.
            response.set_content(make_zip({{"maps/", ""}, {"maps/" + item->slug + ".TMX", map_file(*item, upload)}}),
                                 "application/zip");
        } else {
            response.status = 404;
        }
    });
    // Test control, never part of the real site: a new upload on an item's post.
    server.Post("/control/publish", [this](const httplib::Request& request, httplib::Response& response) {
        const std::string slug = request.get_param_value("slug");
        const int upload = publish_new_upload(slug);
        if (upload == 0) {
            response.status = 404;
            response.set_content("no such item: " + slug + "\n", "text/plain");
            return;
        }
        // Dereferenced without a check because publish_new_upload() returns 0 for a slug that
        // find_item() does not know.
        const SiteItem& item = *find_item(slug);
        Json answer = Json::object();
        answer["upload"] = upload;
        answer["downurl"] = root_of(request, root()) + upload_address(download_path(item), upload);
        response.set_content(answer.dump(), "application/json");
    });
    server.Get("/files/download.php", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("这不是模组文件\n", "text/plain; charset=utf-8");
    });
    server.Get("/files/RustedWarfare.zip", [](const httplib::Request&, httplib::Response& response) {
        // Built on the first request and reused afterwards; initialization of a function-local
        // static is thread-safe, so simultaneous first downloads are fine.
        static const std::string archive = game_archive();
        response.set_content(archive, "application/zip");
    });
    server.Get(R"(/bbs/thread-([\w-]+)\.html)", [](const httplib::Request& request, httplib::Response& response) {
        const SiteItem* item = find_item(request.matches[1]);
        if (!item) {
            response.status = 404;
            return;
        }
        response.set_content("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + xml_escape(item->title) +
                                 "</title></head><body><h1>" + xml_escape(item->title) + "</h1><p>作者：" +
                                 xml_escape(item->author) + "</p></body></html>\n",
                             "text/html; charset=utf-8");
    });
    server.Get("/", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(
            "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>varnhold (test)</title></head>"
            "<body><p>本地测试站点</p></body></html>\n",
            "text/html; charset=utf-8");
    });
}

}  // namespace tolvane::testing

/*
 * Decides which process names belong to the game and turns the outcome of ending them into the
 * page's answer. Matching strips white space and lowers ASCII letters before a prefix test, so
 * spacing and case variants count alike. The functions keep no state and touch no process
 * themselves: names are filtered, reduced to distinct ones, and the lists of ended and failed
 * names come back in for the result.
 */
#include "backend/bridge/game_processes.h"

#include <algorithm>
#include <stdexcept>

#include "backend/bridge/page_results.h"
#include "backend/common/text.h"

namespace tolvane {
namespace {

constexpr std::string_view GAME_IMAGE_PREFIX = "rustedwarfare";
constexpr const char* NAME_SEPARATOR = "、";
constexpr const char* SOME_NOT_ENDED = "部分游戏进程无法结束：";
constexpr const char* NONE_ENDED = "游戏进程无法结束（可能需要以管理员身份运行启动器）：";

std::string without_whitespace(std::string_view text) {
    std::u32string kept;
    try {
        for (char32_t c : utf8_to_utf32(text)) {
            if (!is_whitespace(c)) {
                kept += c;
            }
        }
        return utf32_to_utf8(kept);
    } catch (const std::invalid_argument&) {
        // Not UTF-8 (a process may name itself anything): drop the ASCII blanks only.
        std::string bytes(text);
        // The bound at 0x80 matters because is_whitespace also accepts 0x85 and 0xA0, which in
        // another encoding may be half of a character.
        std::erase_if(bytes, [](unsigned char c) { return c < 0x80 && is_whitespace(c); });
        return bytes;
    }
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) {
        if (!text.empty()) {
            text += NAME_SEPARATOR;
        }
        text += name;
    }
    return text;
}

}  // namespace

bool is_game_image_name(std::string_view image_name) {
    // The prefix must open the name: "My RustedWarfare.exe" becomes "myrustedwarfare.exe" and does
    // not match.
    return to_lower_ascii(without_whitespace(image_name)).starts_with(GAME_IMAGE_PREFIX);
}

std::vector<std::string> game_image_names(const std::vector<std::string>& image_names) {
    std::vector<std::string> games;
    std::copy_if(image_names.begin(), image_names.end(), std::back_inserter(games),
                 [](const std::string& name) { return is_game_image_name(name); });
    return games;
}

std::vector<std::string> distinct_names(const std::vector<std::string>& names) {
    std::vector<std::string> distinct;
    for (const auto& name : names) {
        if (std::find(distinct.begin(), distinct.end(), name) == distinct.end()) {
            distinct.push_back(name);
        }
    }
    return distinct;
}

// Only failures without a single success make the whole call fail. Ended {A} with failed {B} gives
// ok and killed true plus a warning naming B; two empty lists give ok true and killed false.
Json kill_game_result(const std::vector<std::string>& ended, const std::vector<std::string>& failed) {
    if (!failed.empty() && ended.empty()) {
        return failed_result(NONE_ENDED + joined(failed));
    }
    Json result = Json::object();
    result["ok"] = true;
    result["killed"] = !ended.empty();
    if (!failed.empty()) {
        result["warning"] = SOME_NOT_ENDED + joined(failed);
    }
    return result;
}

}  // namespace tolvane

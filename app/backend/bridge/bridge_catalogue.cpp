// Searching the resource site and the installed mods and maps.
#include "backend/bridge/bridge.h"

namespace tolvane {

std::string _sanitize_folder_name(const std::string& name, size_t) { return name; }
Json Bridge::search_mods(const Json& keyword, const Json& page) { return _search("mod", keyword, page); }
Json Bridge::search_maps(const Json& keyword, const Json& page) { return _search("map", keyword, page); }
Json Bridge::list_installed(const Json&) { throw std::logic_error("list_installed: not built yet"); }
Json Bridge::_search(const std::string&, const Json&, const Json&) { throw std::logic_error("search: not built yet"); }
std::shared_ptr<const std::set<std::string>> Bridge::_installed_cache(const std::string&) { return {}; }
std::filesystem::path Bridge::_resource_root(const std::string&) const { return {}; }
void Bridge::_invalidate_cache(const std::string&) {}
void Bridge::_invalidate_all_caches() {
    std::lock_guard lock(_cache_lock);
    _installed_mods_cache.reset();
    _installed_maps_cache.reset();
}

}  // namespace tolvane

// Download commands and the relays that turn download reports into page events.
#include "backend/bridge/bridge.h"

namespace tolvane {

std::string Bridge::install_game() { throw std::logic_error("install_game: not built yet"); }
Json Bridge::download_resource(const Json&, const Json&, const Json&) { throw std::logic_error("download_resource: not built yet"); }
void Bridge::cancel_download(const Json&) {}
Json Bridge::get_downloads() { return Json::array(); }
void Bridge::_dispatch_progress(const std::string&, long long, long long) {}
void Bridge::_dispatch_status(const std::string&, const std::string&, const std::optional<std::string>&) {}

}  // namespace tolvane

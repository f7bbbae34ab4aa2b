#include "backend/varnhold_api/varnhold_api.h"

namespace tolvane {

struct VarnholdAPI::Session {};

VarnholdAPI::VarnholdAPI(double timeout_seconds, std::string site_root)
    : _timeout(timeout_seconds), _site_root(std::move(site_root)), _session(std::make_unique<Session>()) {}
VarnholdAPI::~VarnholdAPI() = default;
Json VarnholdAPI::search(const std::string&, const Json&, long long) { throw VarnholdAPIError("not built yet"); }

}  // namespace tolvane

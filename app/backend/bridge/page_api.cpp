/*
 * Routes calls from the page, given as a method name and a JSON array, to the Bridge. A table
 * built once and sorted by name pairs each method with its parameters and a lambda that unpacks
 * the arguments. A call is looked up by binary search, its arguments are checked and padded with
 * defaults, and then the lambda runs. The published list is made from the same table, so what the
 * page is told and what it can call stay in step.
 */
#include "backend/bridge/page_api.h"

#include <algorithm>

#include "backend/bridge/bridge.h"

namespace tolvane {
namespace {

// An entry's lambda may only use argument indexes below the number of parameters listed beside it.
// PageArgs pads up to that number and no further, so a higher index makes Json::at throw. A new
// method needs its name, parameters and lambda to agree.
std::vector<PageMethod> build_methods() {
    // Methods that return nothing answer the page with null.
    auto none = [](auto&& action) {
        // The action is captured by value because the wrapper outlives the temporary lambda passed
        // in: it is stored in the table for the rest of the run.
        return [action](Bridge& b, const PageArgs& a) -> Json {
            action(b, a);
            return nullptr;
        };
    };
    std::vector<PageMethod> methods = {
        {"background_image_data", {}, [](Bridge& b, const PageArgs&) { return b.background_image_data(); }},
        {"begin_window_drag", {}, [](Bridge& b, const PageArgs&) { return Json(b.begin_window_drag()); }},
        {"cancel_download", {{"task_id"}}, none([](Bridge& b, const PageArgs& a) { b.cancel_download(a.at(0)); })},
        {"check_resource_updates",
         {{"kind"}},
         [](Bridge& b, const PageArgs& a) { return b.check_resource_updates(a.at(0)); }},
        {"close_window", {}, none([](Bridge& b, const PageArgs&) { b.close_window(); })},
        {"download_resource",
         {{"kind"}, {"title"}, {"downurl"}},
         [](Bridge& b, const PageArgs& a) { return b.download_resource(a.at(0), a.at(1), a.at(2)); }},
        {"game_running", {}, [](Bridge& b, const PageArgs&) { return b.game_running(); }},
        {"get_close_behavior", {}, [](Bridge& b, const PageArgs&) { return b.get_close_behavior(); }},
        {"get_config", {}, [](Bridge& b, const PageArgs&) { return b.get_config(); }},
        {"get_downloads", {}, [](Bridge& b, const PageArgs&) { return b.get_downloads(); }},
        {"get_game_status", {}, [](Bridge& b, const PageArgs&) { return b.get_game_status(); }},
        {"install_dropped_files",
         {{"screen_kind"}},
         [](Bridge& b, const PageArgs& a) { return b.install_dropped_files(a.at(0)); }},
        {"install_game", {}, [](Bridge& b, const PageArgs&) { return Json(b.install_game()); }},
        {"install_local_resource",
         {{"kind"}},
         [](Bridge& b, const PageArgs& a) { return b.install_local_resource(a.at(0)); }},
        {"is_maximized", {}, [](Bridge& b, const PageArgs&) { return Json(b.is_maximized()); }},
        {"kill_game", {}, [](Bridge& b, const PageArgs&) { return b.kill_game(); }},
        {"launch_game", {{"raw_args"}}, [](Bridge& b, const PageArgs& a) { return b.launch_game(a.at(0)); }},
        {"list_installed", {{"kind"}}, [](Bridge& b, const PageArgs& a) { return b.list_installed(a.at(0)); }},
        {"list_installed_details",
         {{"kind"}},
         [](Bridge& b, const PageArgs& a) { return b.list_installed_details(a.at(0)); }},
        {"minimize_window", {}, none([](Bridge& b, const PageArgs&) { b.minimize_window(); })},
        {"open_resource_folder",
         {{"kind"}},
         [](Bridge& b, const PageArgs& a) { return b.open_resource_folder(a.at(0)); }},
        {"open_url", {{"url"}}, [](Bridge& b, const PageArgs& a) { return Json(b.open_url(a.at(0))); }},
        {"pick_background_image", {}, [](Bridge& b, const PageArgs&) { return b.pick_background_image(); }},
        {"pick_install_folder", {}, [](Bridge& b, const PageArgs&) { return b.pick_install_folder(); }},
        {"remove_resource",
         {{"kind"}, {"name"}},
         [](Bridge& b, const PageArgs& a) { return b.remove_resource(a.at(0), a.at(1)); }},
        {"search_maps",
         {{"keyword", ""}, {"page", 1}},
         [](Bridge& b, const PageArgs& a) { return b.search_maps(a.at(0), a.at(1)); }},
        {"search_mods",
         {{"keyword", ""}, {"page", 1}},
         [](Bridge& b, const PageArgs& a) { return b.search_mods(a.at(0), a.at(1)); }},
        {"set_close_behavior", {{"behavior"}}, none([](Bridge& b, const PageArgs& a) {
             b.set_close_behavior(a.at(0));
         })},
        {"toggle_max_window", {}, none([](Bridge& b, const PageArgs&) { b.toggle_max_window(); })},
        {"update_resource",
         {{"kind"}, {"name"}},
         [](Bridge& b, const PageArgs& a) { return b.update_resource(a.at(0), a.at(1)); }},
        {"update_config", {{"updates"}}, none([](Bridge& b, const PageArgs& a) { b.update_config(a.at(0)); })},
    };
    // The binary search in call_page_method relies on this order. The list above is not fully
    // sorted as written: update_resource stands before update_config.
    std::sort(methods.begin(), methods.end(), [](const PageMethod& x, const PageMethod& y) { return x.name < y.name; });
    return methods;
}

}  // namespace

// Expects an array, which call_page_method checks first. Only positions past the end are filled:
// for search_maps, ["tank"] becomes ["tank", 1], while [null] becomes [null, 1], since a null that
// was passed explicitly is kept and does not turn into the default.
PageArgs::PageArgs(const Json& values, const std::vector<PageParam>& params) : _values(values) {
    for (size_t index = _values.size(); index < params.size(); ++index) {
        // A parameter without a default is padded with null, so the called method has to cope with
        // null there.
        _values.push_back(params[index].default_value.value_or(nullptr));
    }
}

const std::vector<PageMethod>& page_methods() {
    // Built on the first call, and just once even if several threads arrive together. The table is
    // not changed afterwards, so references to it stay valid.
    static const std::vector<PageMethod> methods = build_methods();
    return methods;
}

Json published_function_list() {
    Json list = Json::array();
    for (const auto& method : page_methods()) {
        Json entry = Json::object();
        entry["func"] = method.name;
        Json params = Json::array();
        for (const auto& param : method.params) {
            // Only the names are published; the page does not learn from this list which
            // parameters have defaults.
            params.push_back(param.name);
        }
        entry["params"] = std::move(params);
        list.push_back(std::move(entry));
    }
    return list;
}

Json call_page_method(Bridge& bridge, const std::string& name, const Json& args) {
    const auto& methods = page_methods();
    const auto found = std::lower_bound(methods.begin(), methods.end(), name,
                                        [](const PageMethod& m, const std::string& n) { return m.name < n; });
    // lower_bound returns the first name not below the one sought, which may be a different
    // method: "get_confi" lands on get_config. The equality test turns that away.
    if (found == methods.end() || found->name != name) {
        throw PageCallError("未知的接口：" + name);
    }
    // This comes before the count because size() of a JSON object would count its members and look
    // like a number of arguments.
    if (!args.is_array()) {
        throw PageCallError(name + " 的参数必须是数组");
    }
    // Too few arguments are fine, as PageArgs fills them in; only a surplus is refused, such as
    // one argument to kill_game, which lists none.
    if (args.size() > found->params.size()) {
        throw PageCallError(name + " 最多接受 " + std::to_string(found->params.size()) + " 个参数，收到 " +
                            std::to_string(args.size()) + " 个");
    }
    // The PageArgs object is a temporary that ends with this statement, so a reference taken from
    // at() must not be kept beyond the call.
    return found->invoke(bridge, PageArgs(args, found->params));
}

}  // namespace tolvane

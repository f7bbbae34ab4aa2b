#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "backend/common/json.h"

namespace tolvane {

class Bridge;

// A call from the page that cannot be carried out (unknown method, bad arguments);
// the message reaches the page as the rejected promise's reason.
class PageCallError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One parameter of a page method. A call may leave out trailing parameters: one
// with a default reads as it, one without reads as null.
struct PageParam {
    PageParam(std::string param_name) : name(std::move(param_name)) {}
    PageParam(std::string param_name, Json fallback)
        : name(std::move(param_name)), default_value(std::move(fallback)) {}

    std::string name;
    std::optional<Json> default_value;
};

// Positional arguments of one page call, missing ones filled in from the parameters.
class PageArgs {
public:
    PageArgs(const Json& values, const std::vector<PageParam>& params);
    const Json& at(size_t index) const { return _values.at(index); }

private:
    Json _values;
};

struct PageMethod {
    std::string name;
    std::vector<PageParam> params;
    std::function<Json(Bridge&, const PageArgs&)> invoke;
};

// The page API: the bridge's public methods, sorted by name.
const std::vector<PageMethod>& page_methods();

// [{"func": name, "params": [...]}, ...] in the order of page_methods().
Json published_function_list();

// Runs one page call. `args` is the JSON array the page passed. The result is the
// method's value as JSON (null for methods that return nothing). Throws
// PageCallError for an unknown method or bad arguments; errors the method lets
// through keep their own type and message.
Json call_page_method(Bridge& bridge, const std::string& name, const Json& args);

}  // namespace tolvane

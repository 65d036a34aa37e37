#include "capability_resolver.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <sstream>

namespace vn::tools {

using nlohmann::json;

namespace {

std::string dashed(std::string s) {
    std::replace(s.begin(), s.end(), '_', '-');
    return s;
}

std::string short_group(const std::string& g) { return g.rfind("core:", 0) == 0 ? g.substr(5) : g; }

std::string cpp_string(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

}  // namespace

Resolution resolve_capability(const json& doc) {
    Resolution r;
    auto fail = [&](std::string why) {
        r.entries.clear();
        r.error = std::move(why);
        return r;
    };
    if (!doc.is_object() || !doc.contains("capability") || !doc.contains("groups") || !doc["groups"].is_array())
        return fail("the document needs \"capability\" and \"groups\"");
    // Permission id -> what it stands for.
    struct Permission {
        enum Kind { allow, deny, set } kind;
        std::string group, command;
        std::vector<std::string> members;
    };
    std::map<std::string, Permission> perms;
    for (const auto& g : doc["groups"]) {
        if (!g.is_object() || !g.contains("name") || !g["name"].is_string()) return fail("a group without a name");
        std::string name = g["name"];
        for (const auto& c : g.value("commands", json::array())) {
            if (!c.is_string()) return fail("group " + name + ": a command that is not a text");
            std::string cmd = c;
            perms[name + ":allow-" + dashed(cmd)] = {Permission::allow, name, cmd, {}};
            perms[name + ":deny-" + dashed(cmd)] = {Permission::deny, name, cmd, {}};
        }
        Permission def{Permission::set, name, "", {}};
        for (const auto& m : g.value("default", json::array())) {
            if (!m.is_string()) return fail("group " + name + ": a default member that is not a text");
            std::string id = m;
            // Members of a group's own set may leave out the group.
            if (id.rfind("allow-", 0) == 0 || id.rfind("deny-", 0) == 0) id = name + ":" + id;
            def.members.push_back(id);
        }
        perms[name + ":default"] = def;
    }
    const json& cap = doc["capability"];
    if (!cap.is_object() || !cap.contains("permissions") || !cap["permissions"].is_array())
        return fail("the capability needs \"permissions\"");
    std::set<std::pair<std::string, std::string>> allowed, denied;
    std::set<std::string> expanding;
    std::function<bool(const std::string&)> expand = [&](const std::string& id) -> bool {
        auto it = perms.find(id);
        if (it == perms.end()) {
            r.error = "unknown permission " + id;
            return false;
        }
        const Permission& p = it->second;
        if (p.kind == Permission::allow) {
            allowed.insert({short_group(p.group), p.command});
            return true;
        }
        if (p.kind == Permission::deny) {
            denied.insert({short_group(p.group), p.command});
            return true;
        }
        if (!expanding.insert(id).second) {
            r.error = "permission set " + id + " contains itself";
            return false;
        }
        for (const auto& m : p.members)
            if (!expand(m)) return false;
        expanding.erase(id);
        return true;
    };
    for (const auto& p : cap["permissions"]) {
        if (!p.is_string()) return fail("a capability permission that is not a text");
        if (!expand(p.get<std::string>())) return fail(r.error);
    }
    for (const auto& [g, c] : allowed) {
        if (!denied.count({g, c})) r.entries.push_back({g, c});
    }
    // std::set already orders by group, then command.
    for (const auto& w : cap.value("windows", json::array()))
        if (w.is_string()) r.windows.push_back(w);
    r.local = cap.value("local", false);
    return r;
}

std::string generate_capability_source(const json& doc, const Resolution& r) {
    std::ostringstream o;
    o << "// Generated at build time from config/capabilities.json. Do not edit.\n";
    o << "#include \"shell/capability_table.h\"\n\nnamespace vn::shell {\n\n";
    o << "const CompiledCapability kResolvedCapabilities[] = {\n";
    std::string window = r.windows.empty() ? "" : r.windows.front();
    for (const auto& e : r.entries) {
        o << "    {" << cpp_string(e.group) << ", " << cpp_string(e.command) << ", " << (r.local ? "true" : "false")
          << ", " << cpp_string(window) << "},\n";
    }
    o << "};\nconst size_t kResolvedCapabilityCount = " << r.entries.size() << ";\n\n";
    size_t gi = 0;
    for (const auto& g : doc["groups"]) {
        o << "static const char* const kGroup" << gi << "Commands[] = {";
        for (const auto& c : g.value("commands", json::array())) o << cpp_string(c.get<std::string>()) << ", ";
        o << "nullptr};\n";
        o << "static const char* const kGroup" << gi << "Default[] = {";
        for (const auto& c : g.value("default", json::array())) o << cpp_string(c.get<std::string>()) << ", ";
        o << "nullptr};\n";
        ++gi;
    }
    o << "\nconst CompiledPermissionGroup kPermissionGroups[] = {\n";
    gi = 0;
    for (const auto& g : doc["groups"]) {
        o << "    {" << cpp_string(g["name"].get<std::string>()) << ", kGroup" << gi << "Commands, kGroup" << gi
          << "Default},\n";
        ++gi;
    }
    o << "};\nconst size_t kPermissionGroupCount = " << gi << ";\n\n}  // namespace vn::shell\n";
    return o.str();
}

}  // namespace vn::tools

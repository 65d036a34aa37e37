// Which stand-in answers which foreign host, in the two forms the browser takes it: host-resolver rules (a
// headless browser's test switch) or a proxy script, which a browser on a display takes without a warning bar
// over its windows.
#pragma once

#include <glib.h>

#include <string>
#include <vector>

namespace vn::test {

// One host name ("*.example.com" for every subdomain) and the stand-in that answers it.
struct Route {
    std::string host;
    int port = 0;        // the stand-in's HTTPS port
    int proxy_port = 0;  // the stand-in's proxy: CONNECT to its HTTPS port, plain requests to its HTTP pages
};
using Routes = std::vector<Route>;

// The host-resolver rules ("MAP host 127.0.0.1:port,..."), without the switch.
inline std::string resolver_rules(const Routes& routes) {
    std::string out;
    for (const Route& r : routes)
        out += (out.empty() ? "MAP " : ",MAP ") + r.host + " 127.0.0.1:" + std::to_string(r.port);
    return out;
}

// A proxy script that sends exactly the routes' hosts to their stand-ins' proxies, the first route that matches
// winning as with the resolver rules, and everything else straight to the network.
inline std::string proxy_script(const Routes& routes) {
    std::string out = "function FindProxyForURL(url, host) {\n  host = host.toLowerCase();\n";
    for (const Route& r : routes) {
        // A pattern's subdomains only, as the resolver rules match it.
        const std::string test = r.host.rfind("*.", 0) == 0 ? "dnsDomainIs(host, \"" + r.host.substr(1) + "\")"
                                                            : "host === \"" + r.host + "\"";
        out += "  if (" + test + ") return \"PROXY 127.0.0.1:" + std::to_string(r.proxy_port) + "\";\n";
    }
    return out + "  return \"DIRECT\";\n}\n";
}

// The browser switch that gives it the proxy script, in the address itself.
inline std::string proxy_switch(const Routes& routes) {
    const std::string script = proxy_script(routes);
    gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(script.data()), script.size());
    std::string out = std::string("--proxy-pac-url=data:application/x-ns-proxy-autoconfig;base64,") + text;
    g_free(text);
    return out;
}

// The host names for a certificate of a stand-in that answers the routes.
inline std::vector<std::string> route_hosts(const Routes& routes) {
    std::vector<std::string> out;
    for (const Route& r : routes) out.push_back(r.host);
    return out;
}

}  // namespace vn::test

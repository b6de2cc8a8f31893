// The pages of the proxy benchmark (bench/proxy.sh), for the benchmarks of
// the page learner alone: the catalogue items, the script page with its
// external script, and the changing variants, whose tokens ("REQTOKEN") a
// view replaces.
#pragma once
#include <algorithm>
#include <cstdio>
#include <string>

#include "JVAScript.h"

// Item i of a catalogue, linking to link.
inline std::string bench_item(int i, const char* link) {
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "<h2>Item %d</h2>\n<p>Rope, sail cloth and brass fittings, lot %d. Hand spliced, tested to "
                  "twice the rated load and delivered within the week.</p>\n<p><a href=\"%s\">Details of item "
                  "%d</a> <a href=\"/about.html\">About us</a> <img src=\"/images/logo.png\" alt=\"item %d\" "
                  "width=\"16\" height=\"16\"></p>\n",
                  i, i, link, i, i);
    return buf;
}

inline const char* bench_item_link(int i) {
    static const char* const links[] = {"/index.html", "/about.html", "/products.html", "/contact.html"};
    return links[i % 4];
}

// The script row's page: a small inline script and an external one that
// makes an image and writes a link; changing: the token in the inline
// script's text and in a link's query.
inline std::string bench_script_page(bool changing) {
    std::string p = "<!DOCTYPE html>\n<html>\n<head>\n<title>News</title>\n<link rel=\"stylesheet\" href=\"/styles/site.css\">\n";
    p += changing ? "<script>var token = \"REQTOKEN\"; var base" : "<script>var base";
    p += " = \"/products.html\"; function go(n) { window.location = base + \"?item=\" + n; }</script>\n"
         "<script src=\"/js/app.js\"></script>\n</head>\n<body>\n";
    for (int i = 1; i <= 6; ++i)
        p += "<h2>News " + std::to_string(i) +
             "</h2>\n<p>The yard takes orders for the spring season. <a href=\"/products.html\">Products</a> "
             "<a href=\"/contact.html\">Contact</a></p>\n";
    if (changing) p += "<p><a href=\"/products.html?t=REQTOKEN\">Your offers</a></p>\n";
    p += "<p class=\"footer\"><a href=\"/index.html\">Home</a> End of the news.</p>\n</body>\n</html>\n";
    p.resize(std::max<size_t>(p.size(), 2400), ' ');
    return p;
}

// The script page's external script, as the fetcher of a script context.
inline int bench_fetch_script(void*, JVAScript* js, const char*, size_t) {
    static const char text[] =
        "var img = new Image();\nimg.src = \"/images/logo.png\";\n"
        "document.write(\"<a href=\\\"/about.html\\\">About</a>\");\n";
    return JVAScript_appendString(js, text) && JVAScript_appendString(js, "\n");
}

// Header blocks as the engine takes them in: each line through the rules of
// its kind, then the block text that goes out. The reference splits the same
// bytes into lines and joins them again, the least any relay does with them.
#include <cstring>
#include <string>
#include <vector>

#include "HTTPHeader.h"
#include "bench_env.h"

namespace {

// Twelve header lines after the request line; eachLine stops at the closing empty line, so that
// line never reaches the engine.
const std::string kRequest =
    "GET /shop/catalogue/list.html?cat=rope&page=2 HTTP/1.1\r\n"
    "Host: www.shop.test\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko/20100101 Firefox/120.0\r\n"
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8\r\n"
    "Accept-Language: en-GB,en;q=0.5\r\n"
    "Accept-Encoding: gzip, deflate, br\r\n"
    "Referer: http://www.shop.test/shop/index.html?cat=rope\r\n"
    "Cookie: session=4f2a9c1e7b3d8a6e; theme=dark; basket=3\r\n"
    "Connection: keep-alive\r\n"
    "Upgrade-Insecure-Requests: 1\r\n"
    "If-Modified-Since: Mon, 14 Dec 2026 10:00:00 GMT\r\n"
    "Cache-Control: max-age=0\r\n"
    "\r\n";

// Two Set-Cookie lines, so the response block carries one field name twice.
const std::string kResponse =
    "HTTP/1.1 200 OK\r\n"
    "Server: nginx\r\n"
    "Date: Mon, 14 Dec 2026 14:17:10 GMT\r\n"
    "Content-Type: text/html; charset=utf-8\r\n"
    "Content-Length: 20480\r\n"
    "Last-Modified: Mon, 14 Dec 2026 14:16:34 GMT\r\n"
    "Connection: keep-alive\r\n"
    "ETag: \"6b1ffa42-5000\"\r\n"
    "Accept-Ranges: bytes\r\n"
    "Set-Cookie: session=4f2a9c1e7b3d8a6e; Path=/; HttpOnly\r\n"
    "Set-Cookie: theme=dark; Path=/; Max-Age=86400\r\n"
    "Cache-Control: no-cache\r\n"
    "Vary: Accept-Encoding\r\n"
    "\r\n";

// Calls take(line) for every line of the block before the empty one; the
// line is held in a reused buffer, NUL-terminated, without its "\r\n".
template <typename Take>
void eachLine(const std::string& block, std::string& line, Take take) {
    const char* p = block.data();
    const char* end = p + block.size();
    while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p));
        // A last line without "\n" still counts, ending at the block's end.
        if (!nl) nl = end;
        // Only a "\r" directly before "\n" is dropped, so bare "\n" endings work too.
        const char* stop = (nl > p && nl[-1] == '\r') ? nl - 1 : nl;
        // The first empty line ends the block; bytes after it are never passed on.
        if (stop == p) return;
        line.assign(p, stop);
        take(line);
        // When nl was the block's end, p passes end and the loop stops.
        p = nl + 1;
    }
}

// One header record serves every iteration and is reset at its start, so making and freeing the
// record stays out of the timing.
void runEngine(benchmark::State& state, const std::string& block, bool request) {
    HTTPHeader* h = HTTPHeader_new();
    if (!h) {
        state.SkipWithError("no header record");
        return;
    }
    if (request) HTTPHeader_setRequestType(h);
    else HTTPHeader_setResponseType(h);
    std::string line;
    // Every line here is far shorter than 256 bytes, so the buffer does not grow inside the timed
    // loop.
    line.reserve(256);
    for (auto _ : state) {
        HTTPHeader_reset(h);
        bool ok = true;
        // All lines are still fed after one fails; the result is checked once the whole block is
        // in.
        eachLine(block, line, [&](const std::string& l) { ok &= HTTPHeader_putLine(h, l.c_str()) == 1; });
        if (!ok) {
            // The record's own error text names the failure, and the loop ends there.
            state.SkipWithError(HTTPHeader_errorText(h));
            break;
        }
        benchmark::DoNotOptimize(HTTPHeader_headerStr(h));
    }
    HTTPHeader_delete(h);
    // The bytes counted include each "\r\n" and the closing empty line.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block.size()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void runReference(benchmark::State& state, const std::string& block) {
    std::vector<std::string> lines;
    std::string line;
    std::string text;
    line.reserve(256);
    for (auto _ : state) {
        lines.clear();
        // Each line gets its "\r\n" back, as a relay would copy it.
        eachLine(block, line, [&](const std::string& l) { lines.push_back(l + "\r\n"); });
        text.clear();
        for (const std::string& l : lines) text += l;
        // The empty line ending the block, which eachLine left out.
        text += "\r\n";
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block.size()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// Each engine row runs next to a reference row on the same bytes.
void BM_RequestHeader(benchmark::State& state) { runEngine(state, kRequest, true); }
BENCHMARK(BM_RequestHeader);

void BM_RequestHeader_Reference(benchmark::State& state) { runReference(state, kRequest); }
BENCHMARK(BM_RequestHeader_Reference);

void BM_ResponseHeader(benchmark::State& state) { runEngine(state, kResponse, false); }
BENCHMARK(BM_ResponseHeader);

void BM_ResponseHeader_Reference(benchmark::State& state) { runReference(state, kResponse); }
BENCHMARK(BM_ResponseHeader_Reference);

}  // namespace

VL_BENCH_MAIN()

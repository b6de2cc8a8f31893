// What learning each link of a page came to, remembered by the relaying
// thread: the next view of the page (or another page with the same base)
// learns the same link text without resolving it again or asking the
// resource store. Pages that change on every view still hold mostly the
// links of their last version; only what differs is learned anew.
//
// An outcome is used while nothing has left the resource store since it was
// found (the store's generation is the same) and for at most a second, so
// the store still hears of every link it holds about once a second, as its
// least-recently-offered order needs. Each thread keeps two sets of at most
// HTMLLINKMEMO_SIZE outcomes, the older dropped when the newer fills: what
// pages keep offering stays, one-off links (a token in a query) pass through.
// Base and link longer than HTMLLINKMEMO_MAX_KEY together are not
// remembered, so a thread holds a few hundred KB at most.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

enum : size_t { HTMLLINKMEMO_SIZE = 512, HTMLLINKMEMO_MAX_KEY = 256 };
enum : int64_t { HTMLLINKMEMO_FRESH_MS = 1000 };

// What a link came to: nothing learned (not a link of this site), or the
// resource learned, with the identifier that goes into the page ("" none).
struct HTMLLinkOutcome {
    bool learned = false;
    std::string id;
};

// The outcome remembered for the link text resolved against base, with
// flags standing for what else the learning depended on; none (nullptr)
// when it has to be learned. The result stays valid until the thread's next
// HTMLLinkMemo call.
const HTMLLinkOutcome* HTMLLinkMemo_find(std::string_view base, std::string_view link, unsigned flags);
// Remembers what learning the link came to; generation is the resource
// store's (HTTPResourceTree_generation) read before the learning began.
// Allocation failures forget it.
void HTMLLinkMemo_put(std::string_view base, std::string_view link, unsigned flags, uint64_t generation,
                      bool learned, std::string_view id);
// Forgets what the calling thread remembers.
void HTMLLinkMemo_clear();
// How long an outcome is used, in milliseconds (HTMLLINKMEMO_FRESH_MS).
void HTMLLinkMemo_setFreshness(int64_t ms);

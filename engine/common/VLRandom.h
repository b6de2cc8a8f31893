// Unpredictable bytes for the identifiers the engine puts into pages,
// cookies and links, drawn on every request.
//
// Each thread keeps its own ChaCha20 generator, keyed from OpenSSL's
// generator (seeded by the system) when the thread first asks, rekeyed
// after every draw from its own output (so bytes handed out earlier cannot
// be recomputed from the state) and seeded afresh after 1 MiB and in a
// forked child. A draw takes no lock and makes no system call: the shared
// generator checks for a fork with a system call on every draw.
#pragma once
#include <cstddef>
#include <cstdint>

// Fills n bytes: 1, or 0 when the generator could not be seeded (the
// bytes are then cleared).
int VLRandom_bytes(void* out, size_t n);

// The ChaCha20 block function (RFC 8439, 2.3) of a 32-byte key, a block
// counter and a 12-byte nonce: 64 bytes of key stream into out.
void VLRandom_chachaBlock(const uint8_t key[32], uint32_t counter, const uint8_t nonce[12], uint8_t out[64]);

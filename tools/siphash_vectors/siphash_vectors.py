#!/usr/bin/env python3
"""Test vectors of SipHash-c-d (64-bit digest), from a second implementation of the algorithm.

The desktop's SipHash is checked against two tables: SipHash-2-4, whose vectors the algorithm's
authors published (key 00 01 .. 0f, message 00 01 .. n-1 for n = 0 .. 63), and SipHash-1-3,
for which no table is published. This script writes both from the algorithm's definition, so
that the 2-4 table checks this script and the 1-3 table then checks the C++ code. With
--openssl it also asks OpenSSL's SIPHASH MAC (which takes the round counts as parameters) for
each vector and fails on any difference.

    python3 tools/siphash_vectors/siphash_vectors.py [--openssl]
"""

import subprocess
import sys

MASK = (1 << 64) - 1


def rotl(x, b):
    return ((x << b) | (x >> (64 - b))) & MASK


def sipround(v0, v1, v2, v3):
    v0 = (v0 + v1) & MASK
    v1 = rotl(v1, 13) ^ v0
    v0 = rotl(v0, 32)
    v2 = (v2 + v3) & MASK
    v3 = rotl(v3, 16) ^ v2
    v0 = (v0 + v3) & MASK
    v3 = rotl(v3, 21) ^ v0
    v2 = (v2 + v1) & MASK
    v1 = rotl(v1, 17) ^ v2
    v2 = rotl(v2, 32)
    return v0, v1, v2, v3


def siphash(c, d, key, message):
    k0 = int.from_bytes(key[:8], "little")
    k1 = int.from_bytes(key[8:], "little")
    v = [k0 ^ 0x736F6D6570736575, k1 ^ 0x646F72616E646F6D,
         k0 ^ 0x6C7967656E657261, k1 ^ 0x7465646279746573]
    # The message, zero-padded to whole words, its length's low byte in the last word's top byte.
    padded = message + bytes((8 - (len(message) + 1) % 8) % 8) + bytes([len(message) & 0xFF])
    for at in range(0, len(padded), 8):
        m = int.from_bytes(padded[at:at + 8], "little")
        v[3] ^= m
        for _ in range(c):
            v = list(sipround(*v))
        v[0] ^= m
    v[2] ^= 0xFF
    for _ in range(d):
        v = list(sipround(*v))
    return v[0] ^ v[1] ^ v[2] ^ v[3]


def openssl_siphash(c, d, key, message):
    out = subprocess.run(
        ["openssl", "mac", "-macopt", "hexkey:" + key.hex(), "-macopt", "size:8",
         "-macopt", f"c-rounds:{c}", "-macopt", f"d-rounds:{d}", "SIPHASH"],
        input=message, capture_output=True, check=True).stdout.decode().strip()
    # OpenSSL prints the digest's eight bytes in little-endian order.
    return int.from_bytes(bytes.fromhex(out), "little")


def main():
    check = "--openssl" in sys.argv[1:]
    key = bytes(range(16))
    for c, d in ((2, 4), (1, 3)):
        print(f"// SipHash-{c}-{d}, key 00..0f, message 00..n-1, n = 0..63")
        for n in range(64):
            message = bytes(range(n))
            digest = siphash(c, d, key, message)
            if check and openssl_siphash(c, d, key, message) != digest:
                sys.exit(f"SipHash-{c}-{d} n={n}: OpenSSL disagrees")
            print(f"0x{digest:016x}ULL,")
    if check:
        print("// OpenSSL agrees on every vector", file=sys.stderr)


if __name__ == "__main__":
    main()

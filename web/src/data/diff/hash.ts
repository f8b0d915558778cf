// Small non-cryptographic hashes for fingerprints: two independent 32-bit lanes give 64 bits,
// plenty to tell element records apart within two models, and cheap enough to run over every
// element of a large model on the page's thread.

/** A 64-bit hash of a text as 16 hex digits (two seeded FNV-1a lanes with a final mix). */
export function hashText(text: string): string {
  let a = 0x811c9dc5;
  let b = 0x9747b28c;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    a = Math.imul(a ^ c, 0x01000193);
    b = Math.imul(b ^ c, 0x5bd1e995);
    b ^= b >>> 15;
  }
  return hex8(mix32(a ^ text.length)) + hex8(mix32(b));
}

/** A 64-bit hash fed piece by piece: texts (each closed by a separator) and one-code tags. */
export class TextHasher {
  private a = 0x811c9dc5;
  private b = 0x9747b28c;
  private n = 0;

  text(s: string): this {
    let a = this.a;
    let b = this.b;
    for (let i = 0; i < s.length; i++) {
      const c = s.charCodeAt(i);
      a = Math.imul(a ^ c, 0x01000193);
      b = Math.imul(b ^ c, 0x5bd1e995);
    }
    this.a = Math.imul(a ^ 0xffff, 0x01000193);
    this.b = Math.imul(b ^ (b >>> 15) ^ 0xffff, 0x5bd1e995);
    this.n += s.length + 1;
    return this;
  }

  tag(code: number): this {
    this.a = Math.imul(this.a ^ (0x10000 | code), 0x01000193);
    this.b = Math.imul(this.b ^ (this.b >>> 15) ^ (0x10000 | code), 0x5bd1e995);
    this.n += 1;
    return this;
  }

  digest(): string {
    return hex8(mix32(this.a ^ this.n)) + hex8(mix32(this.b));
  }
}

/** Final avalanche of a 32-bit lane (from murmur3). */
export function mix32(h: number): number {
  h ^= h >>> 16;
  h = Math.imul(h, 0x85ebca6b);
  h ^= h >>> 13;
  h = Math.imul(h, 0xc2b2ae35);
  h ^= h >>> 16;
  return h >>> 0;
}

export function hex8(n: number): string {
  return (n >>> 0).toString(16).padStart(8, '0');
}

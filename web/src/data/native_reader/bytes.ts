// A little-endian cursor over a native reply. Reading past the end throws, which is the only
// bounds check the replies need: a cut reply never decodes into a plausible model.

const utf8 = new TextDecoder('utf-8');

export class ByteCursor {
  private readonly view: DataView;
  private readonly bytes: Uint8Array;
  offset = 0;

  constructor(buffer: ArrayBuffer | Uint8Array) {
    this.bytes =
      buffer instanceof Uint8Array ? buffer : new Uint8Array(buffer, 0, buffer.byteLength);
    this.view = new DataView(this.bytes.buffer, this.bytes.byteOffset, this.bytes.byteLength);
  }

  get remaining(): number {
    return this.bytes.byteLength - this.offset;
  }

  u8(): number {
    const v = this.view.getUint8(this.offset);
    this.offset += 1;
    return v;
  }

  u32(): number {
    const v = this.view.getUint32(this.offset, true);
    this.offset += 4;
    return v;
  }

  u64(): number {
    const v = this.view.getBigUint64(this.offset, true);
    this.offset += 8;
    return Number(v);
  }

  f64(): number {
    const v = this.view.getFloat64(this.offset, true);
    this.offset += 8;
    return v;
  }

  /** `length` raw bytes, as a view into the reply. */
  take(length: number): Uint8Array {
    if (length > this.remaining) throw new RangeError('reply ends inside a field');
    const out = this.bytes.subarray(this.offset, this.offset + length);
    this.offset += length;
    return out;
  }

  text(length: number): string {
    return utf8.decode(this.take(length));
  }

  /** A u32 byte length and that many UTF-8 bytes. */
  string(): string {
    return this.text(this.u32());
  }
}

/** Binary replies come as an ArrayBuffer or a view over one. */
export function replyBytes(reply: unknown): Uint8Array {
  if (reply instanceof ArrayBuffer) return new Uint8Array(reply);
  if (ArrayBuffer.isView(reply))
    return new Uint8Array(reply.buffer, reply.byteOffset, reply.byteLength);
  throw new Error('native reply is not binary');
}

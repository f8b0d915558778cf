// The reply of `native_entity_text` and `native_entity_closure`: the STEP text of records with
// their byte offsets in the file.

import { ByteCursor } from './bytes';

export interface NativeRecord {
  expressId: number;
  byteOffset: number;
  type: string;
  bytes: Uint8Array;
}

export function decodeRecords(bytes: Uint8Array): NativeRecord[] {
  const cur = new ByteCursor(bytes);
  const count = cur.u32();
  const out: NativeRecord[] = [];
  for (let i = 0; i < count; i++) {
    const expressId = cur.u32();
    const byteOffset = cur.u64();
    const length = cur.u32();
    const type = cur.text(cur.u32());
    out.push({ expressId, byteOffset, type, bytes: cur.take(length).slice() });
  }
  return out;
}

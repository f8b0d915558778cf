// The point-cloud decode worker: one scan, decoded off the page's thread.

import { ScanDecodeCore, type ScanDecodeReply, type ScanDecodeRequest } from './scan_decode_core';

interface Scope {
  onmessage: ((e: MessageEvent<ScanDecodeRequest>) => void) | null;
  postMessage(message: ScanDecodeReply, transfer: ArrayBuffer[]): void;
}

const scope = globalThis as unknown as Scope;
const core = new ScanDecodeCore((reply, transfer) => scope.postMessage(reply, transfer ?? []));
scope.onmessage = (e) => void core.handle(e.data);

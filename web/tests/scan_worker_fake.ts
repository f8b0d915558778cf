// A stand-in for the page's Worker and object URLs, close enough to run the scan worker's real
// script: the script is read back from the Blob it was made from and run in a scope of its own,
// messages are structured clones (transfer lists honoured both ways), and a started worker is
// counted until terminated.

import { vi } from 'vitest';

export type FakeWorkerMode = 'run' | 'error' | 'fail-start';

export interface FakeWorkerLog {
  objectUrls: number;
  started: number;
  terminated: number;
}

// Object URLs outlive one test, as they outlive one scan in a page.
const scripts = new Map<string, Blob>();
let objectUrls = 0;

interface Handlers {
  onmessage: ((event: { data: unknown }) => void) | null;
  onerror: ((event: { message: string; preventDefault(): void }) => void) | null;
  onmessageerror: (() => void) | null;
}

export function installScanWorkerFake(
  mode: FakeWorkerMode = 'run',
): FakeWorkerLog & { restore(): void } {
  const log: FakeWorkerLog = { objectUrls: 0, started: 0, terminated: 0 };
  const urls = URL as unknown as { createObjectURL: ((blob: Blob) => string) | undefined };
  const before = urls.createObjectURL;
  urls.createObjectURL = (blob: Blob) => {
    objectUrls++;
    log.objectUrls++;
    const url = `blob:fake/${objectUrls}`;
    scripts.set(url, blob);
    return url;
  };

  class FakeWorker implements Handlers {
    onmessage: Handlers['onmessage'] = null;
    onerror: Handlers['onerror'] = null;
    onmessageerror: Handlers['onmessageerror'] = null;
    private readonly ready: Promise<{ onmessage: ((event: { data: unknown }) => void) | null }>;
    private live = true;

    constructor(url: string) {
      if (mode === 'fail-start') throw new Error('workers are blocked');
      const blob = scripts.get(url);
      if (!blob) throw new Error(`no script at ${url}`);
      log.started++;
      const scope = {
        onmessage: null as ((event: { data: unknown }) => void) | null,
        postMessage: (message: unknown, transfer: Transferable[]) => {
          const copy = structuredClone(message, { transfer });
          setTimeout(() => this.live && this.onmessage?.({ data: copy }), 0);
        },
      };
      this.ready = blob.text().then((source) => {
        new Function('self', source)(scope);
        return scope;
      });
    }

    postMessage(data: unknown, transfer: Transferable[] = []): void {
      const copy = structuredClone(data, { transfer });
      void this.ready.then((scope) => {
        const fail = (message: string) =>
          this.live && this.onerror?.({ message, preventDefault: () => undefined });
        if (mode === 'error') return fail('the worker ran out of memory');
        try {
          scope.onmessage?.({ data: copy });
        } catch (error) {
          fail(error instanceof Error ? error.message : String(error));
        }
      });
    }

    terminate(): void {
      if (this.live) log.terminated++;
      this.live = false;
    }
  }

  vi.stubGlobal('Worker', FakeWorker);
  return Object.assign(log, {
    restore: () => {
      urls.createObjectURL = before;
      vi.unstubAllGlobals();
    },
  });
}

import { afterEach, describe, expect, test } from 'vitest';
import { CHUNK_SIZE, SINGLE_CALL_LIMIT, saveBytes, saveText } from '../src/platform/saves';
import { installBridge, type FakeBridge, type Handler } from './fake_bridge';

const MiB = 1024 * 1024;
let bridge: FakeBridge | null = null;
afterEach(() => bridge?.uninstall());

// Answers like the native side: begin gives handle 7, writes succeed, finish gives the path.
function nativeSide(overrides: Partial<Record<string, Handler>> = {}): Handler {
  return (cmd, args, headers) => {
    const own = overrides[cmd];
    if (own) return own(cmd, args, headers);
    switch (cmd) {
      case 'save_to_downloads':
        return '/home/u/Downloads/model.ifc';
      case 'save_to_downloads_begin':
        return 7;
      case 'save_to_downloads_finish':
        return '/home/u/Downloads/big.ifc';
      default:
        return null;
    }
  };
}

describe('saving bytes from the page', () => {
  test('the limits are 64 MiB in one call and 8 MiB chunks', () => {
    expect(SINGLE_CALL_LIMIT).toBe(64 * MiB);
    expect(CHUNK_SIZE).toBe(8 * MiB);
  });

  test('exactly 64 MiB goes in one raw-body call with the percent-encoded name', async () => {
    bridge = installBridge(nativeSide());
    const path = await saveBytes(new Uint8Array(64 * MiB), 'Dach Süd #2.ifc', 'application/x-step');
    expect(path).toBe('/home/u/Downloads/model.ifc');
    expect(bridge.calls).toHaveLength(1);
    const [call] = bridge.calls;
    expect(call?.cmd).toBe('save_to_downloads');
    expect(call?.bodyBytes).toBe(64 * MiB);
    expect(call?.headers).toEqual({ 'x-filename': 'Dach%20S%C3%BCd%20%232.ifc' });
    expect(decodeURIComponent(call?.headers?.['x-filename'] ?? '')).toBe('Dach Süd #2.ifc');
  });

  test('one byte more goes as eight 8 MiB chunks and one of 1 byte, strictly in order', async () => {
    let inFlight = 0;
    let maxInFlight = 0;
    bridge = installBridge(
      nativeSide({
        save_to_downloads_write: async () => {
          inFlight++;
          maxInFlight = Math.max(maxInFlight, inFlight);
          await new Promise((r) => setTimeout(r, 1));
          inFlight--;
          return null;
        },
      }),
    );
    const bytes = new Uint8Array(64 * MiB + 1);
    const path = await saveBytes(bytes, 'big.ifc', 'application/x-step');
    expect(path).toBe('/home/u/Downloads/big.ifc');
    expect(bridge.names()).toEqual([
      'save_to_downloads_begin',
      ...Array<string>(9).fill('save_to_downloads_write'),
      'save_to_downloads_finish',
    ]);
    expect(bridge.calls[0]?.args).toEqual({ filename: 'big.ifc' });
    const writes = bridge.calls.filter((c) => c.cmd === 'save_to_downloads_write');
    expect(writes.map((w) => w.bodyBytes)).toEqual([...Array<number>(8).fill(8 * MiB), 1]);
    expect(writes.every((w) => w.headers?.['x-handle'] === '7')).toBe(true);
    expect(bridge.calls.at(-1)?.args).toEqual({ handle: 7 });
    expect(maxInFlight).toBe(1);
  });

  test('a rejected write aborts the save and rethrows the write error', async () => {
    let writes = 0;
    bridge = installBridge(
      nativeSide({
        save_to_downloads_write: () => {
          if (++writes === 3) throw 'No space left on device (os error 28)';
          return null;
        },
        save_to_downloads_abort: () => {
          throw 'abort failed too';
        },
      }),
    );
    await expect(saveBytes(new Uint8Array(80 * MiB), 'x.ifc', '')).rejects.toBe(
      'No space left on device (os error 28)',
    );
    expect(bridge.names()).toEqual([
      'save_to_downloads_begin',
      'save_to_downloads_write',
      'save_to_downloads_write',
      'save_to_downloads_write',
      'save_to_downloads_abort',
    ]);
    expect(bridge.calls.at(-1)?.args).toEqual({ handle: 7 });
  });

  test('a rejected finish aborts too', async () => {
    bridge = installBridge(
      nativeSide({
        save_to_downloads_finish: () => {
          throw 'save error: rename failed';
        },
      }),
    );
    await expect(saveBytes(new Uint8Array(65 * MiB), 'x.ifc', '')).rejects.toBe(
      'save error: rename failed',
    );
    expect(bridge.names().slice(-2)).toEqual([
      'save_to_downloads_finish',
      'save_to_downloads_abort',
    ]);
  });

  test('a cancelled dialog returns null on both paths without writing', async () => {
    bridge = installBridge(
      nativeSide({ save_to_downloads: () => null, save_to_downloads_begin: () => null }),
    );
    expect(await saveBytes(new Uint8Array(10), 'a.csv', 'text/csv')).toBeNull();
    expect(await saveBytes(new Uint8Array(64 * MiB + 1), 'b.ifc', '')).toBeNull();
    expect(bridge.names()).toEqual(['save_to_downloads', 'save_to_downloads_begin']);
  });

  test('shared memory is copied into a private buffer before it crosses', async () => {
    bridge = installBridge(nativeSide());
    const shared = new Uint8Array(new SharedArrayBuffer(16));
    shared.set([1, 2, 3]);
    await saveBytes(shared, 's.bin', '');
    expect(bridge.calls[0]?.bodyShared).toBe(false);
    expect(bridge.calls[0]?.bodyBytes).toBe(16);
  });

  test('text is sent as UTF-8 bytes', async () => {
    let body: Uint8Array | null = null;
    bridge = installBridge(
      nativeSide({
        save_to_downloads: (_c, args) => {
          body = args as Uint8Array;
          return '/t.csv';
        },
      }),
    );
    await saveText('\uFEFFnamé', 't.csv', 'text/csv');
    expect(Array.from(body ?? [])).toEqual([0xef, 0xbb, 0xbf, 0x6e, 0x61, 0x6d, 0xc3, 0xa9]);
  });
});

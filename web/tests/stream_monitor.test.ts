import { act } from 'preact/test-utils';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { openRequests } from '../src/features/open/state';
import { boot, type Booted } from '../src/shell/boot';
import { openInMonitor } from '../src/viewer/path_stream';
import { monitorEntries, resetMonitor } from '../src/viewer/stream_state';
import { installBridge, settle, type FakeBridge } from './fake_bridge';
import { CUBE, packShard, withWord } from './shards';

const EVENT = 'native-shard-ready';

// The native side of one stream as the page sees it: a registry entry that grows shard by shard,
// a reply that comes when the test says, and a record of what was asked.
class FakeNative {
  bridge: FakeBridge;
  shards: ArrayBuffer[] = [];
  jobsDone = 0;
  jobsTotal = 0;
  done = false;
  failed: string | null = null;
  cacheKey: string | null = null;
  streamedPath: string | null = null;
  fetched: number[] = [];
  /** Listeners of the shard event when the stream command arrived. */
  listenersAtStart = -1;
  extract: (path: string) => string = (path) => path.replace(/\.ifczip$/i, '.ifc');
  /** What the stream command does; the default replays: everything is announced, then it replies. */
  onStream: () => unknown = () => {
    this.finishShards();
    return this.stats();
  };
  private reply: ((v: unknown) => void) | null = null;

  constructor() {
    this.bridge = installBridge((cmd, args) => this.handle(cmd, args as Record<string, unknown>));
  }

  stats(over: Partial<Record<string, number>> = {}): Record<string, number> {
    return {
      totalMeshes: 3,
      totalVertices: 24,
      totalTriangles: 36,
      parseTimeMs: 41.5,
      geometryTimeMs: 41.5,
      totalTimeMs: 44,
      ...over,
    };
  }

  /** The three cube meshes of `stats`, in two shards. */
  finishShards(): void {
    this.produce(packShard([CUBE, CUBE], 128, 300));
    this.produce(packShard([CUBE], 300, 300));
    this.done = true;
  }

  produce(shard: ArrayBuffer): void {
    this.shards.push(shard);
    this.jobsDone = Math.min(this.jobsDone + 150, 300);
    this.jobsTotal = 300;
    this.bridge.emit(EVENT, { shardIndex: this.shards.length - 1 });
  }

  /** A stream that runs until `finish`. */
  running(): void {
    this.onStream = () => new Promise((resolve) => (this.reply = resolve));
  }

  finish(stats: unknown = this.stats()): void {
    this.done = true;
    this.reply?.(stats);
  }

  private handle(cmd: string, args: Record<string, unknown>): unknown {
    switch (cmd) {
      case 'desktop_main_viewer_enabled':
        return true;
      case 'extract_ifczip':
        return this.extract(String(args.path));
      case 'get_geometry_streaming_from_path':
        this.cacheKey = String(args.cacheKey);
        this.streamedPath = String(args.path);
        this.listenersAtStart = this.bridge.listeners(EVENT);
        return this.onStream();
      case 'get_native_geometry_cache_stream_status':
        if (args.cacheKey !== this.cacheKey) return null;
        return {
          cacheKey: this.cacheKey,
          totalMeshes: this.jobsTotal,
          readyShardCount: this.shards.length,
          readyMeshes: this.jobsDone,
          done: this.done,
          failed: this.failed !== null,
          ...(this.failed ? { errorMessage: this.failed } : {}),
        };
      case 'get_native_geometry_cache_packed_shard': {
        const index = Number(args.shardIndex);
        this.fetched.push(index);
        const shard = this.shards[index];
        if (!shard) throw `shard ${index} not ready for ${this.cacheKey}`;
        return shard;
      }
      default:
        return null;
    }
  }
}

let native: FakeNative | null = null;
let page: Booted | null = null;
let root: HTMLElement | null = null;

afterEach(async () => {
  native?.finish();
  await settle();
  page?.dispose();
  native?.bridge.uninstall();
  root?.remove();
  page = native = root = null;
  delete window.__devOpen;
  delete window.__quovixOpenPaths;
  delete window.__quovixPendingOpen;
  openRequests.value = [];
  resetMonitor();
});

async function bootWith(setup: (n: FakeNative) => void = () => {}): Promise<FakeNative> {
  const n = new FakeNative();
  native = n;
  setup(n);
  const el = document.createElement('div');
  root = el;
  document.body.appendChild(el);
  await act(async () => {
    page = boot({ root: el, search: '' });
    await page.ready;
  });
  await settle();
  return n;
}

function card(): HTMLElement {
  const el = root?.querySelector<HTMLElement>('[data-stream-monitor]');
  if (!el) throw new Error('no monitor card');
  return el;
}

async function phase(expected: string): Promise<HTMLElement> {
  await vi.waitFor(() => expect(card().dataset.phase).toBe(expected), { timeout: 2000 });
  return card();
}

function open(path: string): Promise<void> {
  return act(() => window.__devOpen?.(path));
}

describe('stream monitor', () => {
  test('a replay announces every shard before it replies: each is read once and the totals agree', async () => {
    const n = await bootWith();
    await open('/models/house.ifc');
    const el = await phase('done');
    expect(n.listenersAtStart).toBe(1);
    expect(n.cacheKey).toMatch(/^native-0-\d{10,}$/);
    expect(n.streamedPath).toBe('/models/house.ifc');
    expect(n.fetched).toEqual([0, 1]);
    expect({ ...el.dataset }).toMatchObject({
      shards: '2',
      meshes: '3',
      vertices: '24',
      triangles: '36',
      replyMeshes: '3',
      replyVertices: '24',
      replyTriangles: '36',
      agree: 'true',
    });
    expect(el.textContent).toContain("The received counts equal the reply's totals");
    expect(el.textContent).toContain('41.5 ms');
    expect(el.querySelector('[role="progressbar"]')).toBeNull();
    // The subscription ends with the stream.
    expect(n.bridge.listeners(EVENT)).toBe(0);
  });

  test('a stream that meshes while it runs shows its progress; a shard announced twice is read once', async () => {
    const n = await bootWith((n) => n.running());
    await open('/models/house.ifc');
    await vi.waitFor(() => expect(n.cacheKey).not.toBeNull());
    n.produce(packShard([CUBE, CUBE], 150, 300));
    n.bridge.emit(EVENT, { shardIndex: 0 });
    await vi.waitFor(() => expect(card().dataset.shards).toBe('1'));
    const bar = card().querySelector('[role="progressbar"]');
    expect(bar?.getAttribute('aria-valuenow')).toBe('50');
    expect(card().dataset.phase).toBe('streaming');
    expect(card().dataset.replyMeshes).toBeUndefined();

    n.produce(packShard([CUBE], 300, 300));
    await vi.waitFor(() => expect(card().dataset.shards).toBe('2'));
    n.finish();
    const el = await phase('done');
    expect(n.fetched).toEqual([0, 1]);
    expect(el.dataset.agree).toBe('true');
  });

  test('counts that differ from the reply are shown as a disagreement', async () => {
    const n = await bootWith(
      (n) => (n.onStream = () => (n.finishShards(), n.stats({ totalTriangles: 35 }))),
    );
    await open('/models/house.ifc');
    const el = await phase('done');
    expect(el.dataset.agree).toBe('false');
    expect(el.querySelector('[data-row="triangles"] .monitor-bad')).not.toBeNull();
    expect(el.querySelector('[data-row="meshes"] .monitor-ok')).not.toBeNull();
    expect(el.textContent).toContain("The received counts differ from the reply's totals");
  });

  test.each(['/m/Plan.IfcZip', '/m/site.IFCZIP'])(
    'the archive %s is extracted first and its model streamed',
    async (path) => {
      const n = await bootWith();
      await open(path);
      const el = await phase('done');
      const names = n.bridge.names().filter((c) => c !== 'desktop_main_viewer_enabled');
      expect(names.filter((c) => !c.startsWith('shared_state_')).slice(0, 2)).toEqual([
        'extract_ifczip',
        'get_geometry_streaming_from_path',
      ]);
      expect(n.bridge.calls.find((c) => c.cmd === 'extract_ifczip')?.args).toEqual({ path });
      const extracted = path.replace(/\.ifczip$/i, '.ifc');
      expect(n.streamedPath).toBe(extracted);
      expect(el.textContent).toContain(`Extracted to ${extracted}`);
    },
  );

  test('an extraction error is shown and no stream starts', async () => {
    const message = 'ifczip: the archive holds no IFC model (.ifc)';
    await bootWith((n) => {
      n.extract = () => {
        throw message;
      };
    });
    await open('/m/empty.ifczip');
    const el = await phase('failed');
    expect(el.querySelector('.monitor-error')?.textContent).toBe(`Extraction failed${message}`);
    expect(native?.bridge.names()).not.toContain('get_geometry_streaming_from_path');
    expect(native?.bridge.names()).not.toContain('get_native_geometry_cache_stream_status');
  });

  test.each([
    [
      'a stream the native side failed',
      (n: FakeNative) => {
        n.onStream = () => {
          n.failed = 'read error: No such file or directory (os error 2)';
          return new Promise(() => {});
        };
      },
      'Stream failed',
      'read error: No such file or directory (os error 2)',
    ],
    [
      'a refused command',
      (n: FakeNative) => {
        n.onStream = () => Promise.reject('refused: the path was not opened by the user');
      },
      'Stream failed',
      'refused: the path was not opened by the user',
    ],
    [
      'a shard with a bad version',
      (n: FakeNative) => {
        n.onStream = () => {
          n.produce(withWord(packShard([CUBE]), 1, 2));
          n.done = true;
          return n.stats();
        };
      },
      'Shard 0 failed',
      'Unsupported packed geometry cache shard version: 2',
    ],
    [
      'a shard the native side cannot give',
      (n: FakeNative) => {
        n.onStream = () => {
          n.finishShards();
          n.shards[1] = undefined as unknown as ArrayBuffer;
          return n.stats();
        };
      },
      'Shard 1 failed',
      'shard 1 not ready for native-0-',
    ],
  ])('%s is shown as text', async (_what, setup, heading, message) => {
    await bootWith(setup);
    await open('/models/house.ifc');
    const el = await phase('failed');
    expect(el.querySelector('.monitor-error strong')?.textContent).toBe(heading);
    expect(el.querySelector('.monitor-error-text')?.textContent).toContain(message);
  });

  test('a stream without a new shard for the stall time fails with its counts', async () => {
    const n = new FakeNative();
    native = n;
    n.onStream = () => {
      n.produce(packShard([CUBE], 40, 300));
      return new Promise(() => {});
    };
    await openInMonitor('/models/slow.ifc', 'slow.ifc', { pollMs: 5, stallMs: 40 });
    const e = monitorEntries.value[0];
    expect(e?.phase).toBe('failed');
    expect(e?.problem).toEqual({
      key: 'loader.stream.stalled',
      values: { cacheKey: n.cacheKey, read: 1, ready: 1, processed: 40 },
    });
    expect(n.bridge.listeners(EVENT)).toBe(0);
  });

  test('model strings are shown as text', async () => {
    await bootWith();
    await open('/m/<img src=x onerror=alert(1)>.ifc');
    const el = await phase('done');
    expect(el.querySelector('img')).toBeNull();
    expect(el.querySelector('.monitor-name')?.textContent).toBe('<img src=x onerror=alert(1)>.ifc');
  });
});

import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { FederationRegistry } from '../src/data/federation_registry';
import { selection, selectionStore } from '../src/data/stores/selection';
import { AppRoot, SCAN_NEEDS_WEBGPU } from '../src/shell/host/app_root';
import { resetPointDisplay, setPointEdl } from '../src/data/pointclouds/display';
import { scanSnapSets } from '../src/data/pointclouds/snap_sets';
import { CanvasHost, resetSwitchRequest } from '../src/shell/host/canvas_host';
import { IfcCanvas } from '../src/shell/host/IfcCanvas';
import { hideLoader } from '../src/shell/host/loader_state';
import { ModelsRegistry } from '../src/shell/host/models';
import { openError } from '../src/shell/host/open_errors';
import { useModelPicker } from '../src/shell/host/model_picker';
import { OpenErrorNotice } from '../src/shell/host/Overlays';
import { unsupportedText } from '../src/shell/host/drop';
import type { GeometryEvent } from '../src/viewer/types';
import { installBridge, settle, type FakeBridge, type Handler } from './fake_bridge';
import { encodeStore } from './native_reader_encode';
import { canvasInPage, fakeParts, info, mesh } from './viewer_host_fakes';

const GIB = 2 ** 30;
const MIB = 2 ** 20;

let bridge: FakeBridge | null = null;
let mount: HTMLElement | null = null;

beforeEach(() => {
  resetSwitchRequest();
  vi.spyOn(console, 'info').mockImplementation(() => {});
});

afterEach(() => {
  if (mount) render(null, mount);
  mount?.remove();
  mount = null;
  bridge?.uninstall();
  bridge = null;
  openError.value = null;
  hideLoader();
  document.body.innerHTML = '';
  vi.useRealTimers();
});

function events(): GeometryEvent[] {
  return [
    { type: 'start', totalEstimate: 2 },
    { type: 'batch', meshes: [mesh(40), mesh(41)], totalSoFar: 2, coordinateInfo: info() },
    { type: 'complete', totalMeshes: 2, coordinateInfo: info() },
  ];
}

// A wall (#40) and an opening (#41) with geometry; the opening is hidden by default.
const STORE = encodeStore({
  entities: [
    { id: 40, type: 'IFCWALL', geometry: true, name: 'South wall' },
    { id: 41, type: 'IFCOPENINGELEMENT', geometry: true },
  ],
  types: [
    ['IFCWALL', [40]],
    ['IFCOPENINGELEMENT', [41]],
  ],
});

/** A desktop whose files are `sizes` (bytes by path) with `availCommit` free. */
function desktop(
  sizes: Record<string, number>,
  availCommit: number | null,
  extra?: Handler,
): FakeBridge {
  return installBridge((cmd, args, headers) => {
    // The test's own answers come first.
    const own = extra?.(cmd, args, headers);
    if (own !== null && own !== undefined) return own;
    const a = (args ?? {}) as Record<string, unknown>;
    if (cmd === 'ifc_file_size') {
      const size = sizes[String(a.path)];
      if (size === undefined) throw `stat error: no such file ${String(a.path)}`;
      return size;
    }
    if (cmd === 'get_native_store') return STORE.slice().buffer;
    if (cmd === 'memory_status')
      return availCommit === null ? {} : { availCommit, totalCommit: 16 * GIB };
    if (cmd === 'get_native_instanced_shard') return new ArrayBuffer(0);
    return null;
  });
}

async function startedRoot(evts: () => GeometryEvent[] = events) {
  const parts = fakeParts(evts);
  const host = new CanvasHost({ parts });
  const root = new AppRoot(host, new ModelsRegistry(new FederationRegistry()), bridge !== null);
  // The canvas reports finished geometry to the root, as the page wires them.
  (host as unknown as { options: { onGeometryComplete: unknown } }).options.onGeometryComplete = (
    i: number,
    inf: never,
    r: never,
  ) => root.geometryComplete(i, inf, r);
  await host.start(canvasInPage());
  return { root, host, parts };
}

describe('opening paths in the desktop', () => {
  test('a path streams its geometry natively while its entity store is read', async () => {
    bridge = desktop({ '/m/house.ifc': 3 * MIB }, null);
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const infoLog = vi.mocked(console.info);
    const { root, parts } = await startedRoot();
    await root.open([{ kind: 'path', path: '/m/house.ifc' }], false);
    const [model] = root.registry.models.value;
    expect(model).toMatchObject({ name: 'house.ifc', offset: 0, modelIndex: 0, maxExpressId: 41 });
    expect(model!.fileSizeMb).toBe(3);
    expect(model!.geometryComplete).toBe(true);
    expect([...model!.meshIds]).toEqual([40, 41]);
    expect(parts.log.streams.map((s) => s.path)).toEqual(['/m/house.ifc']);
    expect(bridge.calls.find((c) => c.cmd === 'get_native_store')?.args).toEqual({
      path: '/m/house.ifc',
    });
    const lines = infoLog.mock.calls.map((c) => String(c[0]));
    expect(lines).toContain('[desktop] native store: 2 entities, 0 relationships');
    expect(lines.some((l) => /^\[load\] total \d+ms \(overlap=true\)$/.test(l))).toBe(true);
    expect(openError.value).toBeNull();
  });

  test('two paths added below the memory head room stop before the second', async () => {
    // Head room 2 GiB + 4 × 300 MiB is needed for the second file; 2.5 GiB is free.
    bridge = desktop({ '/m/a.ifc': 100 * MIB, '/m/b.ifc': 300 * MIB }, 2.5 * GIB);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { root } = await startedRoot();
    await root.open(
      [
        { kind: 'path', path: '/m/a.ifc' },
        { kind: 'path', path: '/m/b.ifc' },
      ],
      true,
    );
    expect(root.registry.models.value.map((m) => m.name)).toEqual(['a.ifc']);
    expect(warn).toHaveBeenCalledWith('[batch] stopped before model 2/2: not enough memory');
    expect(
      vi
        .mocked(console.info)
        .mock.calls.map((c) => String(c[0]))
        .some(
          (l) =>
            l.startsWith('[mem] free 2.5 GB of 16.0 GB commit, next model needs ~3.2 GB') &&
            l.endsWith('→ STOP'),
        ),
    ).toBe(true);
    expect(openError.value).toMatchObject({
      kind: 'memory-limit',
      values: { done: 1, total: 2, left: 1 },
    });
    expect(root.offerShown.value).toBe(true);
    expect(root.offerPaths.value).toEqual(['/m/a.ifc', '/m/b.ifc']);

    const el = document.createElement('div');
    document.body.appendChild(el);
    mount = el;
    await act(async () => render(<OpenErrorNotice root={root} />, el));
    const text = el.textContent ?? '';
    expect(text).toContain('Not enough memory for more models');
    expect(text).toContain('Loaded 1 of 2 models. The system has 2.5 GB of memory left');
    expect(text).toContain('add swap space');
    expect(el.querySelector('[data-native-offer] button')?.textContent).toBe('Switch to native');
  });

  test.each([
    ['every path an IFC file', ['/m/a.ifc', '/m/b.IFC'], true],
    ['an archive among them', ['/m/a.ifc', '/m/b.ifczip'], false],
  ])('the native offer with %s: %s', async (_name, paths, shown) => {
    bridge = desktop(Object.fromEntries(paths.map((p) => [p, 300 * MIB])), 1 * GIB);
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { root } = await startedRoot();
    await root.open(
      paths.map((path) => ({ kind: 'path' as const, path })),
      true,
    );
    expect(openError.value?.kind).toBe('memory-limit');
    expect(root.offerShown.value).toBe(shown);
  });

  test('a refused switch shows its text and enables the button again', async () => {
    bridge = desktop({}, null, (cmd) => {
      if (cmd === 'renderer_switch_to_native')
        throw 'the native viewer can reopen local IFC/scan files or an Quovix federation';
      return null;
    });
    const { root } = await startedRoot();
    root.offerPaths.value = ['/m/a.ifc'];
    openError.value = { kind: 'gpu-memory' };
    const el = document.createElement('div');
    document.body.appendChild(el);
    mount = el;
    await act(async () => render(<OpenErrorNotice root={root} />, el));
    const button = el.querySelector<HTMLButtonElement>('[data-native-offer] button')!;
    await act(async () => button.click());
    await settle();
    expect(bridge.calls.find((c) => c.cmd === 'renderer_switch_to_native')?.args).toEqual({
      paths: ['/m/a.ifc'],
    });
    expect(el.textContent).toContain('the native viewer can reopen local IFC/scan files');
    expect(button.disabled).toBe(false);
  });

  test('an archive that does not extract shows its message', async () => {
    bridge = desktop({ '/m/p.ifczip': 5 * MIB }, null, (cmd) => {
      if (cmd === 'extract_ifczip') throw 'ifczip: the archive holds no IFC file';
      return null;
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { root } = await startedRoot();
    await root.open([{ kind: 'path', path: '/m/p.ifczip' }], false);
    expect(warn).toHaveBeenCalledWith(
      '[ifczip] extract failed:',
      'ifczip: the archive holds no IFC file',
    );
    expect(openError.value).toEqual({
      kind: 'ifczip-failed',
      message: 'ifczip: the archive holds no IFC file',
    });
    expect(root.registry.models.value).toEqual([]);
  });

  // A setup path opens as a setup (viewer_host_setup_path). A scan needs the point layer of
  // the WebGPU renderer; without one it fails as a scan, not as a format this version lacks.
  test('a scan where the renderer has no point layer fails as a scan and reads nothing', async () => {
    bridge = desktop({ '/m/scan.e57': 1 }, null);
    const { root } = await startedRoot();
    await root.open([{ kind: 'path', path: '/m/scan.e57' }], false);
    expect(openError.value).toEqual({ kind: 'scan-failed', message: SCAN_NEEDS_WEBGPU });
    expect(bridge.calls.map((c) => c.cmd)).not.toContain('scan_open');
    expect(root.registry.models.value).toEqual([]);
  });

  test('a stalled 500 MiB load prompts after 420,000 ms; Stop ends it as stalled', async () => {
    bridge = desktop({ '/m/big.ifc': 500 * MIB }, null, (cmd) =>
      cmd === 'get_native_store' ? new Promise(() => {}) : null,
    );
    const { root } = await startedRoot(() => []);
    // The store never answers, and the geometry stream never ends.
    vi.useFakeTimers();
    const done = root.open([{ kind: 'path', path: '/m/big.ifc' }], false);
    await vi.advanceTimersByTimeAsync(419_000);
    expect(root.stallPrompt.value).toBeNull();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(root.stallPrompt.value).toEqual({ minutes: 7 });
    root.stallStop();
    await vi.advanceTimersByTimeAsync(0);
    await done;
    expect(openError.value).toEqual({ kind: 'load-stalled', values: { file: 'big.ifc' } });
    expect(root.registry.models.value).toEqual([]);
    expect(root.isBusy()).toBe(false);
  });
});

describe('a batch', () => {
  test('stops after a model that ran out of video memory', async () => {
    bridge = desktop({ '/m/a.ifc': MIB, '/m/b.ifc': MIB }, null);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { root, parts } = await startedRoot();
    parts.log.renderers[0]!.addResult = { ok: false, reason: 'out-of-memory' };
    await root.open(
      [
        { kind: 'path', path: '/m/a.ifc' },
        { kind: 'path', path: '/m/b.ifc' },
      ],
      false,
    );
    expect(openError.value).toEqual({ kind: 'gpu-memory' });
    expect(warn).toHaveBeenCalledWith('[batch] stopped after model 1/2: GPU out of memory');
    expect(parts.log.streams.map((s) => s.path)).toEqual(['/m/a.ifc']);
    expect(root.registry.models.value).toEqual([]);
  });

  test('removing a model frees its range and the label names the rest', async () => {
    bridge = desktop({ '/m/a.ifc': MIB, '/m/b.ifc': MIB, '/m/c.ifc': MIB }, 64 * GIB);
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { root, parts } = await startedRoot();
    await root.open(
      ['/m/a.ifc', '/m/b.ifc', '/m/c.ifc'].map((path) => ({ kind: 'path' as const, path })),
      false,
    );
    const [a, b, c] = root.registry.models.value;
    // Each range holds the largest id (41) and 1,000,000 edit ids; the next starts after it.
    expect([a!.offset, b!.offset, c!.offset]).toEqual([0, 1_000_042, 2_000_084]);
    expect(root.fileLabel.value).toBe('a.ifc +2');
    const renderer = parts.log.renderers[0]!;
    expect(renderer.meshes.map((m) => m.expressId)).toEqual([
      40, 41, 1_000_082, 1_000_083, 2_000_124, 2_000_125,
    ]);
    selectionStore.select(1_000_082);
    expect(selection.value.selectedId).toBe(1_000_082);
    await root.removeModel(b!.id);
    expect(selection.value.selectedId).toBeNull();
    expect(root.registry.models.value.map((m) => m.name)).toEqual(['a.ifc', 'c.ifc']);
    expect(root.fileLabel.value).toBe('a.ifc +1');
    expect(renderer.meshes.map((m) => m.expressId)).toEqual([40, 41, 2_000_124, 2_000_125]);
    expect(root.registry.sources.value.map((s) => (s.kind === 'path' ? s.path : ''))).toEqual([
      '/m/a.ifc',
      '/m/c.ifc',
    ]);
  });
});

describe('opening files in the browser', () => {
  test('bytes go through the adaptive source; its failure shows the generic notice', async () => {
    const parts = fakeParts(events, {
      adaptiveError: new Error('The web engine is not part of this version'),
    });
    const host = new CanvasHost({ parts });
    const root = new AppRoot(host, new ModelsRegistry(new FederationRegistry()), false);
    await host.start(canvasInPage());
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const file = new File([new Uint8Array(16)], 'house.ifc');
    const outcome = await root.loadModel(
      async () => ({
        name: file.name,
        sizeBytes: file.size,
        bytes: await file.arrayBuffer(),
        sourcePath: null,
        nativeStorePath: null,
        parse: async () => null,
      }),
      { kind: 'file', file },
      file.name,
      false,
    );
    expect(outcome).toEqual({
      kind: 'failed',
      error: 'The web engine is not part of this version',
    });
    expect(openError.value).toEqual({
      kind: 'generic',
      message: 'The web engine is not part of this version',
    });
    expect(root.registry.models.value).toEqual([]);
  });

  test('a drop on the right half with no model open opens as new, naming what it leaves', async () => {
    const parts = fakeParts(events);
    const host = new CanvasHost({ parts });
    const root = new AppRoot(host, new ModelsRegistry(new FederationRegistry()), false);
    const open = vi.spyOn(root, 'open').mockResolvedValue();
    const el = document.createElement('div');
    document.body.appendChild(el);
    mount = el;
    await act(async () => render(<IfcCanvas host={host} root={root} />, el));
    const box = el.querySelector<HTMLElement>('.ifc-canvas')!;
    box.getBoundingClientRect = () => ({
      left: 0,
      top: 0,
      width: 800,
      height: 600,
      right: 800,
      bottom: 600,
      x: 0,
      y: 0,
      toJSON: () => ({}),
    });
    const file = new File([new Uint8Array(4)], 'tower.ifc');
    const notes = new File([new Uint8Array(4)], 'notes.txt');
    const drop = new Event('drop', { bubbles: true, cancelable: true }) as DragEvent;
    Object.defineProperty(drop, 'clientX', { value: 700 });
    Object.defineProperty(drop, 'dataTransfer', { value: { files: [file, notes] } });
    await act(async () => {
      box.dispatchEvent(drop);
    });
    expect(open).toHaveBeenCalledWith([{ kind: 'file', file }], false, [
      unsupportedText('notes.txt'),
    ]);
  });
});

describe('the open and add picker', () => {
  function Buttons({ root }: { root: AppRoot }) {
    const { choose, input } = useModelPicker(root);
    return (
      <>
        <button type="button" onClick={() => void choose(false)} />
        <button type="button" onClick={() => void choose(true)} />
        {input}
      </>
    );
  }

  async function buttons(root: AppRoot): Promise<HTMLButtonElement[]> {
    const el = document.createElement('div');
    document.body.appendChild(el);
    mount = el;
    await act(async () => render(<Buttons root={root} />, el));
    return [...el.querySelectorAll<HTMLButtonElement>('button')];
  }

  test('in the desktop the dialog paths open as new models; Add with none open opens', async () => {
    bridge = desktop({}, null, (cmd) =>
      cmd === 'shell_open_dialog' ? ['/m/a.ifc', '/m/b.ifczip'] : null,
    );
    const { root } = await startedRoot();
    const open = vi.spyOn(root, 'open').mockResolvedValue();
    const [openButton, addButton] = await buttons(root);
    const paths = [
      { kind: 'path', path: '/m/a.ifc' },
      { kind: 'path', path: '/m/b.ifczip' },
    ];
    await act(async () => openButton!.click());
    await settle();
    expect(bridge.calls.find((c) => c.cmd === 'shell_open_dialog')?.args).toMatchObject({
      title: 'Open models',
      multiple: true,
    });
    expect(open).toHaveBeenLastCalledWith(paths, false);
    await act(async () => addButton!.click());
    await settle();
    // Nothing is open to add to: the dialog is the open one and the paths replace nothing.
    expect(bridge.calls.filter((c) => c.cmd === 'shell_open_dialog')[1]?.args).toMatchObject({
      title: 'Open models',
    });
    expect(open).toHaveBeenLastCalledWith(paths, false);
  });

  test('in the browser the picked files are added to the open models', async () => {
    const parts = fakeParts(events);
    const host = new CanvasHost({ parts });
    const root = new AppRoot(host, new ModelsRegistry(new FederationRegistry()), false);
    root.registry.add({ name: 'a.ifc', store: null, maxExpressId: 10, fileSizeMb: 1 });
    const open = vi.spyOn(root, 'open').mockResolvedValue();
    const [, addButton] = await buttons(root);
    const input = mount!.querySelector<HTMLInputElement>('[data-open-input]')!;
    const click = vi.spyOn(input, 'click').mockImplementation(() => {});
    await act(async () => addButton!.click());
    expect(click).toHaveBeenCalled();
    const file = new File([new Uint8Array(4)], 'tower.ifc');
    Object.defineProperty(input, 'files', { value: [file], configurable: true });
    await act(async () => {
      input.dispatchEvent(new Event('change'));
    });
    expect(open).toHaveBeenCalledWith([{ kind: 'file', file }], true);
  });
});

describe('the notice', () => {
  test('a component message with markup is shown as text', async () => {
    const { root } = await startedRoot();
    const message = '<img src=x onerror="window.__pwned=1">Entry <b>"a.ifc"</b>';
    openError.value = { kind: 'ifczip-failed', message };
    const el = document.createElement('div');
    document.body.appendChild(el);
    mount = el;
    await act(async () => render(<OpenErrorNotice root={root} />, el));
    expect(el.querySelector('img, b')).toBeNull();
    expect(el.querySelector('.host-card-message')?.textContent).toBe(message);
    await act(async () =>
      el.querySelector<HTMLButtonElement>('.host-card-actions button')!.click(),
    );
    expect(openError.value).toBeNull();
  });
});

/** An ASCII PLY of the given points. */
function plyBytes(points: number[][]): ArrayBuffer {
  const text = [
    'ply',
    'format ascii 1.0',
    `element vertex ${points.length}`,
    'property float x',
    'property float y',
    'property float z',
    'end_header',
    ...points.map((p) => p.join(' ')),
    '',
  ].join('\n');
  return new TextEncoder().encode(text).buffer as ArrayBuffer;
}

/** A desktop whose scan files are read in ranges through read_ifc_chunk. */
function scanDesktop(files: Record<string, ArrayBuffer>): FakeBridge {
  const sizes = Object.fromEntries(Object.entries(files).map(([p, b]) => [p, b.byteLength]));
  return desktop({ ...sizes, '/m/house.ifc': 3 * MIB }, null, (cmd, args) => {
    const a = (args ?? {}) as { path?: string; offset?: number; len?: number };
    if (cmd !== 'read_ifc_chunk') return null;
    const bytes = files[String(a.path)]!;
    return bytes.slice(a.offset!, a.offset! + a.len!);
  });
}

/** The display settings the point layer was given, in order. */
const display: Record<string, unknown>[] = [];

/** The point layer calls the renderer received. */
function withPointLayer(parts: ReturnType<typeof fakeParts>, renderer?: unknown) {
  const calls: { op: string; handle?: number; points?: number; origin?: number[] }[] = [];
  const r = (renderer ?? parts.log.renderers.at(-1)) as unknown as Record<string, unknown>;
  let next = 1;
  display.length = 0;
  Object.assign(r, {
    beginPointCloudStream: (o: { expressId: number }) => {
      calls.push({ op: 'begin', handle: next, points: o.expressId });
      return next++;
    },
    appendPointCloudChunk: (h: number, c: { pointCount: number }) =>
      calls.push({ op: 'append', handle: h, points: c.pointCount }),
    endPointCloudStream: (h: number) => calls.push({ op: 'end', handle: h }),
    removePointCloudAsset: (h: number) => calls.push({ op: 'remove', handle: h }),
    setPointCloudOrigin: (h: number, origin: number[]) =>
      calls.push({ op: 'origin', handle: h, origin }),
    setPointCloudOptions: (o: unknown) => display.push({ points: o }),
    setEdlOptions: (o: unknown) => display.push({ edl: o }),
  });
  return calls;
}

describe('scans', () => {
  test('a PLY path streams its points into the point layer as a scan model; removing it removes them', async () => {
    const ply = plyBytes([
      [10, 20, 30],
      [12, 20, 30],
      [10, 24, 36],
    ]);
    bridge = scanDesktop({ '/m/cloud.ply': ply });
    const { root, parts } = await startedRoot();
    const layer = withPointLayer(parts);
    await root.open([{ kind: 'path', path: '/m/cloud.ply' }], false);
    expect(openError.value).toBeNull();
    const [model] = root.registry.models.value;
    expect(model).toMatchObject({ name: 'cloud.ply', format: 'scan', maxExpressId: 1 });
    expect((model!.store as unknown as { entity(id: number): unknown }).entity(1)).toMatchObject({
      type: 'IfcGeographicElement',
    });
    // The page decoder read the file in ranges, never as one whole read.
    expect(bridge.calls.map((c) => c.cmd)).not.toContain('read_ifc_bytes');
    const ops = layer.map((c) => c.op);
    expect(ops[0]).toBe('begin');
    expect(layer[0]!.points).toBe(model!.offset + 1);
    expect(layer.filter((c) => c.op === 'append').reduce((n, c) => n + c.points!, 0)).toBe(3);
    // A PLY header has no bbox: the origin is the first point (10, 20, 30), turned Y-up.
    expect(layer.find((c) => c.op === 'origin')!.origin).toEqual([10, 30, -20]);
    // The renderer follows the point display settings: now, and when they change.
    expect(display.find((d) => d.edl)).toEqual({ edl: { enabled: true, strength: 1 } });
    expect(display.find((d) => d.points)?.points).toMatchObject({
      colourMode: 'rgb',
      pointSizePx: 6,
      fixedColour: [0xc8 / 255, 0xcc / 255, 0xd4 / 255],
    });
    setPointEdl(false, 2);
    expect(display.at(-1)).toEqual({ edl: { enabled: false, strength: 2 } });
    resetPointDisplay();
    // The measure tool searches the scan's snap index in the scan's place.
    const [snap] = scanSnapSets.value;
    expect(snap).toMatchObject({ expressId: model!.offset + 1, modelIndex: model!.modelIndex });
    expect(snap!.index.pointCount).toBe(3);
    expect([...snap!.model!.slice(12, 15)]).toEqual([10, 30, -20]);
    await root.removeModel(model!.id);
    expect(layer.at(-1)).toEqual({ op: 'remove', handle: 1 });
    expect(scanSnapSets.value).toEqual([]);
    expect(root.registry.models.value).toEqual([]);
  });

  test("a broken scan opened in place of the scene shows its reader's message and leaves the open model", async () => {
    const broken = new TextEncoder().encode('ply\nformat ascii 1.0\nelement vertex 2\n').buffer;
    bridge = scanDesktop({ '/m/bad.ply': broken as ArrayBuffer });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { root, parts } = await startedRoot();
    await root.open([{ kind: 'path', path: '/m/house.ifc' }], false);
    const layer = withPointLayer(parts);
    await root.open([{ kind: 'path', path: '/m/bad.ply' }], false);
    expect(openError.value?.kind).toBe('scan-failed');
    expect(openError.value?.message).toMatch(/^PLY/);
    expect(root.registry.models.value.map((m) => m.name)).toEqual(['house.ifc']);
    // The half-made asset went again.
    expect(layer.map((c) => c.op)).toEqual(['begin', 'remove']);
  });

  test('a device loss streams the open scans again into the new renderer; a detail change leaves them', async () => {
    bridge = scanDesktop({
      '/m/cloud.ply': plyBytes([
        [10, 20, 30],
        [12, 20, 30],
        [10, 24, 36],
      ]),
    });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { root, host, parts } = await startedRoot();
    (host as unknown as { options: { onRebuilt: unknown } }).options.onRebuilt = () =>
      void root.reloadGeometry();
    const first = withPointLayer(parts);
    // Every renderer made after the loss has a point layer too.
    const later: ReturnType<typeof withPointLayer>[] = [];
    const make = parts.createRenderer;
    parts.createRenderer = (canvas) => {
      const r = make(canvas);
      later.push(withPointLayer(parts, r));
      return r;
    };
    // The scan first, so the house's reload is the one that clears the meshes.
    await root.open([{ kind: 'path', path: '/m/cloud.ply' }], false);
    await root.open([{ kind: 'path', path: '/m/house.ifc' }], true);
    const [scan, house] = root.registry.models.value;
    expect(scan!.format).toBe('scan');

    await root.setDetail('low');
    expect(first.filter((c) => c.op === 'begin')).toHaveLength(1);
    expect(first.some((c) => c.op === 'remove')).toBe(false);
    const old = parts.log.renderers[0]!;
    expect(old.meshes.map((m) => m.expressId - house!.offset)).toEqual([40, 41]);

    old.loseDevice('device hung');
    for (let i = 0; i < 20 && !later[0]?.some((c) => c.op === 'origin'); i++) await settle();
    const again = later[0]!;
    const fresh = parts.log.renderers[1]!;
    expect(again[0]).toMatchObject({ op: 'begin', points: scan!.offset + 1 });
    expect(again.filter((c) => c.op === 'append').reduce((n, c) => n + c.points!, 0)).toBe(3);
    expect(again.find((c) => c.op === 'origin')!.origin).toEqual([10, 30, -20]);
    expect(fresh.meshes.map((m) => m.expressId - house!.offset)).toEqual([40, 41]);
    // One snap set for the scan, over the points streamed again.
    expect(scanSnapSets.value).toHaveLength(1);
    expect(scanSnapSets.value[0]!).toMatchObject({ modelIndex: scan!.modelIndex });
    expect(scanSnapSets.value[0]!.index.pointCount).toBe(3);
    // Closing the scan takes its points out of the layer now holding them.
    await root.removeModel(scan!.id);
    expect(again.at(-1)).toEqual({ op: 'remove', handle: again[0]!.handle });
    expect(first.some((c) => c.op === 'remove')).toBe(false);
    expect(scanSnapSets.value).toEqual([]);
  });

  test('a scan opened in place of the scene replaces the open model once it has opened', async () => {
    bridge = scanDesktop({ '/m/cloud.ply': plyBytes([[1, 2, 3]]) });
    const { root, parts } = await startedRoot();
    await root.open([{ kind: 'path', path: '/m/house.ifc' }], false);
    withPointLayer(parts);
    await root.open([{ kind: 'path', path: '/m/cloud.ply' }], false);
    expect(root.registry.models.value.map((m) => m.name)).toEqual(['cloud.ply']);
    expect(root.registry.sources.value).toEqual([
      { kind: 'path', path: '/m/cloud.ply', name: 'cloud.ply' },
    ]);
  });
});

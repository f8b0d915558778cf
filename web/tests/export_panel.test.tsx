// The export panel: the requests it sends the desktop's exporters, how replies and failures are
// shown, and the panel in the export window itself.
import { act } from 'preact/test-utils';
import { readFileSync } from 'node:fs';
import { unzipSync } from 'fflate';
import { afterEach, describe, expect, test } from 'vitest';
import { APP_VERSION } from '../src/platform/version';
import type { PageModel } from '../src/data/sync/models';
import {
  DEFAULT_OPTIONS,
  exportFailure,
  exportOptions,
  prepareOptions,
  routeModelOf,
  startExport,
  visibleOnlyOnOpen,
  type Visibility,
} from '../src/panels/export/ExportPanel';
import { pageModels } from '../src/data/sync/models';
import { exportResult } from '../src/panels/export/state';
import type { RouteModel } from '../src/panels/export/routes';
import {
  defaultProjectName,
  runExport,
  schemaNote,
  TEXTS,
  type ExportDeps,
  type ExportKind,
  type PanelOptions,
} from '../src/panels/export/run';
import { settle } from './fake_bridge';
import { openWithOracle } from './ifc_oracle';
import { REAL_MODELS, haveRealModels } from './house_fixture';
import { bootPage, type Page } from './surface_pages';

function model(id: string, extra: Partial<RouteModel> = {}): RouteModel {
  return {
    id,
    name: `${id}.ifc`,
    format: 'ifc',
    sourcePath: `/models/${id}.ifc`,
    hidden: [],
    unappliedEdits: false,
    placementShift: false,
    fileSize: 1024,
    ...extra,
  };
}

interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

const sample = (name: string): string =>
  haveRealModels ? readFileSync(`${REAL_MODELS}/${name}`, 'utf8') : '';
const HOUSE = sample('IfcOpenHouse_IFC4.ifc'); // millimetres
const SWEPT = sample('ISSUE_171_IfcSurfaceCurveSweptAreaSolid.ifc'); // metres

interface Saved {
  bytes: Uint8Array;
  fileName: string;
  mime: string;
}

// The page route's reads: model "B" is the swept-solid file in metres, every other the house.
function fakeDeps(
  answer: (cmd: string) => unknown,
  save: (file: Saved) => string | null = (f) => `/out/${f.fileName}`,
): ExportDeps & { calls: Call[]; lines: string[]; saved: Saved[]; asked: string[] } {
  const calls: Call[] = [];
  const lines: string[] = [];
  const saved: Saved[] = [];
  const asked: string[] = [];
  return {
    calls,
    lines,
    saved,
    asked,
    pageSource: (m) => Promise.resolve({ text: m.id === 'B' ? SWEPT : HOUSE }),
    gatherMeshes: (models) => Promise.resolve(new Map(models.map((m) => [m.id, []]))),
    assembleGlb: () => Promise.resolve(null),
    save: (bytes, fileName, mime) => {
      const file = { bytes, fileName, mime };
      saved.push(file);
      try {
        return Promise.resolve(save(file));
      } catch (err) {
        return Promise.reject(err);
      }
    },
    confirmLarge: (title, body) => {
      asked.push(`${title}|${body}`);
      return Promise.resolve(false);
    },
    invoke: (cmd, args) => {
      calls.push({ cmd, args });
      try {
        return Promise.resolve(answer(cmd));
      } catch (err) {
        return Promise.reject(err);
      }
    },
    log: (line) => lines.push(line),
    version: APP_VERSION,
    webDomain: 'example.test',
    nativeEdits: true,
    isolationActive: false,
  };
}

const SINGLE: PanelOptions = { ...DEFAULT_OPTIONS, scope: 'single', selectedModelId: 'A' };
const SAVED = { path: '/out/A.ifc', bytes: 2048, total: 10, written: 10, ms: 3 };

describe.skipIf(!haveRealModels)('export requests', () => {
  test('a single model goes to the native exporter with the header values and its file name', async () => {
    const deps = fakeDeps(() => SAVED);
    const outcome = await runExport('ifc', [model('A')], { ...SINGLE, target: 'IFC2X3' }, deps);
    expect(outcome).toEqual({ kind: 'saved', path: '/out/A.ifc', federated: 0 });
    expect(deps.calls).toEqual([
      {
        cmd: 'export_ifc_native',
        args: {
          path: '/models/A.ifc',
          modelId: 'A',
          applyNativeEdits: true,
          filename: 'A.ifc',
          included: [],
          schema: 'IFC2X3',
          description: `Exported by Quovix ${APP_VERSION} (example.test)`,
          author: '',
          organization: 'Norvel',
          application: `Quovix ${APP_VERSION}`,
        },
      },
    ]);
    expect(deps.lines).toEqual([
      '[export] native IFC: 10/10 entities, 0.00 MB in 3 ms -> /out/A.ifc',
    ]);
  });

  test('the project name, trimmed, names the file; the kept schema is sent as null', async () => {
    const deps = fakeDeps(() => SAVED);
    await runExport('ifc', [model('A')], { ...SINGLE, projectName: '  site plan ' }, deps);
    expect(deps.calls[0]!.args).toMatchObject({ filename: 'site plan.ifc', schema: null });
  });

  test.each([
    ['House.IFC', 'House'],
    ['layer.ifcx', 'layer'],
    ['.ifc', 'model'],
    ['plan.ifc.bak', 'plan.ifc.bak'],
  ])('the default name of %s is %s', (name, expected) => {
    expect(defaultProjectName([model('A', { name })], SINGLE)).toBe(expected);
  });

  test('two models merge natively with the unit choice and the merge settings', async () => {
    const deps = fakeDeps(() => ({
      ...SAVED,
      path: '/out/m.ifc',
      federatedModelCount: 2,
      warnings: ['w1'],
    }));
    const options = {
      ...DEFAULT_OPTIONS,
      assumeSharedUnit: true,
      mergeStoreys: 'by-name' as const,
    };
    const outcome = await runExport('ifc', [model('A'), model('B')], options, deps);
    expect(outcome).toEqual({ kind: 'saved', path: '/out/m.ifc', federated: 2 });
    expect(deps.calls[0]!.cmd).toBe('export_ifc_merged_native');
    expect(deps.calls[0]!.args).toMatchObject({
      models: [
        { path: '/models/A.ifc', id: 'A', included: [] },
        { path: '/models/B.ifc', id: 'B', included: [] },
      ],
      filename: 'A.ifc',
      unitReconciliation: 'assume-shared',
      mergeSites: '',
      mergeBuildings: '',
      mergeStoreys: 'by-name',
      dropEmptyContainers: false,
    });
    expect(deps.lines[0]).toBe('[export] merge warning: w1');
  });

  test('a merge declined for the unit is saved by the page with both models', async () => {
    const declined =
      "UNIT_RESCALE_REQUIRED: a model's length unit differs and normalize was asked for";
    const deps = fakeDeps(() => {
      throw new Error(declined);
    });
    const outcome = await runExport('ifc', [model('A'), model('B')], DEFAULT_OPTIONS, deps);
    expect(deps.calls.map((c) => c.cmd)).toEqual(['export_ifc_merged_native']);
    expect(deps.calls[0]!.args).toMatchObject({ unitReconciliation: 'normalize' });
    expect(deps.lines).toContain(`[export] native merge declined: ${declined}`);
    // The page rescales the metre model into the first model's millimetres: one project.
    expect(outcome).toEqual({ kind: 'saved', path: '/out/A.ifc', federated: 0 });
    expect(deps.lines.some((l) => l.includes('B.ifc: lengths were rescaled by 1000'))).toBe(true);
    const [file] = deps.saved;
    expect(file).toMatchObject({ fileName: 'A.ifc', mime: 'application/x-step' });
    const merged = await openWithOracle(file!.bytes);
    const one = await openWithOracle(new TextEncoder().encode(HOUSE));
    const two = await openWithOracle(new TextEncoder().encode(SWEPT));
    expect(merged.meshed.size).toBe(one.meshed.size + two.meshed.size);
    const text = new TextDecoder().decode(file!.bytes);
    expect(text).toContain(`FILE_NAME('A.ifc',`);
    expect(text.match(/=IFCPROJECT\(/g)).toHaveLength(1);
  });

  test('a merge declined for another reason fails without the page route', async () => {
    const deps = fakeDeps(() => {
      throw new Error('read error: No such file or directory');
    });
    const outcome = await runExport('ifc', [model('A'), model('B')], DEFAULT_OPTIONS, deps);
    expect(outcome).toMatchObject({
      kind: 'failed',
      body: 'read error: No such file or directory',
    });
    expect(deps.saved).toEqual([]);
  });

  test('one GLB model goes to the native GLB exporter', async () => {
    const deps = fakeDeps(() => ({
      path: '/out/A.glb',
      bytes: 10,
      meshes: 2,
      triangles: 8,
      ms: 1,
    }));
    const outcome = await runExport('glb', [model('A')], { ...SINGLE, visibleOnly: true }, deps);
    expect(outcome).toMatchObject({ kind: 'saved', path: '/out/A.glb' });
    expect(deps.calls[0]).toEqual({
      cmd: 'export_glb_native',
      args: {
        path: '/models/A.ifc',
        modelId: 'A',
        applyNativeEdits: true,
        filename: 'A.glb',
        isolated: null,
        hidden: [],
        lit: true,
        emissive: false,
      },
    });
  });

  // What each ending of a native call shows: [what the exporter does, outcome].
  test.each<[string, () => unknown, Record<string, unknown>]>([
    [
      'a reply with an empty path',
      () => ({ ...SAVED, path: '' }),
      { kind: 'failed', title: TEXTS.failedTitle },
    ],
    [
      'a cancelled dialog',
      () => Promise.reject(new Error('SAVE_CANCELLED')),
      { kind: 'cancelled' },
    ],
    [
      'a write failure',
      () => Promise.reject(new Error('save error: /ro/A.ifc: Permission denied')),
      {
        kind: 'failed',
        title: 'Could not save the export',
        body: 'The file could not be written to disk:',
        error: 'save error: /ro/A.ifc: Permission denied',
      },
    ],
    [
      'a refusal as a plain string',
      () => Promise.reject('GLB export is not built yet'),
      { kind: 'failed', body: 'GLB export is not built yet' },
    ],
  ])('%s', async (_, answer, expected) => {
    const deps = fakeDeps(answer);
    const kind: ExportKind = 'ifc';
    expect(await runExport(kind, [model('A')], SINGLE, deps)).toMatchObject(expected);
  });

  // Requests the rules stop before any native call: [kind, models, options, shown text].
  test.each<[ExportKind, RouteModel[], PanelOptions, string]>([
    [
      'ifc',
      [model('A', { format: 'scan' })],
      SINGLE,
      'The current selection contains no exportable elements.',
    ],
    [
      'ifc',
      [model('A', { format: 'ifcx' })],
      { ...SINGLE, target: 'IFC4' },
      'An IFC5 source cannot currently be exported as IFC STEP.',
    ],
    [
      'ifc',
      [model('A'), model('B')],
      { ...DEFAULT_OPTIONS, target: 'IFC5' },
      'IFC5 export supports one model. Choose a single model.',
    ],
    [
      'glb',
      [model('A', { placementShift: true })],
      SINGLE,
      'The current selection contains no exportable elements.',
    ],
  ])('%s of %j stops before the desktop: %s', async (kind, models, options, text) => {
    const deps = fakeDeps(() => SAVED);
    expect(await runExport(kind, models, options, deps)).toMatchObject({
      kind: 'failed',
      body: text,
    });
    expect(deps.calls).toEqual([]);
  });

  test('a merge with a shifted model logs why it skips the native merge', async () => {
    const deps = fakeDeps(() => SAVED);
    const outcome = await runExport(
      'ifc',
      [model('A'), model('B', { placementShift: true })],
      DEFAULT_OPTIONS,
      deps,
    );
    expect(deps.calls).toEqual([]);
    expect(deps.lines[0]).toBe(
      '[export] native merge skipped — B.ifc: has an origin-shift transform; using the webview route',
    );
    expect(outcome).toMatchObject({ kind: 'saved', path: '/out/A.ifc' });
  });

  // Requests only the page can write: [kind, models, options, file name, MIME type].
  test.each<[ExportKind, RouteModel[], PanelOptions, string, string]>([
    [
      'ifc',
      [model('A', { hidden: [268] })],
      { ...SINGLE, visibleOnly: true },
      'A.ifc',
      'application/x-step',
    ],
    ['ifczip', [model('A')], SINGLE, 'A.ifczip', 'application/zip'],
    ['ifczip', [model('A'), model('C')], DEFAULT_OPTIONS, 'A.ifczip', 'application/zip'],
  ])(
    '%s of %j is written by the page, never the desktop',
    async (kind, models, options, name, mime) => {
      const deps = fakeDeps(() => SAVED);
      const outcome = await runExport(kind, models, options, deps);
      expect(deps.calls).toEqual([]);
      expect(outcome).toMatchObject({ kind: 'saved', path: `/out/${name}` });
      expect(deps.saved.map((f) => [f.fileName, f.mime])).toEqual([[name, mime]]);
      expect(deps.lines.some((l) => l.startsWith('[export] route=webview, '))).toBe(true);
    },
  );

  test('a hide-only export leaves the hidden wall out of the file', async () => {
    const deps = fakeDeps(() => SAVED);
    await runExport('ifc', [model('A', { hidden: [268] })], { ...SINGLE, visibleOnly: true }, deps);
    const text = new TextDecoder().decode(deps.saved[0]!.bytes);
    expect(text).not.toContain('3hw7qrktPAl8j6w3qKhwKm');
    expect(text).toContain(`FILE_NAME('A.ifc',`);
    expect(text).toContain(`'Quovix ${APP_VERSION}'`);
    expect(text).toContain(`'Exported by Quovix ${APP_VERSION} (example.test)'`);
    const view = await openWithOracle(deps.saved[0]!.bytes);
    expect(view.meshed.has(268)).toBe(false);
    expect(view.meshed.has(40)).toBe(true);
  });

  test('IFCZIP holds the IFC file, deflated', async () => {
    const deps = fakeDeps(() => SAVED);
    await runExport('ifczip', [model('A')], { ...SINGLE, projectName: 'house' }, deps);
    const [file] = deps.saved;
    expect(file!.fileName).toBe('house.ifczip');
    const entries = unzipSync(file!.bytes);
    expect(Object.keys(entries)).toEqual(['house.ifc']);
    expect(file!.bytes.byteLength).toBeLessThan(entries['house.ifc']!.byteLength / 2);
    const view = await openWithOracle(entries['house.ifc']!);
    const source = await openWithOracle(new TextEncoder().encode(HOUSE));
    expect(view.meshed.size).toBe(source.meshed.size);
  });

  test('an isolation with no building element left saves nothing', async () => {
    const deps = fakeDeps(() => SAVED);
    // Only the site is isolated: its terrain stays, every wall, slab and window goes.
    deps.isolationActive = true;
    const outcome = await runExport(
      'ifc',
      [model('A', { isolated: [24] })],
      { ...SINGLE, visibleOnly: true },
      deps,
    );
    expect(outcome).toMatchObject({
      kind: 'failed',
      body: 'The current selection contains no exportable elements.',
      reason: 'no-elements',
    });
    expect(deps.saved).toEqual([]);
  });

  // How the page route's own endings show: [case, change to the request, outcome].
  test.each<[string, (d: ReturnType<typeof fakeDeps>) => void, Partial<RouteModel>, object]>([
    [
      'a cancelled save dialog',
      (d) => (d.save = () => Promise.resolve(null)),
      {},
      { kind: 'cancelled' },
    ],
    [
      'a failed write',
      (d) => (d.save = () => Promise.reject(new Error('Permission denied'))),
      {},
      {
        kind: 'failed',
        title: 'Could not save the export',
        body: 'The file could not be written to disk:',
        error: 'Permission denied',
      },
    ],
    [
      'a large source the user does not confirm',
      () => undefined,
      { fileSize: 200 * 1024 * 1024 },
      { kind: 'cancelled' },
    ],
    [
      'a source of unknown size the user does not confirm',
      () => undefined,
      { fileSize: null },
      { kind: 'cancelled' },
    ],
  ])('%s', async (_, change, extra, expected) => {
    const deps = fakeDeps(() => SAVED);
    change(deps);
    const outcome = await runExport('ifczip', [model('A', extra)], SINGLE, deps);
    expect(outcome).toMatchObject(expected);
  });

  test('a large source asks first and goes on when confirmed', async () => {
    const deps = fakeDeps(() => SAVED);
    deps.confirmLarge = (title, body) => {
      deps.asked.push(`${title}|${body}`);
      return Promise.resolve(true);
    };
    const big = model('A', { fileSize: 150 * 1024 * 1024 });
    const outcome = await runExport('ifczip', [big], SINGLE, deps);
    expect(outcome).toMatchObject({ kind: 'saved' });
    expect(deps.asked).toEqual([
      'Large export — memory warning|IFC: This combination requires the WebView exporter (filtered IFC, edits or transforms)',
    ]);
    expect(deps.lines).toContain('[export] large WebView export (IFC): sources add up to 150.0 MB');
  });
});

describe('the schema note', () => {
  test.each([
    ['IFC4', 'IFC2X3', 'warning', 'IFC4 → IFC2X3 — Schema downgrade — some data may be lost.'],
    [
      'IFC2X3',
      'IFC4X3',
      'info',
      'IFC2X3 → IFC4X3 — Schema upgrade — entity types are mapped to the newer schema.',
    ],
    [
      'IFC4X3',
      'IFC5',
      'info',
      'IFC4X3 → IFC5 — Schema upgrade — entity types are mapped to the newer schema.',
    ],
    ['IFC4X3', 'IFC4', 'warning', 'IFC4X3 → IFC4 — Schema downgrade — some data may be lost.'],
  ] as const)('%s to %s is a %s', (source, target, level, text) => {
    expect(schemaNote(source, target)).toEqual({ level, text });
  });

  test.each([
    ['IFC4', 'IFC4'],
    ['IFC4', ''],
    ['', 'IFC2X3'],
  ] as const)('%s to %j says nothing', (source, target) => {
    expect(schemaNote(source, target)).toBeNull();
  });
});

// Two models side by side in the page's global ids: A holds 1001..1500, B 2001..2300.
function pageModel(id: string, offset: number, maxExpressId: number): PageModel {
  return {
    id,
    name: `${id}.ifc`,
    format: 'ifc',
    sourcePath: `/models/${id}.ifc`,
    offset,
    maxExpressId,
    fileSizeBytes: 4096,
  } as unknown as PageModel;
}
const PAGE_A = pageModel('A', 1000, 500);
const PAGE_B = pageModel('B', 2000, 300);

function seen(
  hidden: number[],
  defaults: number[] = [],
  isolated: number[] | null = null,
): Visibility {
  return { hidden, hiddenByDefault: new Set(defaults), isolated };
}

describe('the source schema a page model starts from', () => {
  // The data seam every format has, and the full store where the format has one.
  test.each<[string, unknown, string]>([
    ['an IFC2X3 file read by the page', { schema: 'IFC2X3' }, 'IFC2X3'],
    [
      'a full store over the seam',
      { schema: 'IFC4', modelStore: () => ({ schemaVersion: 'IFC4X3' }) },
      'IFC4X3',
    ],
    ['no store', undefined, 'IFC4'],
  ])('%s', (_, store, target) => {
    const model = { ...pageModel('A', 1000, 500), store } as unknown as PageModel;
    expect(prepareOptions([model], DEFAULT_OPTIONS).target).toBe(target);
  });
});

describe('what the viewer hides, as the routes see it', () => {
  test("global ids become each model's own; default-hidden ones are not the user's", () => {
    const view = seen([2005, 1010, 1500, 1501, 1003], [1003]);
    expect(routeModelOf(PAGE_A, view).hidden).toEqual([10, 500]);
    expect(routeModelOf(PAGE_B, view).hidden).toEqual([5]);
    expect(routeModelOf(PAGE_A, view).isolated).toBeUndefined();
    expect(routeModelOf(PAGE_B, seen([], [], [1001, 2002])).isolated).toEqual([2]);
  });

  test.each<[string, Visibility, boolean]>([
    ['nothing hidden', seen([]), false],
    ['only openings hidden after the load', seen([1003], [1003]), false],
    ['an element the user hid', seen([1003]), true],
    ['an id of no model', seen([9999]), false],
    ['an isolation', seen([], [], [1001]), true],
  ])('visible only on opening with %s: %s', (_, view, expected) => {
    expect(visibleOnlyOnOpen([PAGE_A, PAGE_B], view)).toBe(expected);
    expect(prepareOptions([PAGE_A, PAGE_B], DEFAULT_OPTIONS, view).visibleOnly).toBe(expected);
  });

  test('a hide-only export of a disk model never calls the native exporter', async () => {
    pageModels.value = [PAGE_A];
    try {
      exportOptions.value = prepareOptions([PAGE_A], DEFAULT_OPTIONS, seen([1010]));
      const deps = fakeDeps(() => SAVED);
      await startExport('ifc', seen([1010]), deps);
      expect(deps.calls).toEqual([]);
      expect(exportFailure.value).toBeNull();
      expect(exportResult.value).toEqual({ ok: true, path: '/out/A.ifc' });
      expect(deps.saved.map((f) => f.fileName)).toEqual(['A.ifc']);
      // Without the hidden element the same export goes native.
      exportOptions.value = prepareOptions([PAGE_A], exportOptions.value, seen([]));
      await startExport('ifc', seen([]), deps);
      expect(deps.calls.map((c) => c.cmd)).toEqual(['export_ifc_native']);
      expect(exportResult.value).toEqual({ ok: true, path: '/out/A.ifc' });
    } finally {
      pageModels.value = [];
    }
  });
});

let page: Page | null = null;

afterEach(async () => {
  await page?.dispose();
  page = null;
  exportOptions.value = { ...DEFAULT_OPTIONS };
  document.body.innerHTML = '';
});

const ONE = [{ id: 'm0', name: 'House.ifc', path: '/models/House.ifc', scene: 's1' }];

async function click(el: Element | null): Promise<void> {
  expect(el).not.toBeNull();
  await act(async () => {
    (el as HTMLElement).click();
    await settle();
    await settle();
  });
}

describe('the panel in the export window', () => {
  test('Export IFC saves natively and shows where', async () => {
    page = await bootPage('?panel=export&embedded=1', { models: ONE }, (cmd) =>
      cmd === 'export_ifc_native' ? { ...SAVED, path: '/out/House.ifc' } : null,
    );
    // One model: the single scope, so no scope select.
    expect(exportOptions.value).toMatchObject({ scope: 'single', selectedModelId: 'm0' });
    expect(page.root.querySelector('[data-export-scope]')).toBeNull();
    await click(page.root.querySelector('[data-export="ifc"]'));
    expect(page.sent('export_ifc_native')).toEqual([
      expect.objectContaining({ path: '/models/House.ifc', modelId: 'm0', filename: 'House.ifc' }),
    ]);
    expect(page.root.querySelector('.export-result')?.textContent).toBe(
      'Export saved: /out/House.ifc',
    );
    expect(page.root.querySelector('[data-export-failure]')).toBeNull();
  });

  test('the name typed in .export-text names the file [data-export-ifc] saves', async () => {
    page = await bootPage('?panel=export&embedded=1', { models: ONE }, (cmd) =>
      cmd === 'export_ifc_native' ? { ...SAVED, path: '/out/Probe-7.ifc' } : null,
    );
    const name = page.root.querySelector<HTMLInputElement>('.export-text')!;
    await act(async () => {
      name.value = 'Probe-7';
      name.dispatchEvent(new Event('input', { bubbles: true }));
      await settle();
    });
    const save = page.root.querySelector('[data-export-ifc]');
    expect(save?.getAttribute('data-export')).toBe('ifc');
    await click(save);
    expect(page.sent('export_ifc_native')).toEqual([
      expect.objectContaining({ filename: 'Probe-7.ifc' }),
    ]);
    const result = page.root.querySelector('.result');
    expect(result?.textContent).toBe('Export saved: /out/Probe-7.ifc');
    expect(result?.classList.contains('error')).toBe(false);
  });

  test('a write failure shows the save failure, and the panel stays usable', async () => {
    let fail = true;
    page = await bootPage('?panel=export&embedded=1', { models: ONE }, (cmd) => {
      if (cmd !== 'export_ifc_native') return null;
      if (fail) throw new Error('save error: /ro/House.ifc: Permission denied');
      return { ...SAVED, path: '/out/House.ifc' };
    });
    await click(page.root.querySelector('[data-export="ifc"]'));
    const failure = page.root.querySelector('[data-export-failure]');
    expect(failure?.querySelector('strong')?.textContent).toBe('Could not save the export');
    expect(failure?.textContent).toContain('The file could not be written to disk:');
    expect(failure?.textContent).toContain('save error: /ro/House.ifc: Permission denied');
    const button = page.root.querySelector<HTMLButtonElement>('[data-export="ifc"]');
    expect(button?.disabled).toBe(false);
    fail = false;
    await click(button);
    expect(page.root.querySelector('[data-export-failure]')).toBeNull();
    expect(page.root.querySelector('.export-result')?.textContent).toBe(
      'Export saved: /out/House.ifc',
    );
  });

  test('two models show the scope select; the single scope asks for the model', async () => {
    const two = [...ONE, { id: 'm1', name: 'Shed.ifc', path: '/models/Shed.ifc', scene: 's1' }];
    page = await bootPage('?panel=export&embedded=1', { models: two });
    expect(exportOptions.value.scope).toBe('merged');
    expect(page.root.querySelector('[data-export-model]')).toBeNull();
    const scope = page.root.querySelector<HTMLSelectElement>('[data-export-scope]')!;
    await act(async () => {
      scope.value = 'single';
      scope.dispatchEvent(new Event('change'));
      await settle();
    });
    const options = [...page.root.querySelectorAll('[data-export-model] option')].map(
      (o) => o.textContent,
    );
    expect(options).toEqual(['House.ifc', 'Shed.ifc']);
  });
});

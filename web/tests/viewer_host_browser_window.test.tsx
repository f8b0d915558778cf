// The browser build's main window, without the desktop around it: once a file is open, the model
// tree and the properties panel are in the page, and a row chosen in the tree shows its element.

import { signal } from '@preact/signals';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { FederationRegistry } from '../src/data/federation_registry';
import { selectionStore } from '../src/data/stores/selection';
import { loadTreeSchema } from '../src/panels/tree/classes';
import { AppRoot } from '../src/shell/host/app_root';
import { CanvasHost } from '../src/shell/host/canvas_host';
import { hideLoader, memoryMb, showLoader } from '../src/shell/host/loader_state';
import { ModelsRegistry } from '../src/shell/host/models';
import type { Viewer } from '../src/shell/host/viewer';
import { MainWindow } from '../src/shell/host/MainWindow';
import { installSavedViewHost } from '../src/viewer/saved_view/host';
import type { GeometryEvent } from '../src/viewer/types';
import { MM_PROJECT, stepFile } from './data_parser_fixture';
import { fakeParts, info, mesh } from './viewer_host_fakes';
import { newRoot, tearDownView } from './view_root';

const FILE = stepFile([
  ...MM_PROJECT,
  "#10=IFCSITE('2kZtyzTGj5pBvkPiovnHTM',$,'Site',$,$,$,$,$,.ELEMENT.,$,$,$,$,$);",
  "#11=IFCBUILDING('1Lj6xqbbz0gOHbeyCtbmOa',$,'Building',$,$,$,$,$,.ELEMENT.,$,$,$);",
  "#12=IFCBUILDINGSTOREY('0QtbD3Qaz5V8NIWO8hqoyF',$,'Ground',$,$,$,$,$,.ELEMENT.,2500.);",
  "#13=IFCRELAGGREGATES('3NdqTNqsT0RBfm2ve8S6K5',$,$,$,#1,(#10));",
  "#14=IFCRELAGGREGATES('1YU8yP1cj3JvGNgl8xLmIs',$,$,$,#10,(#11));",
  "#15=IFCRELAGGREGATES('2ZlTl_ctr7afJ6oHBqY2qP',$,$,$,#11,(#12));",
  "#20=IFCWALL('1wKt3rtiPCYQ0PVRXTSpcl',$,'South wall',$,$,$,#30,$,$);",
  '#30=IFCPRODUCTDEFINITIONSHAPE($,$,());',
  "#32=IFCRELCONTAINEDINSPATIALSTRUCTURE('0iqvQyKdPEf8F9m4DxIiT9',$,$,$,(#20),#12);",
]);

const events = (): GeometryEvent[] => [
  { type: 'start', totalEstimate: 1 },
  { type: 'batch', meshes: [mesh(20)], totalSoFar: 1, coordinateInfo: info() },
  { type: 'complete', totalMeshes: 1, coordinateInfo: info() },
];

let el: HTMLElement | null = null;

beforeEach(async () => {
  vi.spyOn(console, 'info').mockImplementation(() => {});
  await loadTreeSchema();
});

afterEach(() => {
  hideLoader();
  selectionStore.clear();
  if (el) tearDownView(el, null);
  el = null;
  vi.restoreAllMocks();
});

const settle = async (until: () => boolean) => {
  for (let i = 0; i < 100 && !until(); i++)
    await act(() => new Promise((ok) => setTimeout(ok, 10)));
};

test('an opened file brings the tree and the properties into the page; a tree row shows its element', async () => {
  const host = new CanvasHost({ parts: fakeParts(events) });
  const root = new AppRoot(host, new ModelsRegistry(new FederationRegistry()), false);
  const viewer: Viewer = { host, root, tools: signal(null), dispose: () => {} };
  el = newRoot();
  act(() => render(<MainWindow viewer={viewer} />, el!));
  const panel = (name: string) => el!.querySelector(`[data-browser-panel="${name}"]`);
  // Nothing to list before a model is open.
  expect(panel('tree')).toBeNull();
  expect(panel('properties')).toBeNull();

  await act(() => root.open([{ kind: 'file', file: new File([FILE], 'tiny.ifc') }], false));
  const rowOf = (text: string) =>
    [...panel('tree')!.querySelectorAll<HTMLElement>('[data-node-id]')].find((r) =>
      r.textContent?.includes(text),
    );
  await settle(() => rowOf('Ground') !== undefined);
  expect(panel('tree')?.textContent).toContain('tiny.ifc');
  expect(panel('properties')).not.toBeNull();
  // The storey: chosen, it shows in the properties and opens on what it contains.
  act(() => rowOf('Ground')!.click());
  await settle(() => (panel('properties')?.textContent ?? '').includes('0QtbD3Qaz5V8NIWO8hqoyF'));
  expect(panel('properties')?.textContent).toContain('IfcBuildingStorey');
  await settle(() => rowOf('South wall') !== undefined);
  const row = rowOf('South wall');
  expect(row).toBeDefined();
  act(() => row!.click());
  await settle(() => (panel('properties')?.textContent ?? '').includes('1wKt3rtiPCYQ0PVRXTSpcl'));
  expect(panel('properties')?.textContent).toContain('South wall');
  expect(panel('properties')?.textContent).toContain('1wKt3rtiPCYQ0PVRXTSpcl');
});

test('the saved views tab captures and restores through the viewer, the views kept in the page', async () => {
  localStorage.clear();
  const captured = {
    viewpoint: {
      guid: 'a1b2c3d4-0000-4000-8000-000000000001',
      perspectiveCamera: {
        cameraViewPoint: { x: 1, y: 2, z: 3 },
        cameraDirection: { x: 0, y: 1, z: 0 },
        cameraUpVector: { x: 0, y: 0, z: 1 },
        fieldOfView: 45,
      },
    },
  };
  const restored: string[] = [];
  installSavedViewHost({
    capture: async () => captured,
    restore: async (view) => void restored.push(view.title),
  });
  try {
    const host = new CanvasHost({ parts: fakeParts(events) });
    const root = new AppRoot(host, new ModelsRegistry(new FederationRegistry()), false);
    const viewer: Viewer = { host, root, tools: signal(null), dispose: () => {} };
    el = newRoot();
    act(() => render(<MainWindow viewer={viewer} />, el!));
    await act(() => root.open([{ kind: 'file', file: new File([FILE], 'tiny.ifc') }], false));
    await settle(() => el!.querySelector('[data-browser-tab="bcf"]') !== null);
    act(() => el!.querySelector<HTMLElement>('[data-browser-tab="bcf"]')!.click());
    const capture = el!.querySelector<HTMLButtonElement>('.bcf-capture');
    expect(el!.querySelector('[data-browser-panel="bcf"]')?.textContent).toContain('Saved views');
    expect(capture?.disabled).toBe(false);
    await act(async () => capture!.click());
    await settle(() => el!.querySelector('.bcf-view') !== null);
    expect(el!.querySelector('.bcf-view-title')?.textContent).toBe('View 1');
    // The page keeps it in its own storage.
    const stored = JSON.parse(localStorage.getItem('norvel:bcf-views:v1') ?? 'null') as {
      views: { id: string }[];
    } | null;
    expect(stored?.views.map((v) => v.id)).toEqual([captured.viewpoint.guid]);
    // "Go to view" hands the view back to the viewer, once the capture has finished.
    const goTo = () => el!.querySelector<HTMLButtonElement>('.bcf-goto');
    await settle(() => goTo()?.disabled === false);
    await act(async () => goTo()!.click());
    await settle(() => restored.length > 0);
    expect(restored).toEqual(['View 1']);
  } finally {
    installSavedViewHost(null);
  }
});

test('the clash tab holds the clash panel over the page models, its matrix kept in the page', async () => {
  localStorage.clear();
  const host = new CanvasHost({ parts: fakeParts(events) });
  const root = new AppRoot(host, new ModelsRegistry(new FederationRegistry()), false);
  const viewer: Viewer = { host, root, tools: signal(null), dispose: () => {} };
  el = newRoot();
  act(() => render(<MainWindow viewer={viewer} />, el!));
  await act(() => root.open([{ kind: 'file', file: new File([FILE], 'tiny.ifc') }], false));
  await settle(() => el!.querySelector('[data-browser-tab="clash"]') !== null);
  const tab = el!.querySelector<HTMLElement>('[data-browser-tab="clash"]')!;
  expect(tab.textContent).toBe('Clash detection');
  act(() => tab.click());
  await settle(() => el!.querySelector('.clash-defaults') !== null);
  expect(el!.querySelector('[data-browser-panel="clash"] .clash-panel')).not.toBeNull();
  // With the model open the panel offers its matrix, not the "no model" text.
  expect(el!.querySelector('.clash-section-form')).not.toBeNull();
  act(() => el!.querySelector<HTMLElement>('.clash-defaults')!.click());
  await settle(() => el!.querySelectorAll('.clash-section').length > 0);
  // One section per discipline the built-in pairs name.
  expect(el!.querySelectorAll('.clash-section').length).toBe(6);
  const saved = JSON.parse(localStorage.getItem('ifcviewer.clash.matrix') ?? 'null') as {
    sections: unknown[];
  } | null;
  expect(saved?.sections).toHaveLength(6);
});

test('the header flips the theme, re-labels in German and asks the dock for its marketplace', async () => {
  const { setLocale } = await import('../src/translations');
  const { installDockHandlers } = await import('../src/shell/host/dock_tools');
  const host = new CanvasHost({ parts: fakeParts(events) });
  const root = new AppRoot(host, new ModelsRegistry(new FederationRegistry()), false);
  const viewer: Viewer = { host, root, tools: signal(null), dispose: () => {} };
  el = newRoot();
  act(() => render(<MainWindow viewer={viewer} />, el!));
  const q = (sel: string) => el!.querySelector<HTMLElement>(sel)!;
  const before = document.documentElement.dataset.theme;
  act(() => q('[data-top-theme]').click());
  const after = document.documentElement.dataset.theme;
  expect(after).not.toBe(before);
  expect(localStorage.getItem('norvel:theme')).toBe(after);
  act(() => q('[data-top-theme]').click());
  expect(document.documentElement.dataset.theme).toBe(before === 'dark' ? 'dark' : 'light');

  expect(q('[data-top-add-plugin]').textContent).toBe('Add tool or plugin');
  const select = el!.querySelector<HTMLSelectElement>('[data-top-language]')!;
  act(() => {
    select.value = 'de';
    select.dispatchEvent(new Event('change', { bubbles: true }));
  });
  try {
    expect(q('[data-top-add-plugin]').textContent).toBe('Werkzeug oder Plugin hinzufügen');
  } finally {
    act(() => setLocale('en'));
  }

  const marketplace = vi.fn();
  const remove = installDockHandlers(vi.fn(), marketplace);
  act(() => q('[data-top-add-plugin]').click());
  expect(marketplace).toHaveBeenCalledTimes(1);
  remove();
});

test('the status bar shows the counts, memory, renderer and the frame rate with its class', async () => {
  const host = new CanvasHost({ parts: fakeParts(events) });
  const root = new AppRoot(host, new ModelsRegistry(new FederationRegistry()), false);
  const viewer: Viewer = { host, root, tools: signal(null), dispose: () => {} };
  el = newRoot();
  act(() => render(<MainWindow viewer={viewer} />, el!));
  const text = (sel: string) => el!.querySelector(sel)?.textContent;
  // Nothing open: zero counts, the detail selector is an "Open" action, no GPU yet.
  expect(text('[data-status-elements]')).toBe('0 elements');
  expect(text('[data-status-triangles]')).toBe('0 triangles');
  expect(text('[data-status-memory]')).toBe('— MB');
  expect(el!.querySelector('[data-status-open]')).not.toBeNull();
  const pill = el!.querySelector<HTMLElement>('[data-status-renderer]')!;
  expect(pill.textContent).toBe('WebGPU');
  expect(pill.classList.contains('is-offline')).toBe(true);
  expect(el!.querySelector('.status-bar')!.classList.contains('desktop-controls')).toBe(false);
  // "Ready" is only said green once the viewer can draw, and not while a load runs.
  const state = () => el!.querySelector<HTMLElement>('[data-status-state]')!.dataset.statusState;
  expect(state()).toBe('busy');
  act(() => {
    host.gpuReady.value = true;
  });
  expect(state()).toBe('ok');
  expect(pill.classList.contains('is-offline')).toBe(false);
  act(() => showLoader('big.ifc'));
  expect(state()).toBe('busy');
  expect(text('[data-status-state]')).toBe('Loading big.ifc');
  act(() => hideLoader());
  // Export with nothing open does nothing, not even later.
  act(() => el!.querySelector<HTMLElement>('[data-top-export]')!.click());
  act(() => {
    memoryMb.value = 12345;
  });
  expect(text('[data-status-memory]')).toBe('12,345 MB');
  act(() => {
    memoryMb.value = null;
  });
  await act(() => root.open([{ kind: 'file', file: new File([FILE], 'tiny.ifc') }], false));
  await settle(() => el!.querySelector('[data-status-detail]') !== null);
  expect(text('[data-top-file-name]')).toBe('tiny.ifc');
  expect(el!.querySelector('.browser-side-right')!.getAttribute('data-browser-panel')).toBe(
    'properties',
  );
  const drawn = root.registry.models.peek().reduce((n, m) => n + m.meshIds.size, 0);
  expect(drawn).toBeGreaterThan(0);
  expect(el!.querySelector('[data-status-elements]')!.textContent).toBe(`${drawn} elements`);
  // A thinned scan's points, with what its file declared in the tooltip.
  expect(el!.querySelector('[data-status-points]')).toBeNull();
  const first = root.registry.models.peek()[0]!;
  act(() =>
    root.registry.update(first.id, {
      scanStats: { pointCount: 250_000, declaredCount: 1_000_000, stride: 4 },
    }),
  );
  const points = el!.querySelector<HTMLElement>('[data-status-points]')!;
  expect(points.textContent).toBe('250,000 points');
  expect(points.title).toBe('Points of the loaded scans — thinned from 1000000 (1/4)');
  const fps = () => el!.querySelector<HTMLElement>('.status-fps')!;
  expect(fps().textContent).toBe('— FPS');
  for (const [rate, cls] of [
    [50, 'good'],
    [29, 'low'],
  ] as const) {
    act(() => {
      host.fps.value = { fps: rate, state: 'active' };
    });
    expect(fps().textContent).toBe(`${rate} FPS`);
    expect(fps().classList.contains(cls)).toBe(true);
  }
  act(() => {
    host.fps.value = { fps: null, state: 'idle' };
  });
  expect(fps().className).toBe('status-item status-fps');
});

test('a tool asked of the dock lands on the side the page shows it; the menu hides both sides', async () => {
  localStorage.clear();
  const { openDockTool } = await import('../src/shell/host/dock_tools');
  const { sideOrder, enable, disable, closeMarketplace } =
    await import('../src/shell/dock/registry');
  const host = new CanvasHost({ parts: fakeParts(events) });
  const root = new AppRoot(host, new ModelsRegistry(new FederationRegistry()), false);
  const viewer: Viewer = { host, root, tools: signal(null), dispose: () => {} };
  el = newRoot();
  act(() => render(<MainWindow viewer={viewer} />, el!));
  await act(() => root.open([{ kind: 'file', file: new File([FILE], 'tiny.ifc') }], false));
  const right = () => el!.querySelector<HTMLElement>('.browser-side-right')!;
  // Only the properties on the right: no tabs to choose from.
  expect(right().dataset.browserPanel).toBe('properties');
  expect(right().querySelector('[data-browser-tab]')).toBeNull();

  // Enabled on the right in the marketplace, IDS gets its tab there; the properties stay shown.
  act(() => el!.querySelector<HTMLElement>('[data-top-add-plugin]')!.click());
  act(() =>
    el!.querySelector<HTMLElement>('[data-market-card="ids"] [data-market-side="right"]')!.click(),
  );
  expect(
    [...right().querySelectorAll<HTMLElement>('[data-browser-tab]')].map(
      (b) => b.dataset.browserTab,
    ),
  ).toEqual(['properties', 'ids']);
  act(() => {
    closeMarketplace();
    disable('ids');
  });
  expect(right().querySelector('[data-browser-tab]')).toBeNull();

  // "ids" (and its alias) opens the IDS panel behind a tab of its own on the right.
  act(() => openDockTool('ids-validator'));
  expect(right().dataset.browserPanel).toBe('ids');
  expect(sideOrder.peek().right).toEqual(['properties', 'ids']);
  const tabs = [...right().querySelectorAll<HTMLElement>('[data-browser-tab]')];
  expect(tabs.map((b) => [b.dataset.browserTab, b.textContent])).toEqual([
    ['properties', 'Properties'],
    ['ids', 'IDS'],
  ]);
  act(() => tabs[0]!.click());
  expect(right().dataset.browserPanel).toBe('properties');
  act(() => right().querySelector<HTMLElement>('[data-browser-tab="ids"]')!.click());
  expect(right().dataset.browserPanel).toBe('ids');

  // The registry's right-hand default of "bcf" is a left tab in this page: it opens there.
  act(() => openDockTool('views'));
  expect(el!.querySelector('.browser-side-left')!.getAttribute('data-browser-panel')).toBe('bcf');
  expect(sideOrder.peek().left).toContain('bcf');
  // A tool this page has no panel for stays off the right-hand tabs.
  act(() => enable('tables', 'right'));
  expect(
    [...right().querySelectorAll<HTMLElement>('[data-browser-tab]')].map(
      (b) => b.dataset.browserTab,
    ),
  ).toEqual(['properties', 'ids']);

  const menu = el!.querySelector<HTMLElement>('[data-top-menu]')!;
  expect(menu.getAttribute('aria-pressed')).toBe('true');
  act(() => menu.click());
  expect(el!.querySelector('.browser-side')).toBeNull();
  expect(menu.getAttribute('aria-pressed')).toBe('false');
  act(() => menu.click());
  expect(el!.querySelectorAll('.browser-side')).toHaveLength(2);
});

test('inside the desktop the bars keep no side panels: export opens the export window', async () => {
  const { installBridge } = await import('./fake_bridge');
  const bridge = installBridge((cmd) => {
    if (cmd === 'export_window_open') throw 'no export window';
    return null;
  });
  try {
    const host = new CanvasHost({ parts: fakeParts(events) });
    const root = new AppRoot(host, new ModelsRegistry(new FederationRegistry()), false);
    const viewer: Viewer = { host, root, tools: signal(null), dispose: () => {} };
    el = newRoot();
    act(() => render(<MainWindow viewer={viewer} />, el!));
    // No side panels to show or hide here.
    expect(el!.querySelector('[data-top-menu]')).toBeNull();
    await act(async () => {
      el!.querySelector<HTMLElement>('[data-top-export]')!.click();
      await new Promise((ok) => setTimeout(ok, 0));
    });
    expect(bridge.names()).toContain('export_window_open');
    expect(el!.querySelector('[data-browser-panel="export"]')).toBeNull();
    const { notice } = await import('../src/platform/features/notice/state');
    expect(notice.peek()).toBe('Export window not opened: no export window');
  } finally {
    if (el) tearDownView(el, bridge);
    el = null;
  }
});
